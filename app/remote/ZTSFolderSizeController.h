// The total size and number of files of a folder of a storage-service account: from the remote store with
// one storage-utility run (the current state, or on a dedup account the state at a snapshot date), or from
// the index database of a local backup device. Every request ends with exactly one delegate call on the
// main queue. Remote failures arrive as codes in "fileSize" (the views read them): "-2" under maintenance,
// "-3" cancelled, "-4" device unknown, "-5" encryption verification, "-1" anything else, an empty run
// included. Made with create() and kept in a shared_ptr; dropping it stops its run. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/DeviceDatabaseQuery.h"
#include "app/remote/FolderSizeCalculationDelegate.h"
#include "app/remote/UtilityArguments.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSFolderSizeController : public VDCommandDelegate,
                                public DeviceDatabaseQueryDelegate,
                                public std::enable_shared_from_this<ZTSFolderSizeController> {
 public:
  static constexpr const char* kNoDeviceId = "no device id";
  static constexpr const char* kNotAvailable = "not available";

  static std::shared_ptr<ZTSFolderSizeController> create();
  ~ZTSFolderSizeController() override;

  void setDelegate(std::weak_ptr<FolderSizeCalculationDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  // A remote path beginning with "/", or "" for a whole device; nullopt is ignored.
  void setFilePath(const std::optional<std::string>& path) {
    if (path) filePath_ = *path;
  }
  const std::string& filePath() const { return filePath_; }
  void setIsSnapShot(bool snapShot) { isSnapShot_ = snapShot; }
  bool isSnapShot() const { return isSnapShot_; }
  // Seconds since 1970 as text.
  void setEndDateForSnapShot(std::string date) { endDateForSnapShot_ = std::move(date); }
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }
  const std::string& deviceId() const { return deviceId_; }
  void setIsCalledFromRemoteViewController(bool fromRestoreTab) { isCalledFromRemoteViewController_ = fromRestoreTab; }

  // The remote size through the storage utility.
  void startFolderSizeCalculation();
  // The size from the device database of the current destination drive.
  void startLocalFolderSizeCalculation();
  // The sum over a Wi-Fi storage device's folders: no such device is offered, so it answers "not available".
  void calculateFolderSize(const std::map<std::string, std::string>& request);

  // The remote run's arguments; a snapshot request clears isSnapShot.
  std::vector<std::string> remoteArguments(const UtilityArguments& blocks);
  // The answer of a remote run's texts.
  static FolderSizeOutput outputOf(const std::string& out, const std::string& error);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;
  void queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery& query) override;
  void queryFailedWithError(const std::string& error, DeviceDatabaseQuery& query) override;

 private:
  ZTSFolderSizeController() = default;
  void fail(const std::string& error);
  std::shared_ptr<FolderSizeCalculationDelegate> delegate() const { return delegate_.lock(); }

  std::weak_ptr<FolderSizeCalculationDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string filePath_;
  bool isSnapShot_ = false;
  std::string endDateForSnapShot_;
  std::string deviceId_;
  bool isCalledFromRemoteViewController_ = false;
  std::unique_ptr<UtilityArguments> blocks_;
  std::shared_ptr<DeviceDatabaseQuery> deviceQuery_;
  VDCommandExcecuter runner_;
};

}  // namespace velmor::app
