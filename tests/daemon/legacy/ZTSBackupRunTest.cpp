// Older storage-service backups run through the manager's own interface against the storage-utility stand-in:
// a tree backed up with one success (the excluded file, the link and the name with a line feed left out and
// the latter reported), the utility as the profile's user with 0600 secret files; runs that end before any
// engine (an empty set, a route this build lacks, a cancel) with exactly one outcome; and a failed first run
// retried after a minute on the clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "common/db/LocalDBPathsFile.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/ZTSBackupRun.h"
#include "platform/Clock.h"
#include "tests/daemon/legacy/ZTSEngineTestFixture.h"
#include "tests/daemon/managers/ManagersFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ZTSBackupRunTest : public ZTSEngineTestFixture {
 protected:
  ZTSBackupRunTest() {
    addResourceValues({{"ApplicationUserDefault", dir_.file("prefs%@/Velmor.plist")},
                       {"InteractiveBackupFolderPath", dir_.file("share%@/%@/InteractiveBackup")}});
  }
  std::optional<testsupport::StandInUtility::Call> lastCall() const {
    std::optional<testsupport::StandInUtility::Call> last;
    for (int n = 1; auto call = standIn_.call(n); ++n) last = call;
    return last;
  }
  int calls() const {
    int n = 0;
    while (standIn_.call(n + 1)) ++n;
    return n;
  }
  // What the server keeps of a local path under the machine folder.
  std::string storedOf(const std::string& path) const { return standIn_.stored("acct", "/TestMac" + path); }
};

TEST_F(ZTSBackupRunTest, ATreeIsBackedUpOnceWithItsExclusionsAndTheProfilesRights) {
  const std::string a = makeFile("docs/a.txt", "alpha");
  const std::string b = makeFile("docs/sub/b.bin", std::string(70000, 'b'));
  const std::string skipped = makeFile("docs/skip.tmp", "no");
  const std::string lineFeed = makeFile("docs/odd\nname", "odd");
  fs::create_symlink(a, dir_.file("tree/docs/link"));
  managerstest::writePreferences(dir_.path(), managerstest::processHome(), "Acct",
                                 {{"Partial File Exclusion", managerstest::selection({{"*.tmp", true}})}});
  auto manager = makeManager();
  manager->initBandwidthThrottle();
  manager->setFileFolderSetForOperation({dir_.file("tree/docs")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  // The last callbacks of the run may still be under way on the main queue.
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(readFile(storedOf(a)), "alpha");
  EXPECT_EQ(readFile(storedOf(b)), std::string(70000, 'b'));
  EXPECT_FALSE(fs::exists(storedOf(skipped)));
  EXPECT_FALSE(fs::exists(storedOf(lineFeed)));
  EXPECT_FALSE(fs::exists(storedOf(dir_.file("tree/docs/link"))));
  const auto errors = controller_->named("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("odd\nname"), std::string::npos);

  const auto call = lastCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->uid, profile_.uid);
  EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:secret-pw",
                                                     "--pvt-key=mode:600 content:secret-key"}));
  for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("secret-"), std::string::npos) << argument;
  EXPECT_FALSE(manager->isRunning());
  // The run's secrets went with its outcome.
  for (const auto& entry : fs::directory_iterator(manager->workFolder()))
    EXPECT_EQ(entry.path().filename().string().rfind(".velmor-secrets-", 0), std::string::npos) << entry.path();

  // A second run finds both files in sync.
  controller_ = std::make_shared<testsupport::FakeLegacyController>();
  manager->setDelegate(controller_);
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success");
  EXPECT_EQ(manager->mFileInSyncCount(), 2) << [&] {
    std::string text = std::to_string(calls()) + " runs:";
    for (const auto& e : controller_->events()) text += " " + e.name + "(" + e.text + ")";
    return text;
  }();
  EXPECT_EQ(manager->mSuccessCount(), 0);
}

