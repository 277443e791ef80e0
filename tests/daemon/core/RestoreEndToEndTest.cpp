// Restores started over the client link run for real in the VelmorDaemon program: a tree backed up twice
// (one file changed in between) through the storage-utility stand-in comes back as two chosen files, as a
// folder with its sub-folders through a search of the server, and as the earlier version of the changed
// file, each into a new folder, byte for byte; a paused restore writes nothing until it is resumed; a
// location in a system folder or one the profile's user may not write is refused and nothing is written
// there. The daemon is a child on a temporary resource; the
// profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

class RestoreEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({
            {"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    writeOnlineTreeAccount();
  }

  // Where the account keeps a file of the tree: below the computer's folder, by its path on the computer.
  std::string serverPath(const std::string& inTree) const { return "/TestMac" + home("tree/" + inTree); }

  // Sends the request and reads the account's progress up to the completion message.
  struct Run {
    std::set<int> progressTypes;
    Json completion;
  };
  Run operate(testsupport::DaemonClient& app, Json request) {
    EXPECT_TRUE(send(app, std::move(request), 0));
    return readToCompletion(app);
  }
  // A request of the account's operation: start 0, pause 1, resume 2.
  bool send(testsupport::DaemonClient& app, Json request, int action) {
    request.update({{"userName", "acct"},
                    {"profileName", profile_->name()},
                    {"operationStartType", 0},
                    {"serverType", 0},
                    {"actionType", action}});
    return app.sendMessage("clientCoreOperation", request);
  }
  Run readToCompletion(testsupport::DaemonClient& app) {
    Run run;
    while (true) {
      const auto message = app.read(90s);
      if (!message) {
        ADD_FAILURE() << "no completion; trace:\n"
                      << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
        return run;
      }
      if ((*message)["type"] != "operationProgress") continue;
      const int type = (*message)["progressType"].get<int>();
      run.progressTypes.insert(type);
      if (type == 6) {
        run.completion = *message;
        break;
      }
    }
    // The slot is let go right after the completion message: the next request waits for that, as a client
    // that sees the operation end does.
    ++operations_;
    const std::string removed = "Completed and removed from controller for user: acct";
    for (int i = 0; i < 2000 && occurrences(interactiveTrace(), removed) < operations_; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(occurrences(interactiveTrace(), removed), operations_);
    return run;
  }
  static int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  Run backUp(testsupport::DaemonClient& app) {
    return operate(app, {{"operationType", 0}, {"operationDetailedType", 0}});
  }
  Run restore(testsupport::DaemonClient& app, int detailedType, Json operationData) {
    return operate(app, restoreRequest(detailedType, std::move(operationData)));
  }
  static Json restoreRequest(int detailedType, Json operationData) {
    return {{"operationType", 2},
            {"operationDetailedType", detailedType},
            {"operationData", std::move(operationData)}};
  }

  // The regular files below a folder by their path inside it, and what they hold.
  static std::map<std::string, std::string> filesBelow(const std::string& folder) {
    std::map<std::string, std::string> found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
      if (entry.is_regular_file())
        found[entry.path().lexically_relative(folder).string()] = TempDir::read(entry.path());
    return found;
  }
  // The session log of the restore into location (the profile's restore logs name their location).
  std::string restoreLogNaming(const std::string& location) const {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(home(".local/share/velmor/SessionLogs/Restore"), error)) {
      const std::string text = entry.is_regular_file() ? TempDir::read(entry.path()) : std::string();
      if (text.find("Restore location: '" + location + "'") != std::string::npos) return text;
    }
    return {};
  }
  void expectOwnedByProfile(const std::string& folder) const {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, profile_->uid()) << entry.path();
    }
  }

  testsupport::StandInUtility standIn_;
  // Operations whose end the daemon has been heard of.
  int operations_ = 0;
};

