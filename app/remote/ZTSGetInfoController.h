// Asks the storage utility for the properties of one item of the online account (size, file count,
// creation, modification and access times), or the destination drive's device database for those of a
// device item, and hands them to the delegate on the main queue. Every field of every answer line counts. Made with create() and kept in a shared_ptr; dropping it stops its run and
// nothing more is told. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/DeviceDatabaseQuery.h"
#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSGetInfoControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSGetInfoController : public VDCommandDelegate,
                            public DeviceDatabaseQueryDelegate,
                            public std::enable_shared_from_this<ZTSGetInfoController> {
 public:
  static std::shared_ptr<ZTSGetInfoController> create();
  ~ZTSGetInfoController() override;

  void setDelegate(std::weak_ptr<ZTSGetInfoControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  // The device id of this computer on a dedup account.
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }
  // The nickname of this computer on a dedup account, shown for its top folder.
  void setLocalNickName(std::string name) { localNickName_ = std::move(name); }
  const std::string& mPathForItem() const { return mPathForItem_; }
  bool isRunning() const { return isRunning_.load(); }

  // The item's path from the account's root, beginning with "/".
  void getInfoForPath(const std::string& path);
  // A device item, path beginning with "/": isFolder false asks for a folder's totals, true for the single
  // item. On a dedup account the item at the top (a computer's folder) is shown by its nickname.
  void getLocalInfoForPath(const std::string& path, bool isFolder);

  std::vector<std::string> propertiesArguments(const UtilityArguments& blocks) const;
  // Every field of every line that parses; a later line's value replaces an earlier one.
  static RemoteItemProperties propertiesFromLines(const std::vector<std::string>& lines);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;
  void queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery& query) override;
  void queryFailedWithError(const std::string& error, DeviceDatabaseQuery& query) override;

 private:
  ZTSGetInfoController() = default;
  void fail(const std::string& error);

  std::weak_ptr<ZTSGetInfoControllerDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string deviceId_;
  std::string localNickName_;
  std::string mPathForItem_;
  std::shared_ptr<DeviceDatabaseQuery> deviceQuery_;
  std::atomic<bool> isRunning_{false};
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter runner_;
};

}  // namespace velmor::app