// A profile whose name the user databases do not know (the user went after the start) is walked with its own
// ids, never with root's: a file only root may read reaches no list.
TEST_F(ZTSBackupRunTest, AProfileWhoseUserIsGoneIsNeverWalkedWithRootsRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to lend a user's rights";
  const std::string secret = makeFile("private/secret.txt", "root only");
  ::chmod(dir_.file("tree/private").c_str(), 0700);
  ::chmod(secret.c_str(), 0600);
  auto manager = makeManager();
  OperationProfile gone = profile_;
  gone.name = "velmor-r95-gone";
  gone.uid = 61095;
  gone.gid = 61095;
  manager->setProfile(gone);
  std::vector<std::string> listsWritten;
  std::mutex listsMutex;
  manager->setBeforeListWrite([&](const std::string& list) {
    std::lock_guard lock(listsMutex);
    listsWritten.push_back(list);
  });
  manager->initBandwidthThrottle();
  manager->setFileFolderSetForOperation({dir_.file("tree/private")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  manager.reset();
  queue_->sync([] {});
  EXPECT_EQ(controller_->outcomes().size(), 1u);
  std::lock_guard lock(listsMutex);
  EXPECT_TRUE(listsWritten.empty()) << listsWritten.front();
  EXPECT_EQ(calls(), 0);
  EXPECT_FALSE(fs::exists(storedOf(secret)));
}

TEST_F(ZTSBackupRunTest, ALocalBackupFillsThePortableStore) {
  const std::string a = makeFile("local/a.txt", "on the disk");
  const std::string destination = dir_.file("disk/VelmorLocal/acct/TestMac");
  fs::create_directories(destination);
  auto manager = makeManager();
  manager->setMIsLocalBackup(true);
  manager->setDestinationPath(destination);
  manager->setFileFolderSetForOperation({dir_.file("tree/local")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  EXPECT_EQ(readFile(destination + a), "on the disk");
  const auto call = lastCall();
  ASSERT_TRUE(call);
  EXPECT_NE(std::count(call->arguments.begin(), call->arguments.end(), "--portable-dest=" + destination + "/"), 0);
}

// A local run keeps the default-key option only while the account's key and name checksums, written afresh
// at its start, agree with the stored ones; settings that name no absolute folder write nothing anywhere.
TEST_F(ZTSBackupRunTest, ALocalBackupKeepsTheDefaultKeyOptionOnlyWhileTheKeyChecksumsAgree) {
  const std::string destination = dir_.file("disk/VelmorLocal/acct/TestMac");
  fs::create_directories(destination);
  makeFile("keyed/a.txt", "a");
  const struct {
    const char* name;
    std::string keySetting;  // the setting that names the account's key
    std::string storedKey;   // "DIGEST": that of the key file; empty: none stored
    bool keepsOption;
  } rows[] = {
      {"both agree", dir_.file("keys/%@/EncKey"), "DIGEST", true},
      {"the key changed", dir_.file("keys/%@/EncKey"), "an older digest", false},
      {"nothing stored", dir_.file("keys/%@/EncKey"), "", false},
      {"a relative setting", "EncKey%@", "DIGEST", false},
  };
  for (const auto& row : rows) {
    fs::remove_all(dir_.file("keys"));
    fs::remove_all(dir_.file("root"));
    addResourceValues({{"EncKeyPath", row.keySetting}, {"RootUserFolder", dir_.file("root/%@")}});
    dir_.write("keys/Acct/EncKeyENCL", "the account's key");
    if (!row.storedKey.empty())
      dir_.write("keys/Acct/EncKeyENCL.chk", row.storedKey == "DIGEST"
                                                 ? DKUtility::md5HashOfFilePath(dir_.file("keys/Acct/EncKeyENCL"))
                                                 : row.storedKey);
    dir_.write("root/Acct/Acct.chk", DKUtility::md5HashOfString("Acct"));
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager();
    manager->setMIsLocalBackup(true);
    manager->setDestinationPath(destination);
    manager->setFileFolderSetForOperation({dir_.file("tree/keyed")});
    manager->startBackup();
    ASSERT_TRUE(controller_->waitForOutcome()) << row.name;
    queue_->sync([] {});
    ASSERT_EQ(controller_->outcomes().size(), 1u) << row.name;
    EXPECT_EQ(controller_->outcomes()[0].name, "success") << row.name;
    const auto call = lastCall();
    ASSERT_TRUE(call) << row.name;
    const bool kept = std::any_of(call->arguments.begin(), call->arguments.end(),
                                  [](const std::string& a) { return a.starts_with("--def-local="); });
    EXPECT_EQ(kept, row.keepsOption) << row.name;
    EXPECT_FALSE(fs::exists(fs::current_path() / "EncKeyAcctENCLTEMP.chk")) << row.name;
  }
}

TEST_F(ZTSBackupRunTest, ErrorTextOfARunFailsItOnceWithThatText) {
  makeFile("bad/a.txt", "a");
  standIn_.setScript("error-text rsync: send_files failed to open\n");
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/bad")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "failure");
  EXPECT_NE(outcomes[0].text.find("send_files failed to open"), std::string::npos) << outcomes[0].text;
  EXPECT_EQ(manager->mFailureCount(), 1);
  EXPECT_EQ(controller_->named("error").size(), 1u);
}

TEST_F(ZTSBackupRunTest, AManagerLetGoOnTheMainQueueWhileItsRunWaitsForAStart) {
  for (int i = 0; i < 3; ++i) makeFile("wait/f" + std::to_string(i), "x");
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/wait")});
  queue_->sync([&] {
    manager->startBackup();
    // The run thread hands its first engine start to this queue, which is busy here.
    for (int i = 0; i < 100 && !manager->isEngineStarted(1); ++i) std::this_thread::sleep_for(10ms);
    manager.reset();
  });
  EXPECT_FALSE(manager);
  EXPECT_EQ(calls(), 0) << "no start after the manager went";
}

// A console progress channel that keeps its items.
class RecordingChannel : public ConsoleProgressChannel {
 public:
  void appendItem(const std::string& item) override {
    std::lock_guard lock(mutex);
    items.push_back(item);
  }
  void clearItems() override {}
  void clearItemsAndAppend(const std::string& item) override { appendItem(item); }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return items;
  }
  std::mutex mutex;
  std::vector<std::string> items;
};

TEST_F(ZTSBackupRunTest, TheConsoleSeesPreparingProgressWithEscapedNamesAndTheStopLast) {
  // Slow enough that progress comes after the console's first five seconds.
  for (int i = 0; i < 4; ++i) makeFile("console/a&<b>" + std::to_string(i) + ".txt", "console");
  standIn_.setScript("slow 3500\n");
  auto channel = std::make_shared<RecordingChannel>();
  auto manager = makeManager();
  manager->setConsoleChannels([channel] { return std::vector<std::shared_ptr<ConsoleProgressChannel>>{channel}; });
  manager->setFileFolderSetForOperation({dir_.file("tree/console")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  manager.reset();
  const auto items = channel->all();
  ASSERT_GE(items.size(), 3u);
  EXPECT_NE(items.front().find("MSG_PREP_FILE_LIST"), std::string::npos) << items.front();
  EXPECT_NE(items.back().find("?stop"), std::string::npos) << items.back();
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](auto& i) { return i.find("?stop") != std::string::npos; }), 1);
  const auto progress = std::find_if(items.begin(), items.end(), [](auto& i) { return i.find("fname=") != std::string::npos && i.find("a&amp;&lt;b&gt;") != std::string::npos; });
  EXPECT_NE(progress, items.end()) << testing::PrintToString(items);
  for (const auto& item : items) EXPECT_EQ(item.find("a&<b>"), std::string::npos) << item;
}

TEST_F(ZTSBackupRunTest, LaterListsGoToWhicheverEngineIsFree) {
  // Five lists: two full batches' pairs and the rest at the walk's end.
  std::vector<std::string> files;
  for (int i = 0; i < 4000; ++i) files.push_back(makeFile("many/d" + std::to_string(i % 10) + "/f" + std::to_string(i), std::to_string(i)));
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/many")});
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(120)));
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  EXPECT_EQ(calls(), manager->listsWritten(false));
  EXPECT_GE(manager->listsWritten(false), 5);
  EXPECT_EQ(manager->mSuccessCount(), 4000);
  for (int i : {0, 1999, 3999}) EXPECT_EQ(readFile(storedOf(files[i])), std::to_string(i));
}

