// A scripted Backup tab for the archive cleanup: records what the cleanup asks, answers from its fields, and
// keeps the list files in a temporary folder. Queues run at once unless the main queue is held. One test
// thread.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/backup/ArchiveCleanupHost.h"
#include "tests/support/TempDir.h"

namespace velmor::app::test {

using Names = std::vector<std::string>;
using testsupport::TempDir;

// Records what the cleanup asks of the tab; queues run at once unless held. List files live in a folder.
class RecordingArchiveCleanupHost : public ArchiveCleanupHost {
 public:
  bool isStorageServiceAccount() const override { return storage; }
  bool isDedupServer() const override { return dedup; }
  std::string accountUserName() const override { return "ann@example.com"; }
  std::string consoleUserName() const override { return console; }
  std::string profileNameBeforeLockingScreen() const override { return "ann"; }
  std::string mpcName() const override { return mpc; }
  // Uses the same key + ".txt" name as writeOldDatabaseLists, so a list a test puts in oldLists
  // under a key turns up at the path returned here for that key.
  std::string listFilePath(const std::string& key) const override { return dir.file(key + ".txt"); }
  std::string settingsFilePath() const override { return dir.file("settings.plist"); }
  std::string lockDetailsFilePath() const override { return dir.file("lock.plist"); }
  std::string sessionLogsFolder() const override { return logsFolder.value_or(dir.file("logs")); }
  std::string rootUserFolder() const override { return dir.path(); }
  std::string applicationName() const override { return "Velmor"; }
  std::string applicationVersion() const override { return "1.0"; }
  std::string logTime() const override { return "06-15-2026-14-03-22"; }

  std::map<std::string, bool> onlineBackupSetContents() const override { return set; }
  bool backupRunning() const override { return running; }
  bool networkDriveBackupRunning() const override { return networkDrive; }
  bool scheduledOnlineBackupRunning() const override { return scheduled; }
  // std::to_string turns the bool into a digit, so a test looks for "mappedDrive 1" or
  // "mappedDrive 0". The archiveCleanup flag in startDelete is logged the same way.
  void setMappedDriveBackupEnabled(bool enabled) override { log("mappedDrive " + std::to_string(enabled)); }

  // Messages are kept in sent and not in calls, so their order relative to the logged calls is not
  // recorded. The int argument is dropped.
  void sendData(const nlohmann::json& message, int) override { sent.push_back(message); }
  void notifyDaemonWithOpCode(const std::string& code, const std::optional<Names>& backupSet) override {
    // An absent set and an empty one stay distinct: no value logs "opcode X current", an empty
    // list "opcode X 0" and a list of two "opcode X 2".
    log("opcode " + code + (backupSet ? " " + std::to_string(backupSet->size()) : " current"));
  }
  void updateDetailsServer(const std::string& channel) override { log("details " + channel); }
  void signOutForCancelledAccount() override { log("signOut cancelled"); }
  void signOutForAdoptedMachine() override { log("signOut adopted"); }
  void showEncryptionAlert() override { log("encryptionAlert"); }

  Names oldDatabaseEntries(const std::string& pathLike) override {
    log("oldDb " + pathLike);
    // The pattern is only an exact key into oldRows; no wildcard matching happens. An unknown
    // pattern yields an empty list, and operator[] leaves an empty entry for it in the map.
    return oldRows[pathLike];
  }
  // The old database writes its lists while the cleanup asks for each set entry.
  void writeOldDatabaseLists(const std::string& pathLike) override {
    log("oldLists " + pathLike);
    // Writes the whole of oldLists on each call, whatever the pattern, so the files appear only
    // once the cleanup has asked and not when the test fills the map.
    for (const auto& [key, text] : oldLists) dir.write(key + ".txt", text);
  }
  void addFileToDelete(const std::string& path) override { queued.push_back(path); }
  void startDelete(const Names& paths, const std::string& destination, bool archiveCleanup) override {
    // Replaced and not appended: after two deletes only the second one's paths remain, while calls
    // still shows both.
    deleted = paths;
    log("startDelete " + destination + " " + std::to_string(archiveCleanup));
  }

