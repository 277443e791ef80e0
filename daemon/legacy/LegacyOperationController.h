// What every older operation controller shares, once for the three kinds: the account loaded from the
// profile's own login details, the preferences and the utility the engine manager gets, the session-log
// writer, the day's record and the monitors' rows, the session-log upload, the status notices and the end
// of a run. A kind's controller derives from it and runs its own flow; the route registers it as a job and
// steers it through OlderJobController. Created, started and steered on the daemon's main thread; the
// session-log writer uploads on its own thread and is let go off the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/ClientOnlineLogController.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/JobProgressMessage.h"
#include "daemon/engine/OlderJobController.h"
#include "daemon/legacy/LegacyAccountLoader.h"
#include "daemon/legacy/LegacyDailyRecord.h"
#include "daemon/legacy/LegacyEngineManagerDelegate.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacySessionUpload.h"
#include "daemon/legacy/LegacyStart.h"
#include "daemon/legacy/LegacyStatusNotices.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyOperationController : public OlderJobController,
                                  public std::enable_shared_from_this<LegacyOperationController> {
 public:
  static constexpr int kTagApplication = 100;
  static constexpr int kTagMonitor = 100;

  // Requires: the host outlives the controller (the daemon controller owns the route that holds it).
  LegacyOperationController(LegacyStart start, LegacyHost& host, std::shared_ptr<platform::Clock> clock = nullptr);
  ~LegacyOperationController() override;

  // Loads the account (setUserDetails:); false, with the reason, when the start must be refused.
  bool setUserDetails(std::string* why = nullptr);
  // The kind's last set-up call: the operation begins. Called once, after the job was registered.
  virtual void start() = 0;

  const LegacyStart& startValues() const { return start_; }
  const ClientUser& user() const { return loaded_.user; }
  bool isZTSUser() const { return loaded_.isZTSUser; }
  int userType() const { return userType_; }

  // The account's preferences for the engine manager (backups).
  platform::PlistDict getPreferencesSettingForUser() const;
  // The utility the engine manager runs and, for a storage-service account, its proxy settings file.
  std::string executorPath() const;
  std::optional<std::string> proxySettingsFile() const;
  // The account's support folder in the profile's home, and the files the throttle reads.
  std::string supportFolder() const;
  static std::string preferenceListPath();
  static std::string idleStateFilePath();
  bool EnableExcludeHiddenFiles() const;
  // The machine's folder on the server: the start's "mpcName", else the account's entry of the multiple-
  // computer state ("MultipleMacFolderName"), else the computer's name.
  std::string machineFolderName() const;

  // The run begins: the writer's start time, "Start" (with the data) to the applications and "Inprogress" to
  // the monitors.
  void beginRun(nlohmann::json startData = "");
  // A storage-service backup starts: the console's backup-status channel shows it running.
  void pushRunningStatus();
  // One progress message ("type" "Progress", tag 100) to every application of the account.
  void sendProgress(const std::string& state, nlohmann::json data = "");
  // The monitors' row of the operation with the status (start "Inprogress", end "Success", "Error",
  // "Failed" or "Cancelled").
  void postLogNotification(const std::string& status, const std::string& startText, const std::string& endText);
  // The run ends as a failure: "FailWithError" with the text, the session-log upload, the day's record, the
  // monitors' row "Error", the status notice and the console's stop item, then the job's release.
  void endWithFailure(const std::string& error);
  // Backups: the attribute lists of the backup databases the set leads to, uploaded beside them (on a
  // worker; the engine manager gives its device id and destination path).
  void backupXattributes(std::vector<std::string> backupSet, std::string deviceId, std::string destinationPath);
  // The job leaves the registry and the CurrentJobs file; the writer finishes its uploads off this thread.
  void releaseJob();

  ClientOnlineLogController& sessionLog() { return *writer_; }

  // What every older controller gives its engine manager before a run: the account and the profile's
  // user, the delegate, the account's support folder, the destination, the throttle sources, a work folder
  // made afresh, the proxy and the utility. False, with nothing started, when the work folder cannot be
  // made. The caller adds its kind's own settings.
  template <class Manager>
  bool setUpEngineManager(Manager& manager, std::shared_ptr<LegacyEngineManagerDelegate> delegate,
                          const std::string& destination, bool restore) const {
    manager.setUserType(userType());
    manager.setUserobject(user());
    manager.setProfile(start_.profile);
    manager.setDelegate(std::move(delegate));
    manager.setRelativeOperation(true);
    manager.setApplicationSupportFolder(supportFolder());
    manager.setBackupSourceFolder("/");
    manager.setDestinationPath(destination);
    manager.setForOB(true);
    manager.setRestore(restore);
    manager.setThrottleSources(preferenceListPath(), idleStateFilePath());
    manager.deleteTempFilePaths();
    if (!manager.createTempFilePaths()) return false;
    manager.setCancel(false);
    manager.setProxyObjectWithSettingsFile(proxySettingsFile());
    manager.setExecutorPath(executorPath());
    return true;
  }

  // OlderJobController
  bool isLocalDiskRestore() const override { return start_.kind.localRestore; }
  std::string profileName() const override { return start_.profile.name; }

 protected:
  LegacyHost& host() { return host_; }
  // The files the run considers, for the monitors' rows; a kind's flow sets it as it learns it.
  void setTotalFileCount(std::int64_t count) { totalFileCount_.store(count); }
  platform::Clock& clock() { return *clock_; }
  // Runs the step on the queue (at once when already on it) while the controller lives.
  template <class Derived>
  void onQueue(platform::DispatchQueue& queue, std::function<void(Derived&)> step) {
    std::weak_ptr<LegacyOperationController> weak = weak_from_this();
    auto run = [weak, step = std::move(step)] {
      if (const auto self = weak.lock()) step(static_cast<Derived&>(*self));
    };
    if (queue.isCurrent())
      run();
    else
      queue.async(std::move(run));
  }
  std::shared_ptr<platform::Clock> sharedClock() const { return clock_; }
  const std::string& runStartText() const { return startText_; }

  // How a run ends: the state and data the applications get, the session record's status, the upload's
  // details, the day's record, the monitors' row, the status notice and the console's stop item.
  struct RunEnd {
    std::string status;
    std::string progressState;
    nlohmann::json progressData = "";
    platform::PlistDict uploadDetails;
    // opType, logFilePath and duration are filled in by the end.
    LegacyDailyRecord::SessionInformation info;
    std::string monitorStatus;
    bool noticeIsSuccess = false;
    std::optional<std::string> noticeText;
    int consoleStatus = 1;
    // False: the kind sends the status notice and the console's stop item itself (or none).
    bool statusNotices = true;
    // False: the session log is not uploaded (a restore's cancel and over-quota ends).
    bool upload = true;
    // The end time of the session log ("" takes the time of the end).
    std::string endText;
  };
  // Sends, uploads and records the end, then releases the job unless release is false (the kind releases
  // it once its engines have stopped).
  void finishRun(RunEnd end, bool release = true);

 private:
  LegacyStart start_;
  LegacyHost& host_;
  std::shared_ptr<platform::Clock> clock_;
  LegacyAccountLoader::Loaded loaded_;
  int userType_ = 3;
  std::shared_ptr<ClientOnlineLogController> writer_;
  std::string startText_;
  std::atomic<std::int64_t> totalFileCount_{0};
  std::once_flag released_;
};

}  // namespace velmor::daemon