// The walk's last list has its number but is not written yet when both engines end their first lists:
// neither engine takes it before it is in place, and once it is, it runs and the backup succeeds.
TEST_F(ZTSBackupRunTest, AListStillBeingWrittenGoesToAnEngineOnlyOnceItIsInPlace) {
  // One full batch (lists 0 and 1) and one file at the walk's end (list 2).
  std::vector<std::string> files;
  for (int i = 0; i < 1901; ++i) files.push_back(makeFile("held/f" + std::to_string(i), std::to_string(i)));
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/held")});
  std::atomic<bool> ended{false};
  manager->setBeforeListWrite([&](const std::string& list) {
    // The first engines start paused, so they cannot end before the last list has its number.
    if (list.ends_with("/File_0")) queue_->sync([&] { manager->pause(true); });
    if (!list.ends_with("/File_2")) return;
    queue_->sync([&] { manager->pause(false); });
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while ((manager->engine(1).isRunning() || manager->engine(2).isRunning()) &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    ended.store(!manager->engine(1).isRunning() && !manager->engine(2).isRunning());
    // A run's end is sent from a block of the main queue: the first sync waits for that block, the second
    // for the end it sent.
    queue_->sync([] {});
    queue_->sync([] {});
  });
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome(std::chrono::seconds(120)));
  queue_->sync([] {});
  ASSERT_TRUE(ended.load()) << "the engines of the first two lists did not end";
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
  EXPECT_EQ(manager->mFailureCount(), 0);
  EXPECT_EQ(manager->mSuccessCount(), 1901);
  EXPECT_EQ(calls(), 3);
  for (int i : {0, 1900}) EXPECT_EQ(readFile(storedOf(files[i])), std::to_string(i));
}

