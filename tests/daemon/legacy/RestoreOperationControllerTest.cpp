// The older restore's controller: which set files a kind of restore reads, where a restore goes and when the
// RestorePath file is written, which list items reach the manager and under which names, refused locations
// that end the run before any engine starts, and, driven by hand on a serial queue standing for the main
// loop, its progress (throttled, counted, logged) and its four ends with their session logs, summaries and
// one release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/engine/RestoreDestination.h"
#include "daemon/legacy/RestoreOperationController.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

using EjectingHost = testsupport::EjectingLegacyHost;

TEST(RestoreSetFilesTest, EachKindReadsItsOwnPairOfFiles) {
  struct Case {
    bool local, search, trash, snapshot;
    std::string set, list;
  };
  const std::vector<Case> cases = {
      {true, true, true, true, "LocalRestoresetPath", "LocalRestoreSetSizePath"},
      {false, true, false, false, "RestoresetPathTS", "RestoreSetSizePathTS"},
      {false, false, true, false, "RestoresetPathTS", "RestoreSetSizePathTS"},
      {false, true, true, true, "RestoresetPathTS", "RestoreSetSizePathTS"},
      {false, false, false, true, "RestoresetPathSnapShot", "RestoresetSizePathSnapShot"},
      {false, false, false, false, "RestoresetPath", "RestoreSetSizePath"},
  };
  for (const auto& c : cases) {
    const auto files = RestoreOperationController::setFilesFor(c.local, c.search, c.trash, c.snapshot);
    EXPECT_EQ(files.setKey, c.set);
    EXPECT_EQ(files.listKey, c.list);
  }
}

TEST(RestoredItemsTest, OnlyOneNameInsideTheDestinationIsWalkedForAnRsyncAccount) {
  // What the rsync run took up: a folder's first component, a file's server path, and names a server or a
  // client could send to reach outside.
  const std::vector<std::string> items{"TestMac", "/TestMac/notes.txt", "..", "../x", ".", "a/b", "",
                                       std::string("n\0x", 3), "Other Mac"};
  EXPECT_EQ(RestoreOperationController::restoredItemPaths("/home/u/Restores", items),
            (std::vector<std::string>{"/home/u/Restores/TestMac", "/home/u/Restores/Other Mac"}));
  EXPECT_TRUE(RestoreOperationController::restoredItemPaths("", items).empty());
  EXPECT_TRUE(RestoreOperationController::restoredItemPaths("Restores", items).empty());
}

TEST(RestoreListTest, ItemsBecomeEntriesUnderTheirStoredNamesAndBadNamesAreDropped) {
  const PlistArray list = {
      PlistValue(PlistDict{{"FileName", "/a/f.txt"}, {"FileType", "File"}, {"fileSize", "12"}, {"fileVersion", "3"}}),
      PlistValue(PlistDict{{"FileName", "/a/g.txt"}, {"fileVersion", "12"}}),
      PlistValue(PlistDict{{"FileName", "/a/h.txt"}, {"fileSize", "5"}}),
      PlistValue(PlistDict{{"FileName", "/a/docs"}, {"FileType", "Folder"}}),
      PlistValue(PlistDict{{"FileName", "/a/../etc/passwd"}}),
      PlistValue(PlistDict{{"FileName", "relative/x"}}),
      PlistValue(PlistDict{{"FileName", "/a/v.txt"}, {"fileVersion", "1000"}}),
      PlistValue("not a record"),
  };
  std::vector<std::string> dropped;
  const auto entries = RestoreOperationController::entriesOfList(list, &dropped);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, "/a/f.txt_DKVER003");
  EXPECT_EQ(entries[0].size, 12u);
  EXPECT_FALSE(entries[0].isFolder);
  EXPECT_EQ(entries[1].path, "/a/g.txt_DKVER012");
  EXPECT_EQ(entries[2].path, "/a/h.txt");
  EXPECT_EQ(entries[3].path, "/a/docs");
  EXPECT_TRUE(entries[3].isFolder);
  ASSERT_EQ(dropped.size(), 3u);
  EXPECT_NE(dropped[0].find("/a/../etc/passwd"), std::string::npos);
  EXPECT_NE(dropped[2].find("/a/v.txt"), std::string::npos);
}

