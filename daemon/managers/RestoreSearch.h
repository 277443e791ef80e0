// What the restore input-file writer asks of its search: the settings of the next search, the starts, the
// cancel and the two facts it reads after a search. The restore's search controller stands behind it in
// the daemon (ControllerRestoreSearch); tests hand in a fake and play the controller's reports to the
// writer themselves. The writer hears the reports as the controller's delegate.
// Threads: as the controller behind it (configuration and starts from any thread, reports on the
// restore's queue).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/foundation/VDSupportFileManager.h"
#include "common/http/ProxyController.h"
#include "daemon/managers/VelmorSearchControllerDelegateProtocol.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class RestoreSearch {
 public:
  virtual ~RestoreSearch() = default;

  virtual void setDelegate(std::weak_ptr<VelmorSearchControllerDelegateProtocol> delegate) = 0;
  virtual void setIsZTS(bool isZTS) = 0;
  virtual void setExecutorPath(std::string path) = 0;
  virtual void setMVDSupportFileManger(std::shared_ptr<const VDSupportFileManager> manager) = 0;
  virtual void setProxyDetails(ProxyController proxy) = 0;
  virtual void setSearchKey(std::string key) = 0;
  virtual void setPathRoot(std::string root) = 0;
  virtual void setParentFolderPath(std::string folder) = 0;
  virtual void setIsFolderVersionRestore(bool isFolderVersionRestore) = 0;
  virtual void setFolderVersion(std::int64_t version) = 0;
  virtual void setOpType(std::int32_t opType) = 0;
  virtual void setMIsLocalSearch(bool isLocalSearch) = 0;
  virtual void setShouldUseNewArguments(bool useNewArguments) = 0;

  // The server search of the root and key.
  virtual void startSearchWithProcessLib() = 0;
  // The device index search of the root.
  virtual void startLocalSearch() = 0;
  // The device index lookup of one group of files: {parent folder: [names]}.
  virtual void startSearchForFiles(platform::PlistDict fileGroup) = 0;
  virtual void cancelSearch() = 0;
  virtual void closeFileSearchDBQuery() = 0;

  // Entries the current (or last) search delivered.
  virtual std::int64_t FileCount() const = 0;
  // The root the current (or last) search was set up with.
  virtual std::string rootPath() const = 0;
};

}  // namespace velmor::daemon