TEST_F(ZTSBackupRunTest, RunsWithNothingForTheEnginesEndWithOneOutcome) {
  struct Case {
    const char* what;
    std::vector<std::string> set;
    bool dedupOn;
    std::string outcome;
    std::string text;
  };
  const std::string file = makeFile("one.txt", "1");
  const std::vector<Case> cases = {
      {"empty set", {}, false, "failure", "No Files to backup"},
      {"database-fed upload without a database", {file}, true, "failure", std::string(ZTSDatabaseUploads::kNoDatabase)},
      {"every file missing", {dir_.file("tree/gone")}, false, "success", ""},
  };
  // A Wi-Fi device backup, whose small files this route cannot send on.
  {
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager();
    manager->setMIsLocalBackup(true);
    manager->setMIsWifiDevice(true);
    manager->setFileFolderSetForOperation({file});
    manager->startBackup();
    ASSERT_TRUE(controller_->waitForOutcome());
    manager.reset();
    queue_->sync([] {});
    ASSERT_EQ(controller_->outcomes().size(), 1u);
    EXPECT_EQ(controller_->outcomes()[0].text, std::string(ZTSOperationManager::kWifiDeviceUnavailable));
  }
  for (const auto& c : cases) {
    controller_ = std::make_shared<testsupport::FakeLegacyController>();
    auto manager = makeManager();
    manager->setDedupEnumerationOn(c.dedupOn);
    manager->setFileFolderSetForOperation(c.set);
    manager->startBackup();
    ASSERT_TRUE(controller_->waitForOutcome()) << c.what;
    manager.reset();
    queue_->sync([] {});
    const auto outcomes = controller_->outcomes();
    ASSERT_EQ(outcomes.size(), 1u) << c.what;
    EXPECT_EQ(outcomes[0].name, c.outcome) << c.what;
    EXPECT_EQ(outcomes[0].text, c.text) << c.what;
  }
  EXPECT_EQ(calls(), 0);
}

TEST_F(ZTSBackupRunTest, ACancelBeforeAnyEngineGivesOneCancel) {
  for (int i = 0; i < 5; ++i) makeFile("many/f" + std::to_string(i), "x");
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/many")});
  manager->CancelBackupProcess();
  manager->startBackup();
  manager->CancelBackupProcess();
  ASSERT_TRUE(controller_->waitForOutcome());
  manager.reset();
  queue_->sync([] {});
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "cancel");
}

