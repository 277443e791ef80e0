// A Local backup tab host for tests: answers from its fields, records what the tab asks (requests, jobs
// removed, panels, traces, the tab list's mini progress) and keeps later work until the test runs it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/backup/LocalBackupTabHost.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::app::test {

// The answers are plain fields that a test sets before or between calls, and several setters write
// back into them or into the state flags. The remembered destination is the exception: it lives in
// a real plist file, which the constructor writes.
class RecordingLocalBackupHost : public LocalBackupTabHost {
 public:
  // Answers.
  std::string profile = "ann";
  std::string consoleUser = "ann";
  std::string account = "ann@example.com";
  std::string planType = "Personal";
  bool dedupServer = false;
  bool onlineRunning = false;
  bool networkDriveRunning = false;
  bool reIndexing = false;
  bool diskEjected = false;
  bool restoreOnline = true;
  std::vector<std::string> setList = {"/home/ann/Documents"};
  // Independent of setList: the list in use and the one read from file are separate answers, so a
  // test that changes the set may have to change both. An empty optional stands for no file
  // content.
  std::optional<std::vector<std::string>> setFile = std::vector<std::string>{"/home/ann/Documents"};
  bool locked = false;
  std::string selectedTitle = "USB";
  bool driveFile = true;
  // Full paths, which exists and writable look up, whereas mountedNames holds bare names.
  // volumePath links the two, turning "USB" into "/media/USB", so unmounting a drive in a test
  // usually means removing it from both.
  std::set<std::string> mounted = {"/media/USB"};
  std::set<std::string> unwritable;
  std::set<std::string> usb;
  std::set<std::string> fat;
  std::string startupName = "Computer";
  std::vector<std::string> mountedNames = {"USB"};
  bool restoreRunning = false;
  bool ztsUser = true;
  std::string mpc = "/Office";
  // Read once at construction. now() keeps returning this value until a test moves it, so elapsed
  // time is exactly what the test adds.
  std::chrono::system_clock::time_point clock = std::chrono::system_clock::now();
  bool removeOnPanel = true;
  std::vector<int> panelAnswers;  // taken in order; 1 once they run out
  std::string logTime = "12/17/2026 06:48:12 pm";

  // The application files live in a temporary folder, as file<id>.plist.
  testsupport::TempDir files;
  // Starts each host with a remembered destination. The file can be written here because files and
  // account are members and so are already built when the constructor body runs.
  RecordingLocalBackupHost() { remember("USB"); }
  std::string applicationFilePath(int fileId) const override {
    return files.file("file" + std::to_string(fileId) + ".plist");
  }
  // The multiple-computer state file with the account's entry naming the destination.
  void remember(const std::string& destination, bool ownFolder = true) {
    // The entry is filed under the value account has at this moment, so a test that changes
    // account must call this again for the new one to have an entry. With ownFolder false the
    // entry lacks the folder name key altogether, which differs from holding an empty name.
    platform::PlistDict entry{{"LocalBackupPath", platform::PlistValue(destination)}};
    if (ownFolder) entry["MultipleMacFolderName"] = platform::PlistValue(std::string("Office"));
    // Rewrites the whole file, so a second call replaces the earlier destination and drops entries
    // for other accounts.
    platform::PropertyList::writeFile(applicationFilePath(24),
                                      platform::PlistValue(platform::PlistDict{{account, platform::PlistValue(entry)}}));
  }

  // Records.
  std::vector<nlohmann::json> requests;
  std::vector<std::string> removedJobs;
  std::vector<Panel> panels;
  std::vector<std::string> traces;
  std::vector<std::string> miniPercentages;
  std::vector<bool> miniHidden;
  std::vector<std::string> calls;
  // Pairs of delay and work in the order they were requested; nothing here runs by itself.
  std::vector<std::pair<std::chrono::seconds, std::function<void()>>> later;
  std::vector<std::optional<std::string>> destinationPosts;  // the unmounted path, when one went
  bool operationActive = false;
  // Current state and not history: the setters overwrite these flags, so only the last value can
  // be checked.
  bool backupLocationEnabled = true;
  bool computerNameEnabled = true;

