// The size and information of stored items asked from the Restore tab: a folder's size and file count (the
// tree's menu), and one item's size, file count and dates (the restore-set pane), from the online account,
// a dedup snapshot or the device database of a local device. One request at a time; a new one replaces an
// answer still on its way. Each ends with one alert or, for the account's failure codes, the account's own
// step (signed out, the computer check, the encryption-key check), and the busy state ends at every end.
// A failure shows in the status line for five seconds. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/restore/MainQueueTimeout.h"
#include "app/remote/FolderSizeCalculationDelegate.h"
#include "app/remote/ZTSGetInfoControllerDelegate.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor::app {

class ZTSFolderSizeController;
class ZTSGetInfoController;

class RestoreItemInformation : public FolderSizeCalculationDelegate,
                               public ZTSGetInfoControllerDelegate,
                               public std::enable_shared_from_this<RestoreItemInformation> {
 public:
  static constexpr const char* kFailedStatus = "Unable to fetch folder size. Try later.";
  static constexpr const char* kMaintenance = "Your account is under maintenance. Try later.";
  static constexpr const char* kTryAgain = "Unable to retrieve the file size at this moment. Try again later. ";

  struct Hooks {
    std::string utilityPath;
    std::optional<std::string> proxyFile;
    // Whether the account is on the older web hosts (the long scripts); none: it is not.
    std::function<bool()> isW2Account;
    std::function<void(const std::string& text)> alert;
    std::function<void(const std::string& text)> status;
    std::function<void(const std::string& name)> operationName;
    std::function<void(bool spinning)> spinning;
    std::function<void(const std::string& line)> trace;
    // The account's failure codes: cancelled, the computer no longer the account's, encryption verification.
    std::function<void()> signOut;
    std::function<void()> deviceCheck;
    std::function<void()> encryptionCheck;
    std::shared_ptr<platform::Clock> clock;
    platform::DispatchTimer::Poster post;  // the main queue when unset
  };
  // The item asked about.
  struct Item {
    std::string fullPath;  // below the root, without a leading "/"
    bool isFile = false;
    bool storageService = true;
    bool local = false;     // an item of the local device shown
    bool snapshot = false;  // the dedup snapshot shown
    std::string snapshotEndDate;  // the snapshot's date as the calendar gives it
    std::string deviceId, nickName;
  };
  // What an answer comes to.
  struct Outcome {
    enum class Kind { Alert, SignOut, DeviceCheck, EncryptionCheck } kind = Kind::Alert;
    std::string text;
    bool operator==(const Outcome&) const = default;
  };

  static std::shared_ptr<RestoreItemInformation> create(Hooks hooks);
  ~RestoreItemInformation() override;

  // The tree menu's folder size; false when nothing was asked.
  bool getFolderSize(const Item& folder);
  // The restore-set pane's information of one item; false when nothing was asked.
  bool getInfo(const Item& item);
  bool isRunning() const { return sizes_ != nullptr || info_ != nullptr || olderSizes_ != nullptr; }

  // The texts of the answers. An older account's size is the script's, in thousands of bytes.
  static Outcome folderSizeOutcome(const FolderSizeOutput& output, bool storageService);
  static std::string onlineInformation(const RemoteItemProperties& properties, const std::string& path);
  static Outcome localInformation(const LocalIndexResultRecord& record, const std::string& name);
  // "yyyy/MM/dd HH:mm:ss" shown as "MM/dd/yyyy HH:mm:ss"; the text itself when it is not one.
  static std::string shownDate(const std::string& stored);

  // The controllers' answers.
  void FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController& controller,
                                                  const FolderSizeOutput& output) override;
  void FolderSizeCalculationDidFailWithError(const std::string& error, ZTSFolderSizeController& controller) override;
  // An older account's answer, on the thread that asked; handed to the main thread.
  void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController& controller,
                                                  const FolderSizeOutput& output) override;
  void FolderSizeCalculationDidFailWithError(const std::string& error, RsyncFolderSizeController& controller) override;
  std::string mRestoreDeviceId() const override { return deviceId_; }
  bool isW2Account() const override { return hooks_.isW2Account && hooks_.isW2Account(); }
  void didFetchProperties(const RemoteItemProperties& properties, const std::string& path) override;
  void unableToFetchPropertiesforFile(const std::string& path, const std::string& error) override;
  void FolderSizeCalculationDidFinishSuccessfully(ZTSGetInfoController& controller,
                                                  const LocalIndexResultRecord& output) override;
  void FolderSizeCalculationDidFailWithError(const std::string& error, ZTSGetInfoController& controller) override;

 private:
  explicit RestoreItemInformation(Hooks hooks);
  void begin(const std::string& operation);
  void end();
  void show(const Outcome& outcome);
  void failedForFiveSeconds();
  void olderSizeAnswered(const RsyncFolderSizeController* controller, const std::optional<FolderSizeOutput>& output,
                         const std::string& error);

  Hooks hooks_;
  std::shared_ptr<ZTSFolderSizeController> sizes_;
  std::shared_ptr<ZTSGetInfoController> info_;
  std::shared_ptr<RsyncFolderSizeController> olderSizes_;
  std::string deviceId_;
  bool storageService_ = true;
  // The failure status's clear 5 s later.
  MainQueueTimeout clear_;
};

}  // namespace velmor::app