TEST_F(ZTSBackupRunTest, ASlowRunCancelledStopsItsUtilityAndWritesThree) {
  for (int i = 0; i < 20; ++i) makeFile("slow/f" + std::to_string(i), "x");
  standIn_.setScript("slow 500\n");
  auto manager = makeManager();
  manager->setFileFolderSetForOperation({dir_.file("tree/slow")});
  manager->startBackup();
  for (int i = 0; i < 600 && calls() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(calls(), 0);
  queue_->sync([&] { manager->CancelBackupProcess(); });
  ASSERT_TRUE(controller_->waitForOutcome());
  queue_->sync([] {});
  EXPECT_EQ(readFile(manager->workFolder() + "intCancel"), "3");
  EXPECT_FALSE(manager->engine(1).isRunning());
  EXPECT_FALSE(manager->engine(2).isRunning());
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "cancel");
}

// The controller ends a run it has its outcome for: its utilities stop, and the failed exits that follow
// are not retried (nothing restarts them), even on a clock a minute on.
TEST_F(ZTSBackupRunTest, AStoppedRunStopsItsUtilitiesAndRetriesNothing) {
  for (int i = 0; i < 20; ++i) makeFile("stopped/f" + std::to_string(i), "x");
  // Slow enough that no utility ends on its own before the stop, however loaded the machine.
  standIn_.setScript("slow 5000\n");
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->setFileFolderSetForOperation({dir_.file("tree/stopped")});
  manager->startBackup();
  for (int i = 0; i < 600 && calls() == 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_GT(calls(), 0);
  queue_->sync([&] { manager->StopBackupSizeCalculation(); });
  for (int i = 0; i < 200 && (manager->engine(1).isRunning() || manager->engine(2).isRunning()); ++i) {
    std::this_thread::sleep_for(50ms);
    queue_->sync([&] { clock->advance(std::chrono::seconds(1)); });
  }
  EXPECT_FALSE(manager->engine(1).isRunning());
  EXPECT_FALSE(manager->engine(2).isRunning());
  const int started = calls();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(100ms);
    queue_->sync([&] { clock->advance(std::chrono::seconds(61)); });
  }
  queue_->sync([] {});
  EXPECT_EQ(calls(), started);
  EXPECT_TRUE(controller_->named("retrying").empty());
  EXPECT_TRUE(controller_->outcomes().empty());
}

// The network back, an engine waiting for its retry runs at once; its retry a minute later is dropped.
TEST_F(ZTSBackupRunTest, TheNetworkBackRetriesAWaitingEngineAtOnceAndOnce) {
  makeFile("net/a.txt", "a");
  standIn_.setScript("1: error-text rsync: connect: Operation timed out\n");
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->setFileFolderSetForOperation({dir_.file("tree/net")});
  manager->startBackup();
  // Until the engine waits for its retry (its end is reported on the clock's ticks).
  bool waiting = false;
  for (int i = 0; i < 200 && !waiting; ++i) {
    std::this_thread::sleep_for(20ms);
    queue_->sync([&] {
      clock->advance(std::chrono::seconds(1));
      waiting = manager->engineRetryPending(1);
    });
  }
  ASSERT_TRUE(waiting);
  ASSERT_EQ(calls(), 1);
  queue_->sync([&] { manager->networkRechable(); });
  for (int i = 0; i < 200 && controller_->outcomes().empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    queue_->sync([&] { clock->advance(std::chrono::seconds(1)); });
  }
  queue_->sync([&] { clock->advance(std::chrono::seconds(61)); });
  queue_->sync([] {});
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(controller_->named("retrying").size(), 1u);
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "success") << controller_->outcomes()[0].text;
}

