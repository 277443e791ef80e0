// A scripted program around the Backup tab: answers from its fields, panels from a queue of answers (Yes when
// it runs out), and records the requests and calls. One test thread.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/BackupTabHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app::test {

// Most calls land as text lines in calls, where their relative order can be checked. Requests,
// messages, panels and traces have lists of their own, so the order between those and calls is
// lost.
class RecordingBackupTabHost : public BackupTabHost {
 public:
  void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override { requests.push_back(details); }
  void sendData(const nlohmann::json& message, int tag) override {
    // sent and tags grow together, so the tag of sent[i] is tags[i].
    sent.push_back(message);
    tags.push_back(tag);
  }
  std::string loggedInProfileName() const override { return "ann"; }
  std::string consoleUserName() const override { return "ann"; }
  std::string accountUserName() const override { return "ann@example.com"; }
  std::string accountPlanType() const override { return plan; }
  bool unlimitedAccess() const override { return unlimited; }
  bool isStorageServiceAccount() const override { return storage; }
  bool isDedupUser() const override { return dedupUser; }
  bool isDedupServer() const override { return dedupServer; }
  bool dedupStatusOn() const override { return dedupOn; }
  std::string applicationFullName() const override { return "Velmor Backup"; }
  void setBackupOrDeleteInProgress(bool running) override { log(running ? "inProgress" : "notInProgress"); }
  void showEncryptionAlert() override { log("encryptionAlert"); }
  void upgrade() override { log("upgrade"); }
  void refreshRestoreOnlineView() override { log("refreshRestore"); }
  void removeJob(const std::string& name) override { log("removeJob " + name); }
  void updateDetailsServer(const std::string& channel) override { log("details " + channel); }
  void trace(const std::string& line) override { traces.push_back(line); }
  void logSyncInteractiveSession(const std::string& line) override { log("session " + line); }
  std::string sessionLogTime() const override { return "06/15/2026 02:13:40 pm"; }
  // Only the latest text survives, and no line is logged, so a test sees the final value but not
  // the steps that led to it.
  void setMiniPercentage(const std::string& text) override { mini = text; }
  void setDisplayRefreshGuide(bool shown) override { log(shown ? "refreshGuide" : "noRefreshGuide"); }

  bool localBackupRunning() const override { return localRunning; }
  // The user name is ignored: one flag answers for any user asked about.
  bool scheduleBackupInProgressForUser(const std::string&) const override { return scheduleRunning; }
  void updateUserInfoWithAccountStatus(const std::string& status) override { log("accountStatus " + status); }
  void checkForDevicesAndShowAdoptWindow(bool) override { log("adoptWindow"); }
  void addDefaultBackupset() override {
    log("addDefaultBackupset");
    // Acts as the user's default selection would: later reads of the online set return this single
    // folder. With selectionAddsNothing the call is still logged but onlineSet stays as the test
    // left it, which covers a selection that yields nothing.
    if (!selectionAddsNothing) onlineSet = std::vector<std::string>{"/home/ann/Documents"};
  }
  void startEnumerationForFiles() override { log("enumeration"); }

  void setTableStartScanning(const std::string& text) override { log("scanning " + text); }
  void setTableUpdateFileCount(const nlohmann::json&) override { log("counters"); }
  std::string mpcName() const override { return "/MyMac"; }
  std::string dedupSizeFilePath() const override { return files.file("DedupBackupsetSize.plist"); }
  std::string daemonPreferencePath() const override { return files.file("DaemonPreferences.plist"); }
  std::string systemIdleStateFilePath() const override { return files.file("SystemIdle"); }
  void showScheduleEditorForNetworkDrive() override { log("scheduleNetworkDrive"); }
  void collapseMappedDriveBox() override { log("collapseMappedDrive"); }
  void startSecondsTimer(std::function<void()> tick) override {
    log("timerStart");
    // No real timer runs; the callback is only stored, and a test calls tick() once for each
    // second it wants to pass. A second start replaces the first callback. this-> is needed
    // because the parameter hides the field.
    this->tick = std::move(tick);
  }
  void stopSecondsTimer() override {
    log("timerStop");
    // Leaves tick empty, so a test can tell by its truth value whether the timer is running.
    // Calling it in this state throws std::bad_function_call.
    tick = nullptr;
  }
  std::string expandCollapseFilePath() const override { return files.file("ExpendCollapse.plist"); }

  int showPanel(const Panel& panel) override {
    // The message is recorded before the answer is chosen, so panels also lists those answered by
    // default. Answers are used up from the front: with {0} queued, the first panel gets 0 and the
    // next gets 1.
    panels.push_back(panel.message);
    if (answers.empty()) return 1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::optional<std::vector<std::string>> readSetFile(const std::string& path) const override {
    // Reads no file. The path only picks a field: the exact networkDriveSetFilePath text gives
    // networkSet and any other path gives onlineSet. An empty optional is passed on as it is.
    return path == networkDriveSetFilePath() ? networkSet : onlineSet;
  }
  // A marker that readSetFile compares against, not a place on disk.
  std::string networkDriveSetFilePath() const override { return "network-drive-set"; }
  bool backupSetLocked() const override { return locked; }
  // The temporary folder itself and not a subfolder, so session logs share it with the plist files
  // above.
  std::string sessionLogsFolder() const override { return files.path(); }
  std::string logTime() const override { return "06-15-2026-14-03-22"; }
  std::string currentJobsFilePath() const override { return files.file("CurrentJobs.plist"); }
  std::string disconnectFilePath() const override { return files.file("disconnect"); }

  void log(const std::string& line) { calls.push_back(line); }
  bool called(const std::string& line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }

  testsupport::TempDir files;
  std::string plan = "Personal";
  bool unlimited = true, storage = true, dedupUser = false, dedupServer = false, dedupOn = false;
  bool localRunning = false, scheduleRunning = false, locked = false;
  bool selectionAddsNothing = false;
  // The same folder is listed twice from the start, so code that counts entries sees 2 where code
  // that counts distinct paths sees 1.
  std::optional<std::vector<std::string>> onlineSet = std::vector<std::string>{"/home/ann/Documents", "/home/ann/Documents"};
  std::optional<std::vector<std::string>> networkSet = std::vector<std::string>{"/media/Share/Photos"};
  std::deque<int> answers;
  std::vector<std::string> panels, calls, traces;
  std::vector<nlohmann::json> requests, sent;
  std::vector<int> tags;
  std::string mini;
  std::function<void()> tick;
};

}  // namespace velmor::app::test