TEST_F(RestoreEndToEndTest, ChosenFilesAFolderAndAnEarlierVersionComeBackByteForByte) {
  const std::string first = "the first text of the file";
  ownedFile("tree/a.txt", "alpha");
  ownedFile("tree/sub/b.txt", "bravo bravo");
  ownedFile("tree/sub/deeper/c.bin", std::string("\0\1\2c", 4));
  ownedFile("tree/changed.txt", first);
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;
  ASSERT_EQ(backUp(app).completion["operationData"]["completionStatus"], 0);
  // The server space the new files take: their sizes added up, as the utility reports each.
  EXPECT_NE(interactiveTrace().find(
                platform::format("Added quota details with size:%f", 5.0 + 11 + 4 + first.size())),
            std::string::npos)
      << interactiveTrace();
  ownedFile("tree/changed.txt", "the second, longer text of the file");
  ASSERT_EQ(backUp(app).completion["operationData"]["completionStatus"], 0);

  // (a) Two files chosen one by one land in the location by their names.
  const Run files = restore(
      app, 2,
      {{"restoreLocation", home("restored-files")},
       {"restoreSetSize",
        Json::array({{{"FileName", serverPath("a.txt")}, {"FileType", "File"}, {"fileSize", 5}},
                     {{"FileName", serverPath("sub/b.txt")}, {"FileType", "File"}, {"fileSize", 11}}})}});
  const Json& filesData = files.completion["operationData"];
  EXPECT_EQ(filesData["completionStatus"], 0) << filesData.dump();
  EXPECT_TRUE(files.progressTypes.count(0) && files.progressTypes.count(2)) << filesData.dump();
  EXPECT_EQ(filesBelow(home("restored-files")),
            (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"b.txt", "bravo bravo"}}));
  expectOwnedByProfile(home("restored-files"));

  // (b) A folder is searched on the server and comes back with its sub-folders.
  const Run folder =
      restore(app, 2,
              {{"restoreLocation", home("restored-folder")},
               {"restoreSetSize", Json::array({{{"FileName", serverPath("sub")}, {"FileType", "Folder"}}})}});
  const Json& folderData = folder.completion["operationData"];
  EXPECT_EQ(folderData["completionStatus"], 0) << folderData.dump();
  EXPECT_EQ(filesBelow(home("restored-folder")),
            (std::map<std::string, std::string>{{"sub/b.txt", "bravo bravo"},
                                                {"sub/deeper/c.bin", std::string("\0\1\2c", 4)}}));
  EXPECT_EQ(folderData["statsData"]["fileCountSuccessForEngine"], "2") << folderData.dump();
  // The restore's log names each file by its path below the location, one "/" between folders.
  const std::string folderLog = restoreLogNaming(home("restored-folder"));
  for (const char* line : {"] File: /sub/b.txt File size:", "] File: /sub/deeper/c.bin File size:"})
    EXPECT_NE(folderLog.find(line), std::string::npos) << line << "\n" << folderLog;
  EXPECT_EQ(folderLog.find("//"), std::string::npos) << folderLog;

  // (c) The first version of the changed file.
  const Run version = restore(app, 6,
                              {{"restoreLocation", home("restored-version")},
                               {"versionRestoreType", 1},
                               {"versionForRestore", 1},
                               {"versionRestoreFileName", serverPath("changed.txt")},
                               {"OVersionRestoreFileSizeInBytes", static_cast<double>(first.size())}});
  const Json& versionData = version.completion["operationData"];
  EXPECT_EQ(versionData["completionStatus"], 0) << versionData.dump();
  EXPECT_EQ(versionData["restoreLocation"], home("restored-version")) << versionData.dump();
  EXPECT_EQ(filesBelow(home("restored-version")),
            (std::map<std::string, std::string>{{"changed.txt", first}}));

  // Every run of the utility, searches and probes among them, ran as the profile's user.
  // (The session report's upload, from the daemon's own folder, is root's.)
  for (int n = 1; n <= standIn_.callCount(); ++n) {
    const auto call = standIn_.call(n);
    if (std::find(call->arguments.begin(), call->arguments.end(), "--backup-log") != call->arguments.end())
      continue;
    EXPECT_EQ(call->uid, profile_->uid()) << n;
  }
}