TEST_F(ZTSBackupRunTest, AFailedFirstRunIsRetriedAfterAMinuteAndSucceedsOnce) {
  const std::string file = makeFile("retry/a.txt", "again");
  standIn_.setScript("1: exit 3\n");
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->setFileFolderSetForOperation({dir_.file("tree/retry")});
  const auto start = clock->now();
  manager->startBackup();
  // Time moves a second at a time; the runner polls its child on the clock. The retry is seen at the
  // clock's time, which counts from before the first run could have ended.
  std::optional<std::chrono::seconds> retriedAt;
  for (int seconds = 0; seconds < 200 && controller_->outcomes().empty(); ++seconds) {
    std::this_thread::sleep_for(20ms);
    queue_->sync([&] { clock->advance(1s); });
    if (!retriedAt && !controller_->named("retrying").empty())
      retriedAt = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - start);
  }
  ASSERT_TRUE(controller_->waitForOutcome(5s));
  queue_->sync([] {});
  ASSERT_TRUE(retriedAt);
  EXPECT_GE(*retriedAt, 60s);
  EXPECT_EQ(calls(), 2);
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "success") << outcomes[0].text;
  EXPECT_EQ(readFile(storedOf(file)), "again");
  // Nothing the run scheduled outlives its outcome.
  for (int i = 0; i < 3; ++i) queue_->sync([&] { clock->advance(60s); });
  queue_->sync([] {});
  EXPECT_EQ(calls(), 2);
  EXPECT_EQ(controller_->outcomes().size(), 1u);
}

TEST_F(ZTSBackupRunTest, AnEngineThatNeverSucceedsEndsTheRunAtItsTenthFailure) {
  makeFile("never/a.txt", "x");
  standIn_.setScript("exit 3\n");
  auto clock = std::make_shared<platform::ManualClock>();
  auto manager = makeManager(clock);
  manager->setFileFolderSetForOperation({dir_.file("tree/never")});
  manager->startBackup();
  for (int seconds = 0; seconds < 900 && controller_->outcomes().empty(); ++seconds) {
    std::this_thread::sleep_for(5ms);
    queue_->sync([&] { clock->advance(1s); });
  }
  ASSERT_TRUE(controller_->waitForOutcome(5s));
  queue_->sync([] {});
  EXPECT_EQ(calls(), 10);
  EXPECT_EQ(controller_->named("retrying").size(), 9u);
  const auto outcomes = controller_->outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].name, "failure");
  EXPECT_EQ(outcomes[0].text, "Connection Failed. Unable to connect to the server. Try later");
}

}  // namespace
}  // namespace velmor::daemon::legacytest