TEST(LocalRestoreFilesTest, FilesAreGroupedByParentInSortedRuns) {
  // Sorted as plain strings, "/a/b/c.txt" falls between the two files of "/a", which so form two groups.
  EXPECT_EQ(RestoreOperationController::localFileGroups({"/a/c.txt", "/a/b/c.txt", "/a/b.txt", "/top.txt"}),
            (std::vector<LegacyFileGroup>{{"/a", {"b.txt"}}, {"/a/b", {"c.txt"}}, {"/a", {"c.txt"}}, {"/", {"top.txt"}}}));
  EXPECT_TRUE(RestoreOperationController::localFileGroups({}).empty());
}

TEST(LocalRestoreFilesTest, ADedupAccountsNamesCarryTheDeviceAndAreCheckedOnTheirPath) {
  const struct {
    const char* given;
    const char* applicationForm;
  } names[] = {{"/Users/x/f", "D//Users/x/f"}, {"D/Users/x/f", "D/Users/x/f"}, {"Dx/y", "D/Dx/y"}};
  for (const auto& row : names) EXPECT_EQ(RestoreOperationController::withDeviceId("D", row.given), row.applicationForm);

  PlistArray list;
  for (const char* name : {"D//Users/x/f", "D/Users/x/g", "D//Users/../etc/passwd", "E//Users/x/h", "D/", "D"})
    list.emplace_back(PlistDict{{"FileName", name}, {"fileSize", "4"}});
  list.emplace_back(PlistDict{{"FileName", "D//Users/x/docs"}, {"FileType", "Folder"}});
  std::vector<std::string> dropped;
  const auto entries = RestoreOperationController::entriesOfList(list, &dropped, "D");
  std::vector<std::string> paths;
  for (const auto& entry : entries) paths.push_back(entry.path);
  // Both forms name the same file of the device, as the drive's index keeps it.
  EXPECT_EQ(paths, (std::vector<std::string>{"/D/Users/x/f", "/D/Users/x/g", "/D/Users/x/docs"}));
  EXPECT_TRUE(entries.back().isFolder);
  EXPECT_EQ(dropped.size(), 4u);
}

