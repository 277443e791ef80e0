// Lists the stored versions of one file of a storage-service account with one storage-utility run: a file
// of the account, an item of its trash, or a file on a local backup device. Each version becomes one
// FileSystemNode. Every request ends with exactly one delegate call on the main queue: a run that printed
// nothing, or only error text, or that failed and gave no version, is a failure. Made with create() and
// kept in a shared_ptr; dropping it stops its run. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSVersionHistoryControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSVersionHistoryController : public VDCommandDelegate,
                                    public std::enable_shared_from_this<ZTSVersionHistoryController> {
 public:
  static constexpr const char* kUnableToRetrieve = "Unable to retrieve the information. Try later.";

  static std::shared_ptr<ZTSVersionHistoryController> create();
  ~ZTSVersionHistoryController() override;

  void setDelegate(std::weak_ptr<ZTSVersionHistoryControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  // The file's remote path, beginning with "/"; nullopt is ignored.
  void setFilePath(const std::optional<std::string>& path) {
    if (path) filePath_ = *path;
  }
  // The device folder of a local-device file; nullopt is ignored.
  void setDestination(const std::optional<std::string>& destination) {
    if (destination) destination_ = *destination;
  }
  void setMIsLocalDiskOperation(bool local) { mIsLocalDiskOperation_ = local; }
  void setIsDedupTrash(bool trash) { isDedupTrash_ = trash; }
  void setIsZTSTrash(bool trash) { isZTSTrash_ = trash; }
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }
  // The computer name copied into every version of a local-device answer.
  void setMpcName(std::string name) { mpcName_ = std::move(name); }

  void StartVersionHistory();

  std::vector<std::string> remoteArguments(const UtilityArguments& blocks) const;
  // validChecksums: the account's key checksums hold, so "--def-local=" goes in.
  std::vector<std::string> localArguments(const UtilityArguments& blocks, bool validChecksums) const;
  // The versions of a run's output lines (lines that do not parse are skipped).
  std::vector<FileSystemNode> versionsOf(const std::string& out) const;
  // The failure text of a run that gave no versions (anyVersion false) or nullopt for a success: nothing
  // printed, error text, or a failed run.
  static std::optional<std::string> failureOf(bool anyVersion, const std::string& out, const std::string& error,
                                              bool endedBadly);
  // "yyyy/MM/dd HH:mm:ss" written "MM/dd/yyyy HH:mm:ss"; "" for a text not in that form.
  static std::string listingDate(const std::string& modTime);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;

 private:
  ZTSVersionHistoryController() = default;
  void fail(const std::string& error);

  std::weak_ptr<ZTSVersionHistoryControllerDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string filePath_;
  std::string destination_;
  bool mIsLocalDiskOperation_ = false;
  bool isDedupTrash_ = false;
  bool isZTSTrash_ = false;
  std::string deviceId_;
  std::string mpcName_;
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter runner_;
};

}  // namespace velmor::app