namespace velmor::daemon::legacytest {
namespace {

// The walk's batches, fed file by file as the enumerator would: the engines are given a program that cannot
// start, so only the lists are looked at.
class ZTSBackupBatchTest : public ZTSEngineTestFixture {
 protected:
  std::shared_ptr<ZTSOperationManager> batchManager(bool local, bool wifi, bool fat) {
    auto manager = makeManager();
    manager->setExecutorPath(dir_.file("no-such-utility"));
    manager->setMIsLocalBackup(local);
    manager->setMIsWifiDevice(wifi);
    manager->setIsVelmorWifiDevice(wifi);
    manager->setIsFatFS(fat);
    manager->setFileFolderSetForOperation({dir_.file("tree")});
    return manager;
  }
  // A sparse file of the size.
  std::string sized(const std::string& name, std::uintmax_t bytes) {
    const std::string path = makeFile(name, "");
    fs::resize_file(path, bytes);
    return path;
  }
};

TEST_F(ZTSBackupBatchTest, ListsAreWrittenWhenABatchIsFull) {
  for (const bool local : {false, true}) {
    auto manager = batchManager(local, false, false);
    ZTSBackupRun run(*manager);
    const int full = local ? 3000 : 1900;
    run.prepare();
    const std::string one = makeFile("byte", "1");
    for (int i = 1; i < full; ++i) run.didFoundFile(one);
    EXPECT_EQ(manager->listsWritten(false), 0) << local;
    run.didFoundFile(one);
    EXPECT_EQ(manager->listsWritten(false), 2) << local;
  }
}

TEST_F(ZTSBackupBatchTest, SmallFilesOfAWifiDeviceAndTheFatLimit) {
  auto wifi = batchManager(true, true, false);
  ZTSBackupRun wifiRun(*wifi);
  wifiRun.prepare();
  wifiRun.didFoundFile(sized("small", 3'145'727));
  EXPECT_EQ(wifiRun.pendingPaths(true), 1u);
  EXPECT_EQ(wifiRun.pendingPaths(false), 0u);
  wifiRun.didFoundFile(sized("large", 3'145'728));
  EXPECT_EQ(wifiRun.pendingPaths(true), 1u);
  EXPECT_EQ(wifiRun.pendingPaths(false), 1u);

  controller_->sessionFile = dir_.file("session.log");
  auto fat = batchManager(true, false, true);
  ZTSBackupRun fatRun(*fat);
  fatRun.prepare();
  fatRun.didFoundFile(sized("fits", 4'294'967'295ULL));
  fatRun.didFoundFile(sized("over", 4'294'967'296ULL));
  EXPECT_EQ(fat->mTotalBytes(), 4'294'967'295LL);
  const std::string log = readFile(dir_.file("session.log"));
  EXPECT_NE(log.find("[Skipped] File: " + dir_.file("tree/over")), std::string::npos) << log;
  EXPECT_EQ(log.find(dir_.file("tree/fits")), std::string::npos) << log;
}

}  // namespace
}  // namespace velmor::daemon::legacytest

namespace velmor::daemon::legacytest {
namespace {

// A local backup of a dedup device: the device list beside the destination, one entry per server root with
// this backup's last; an id too short to cut fails the run.
class ZTSLocalDedupTest : public ZTSEngineTestFixture {
 protected:
  std::shared_ptr<ZTSOperationManager> localDedup(const std::string& deviceId) {
    auto manager = makeManager();
    manager->setUserType(1);
    manager->setUserobject(account());
    manager->setMIsLocalBackup(true);
    manager->setDestinationPath(dir_.file("disk/VelmorLocal/acct/Nick&Co"));
    manager->setDeviceIdAndServerRoot(deviceId, "A");
    manager->setFileFolderSetForOperation({});
    return manager;
  }
};

TEST(ZTSDeviceIdTest, FourCharactersOffEachEnd) {
  EXPECT_EQ(ZTSBackupRun::listedDeviceId("abcdEFGHIJKLwxyz"), "EFGHIJKL");
  EXPECT_EQ(ZTSBackupRun::listedDeviceId("abcd1wxyz"), "1");
  EXPECT_EQ(ZTSBackupRun::listedDeviceId("abcdwxyz"), std::nullopt);
  EXPECT_EQ(ZTSBackupRun::listedDeviceId("abcdef"), std::nullopt);
}

TEST_F(ZTSLocalDedupTest, TheDeviceListKeepsOtherRootsAndPutsThisOneLast) {
  const std::string list = dir_.file("disk/VelmorLocal/acct/dbpaths.xml");
  fs::create_directories(fs::path(list).parent_path());
  ASSERT_TRUE(LocalDBPathsFile::write(list, {{"A", "old", "/LDBNEW/A/acct_Dedup.dkenc", "old"},
                                             {"B", "bdev", "/LDBNEW/B/acct_Dedup.dkenc", "b"}}));
  auto manager = localDedup("abcdEFGHIJKLwxyz");
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  manager.reset();
  queue_->sync([] {});
  const auto entries = LocalDBPathsFile::read(list);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<LocalDBPathsFile::Entry>{{"B", "bdev", "/LDBNEW/B/acct.dkenc", "b"},
                                                            {"A", "EFGHIJKL", "/LDBNEW/A/Acct.dkenc", "Nick&Co"}}));
  // The set was empty: one failure after the list was written.
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].text, "No Files to backup");
}

TEST_F(ZTSLocalDedupTest, AShortDeviceIdFailsTheRun) {
  auto manager = localDedup("abcdef");
  manager->startBackup();
  ASSERT_TRUE(controller_->waitForOutcome());
  manager.reset();
  queue_->sync([] {});
  ASSERT_EQ(controller_->outcomes().size(), 1u);
  EXPECT_EQ(controller_->outcomes()[0].name, "failure");
  EXPECT_NE(controller_->outcomes()[0].text.find("device id"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_.file("disk/VelmorLocal/acct/dbpaths.xml")));
}

}  // namespace
}  // namespace velmor::daemon::legacytest