class RestoreOperationControllerTest : public LegacyFixture {
 protected:
  RestoreOperationControllerTest() {
    addResourceValues({{"ApplicationName", "Velmor"},
                       {"DefaultRestoreLocation", "%@/Velmor Restores"},
                       {"RestoresetPath", "%@/.local/share/velmor/%@/RestoreSet.plist"},
                       {"RestoreSetSizePath", "%@/.local/share/velmor/%@/RestoreSetSize.plist"},
                       {"ExecuterPathZTS", testsupport::StandInUtility::program()}});
    writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}, {"serverName", "127.0.0.1"}});
    fs::create_directories(homeFile(".local/share/velmor/acct"));
    markStorageService("acct");
  }
  std::shared_ptr<RestoreOperationController> make(EjectingHost& host, json message = json::object()) {
    LegacyStart start = startOf(LegacyKind::restore);
    start.message = std::move(message);
    auto controller = std::make_shared<RestoreOperationController>(start, host, clock_, queue_);
    EXPECT_TRUE(controller->setUserDetails());
    return controller;
  }
  std::string restorePathFile() const { return homeFile(".local/share/velmor/acct/RestorePath"); }
  void drain() const { queue_->sync([] {}); }
  // The ends go on after the owner-bits walk on a worker.
  void settle(const EjectingHost& host) const {
    for (int i = 0; i < 400 && host.released().empty(); ++i) std::this_thread::sleep_for(10ms);
    drain();
  }
  static std::vector<json> progress(const testsupport::RecordingLegacyHost& host) {
    std::vector<json> found;
    for (const auto& sent : host.sent())
      if (sent.message.value("type", "") == "Progress") found.push_back(sent.message);
    return found;
  }
  static std::vector<std::string> states(const testsupport::RecordingLegacyHost& host) {
    std::vector<std::string> found;
    for (const auto& m : progress(host)) found.push_back(m["State"]);
    return found;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  int restoreRuns() const {
    int n = 0;
    for (int i = 1; auto call = standIn_.call(i); ++i) n += call->command == "restore" ? 1 : 0;
    return n;
  }
  static json record(const std::string& name, const std::string& status = "", const std::string& mode = "FULL") {
    return {{"filename", name}, {"totalFileCount", "2"}, {"fileTransferedStatus", status}, {"tansferMode", mode},
            {"filesize", "10 bytes"}};
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.restore");
  testsupport::StandInUtility standIn_;
};

TEST_F(RestoreOperationControllerTest, TheDestinationComesFromTheDropThenRestorePathThenTheDefault) {
  const std::string fallback = profile_.home + "/Velmor Restores";
  // A drag and drop wins over the RestorePath file, which stays as it was.
  std::ofstream(restorePathFile()) << "/elsewhere";
  auto choice = RestoreOperationController::chooseDestination("/dropped/here", profile_, restorePathFile());
  EXPECT_EQ(choice.location, "/dropped/here");
  EXPECT_TRUE(choice.dragDrop);
  EXPECT_FALSE(choice.recordInRestorePath);
  // The file's text, its line end trimmed.
  std::ofstream(restorePathFile()) << "/from/file\n";
  choice = RestoreOperationController::chooseDestination("", profile_, restorePathFile());
  EXPECT_EQ(choice.location, "/from/file");
  EXPECT_FALSE(choice.recordInRestorePath);
  // An empty file: the default, and the file is not rewritten.
  std::ofstream(restorePathFile()) << "";
  choice = RestoreOperationController::chooseDestination("", profile_, restorePathFile());
  EXPECT_EQ(choice.location, fallback);
  EXPECT_FALSE(choice.recordInRestorePath);
  // No file: the default, recorded.
  fs::remove(restorePathFile());
  choice = RestoreOperationController::chooseDestination("", profile_, restorePathFile());
  EXPECT_EQ(choice.location, fallback);
  EXPECT_TRUE(choice.recordInRestorePath);
}

TEST_F(RestoreOperationControllerTest, ANewDefaultIsMadeAndRecordedAndRefusedLocationsEndBeforeAnyEngine) {
  const std::string fallback = profile_.home + "/Velmor Restores";
  {
    EjectingHost host;
    auto controller = make(host);
    queue_->sync([&] { controller->start(); });
    EXPECT_EQ(controller->restoreDestination(), fallback);
    EXPECT_TRUE(fs::is_directory(fallback));
    EXPECT_EQ(read(restorePathFile()), fallback);
    // An empty list still runs and ends once.
    for (int i = 0; i < 400 && host.released().empty(); ++i) {
      std::this_thread::sleep_for(10ms);
      drain();
    }
    ASSERT_EQ(host.released().size(), 1u);
    EXPECT_EQ(host.released()[0].job, "IntRestore");
  }
  for (const std::string& location :
       std::vector<std::string>{"/etc/velmor-restore-test", "relative/folder", std::string("/tmp/a\0b", 8)}) {
    EjectingHost host;
    auto controller = make(host, {{"dragDrop", {{"restoreLocation", location}}}});
    queue_->sync([&] { controller->start(); });
    const auto sent = progress(host);
    ASSERT_FALSE(sent.empty()) << location;
    EXPECT_EQ(sent.back()["State"], "FailWithError") << location;
    EXPECT_EQ(sent.back()["data"], RestoreDestination::kCannotBeWritten) << location;
    EXPECT_EQ(host.released().size(), 1u) << location;
    EXPECT_EQ(restoreRuns(), 0) << location;
  }
  EXPECT_FALSE(fs::exists("/etc/velmor-restore-test"));
}

TEST_F(RestoreOperationControllerTest, ALocalRestoreEndsUnderTheJobNameItWasRegisteredWith) {
  // Without a drive that is mounted now nothing runs, for a dedup account too.
  const struct {
    const char* name;
    const char* jobType;
    json message;
    int accountType;
    const char* text;
  } rows[] = {
      {"no drive", "LocalIntRestore", json::object(), 0, RestoreOperationController::kDriveRefusedText},
      {"a drive that is no volume", "LocalIntRestore", {{"destDrive", "/tmp"}}, 0,
       RestoreOperationController::kDriveRefusedText},
      {"a drive leaving the volumes root", "LocalIntRestore", {{"destDrive", "../x"}}, 0,
       RestoreOperationController::kDriveRefusedText},
      {"an online restore marked local", "IntRestore", {{"isLocalRestore", true}}, 0,
       RestoreOperationController::kDriveRefusedText},
      {"a dedup account", "LocalIntRestore", {{"destDrive", "USB"}}, 2, RestoreOperationController::kDriveRefusedText},
  };
  for (const auto& row : rows) {
    EjectingHost host;
    host.setAccountType(row.accountType);
    LegacyStart start = startOf(LegacyKind::restore);
    start.jobType = row.jobType;
    start.kind.localRestore = true;
    start.kind.localRestoreJob = start.jobType == "LocalIntRestore";
    start.message = row.message;
    auto controller = std::make_shared<RestoreOperationController>(start, host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails()) << row.name;
    queue_->sync([&] { controller->start(); });
    ASSERT_EQ(host.released().size(), 1u) << row.name;
    EXPECT_EQ(host.released()[0].job, row.jobType) << row.name;
    EXPECT_EQ(states(host).back(), "FailWithError") << row.name;
    EXPECT_EQ(progress(host).back()["operation"], "IntLocalRestore") << row.name;
    EXPECT_EQ(progress(host).back()["data"], row.text) << row.name;
    EXPECT_TRUE(controller->restoreDestination().empty()) << row.name << ": no destination was made";
    EXPECT_EQ(restoreRuns(), 0) << row.name;
  }
}

TEST_F(RestoreOperationControllerTest, ADedupAccountsRestoreNamesItsDeviceAndReadsTheTrashWhenAsked) {
  addResourceValues({{"ExecuterPathDedupZTS", testsupport::StandInUtility::program()}});
  const std::string stored = standIn_.stored("acct", "/Users/x/f.txt");
  fs::create_directories(fs::path(stored).parent_path());
  std::ofstream(stored) << "abc";
  const struct {
    const char* name;
    json flags;
    bool trash;
  } rows[] = {
      {"a plain restore", json::object(), false},
      {"a trash restore", {{"isDedupTrashRestore", true}}, true},
      {"a search restore", {{"isSearchTrash", true}}, true},
  };
  for (const auto& row : rows) {
    EjectingHost host;
    host.setAccountType(2);
    LegacyStart start = startOf(LegacyKind::restore);
    start.deviceId = "D7";
    start.nickName = "Office";
    const std::string location = homeFile(std::string("Dedup ") + row.name);
    start.message = row.flags;
    start.message["dragDrop"] = {{"restoreLocation", location},
                                 {"restoreFilesSize", json::array({{{"FileName", "/Users/x/f.txt"},
                                                                    {"FileType", "File"},
                                                                    {"fileSize", "3"}}})}};
    const int before = restoreRuns();
    // The run goes to its end on the real clock, so the controller outlives its engines.
    auto controller = std::make_shared<RestoreOperationController>(start, host, nullptr, queue_);
    ASSERT_TRUE(controller->setUserDetails()) << row.name;
    queue_->sync([&] { controller->start(); });
    for (int i = 0; i < 2000 && host.released().empty(); ++i) std::this_thread::sleep_for(10ms);
    drain();
    ASSERT_EQ(host.released().size(), 1u) << row.name << ::testing::PrintToString(states(host));
    ASSERT_EQ(restoreRuns(), before + 1) << row.name;
    std::optional<testsupport::StandInUtility::Call> run;
    for (int i = 1; auto call = standIn_.call(i); ++i)
      if (call->command == "restore") run = call;
    ASSERT_TRUE(run) << row.name;
    const auto& a = run->arguments;
    EXPECT_NE(std::find(a.begin(), a.end(), "--device-id=D7"), a.end()) << row.name;
    EXPECT_EQ(a.back(), location + "/Office/") << row.name;
    EXPECT_EQ(std::count(a.begin(), a.end(), "--trash"), row.trash ? 1 : 0) << row.name;
  }
}

TEST_F(RestoreOperationControllerTest, AFailedOrCancelledLocalRestoreRemovesTheWifiRestoresFolder) {
  const std::string wifi = homeFile(".local/share/velmor/acct/TempWifiRestoreLocation");
  const struct {
    const char* name;
    bool local;
    std::function<void(RestoreOperationController&)> end;
    bool removed;
  } rows[] = {
      {"a local failure", true, [](RestoreOperationController& c) { c.operationDidFailWithError("disk error"); }, true},
      {"a local cancel", true, [](RestoreOperationController& c) { c.operationDidCancel(); }, true},
      {"a local success", true, [](RestoreOperationController& c) { c.operationDidFinishSuccessfully(); }, false},
      {"an online failure", false, [](RestoreOperationController& c) { c.operationDidFailWithError("x"); }, false},
  };
  for (const auto& row : rows) {
    fs::create_directories(wifi + "/part");
    std::ofstream(wifi + "/part/f") << "partial";
    EjectingHost host;
    LegacyStart start = startOf(LegacyKind::restore);
    if (row.local) {
      start.jobType = "LocalIntRestore";
      start.kind.localRestore = start.kind.localRestoreJob = true;
    }
    auto controller = std::make_shared<RestoreOperationController>(start, host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails()) << row.name;
    row.end(*controller);
    settle(host);
    ASSERT_EQ(host.released().size(), 1u) << row.name;
    EXPECT_EQ(fs::exists(wifi), !row.removed) << row.name;
  }
}

// The Wi-Fi restore's temporary folder is removed with the profile's rights alone (a throwaway local user;
// root only).
TEST(RestoreCleanUpTest, TheTemporaryFolderGoesAsTheUserAndNothingOfAnyoneElses) {
  std::string whyNot;
  const auto user = testsupport::TestProfile::create(&whyNot);
  if (!user) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
  const auto profile = OperationProfile::forName(user->name());
  ASSERT_TRUE(profile);
  const auto owned = [&](const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), user->uid(), user->gid()), 0) << path;
  };
  const std::string folder = user->home() + "/TempWifiRestoreLocation";
  // Root's files elsewhere, which a link or a root-owned folder in the user's tree must not cost.
  const std::string rootFolder = user->home() + "-root";
  fs::create_directories(rootFolder);
  std::ofstream(rootFolder + "/keep") << "root's";

  // The user's own tree: gone.
  fs::create_directories(folder + "/a/b");
  std::ofstream(folder + "/a/b/f") << "x";
  for (const char* path : {"", "/a", "/a/b", "/a/b/f"}) owned(folder + path);
  EXPECT_EQ(RestoreOperationController::removeAsUser(*profile, folder), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  // Nothing there: no error.
  EXPECT_EQ(RestoreOperationController::removeAsUser(*profile, folder), 0);

  // A link in its place: the link goes, the folder it names stays whole.
  fs::create_directory_symlink(rootFolder, folder);
  owned(folder);
  EXPECT_EQ(RestoreOperationController::removeAsUser(*profile, folder), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder)));
  EXPECT_TRUE(fs::exists(rootFolder + "/keep"));

  // A folder of root's inside it: the user may not empty it, so root's file stays and the error is given.
  fs::create_directories(folder + "/roots");
  owned(folder);
  std::ofstream(folder + "/roots/keep") << "root's";
  ::chmod((folder + "/roots").c_str(), 0755);
  EXPECT_NE(RestoreOperationController::removeAsUser(*profile, folder), 0);
  EXPECT_TRUE(fs::exists(folder + "/roots/keep"));
  fs::remove_all(folder);
  fs::remove_all(rootFolder);
}