  void sendDataToDaemonForCoreOperationWithDetails(const nlohmann::json& details) override {
    requests.push_back(details);
  }
  void removeJob(const std::string& name) override { removedJobs.push_back(name); }
  std::string loggedInProfileName() const override { return profile; }
  std::string consoleUserName() const override { return consoleUser; }
  std::string accountUserName() const override { return account; }
  std::string accountPlanType() const override { return planType; }
  bool isDedupServer() const override { return dedupServer; }
  std::string applicationFullName() const override { return "Velmor"; }
  bool reIndexInProgress() const override { return reIndexing; }
  bool diskEjectedWhileBackup() const override { return diskEjected; }
  // Writes the same field that diskEjectedWhileBackup answers from, so the tab reads back what it
  // set, and a test can either preset the flag or check that it was cleared.
  void setDiskEjectedWhileBackup(bool ejected) override { diskEjected = ejected; }
  void setOperationActive(bool active) override { operationActive = active; }
  void setBackupOrDeleteInProgress(bool running) override {
    calls.push_back(running ? "backupOrDelete:on" : "backupOrDelete:off");
  }
  void showEncryptionAlert() override { calls.push_back("encryptionAlert"); }
  void trace(const std::string& line) override { traces.push_back(line); }
  void setMiniPercentage(const std::string& text) override { miniPercentages.push_back(text); }
  void setMiniProgressHidden(bool hidden) override { miniHidden.push_back(hidden); }
  void setDisplayRefreshGuide(bool shown) override { calls.push_back(shown ? "refreshGuide:on" : "refreshGuide:off"); }
  void setProgressPanelButtonsHidden(bool hidden) override {
    calls.push_back(hidden ? "panelButtons:hidden" : "panelButtons:shown");
  }
  bool onlineBackupRunning() const override { return onlineRunning; }
  bool networkDriveBackupRunning() const override { return networkDriveRunning; }
  void setBackupLocationButtonEnabled(bool enabled) override { backupLocationEnabled = enabled; }
  void setComputerNameFieldEnabled(bool enabled) override { computerNameEnabled = enabled; }
  void reloadExclusionTables() override { calls.push_back("exclusionTables"); }
  void scheduleLocalBackupNow() override { calls.push_back("scheduleLocalBackupNow"); }
  bool restoreSourceIsOnline() const override { return restoreOnline; }
  void refreshRestore(const std::optional<std::string>& argument) override {
    // The quotes keep an empty argument apart from none: an empty string logs refreshRestore:""
    // and no value logs refreshRestore.
    calls.push_back(argument ? "refreshRestore:\"" + *argument + "\"" : "refreshRestore");
  }
  void updateLocalBackupUsedSpace() override { calls.push_back("usedSpace"); }
  int showPanel(const Panel& panel) override {
    // Stores the whole panel and not just its message, so its other parts can be checked too.
    panels.push_back(panel);
    if (panelAnswers.empty()) return 1;
    const int answer = panelAnswers.front();
    // Each panel uses up one answer: with {0, 1} the first panel gets 0, the second 1, and the
    // third falls back to the default 1.
    panelAnswers.erase(panelAnswers.begin());
    return answer;
  }
  void after(std::chrono::seconds delay, std::function<void()> work) override {
    later.emplace_back(delay, std::move(work));
  }
  std::string sessionLogTime() const override { return logTime; }
  std::vector<std::string> localBackupSetList() const override { return setList; }
  std::optional<std::vector<std::string>> localBackupSetFile() const override { return setFile; }
  bool localSetLocked() const override { return locked; }
  std::string selectedVolumeTitle() const override { return selectedTitle; }
  bool destinationDriveFileExists() const override { return driveFile; }
  void makeSessionBackupLogFolder() override { calls.push_back("sessionBackupFolder"); }
  std::string volumePath(const std::string& name) const override { return "/media/" + name; }
  bool exists(const std::string& path) const override { return mounted.count(path) != 0; }
  // Gives the same answer as writable, so a drive that can be written but not read cannot be set
  // up here.
  bool readableAndWritable(const std::string& path) const override { return writable(path); }
  bool writable(const std::string& path) const override {
    // A path must be mounted as well as absent from unwritable. With "/media/USB" in both sets,
    // exists is true and writable false, like a read-only drive; a path that is not mounted is
    // never writable.
    return mounted.count(path) != 0 && unwritable.count(path) == 0;
  }
  bool connectedViaUSB(const std::string& path) const override { return usb.count(path) != 0; }
  bool isFATFileSystem(const std::string& path) const override { return fat.count(path) != 0; }
  std::string startupVolumeName() const override { return startupName; }
  std::vector<std::string> mountedVolumeNames() const override { return mountedNames; }
  void postDestinationDriveSelected(const std::optional<std::string>& unmounted) override {
    destinationPosts.push_back(unmounted);
  }
  bool isRestoreRunning() const override { return restoreRunning; }
  bool isZTSUser() const override { return ztsUser; }
  void stopReIndexing() override { calls.push_back("stopReIndexing"); }
  void cancelSearch() override { calls.push_back("cancelSearch"); }
  void refreshRestoreNickName() override { calls.push_back("nickName"); }
  std::string mpcName() const override { return mpc; }
  std::chrono::system_clock::time_point now() const override { return clock; }
  void setRefreshTimerRunning(bool running) override { calls.push_back(running ? "timer:on" : "timer:off"); }
  void updateDetailsServer(const std::string& channel) override { calls.push_back("console:" + channel); }
  bool showRemovalPanel(const std::string& paths) override {
    // Kept apart from panels, and answered by removeOnPanel each time, so a removal question uses
    // up nothing from panelAnswers.
    removalPanels.push_back(paths);
    return removeOnPanel;
  }
  void startLocalFolderSizeCalculation() override { calls.push_back("folderSize"); }
  std::string timeMachineListPath() const override { return files.file("timemachine.plist"); }
  std::string disconnectFilePath() const override { return files.file("disconnect.txt"); }
  void viewLogs() override { calls.push_back("viewLogs"); }
  void showRestoreForLocalDevice() override { calls.push_back("restore"); }
  void showScheduleEditorFromLocalTab() override { calls.push_back("scheduleEditor"); }
  void switchToOnlineTab() override { calls.push_back("onlineTab"); }
  void dismissSetWindowSaveChanges() override { calls.push_back("dismissSaveChanges"); }
  void collapseBackupTabProgress() override { calls.push_back("collapseBackupTab"); }
  // Folders and addresses share the "open " prefix, so a check tells them apart only by the text
  // that follows.
  void openFolder(const std::string& path) override { calls.push_back("open " + path); }
  void openAddress(const std::string& address) override { calls.push_back("open " + address); }
  std::string localBackupHelpAddress() const override { return "https://help.example.com/local"; }
  std::vector<std::string> removalPanels;
  std::vector<nlohmann::json> messages;
  void sendData(const nlohmann::json& message, int tag) override {
    // The message is const, so the tag is added to a copy. It replaces any "tag" key already
    // there. The message has to be a JSON object or null, since indexing other kinds by name
    // throws.
    nlohmann::json sent = message;
    sent["tag"] = tag;
    messages.push_back(sent);
  }

  // Runs the later work due within the delay, in order; returns the delays run.
  std::vector<long> runLater() {
    // Takes no limit: it runs all the work queued so far in the order it was requested, not sorted
    // by delay. Work asked for after 5 s and then after 1 s runs in that order and returns {5, 1}.
    std::vector<long> delays;
    // Emptying later first means work that schedules more work does not disturb this loop; the new
    // entries wait for the next runLater, so a test can step through a chain of delays.
    auto pending = std::move(later);
    later.clear();
    for (auto& [delay, work] : pending) {
      delays.push_back(static_cast<long>(delay.count()));
      work();
    }
    return delays;
  }
};

}  // namespace velmor::app::test
