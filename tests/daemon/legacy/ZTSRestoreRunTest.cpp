// Older storage-service restores of files through the manager against the stand-in: two stored files come
// back byte for byte, owned by the profile's user, each list opening with the no-parent marker; names a list
// cannot carry are dropped and reported; sets that give no list end with one failure.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "daemon/engine/EngineCommandLine.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/legacy/ZTSRestoreRun.h"
#include "platform/Clock.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;

// A restore of an earlier version of a folder: hits one to 29 versions above the chosen one are taken
// under their stored version's name, the others under their plain name.
TEST(ZTSRestoreVersionNamesTest, HitsAboveTheChosenVersionTakeTheirStoredName) {
  const struct {
    std::int64_t chosen;
    std::int64_t hit;
    const char* name;
  } cases[] = {{5, 7, "/docs/a.txt_DKVER002"}, {5, 14, "/docs/a.txt_DKVER009"}, {5, 15, "/docs/a.txt_DKVER010"},
               {5, 34, "/docs/a.txt_DKVER029"}, {5, 35, "/docs/a.txt"},          {5, 40, "/docs/a.txt"},
               {5, 5, "/docs/a.txt"},           {5, 3, "/docs/a.txt"}};
  for (const auto& c : cases)
    EXPECT_EQ(ZTSRestoreRun::folderVersionName("/docs/a.txt", c.hit, c.chosen), c.name) << c.chosen << " " << c.hit;
}

TEST(ZTSRestorePathTest, NamesAListCanCarry) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/Mac/a.txt", true},      {"/Mac/sub/b", true},    {"Mac/a", false},         {"/Mac/../etc/x", false},
      {"/Mac/./a", false},       {"/Mac//a", false},      {"/Mac/a\nb", false},     {"/Mac/a\rb", false},
      {std::string("/Mac/a\0b", 8), false},                {"/Mac/folder/", false},  {"/..", false}};
  for (const auto& [path, listable] : cases) EXPECT_EQ(ZTSRestoreRun::isListablePath(path), listable) << path;
}