TEST_F(RestoreEndToEndTest, APausedRestoreWritesNothingUntilItIsResumedAndThenCompletes) {
  Json chosen = Json::array();
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p" + std::to_string(i) + ".txt";
    ownedFile("tree/" + name, "paused " + name);
    chosen.push_back({{"FileName", serverPath(name)}, {"FileType", "File"}});
    expected[name] = "paused " + name;
  }
  // The utility's runs read the script the daemon's environment names; it is filled in later.
  standIn_.setScript("");
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;
  ASSERT_EQ(backUp(app).completion["operationData"]["completionStatus"], 0);

  // Each file takes a while, so the pause comes while the utility still has files to restore.
  standIn_.setScript("slow 400\n");
  const std::string location = home("restored-paused");
  const Json request = restoreRequest(2, {{"restoreLocation", location}, {"restoreSetSize", chosen}});
  ASSERT_TRUE(send(app, request, 0));
  // The utility's runs of this restore (its location is their last argument).
  const auto restoreRuns = [&] {
    std::vector<int> runs;
    for (int n = 1; n <= standIn_.callCount(); ++n)
      if (const auto call = standIn_.call(n);
          call && !call->arguments.empty() && call->arguments.back().rfind(location, 0) == 0)
        runs.push_back(n);
    return runs;
  };
  for (int i = 0; i < 6000 && filesBelow(location).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(filesBelow(location).empty()) << interactiveTrace();
  ASSERT_TRUE(send(app, request, 1));
  // Every run of the restore has seen the pause (or had already ended).
  for (const int run : restoreRuns()) {
    const auto exited = [&] { return standIn_.call(run)->hasEvent("exit 0"); };
    for (int i = 0; i < 6000 && !standIn_.call(run)->hasEvent("held") && !exited(); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(standIn_.call(run)->hasEvent("held") || exited()) << run;
  }
  const auto whilePaused = filesBelow(location);
  EXPECT_LT(whilePaused.size(), expected.size()) << "the pause came after the last file";
  // Several files' time passes: nothing more is written.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(filesBelow(location), whilePaused);
  const auto runsWhilePaused = restoreRuns();

  ASSERT_TRUE(send(app, request, 2));
  const Run resumed = readToCompletion(app);
  const Json& data = resumed.completion["operationData"];
  EXPECT_EQ(data["completionStatus"], 0) << data.dump();
  EXPECT_EQ(filesBelow(location), expected);
  bool heldAndResumed = false;
  for (const int run : runsWhilePaused)
    heldAndResumed |= standIn_.call(run)->hasEvent("held") && standIn_.call(run)->hasEvent("resumed");
  EXPECT_TRUE(heldAndResumed);
}

// Files deleted on the server wait in the account's trash: a restore from the trash brings back a file
// chosen by itself and a trashed folder (found by a search of the trash) byte for byte.
TEST_F(RestoreEndToEndTest, FilesAndAFolderComeBackFromTheTrash) {
  ownedFile("tree/gone.txt", "deleted on the server");
  ownedFile("tree/old/one.txt", "first of the folder");
  ownedFile("tree/old/deeper/two.txt", "second of the folder");
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;
  ASSERT_EQ(backUp(app).completion["operationData"]["completionStatus"], 0);
  // The server moves deleted items to the trash.
  for (const std::string& name : {"gone.txt", "old"}) {
    const std::string stored = standIn_.stored("acct", serverPath(name));
    const std::string trashed = standIn_.trashed("acct", serverPath(name));
    fs::create_directories(fs::path(trashed).parent_path());
    fs::rename(stored, trashed);
  }

  // The trash view of an account on the newer server database says so; that of any other account sends
  // nothing more. Either way the folder is searched in the trash, where its files now are.
  const Json chosen =
      Json::array({{{"FileName", serverPath("gone.txt")}, {"FileType", "File"}, {"fileSize", 21}},
                   {{"FileName", serverPath("old")}, {"FileType", "Folder"}}});
  const struct {
    const char* view;
    const char* location;
    Json operationData;
  } views[] = {{"newer database", "restored-trash-new", {{"newDBZTS", "1"}}},
               {"other account", "restored-trash-other", Json::object()}};
  for (const auto& view : views) {
    SCOPED_TRACE(view.view);
    const std::string location = home(view.location);
    Json operationData = view.operationData;
    operationData.update({{"restoreLocation", location}, {"restoreSetSize", chosen}});
    const Run fromTrash = restore(app, 3, std::move(operationData));
    const Json& data = fromTrash.completion["operationData"];
    EXPECT_EQ(data["completionStatus"], 0) << data.dump();
    EXPECT_EQ(filesBelow(location), (std::map<std::string, std::string>{{"gone.txt", "deleted on the server"},
                                                                        {"old/one.txt", "first of the folder"},
                                                                        {"old/deeper/two.txt", "second of the folder"}}))
        << interactiveTrace();
    expectOwnedByProfile(location);
  }
}

// A stop while the utility restores ends the runs before the last file, reports the restore as cancelled by
// the user, and lets the next restore bring every file back.
TEST_F(RestoreEndToEndTest, AStoppedRestoreEndsCancelledAndTheNextOneRestoresEverything) {
  Json chosen = Json::array();
  std::map<std::string, std::string> expected;
  for (int i = 0; i < 8; ++i) {
    const std::string name = "c" + std::to_string(i) + ".txt";
    ownedFile("tree/" + name, "cancelled " + name);
    chosen.push_back({{"FileName", serverPath(name)}, {"FileType", "File"}});
    expected[name] = "cancelled " + name;
  }
  standIn_.setScript("");
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;
  ASSERT_EQ(backUp(app).completion["operationData"]["completionStatus"], 0);

  standIn_.setScript("slow 1000\n");
  const std::string location = home("restored-stopped");
  Json request = restoreRequest(2, {{"restoreLocation", location}, {"restoreSetSize", chosen}});
  ASSERT_TRUE(send(app, request, 0));
  for (int i = 0; i < 6000 && filesBelow(location).empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(filesBelow(location).empty()) << interactiveTrace();
  request["operationData"]["cancelType"] = 0;
  ASSERT_TRUE(send(app, request, 3));
  const Run stopped = readToCompletion(app);
  const Json& data = stopped.completion["operationData"];
  EXPECT_EQ(data["completionStatus"], 2) << data.dump();
  EXPECT_EQ(data["operationResult"]["status"], "Cancelled") << data.dump();
  EXPECT_EQ(data["operationResult"]["resultText"], "Restore operation cancelled by the user.") << data.dump();
  // The files the stop left untried did not fail.
  const std::size_t restored = filesBelow(location).size();
  EXPECT_LT(restored, expected.size()) << "the stop came after the last file";
  EXPECT_EQ(data["statsData"].value("fileCountFailureForEngine", "0"), "0") << data.dump();
  // A file the utility wrote just before the stop may go unreported; none is reported that is not there.
  EXPECT_LE(std::stoul(data["statsData"].value("fileCountSuccessForEngine", "0")), restored) << data.dump();
  standIn_.setScript("");
  const std::string again = home("restored-again");
  const Run next = restore(app, 2, {{"restoreLocation", again}, {"restoreSetSize", chosen}});
  EXPECT_EQ(next.completion["operationData"]["completionStatus"], 0) << next.completion.dump();
  EXPECT_EQ(filesBelow(again), expected);
}

TEST_F(RestoreEndToEndTest, ALocationInASystemFolderOrOneTheUserCannotWriteIsRefused) {
  ownedFile("tree/a.txt", "alpha");
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;
  ASSERT_EQ(backUp(app).completion["operationData"]["completionStatus"], 0);
  // The backup's session report is uploaded after its completion message, so those runs are not counted,
  // nor a run whose record is still being made (its number taken, its command not yet written).
  const auto operationRuns = [this] {
    int runs = 0;
    for (int n = 1; n <= standIn_.callCount(); ++n) {
      const auto call = standIn_.call(n);
      if (call && !call->command.empty() &&
          std::find(call->arguments.begin(), call->arguments.end(), "--backup-log") == call->arguments.end())
        ++runs;
    }
    return runs;
  };
  const int callsAfterBackup = operationRuns();

  // Root's folder, which the profile's user may read but not write.
  fs::create_directories(dir_.file("roots"));
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(dir_.file("roots").c_str(), 0755);
  for (const std::string& location : {std::string("/etc/velmor-restore-e2e"),
                                      std::string("/var/tmp/velmor-restore-e2e"), dir_.file("roots/new")}) {
    const Run refused = restore(
        app, 2,
        {{"restoreLocation", location},
         {"restoreSetSize", Json::array({{{"FileName", serverPath("a.txt")}, {"FileType", "File"}}})}});
    const Json& data = refused.completion["operationData"];
    EXPECT_EQ(data["completionStatus"], 1) << location << data.dump();
    // The client is told why.
    const std::string reason = data["statsData"].value("errorString", std::string());
    EXPECT_NE(reason.find("Restore failed since the restore location cannot be written by this user."),
              std::string::npos)
        << location << data.dump();
    EXPECT_FALSE(fs::exists(location)) << location;
  }
  EXPECT_TRUE(fs::is_empty(dir_.file("roots")));
  EXPECT_EQ(operationRuns(), callsAfterBackup) << "no utility ran for a refused restore";
}

}  // namespace
}  // namespace velmor::daemon