TEST_F(RestoreOperationControllerTest, ProgressIsThrottledButEveryRecordIsCountedAndLogged) {
  EjectingHost host;
  auto controller = make(host);
  controller->operationDidStart();
  drain();
  clock_->advance(1s);
  controller->operationDidReceiveData(record("a/b", "Done"));
  drain();
  clock_->advance(100ms);
  json second = record("/a/c", "Done");
  second["totalFileCount"] = "7";
  controller->operationDidReceiveData(record("/a/d", "Done", "[Sync File]"));
  controller->operationDidReceiveData(second);
  drain();
  const auto sent = host.sent();
  std::vector<json> inProgress;
  for (const auto& s : sent)
    if (s.message.value("State", "") == "InProgress") {
      inProgress.push_back(s.message);
      // Only to the application of the profile's own session.
      EXPECT_EQ(s.to, "profile-app:" + profile_.name + ":acct");
    }
  ASSERT_EQ(inProgress.size(), 1u);
  EXPECT_EQ(inProgress[0]["data"]["filename"], "/a/b");
  EXPECT_EQ(inProgress[0]["operation"], "IntRestore");
  const auto states = RestoreOperationControllerTest::states(host);
  EXPECT_EQ(states.front(), "Start");
  // The later record still counted and was logged; the in-sync one was not.
  const std::string log = read(controller->sessionFiles().sessionLogPath());
  EXPECT_NE(log.find("File: /a/b File size: 10 bytes"), std::string::npos) << log;
  EXPECT_NE(log.find("File: /a/c"), std::string::npos) << log;
  EXPECT_EQ(log.find("/a/d"), std::string::npos) << log;
  EXPECT_NE(controller->sessionFiles().sessionLogPath().find("/SessionLogs/Restore/"), std::string::npos);

  // After the end a late record is kept for a client that connects, but not sent.
  controller->operationDidCancel();
  settle(host);
  // The last record's count is the run's.
  EXPECT_NE(read(controller->sessionFiles().summaryPath()).find("Files considered for restore: 7"), std::string::npos);
  const std::size_t before = host.sent().size();
  clock_->advance(1s);
  controller->operationDidReceiveData(record("/late"));
  drain();
  EXPECT_EQ(host.sent().size(), before);
  ASSERT_TRUE(controller->pauseStateMessage());
  EXPECT_EQ(controller->pauseStateMessage()->toJson()["data"]["filename"], "/late");
}