class ZTSRestoreRunTest : public ZTSEngineTestFixture {
 protected:
  std::shared_ptr<ZTSOperationManager> restoreManager() { return makeManager(nullptr, location_); }
  void store(const std::string& serverPath, const std::string& bytes) const {
    const std::string path = standIn_.stored("acct", serverPath);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  const std::string location_ = dir_.file("restored");
};

TEST(ZTSRestorePathTest, FolderVersionsAndDriveCopiesAreNamedAsStored) {
  const struct {
    std::int64_t hit, chosen;
    const char* name;
  } versions[] = {{7, 5, "/a/f.txt_DKVER002"}, {34, 5, "/a/f.txt_DKVER029"}, {35, 5, "/a/f.txt"},
                  {40, 5, "/a/f.txt"},        {5, 5, "/a/f.txt"},          {3, 5, "/a/f.txt"}};
  for (const auto& row : versions)
    EXPECT_EQ(ZTSRestoreRun::folderVersionName("/a/f.txt", row.hit, row.chosen), row.name) << row.hit;

  EXPECT_EQ(ZTSRestoreRun::localStoredName({{"mpcName", "Office"}, {"folderID", "/home/u/"}, {"encFilename", "p.png"}},
                                           "Other"),
            "/Office/home/u/p.png");
  // A row of the machine's own folder names no machine: the start's is taken.
  EXPECT_EQ(ZTSRestoreRun::localStoredName({{"folderID", "home/u"}, {"encFilename", "p.png"}}, "Office"),
            "/Office/home/u/p.png");
  EXPECT_EQ(ZTSRestoreRun::localStoredName({{"mpcName", "Office"}, {"folderID", "home/u"}}, "Office"), "");
}

TEST_F(ZTSRestoreRunTest, TwoFilesComeBackByteForByteAsTheProfilesUser) {
  fs::create_directories(location_);
  store("/TestMac/docs/a.txt", "alpha");
  store("/TestMac/docs/b.bin", std::string(5000, 'b'));
  auto manager = restoreManager();
  manager->setRestoreEntries({{"/TestMac/docs/a.txt", false, 5},
                              {"/TestMac/docs/b.bin", false, 5000},
                              {"/TestMac/../../etc/passwd", false, 1}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(readFile(location_ + "/a.txt"), "alpha");
  EXPECT_EQ(readFile(location_ + "/b.bin"), std::string(5000, 'b'));
  struct stat info {};
  ASSERT_EQ(::stat((location_ + "/a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_.uid);
  EXPECT_EQ(controller_->named("error").size(), 1u);
  // Each engine got one file, after the marker line that says the paths have no common parent.
  int n = 0;
  while (standIn_.call(n + 1)) ++n;
  ASSERT_EQ(n, 2);
  for (int i = 1; i <= 2; ++i) {
    const auto call = standIn_.call(i);
    EXPECT_EQ(call->arguments.back(), location_);
    EXPECT_NE(std::count(call->arguments.begin(), call->arguments.end(), "--no-relative"), 0);
    EXPECT_EQ(call->inputList.find(EngineCommandLine::kNoCommonRootMarker), std::string::npos)
        << "the marker is the engine's root, not a path of its list";
  }
}

TEST_F(ZTSRestoreRunTest, FoldersAreSearchedInTurnAndTheirFilesRestoredBelowTheirNames) {
  fs::create_directories(location_);
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"/TestMac/docs/same.txt", "docs"}, {"/TestMac/docs/sub/b.txt", "two"}, {"/TestMac/pics/same.txt", "pics"}};
  for (const auto& [path, bytes] : stored) store(path, bytes);
  auto manager = restoreManager();
  manager->setRestoreEntries({{"/TestMac/docs", true, 0}, {"/TestMac/pics", true, 0}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  // Files of the same name in two folders stay apart.
  EXPECT_EQ(readFile(location_ + "/docs/same.txt"), "docs");
  EXPECT_EQ(readFile(location_ + "/docs/sub/b.txt"), "two");
  EXPECT_EQ(readFile(location_ + "/pics/same.txt"), "pics");
}

// A search restore of a dedup account reads its device's trash: the folder's search and the restore both.
TEST_F(ZTSRestoreRunTest, ASearchRestoresFolderIsSearchedInTheDevicesTrash) {
  fs::create_directories(location_);
  const std::string trashed = standIn_.trashed("acct", "/TestMac/old/gone.txt");
  fs::create_directories(fs::path(trashed).parent_path());
  std::ofstream(trashed) << "back";
  // A file of the same folder that was never deleted is not the trash's.
  store("/TestMac/old/kept.txt", "kept");
  auto manager = std::make_shared<ZTSOperationManager>(nullptr, queue_);
  manager->setUserType(1);
  manager->setUserobject(account());
  manager->setProfile(profile_);
  manager->setDelegate(controller_);
  manager->setRelativeOperation(true);
  manager->setApplicationSupportFolder(userFolder());
  manager->setBackupSourceFolder(location_);
  manager->setDestinationPath("/");
  manager->setForOB(true);
  manager->setRestore(true);
  manager->setThrottleSources(dir_.file("state/DaemonPreferences.plist"), dir_.file("state/idle"));
  manager->deleteTempFilePaths();
  ASSERT_TRUE(manager->createTempFilePaths());
  manager->setProxyObjectWithSettingsFile(dir_.file("state/ProxySettings.plist"));
  manager->setExecutorPath(testsupport::StandInUtility::program());
  manager->setWriterPause(std::chrono::milliseconds(0));
  manager->setRestoreDevice("dev1", "Office", true);
  manager->setRestoreEntries({{"/TestMac/old", true, 0}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  const auto search = standIn_.call(1);
  ASSERT_TRUE(search);
  for (const char* argument : {"--search", "--trash", "--device-id=dev1"})
    EXPECT_NE(std::find(search->arguments.begin(), search->arguments.end(), argument), search->arguments.end())
        << argument;
  EXPECT_EQ(search->arguments.back(), "acct@" + account().ZTSServerIP() + "::home//TestMac/old/");
  std::vector<std::string> restored;
  for (const auto& item : fs::recursive_directory_iterator(location_))
    if (item.is_regular_file()) restored.push_back(item.path().filename().string());
  EXPECT_EQ(restored, std::vector<std::string>{"gone.txt"});
}

TEST_F(ZTSRestoreRunTest, FailedSearchesEndTheRestoreWithTheirReason) {
  EXPECT_EQ(ZTSRestoreRun::accountFailureOf("vdzts error: Connection Timed Out"), std::string(ZTSRestoreRun::kUnableToConnect));
  EXPECT_EQ(ZTSRestoreRun::accountFailureOf("x Invalid Device Id"), "Invalid device id");
  EXPECT_EQ(ZTSRestoreRun::accountFailureOf("some other trouble"), std::nullopt);
  // Every folder's search fails for a reason that only skips it, and nothing was taken.
  standIn_.setScript("exit 2\n");
  auto manager = restoreManager();
  manager->setRestoreEntries({{"/TestMac/one", true, 0}, {"/TestMac/two", true, 0}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "failure");
  EXPECT_NE(controller_->outcomes()[0].text.find("/TestMac/one, /TestMac/two"), std::string::npos)
      << controller_->outcomes()[0].text;
}

// One folder's search fails for a reason that only skips it while another's files come back: the restore
// says which folder may be incomplete and does not end as a success.
TEST_F(ZTSRestoreRunTest, AFolderThatCouldNotBeSearchedFailsARestoreThatTookOthers) {
  fs::create_directories(location_);
  store("/TestMac/docs/a.txt", "docs");
  store("/TestMac/pics/p.png", "pics");
  standIn_.setScript("1: exit 2\n");
  auto manager = restoreManager();
  manager->setRestoreEntries({{"/TestMac/pics", true, 0}, {"/TestMac/docs", true, 0}});
  manager->startRestore();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "failure");
  EXPECT_NE(controller_->outcomes()[0].text.find("/TestMac/pics"), std::string::npos)
      << controller_->outcomes()[0].text;
  EXPECT_EQ(readFile(location_ + "/docs/a.txt"), "docs");
  bool told = false;
  for (const auto& line : controller_->named("error"))
    told = told || line.find("[Skipped] Folder: /TestMac/pics") != std::string::npos;
  EXPECT_TRUE(told);
}

TEST_F(ZTSRestoreRunTest, SetsWithoutAListEndWithOneFailure) {
  struct Case {
    std::vector<LegacyRestoreEntry> entries;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, std::string(ZTSRestoreRun::kNoFiles)},
      {{{"/TestMac/a\nb", false, 1}}, std::string(ZTSRestoreRun::kNoFiles)},
  };
  for (const auto& c : cases) {
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = restoreManager();
    manager->setRestoreEntries(c.entries);
    manager->startRestore();
    ASSERT_TRUE(controller_->waitForOutcome());
    manager.reset();
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].name, "failure");
    EXPECT_EQ(outcomes[0].text, c.text);
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest

namespace velmor::daemon::legacytest {
namespace {

TEST_F(ZTSRestoreRunTest, PathsAlternateIntoListsOf950AndTheRestAtTheEnd) {
  auto manager = restoreManager();
  manager->setExecutorPath(dir_.file("no-such-utility"));
  ZTSRestoreRun run(*manager);
  std::vector<std::string> paths;
  for (int i = 0; i < 1904; ++i) paths.push_back("/TestMac/f" + std::to_string(i));
  run.writeRestoreSetToOperationFiles(paths);
  EXPECT_EQ(manager->listsWritten(false), 4);
  const auto lines = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
  // The first two lists went to the engines; the last two wait, each two paths.
  EXPECT_EQ(lines(readFile(manager->sourceFile(1))), 950);
  EXPECT_EQ(readFile(manager->sourceFile(1)).substr(0, 12), "/TestMac/f0\n");
  EXPECT_EQ(lines(readFile(manager->sourceFile(2))), 950);
  EXPECT_EQ(readFile(manager->workFolder() + "File_2"), "/TestMac/f1900\n/TestMac/f1902");
  EXPECT_EQ(readFile(manager->workFolder() + "File_3"), "/TestMac/f1901\n/TestMac/f1903");
}

// The account's listing through the storage utility: its secrets as the profile's files, a "try later"
// answer asked again two minutes later on the run's clock (three runs in all), the maintenance text marking
// the run, and other error text leaving the listing as it came.
TEST_F(ZTSRestoreRunTest, TheServerListingAsksAgainLaterAndKeepsItsSecretsInFiles) {
  using namespace std::chrono_literals;
  // Every listed path, folders too, with its size, relative to the source folder.
  const std::map<std::string, std::string> listed{
      {"/docs/", "0"}, {"/docs/a.txt", "5"}, {"/docs/sub/", "0"}, {"/docs/sub/b.txt", "2"}};
  const std::string tryLater = "failed to retrieve the information. try later";
  const struct {
    const char* name;
    std::string script;
    std::map<std::string, std::string> found;
    std::string error;  // empty: none
    int runs;
    bool maintenance;
  } rows[] = {
      {"listed", "", listed, "", 1, false},
      {"try later twice", "1: stderr " + tryLater + "\n2: stderr " + tryLater + "\n", listed, "", 3, false},
      {"try later three times", "stderr " + tryLater + "\n", {}, tryLater + "\n", 3, false},
      {"maintenance", "stderr account is under maintenance\n", {}, "account is under maintenance\n", 1, true},
      {"a warning", "stderr some passing warning\n", listed, "", 1, false},
  };
  for (const auto& row : rows) {
    // A fresh server for each row: its runs count from 1.
    testsupport::StandInUtility standIn;
    for (const auto& [path, bytes] : {std::pair{"/Lib6/docs/a.txt", "alpha"}, std::pair{"/Lib6/docs/sub/b.txt", "be"}}) {
      const std::string stored = standIn.stored("acct", path);
      fs::create_directories(fs::path(stored).parent_path());
      std::ofstream(stored) << bytes;
    }
    standIn.setScript(row.script);
    auto clock = std::make_shared<platform::ManualClock>();
    auto manager = makeManager(clock, "/Lib6");
    std::optional<std::string> error;
    std::map<std::string, std::string> found;
    std::atomic<bool> done{false};
    std::thread listing([&] {
      found = manager->remoteRestoreEnumeratorAtPathZTS(error);
      done.store(true);
    });
    for (int i = 0; i < 3000 && !done.load(); ++i) {
      std::this_thread::sleep_for(10ms);
      clock->advance(10s);
    }
    listing.join();
    EXPECT_EQ(found, row.found) << row.name;
    EXPECT_EQ(error.value_or(""), row.error) << row.name;
    int runs = 0;
    for (; standIn.call(runs + 1); ++runs) {
      const auto call = standIn.call(runs + 1);
      for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("secret-"), std::string::npos) << argument;
      EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:secret-pw",
                                                         "--pvt-key=mode:600 content:secret-key"}))
          << row.name;
      EXPECT_EQ(call->uid, profile_.uid);
      EXPECT_EQ(call->arguments.back(), "acct@127.0.0.1::home/Lib6/") << row.name;
      EXPECT_EQ(std::count(call->arguments.begin(), call->arguments.end(), "--proxy="), 0);
    }
    EXPECT_EQ(runs, row.runs) << row.name;
    // The maintenance text stops the run's engines and names its outcome.
    EXPECT_EQ(manager->underMaintenance(), row.maintenance) << row.name;
    for (const auto& entry : fs::directory_iterator(manager->workFolder()))
      EXPECT_EQ(entry.path().filename().string().find(UtilitySecretFiles::kFolderPrefix), std::string::npos)
          << "the secrets went with the listing";
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
