// Lists the children of one folder of the signed-in account through the storage utility: a folder of the
// account, a dedup computer's folder, the account as it stood at a snapshot date, or the trash. The output's
// element lines become RemoteEntryRecord entries. Every message reaches the delegate on the main queue: start,
// then exactly one of success, failure or cancel. Made with create() and kept in a shared_ptr; dropping it
// stops its run and nothing more is told. Main thread only.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/remote/DeviceDatabaseQuery.h"
#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSListingControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"
#include "common/apphelpers/ZTSRESTListingController.h"

namespace velmor::app {

class ZTSListingController : public VDCommandDelegate,
                            public DeviceDatabaseQueryDelegate,
                            public std::enable_shared_from_this<ZTSListingController> {
 public:
  static constexpr const char* kNoDeviceInformation = "failed to get the device information";

  static std::shared_ptr<ZTSListingController> create();
  ~ZTSListingController() override;

  void setDelegate(std::weak_ptr<ZTSListingControllerDelegate> delegate) { mDelegateObj_ = std::move(delegate); }
  void setExecutorPath(std::string path) { mVDSExecutorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  void setPathRoot(std::string root) { mRootPath_ = std::move(root); }
  const std::string& rootPath() const { return mRootPath_; }
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }
  const std::string& deviceId() const { return deviceId_; }
  void setIsSnapShotClicked(bool clicked) { isSnapShotClicked_ = clicked; }
  bool isSnapShotClicked() const { return isSnapShotClicked_; }
  // "MM-dd-yyyy HH:mm:ss" in the local time zone.
  void setEndDateOfSnapShot(std::string date) { endDateOfSnapShot_ = std::move(date); }
  const std::string& endDateOfSnapShot() const { return endDateOfSnapShot_; }

  // Starts the online listing, or the listing of the destination drive's device database.
  void startListing(bool isDeviceListing = false);
  // Stops a running listing; it then ends with fileListingDidCancel.
  void cancelListing();

  const std::vector<RemoteEntryRecord>& fileList() const { return mFileList_; }
  bool isRunning() const { return isRunning_.load(); }
  // The runner, for what the last run left (its ProcessResult).
  const VDCommandExcecuter& commandExecuter() const { return mCommandExe_; }

  // The arguments of the listing as configured, with the blocks of the given run; nullopt when the
  // configuration names no command (a dedup restore browser without a device id).
  std::optional<std::vector<std::string>> listingArguments(const UtilityArguments& blocks) const;

  // Entries of the element lines that carry an fname, every value the line has: "FileName" (root, "/",
  // fname), "VersionInfo", "FileSize", "FileType", "FileModificationDate", "ThumbnailStatus".
  static std::vector<RemoteEntryRecord> entriesFromLines(const std::vector<std::string>& lines, std::string_view root);

  // The device listing's request: the root (for a dedup account below the screen's device id), the
  // database folder and the user name.
  DeviceDatabaseQuery::Arguments deviceListingRequest() const;
  bool isListingInProgress() const { return mIsListingInProgress_; }

  void ztsTaskFinished(VDCommandExcecuter& runner) override;
  void queryFinishedWithOutput(const std::optional<DeviceRecords>& output, DeviceDatabaseQuery& query) override;
  void queryFailedWithError(const std::string& error, DeviceDatabaseQuery& query) override;
  void setIsListingRunning(bool running) override { mIsListingInProgress_ = running; }

 private:
  ZTSListingController() = default;
  void fail(const std::string& error);

  std::weak_ptr<ZTSListingControllerDelegate> mDelegateObj_;
  std::string mVDSExecutorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string mRootPath_;
  std::string deviceId_;
  bool isSnapShotClicked_ = false;
  std::string endDateOfSnapShot_;
  std::vector<RemoteEntryRecord> mFileList_;
  std::atomic<bool> isRunning_{false};
  std::atomic<bool> cancelled_{false};
  bool mIsListingInProgress_ = false;
  std::shared_ptr<DeviceDatabaseQuery> fileListDbQuery_;
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter mCommandExe_;
};

}  // namespace velmor::app