TEST_F(RestoreOperationControllerTest, EachEndWritesItsLinesOnceAndReleasesTheJobOnce) {
  struct Case {
    std::string name;
    std::function<void(RestoreOperationController&)> end;
    RestoreOperationController::Counts counts;
    bool ejected;
    std::string state, status;
    std::vector<std::string> summaryHas, summaryLacks, logHas;
  };
  const std::vector<Case> cases = {
      {"success", [](RestoreOperationController& c) { c.operationDidFinishSuccessfully(); }, {3, 1, 2, 0, 300},
       false, "Success", "Success",
       {"Files considered for restore: 3\nFiles already present in the restore location: 1\nFiles restored now: 2\n"},
       {"failed"}, {"Restored successfully\n" + std::string(50, '-') + "\n"}},
      {"unexpected failure",
       [](RestoreOperationController& c) { c.operationDidFailWithError("engine: Unexpected error (12)"); },
       {3, 1, 2, 0, 300}, false, "FailWithError", "Failure",
       {"Files restored now: 2\n\nUnable to continue the restore operation. Reason : Unexpected error.\n"},
       {"Files failed to restore", "(12)"}, {"Reason : Unexpected error."}},
      {"failure with failed files", [](RestoreOperationController& c) { c.operationDidFailWithError("Disk full"); },
       {3, 0, 1, 2, 100}, false, "FailWithError", "Failure", {"Files failed to restore: 2\nDisk full\n"}, {}, {}},
      {"cancel", [](RestoreOperationController& c) { c.operationDidCancel(); }, {3, 0, 1, 0, 100}, false, "Cancel",
       "Cancelled", {"Restore operation cancelled by the user\nFiles considered for restore: 3"}, {},
       {"Restore operation cancelled by the user\n" + std::string(50, '-') + "\n", "\nEnd time: "}},
      {"cancel with the disk ejected", [](RestoreOperationController& c) { c.operationDidCancel(); },
       {3, 0, 1, 0, 100}, true, "Cancel", "Failure", {"Files restored now: 1"}, {}, {}},
      {"over quota", [](RestoreOperationController& c) { c.operationDidFailWithOverQuota("Over quota now"); },
       {3, 0, 1, 0, 100}, false, "FailWithOverQuota", "Failure", {"Over quota now\nFiles considered for restore: 3\n"},
       {"restored now"}, {"End time: "}},
  };
  for (const auto& c : cases) {
    EjectingHost host;
    host.ejected_.store(c.ejected);
    auto controller = make(host);
    const auto counts = c.counts;
    controller->setRunFacts([counts] { return counts; });
    controller->operationDidStart();
    drain();
    c.end(*controller);
    // A second end of any kind is ignored.
    controller->operationDidFinishSuccessfully();
    controller->operationDidFailWithError("again");
    settle(host);
    const auto seen = states(host);
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen.back(), c.state) << c.name;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), c.state), 1) << c.name;
    EXPECT_EQ(controller->sessionLog().operationStatus(), c.status) << c.name;
    EXPECT_EQ(host.released().size(), 1u) << c.name;
    EXPECT_FALSE(host.ejected_.load()) << c.name;
    const std::string summary = read(controller->sessionFiles().summaryPath());
    const std::string log = read(controller->sessionFiles().sessionLogPath());
    for (const auto& text : c.summaryHas) EXPECT_NE(summary.find(text), std::string::npos) << c.name << "\n" << summary;
    for (const auto& text : c.summaryLacks) EXPECT_EQ(summary.find(text), std::string::npos) << c.name << "\n" << summary;
    for (const auto& text : c.logHas) EXPECT_NE(log.find(text), std::string::npos) << c.name << "\n" << log;
    const json data = progress(host).back()["data"];
    if (c.state != "FailWithOverQuota") {
      EXPECT_EQ(data["restoreSize"], std::to_string(c.counts.bytes)) << c.name;
      EXPECT_EQ(data["succesFileCount"], std::to_string(c.counts.now)) << c.name;
      EXPECT_EQ(data["Profile"], profile_.name) << c.name;
    } else {
      EXPECT_EQ(data["ErrorString"], "Over quota now");
    }
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