  void writeSessionLog(const std::string& line, const std::string& file, bool) override {
    // Keeps just the last file named, while sessionLines gathers the lines of all files together.
    sessionFile = file;
    sessionLines.push_back(line);
  }
  void logSyncInteractiveSession(const std::string& line) override { interactive.push_back(line); }
  void setOnlineLogStatus(const std::string& status) override { log("status " + status); }
  void appendOnlineLogMessage(const std::string& line) override { onlineLines.push_back(line); }
  void sendSessionSummary(const std::string& operation, long long total, const std::string&, const std::string&,
                          const std::string&) override {
    log("summary " + operation + " " + std::to_string(total));
  }
  void postLogNotification(const std::string&, const std::string& object, const std::string& status,
                           const std::string&) override {
    log("notify " + object + " " + status);
  }

  bool isWindowVisible(Window window) const override { return visible.count(window) > 0; }
  void showWindow(Window window) override {
    // visible is real state that isWindowVisible answers from, so showing a window changes what
    // the cleanup sees next. closeWindow undoes it without a log line, and bringToFront logs
    // without making the window visible.
    visible.insert(window);
    log("show " + name(window));
  }
  void bringToFront(Window window) override { log("front " + name(window)); }
  void closeWindow(Window window) override { visible.erase(window); }
  void setDeleteListText(const std::string& text, bool clipped, const std::string&) override {
    listText = text;
    listClipped = clipped;
  }
  std::string deleteListText() const override { return listText; }
  void showSettings(bool automatic, long long, long long, long long total, bool, bool details, bool lock) override {
    // Keeps the last call only, and four of its values; the two sizes before the total and the
    // bool after it are dropped.
    settingsShown = {automatic, total, details, lock};
  }
  void alert(const std::string& text, bool modal) override { alerts.push_back((modal ? "modal: " : "") + text); }

  // Runs the work before returning, even when holdMain is set, so the cleanup's own steps finish
  // inside the call that queued them.
  void onCleanupQueue(std::function<void()> work) override { work(); }
  void onMainQueue(std::function<void()> work) override {
    // With holdMain set, the work waits in held until runHeld, which lets a test look at the state
    // between the cleanup's work and its main-queue follow-up.
    if (holdMain) held.push_back(std::move(work));
    else work();
  }
  void runHeld() {
    // The list is moved out before anything runs, so work that queues more work while holdMain is
    // still set adds to a fresh held and not to the vector being walked. That new work waits for
    // the next runHeld.
    auto work = std::move(held);
    held.clear();
    for (auto& item : work) item();
  }

  static std::string name(Window window) {
    return window == Window::cleanup ? "cleanup" : window == Window::selective ? "selective" : "deleteList";
  }
  void log(const std::string& line) { calls.push_back(line); }
  // Matches a whole line exactly, and says nothing about how often or in what order it was logged;
  // for those, compare calls itself.
  bool called(const std::string& line) const { return std::find(calls.begin(), calls.end(), line) != calls.end(); }

  TempDir dir;
  bool storage = true, dedup = false, running = false, networkDrive = false, scheduled = false, holdMain = false;
  std::string console = "ann";
  std::string mpc = "/MyMac";
  std::map<std::string, bool> set = {{"/home/ann/Documents", true}, {"/home/ann/notes.txt", false}};
  std::map<std::string, Names> oldRows;
  std::map<std::string, std::string> oldLists;
  std::set<Window> visible;
  std::vector<nlohmann::json> sent;
  std::vector<std::function<void()>> held;
  Names calls, alerts, queued, deleted, sessionLines, interactive, onlineLines;
  // The session-logs folder when set (empty: none is known); else "logs" in the fixture's folder.
  std::optional<std::string> logsFolder;
  std::string sessionFile, listText;
  bool listClipped = false;
  struct Shown {
    bool automatic = false;
    long long total = 0;
    bool details = false, lock = false;
  } settingsShown;
};

}  // namespace velmor::app::test
