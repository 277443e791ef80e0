// The size display's hand-shake: what one check of a channel does with the flag, the size list and the
// calculator's state; what the results delegate writes into the user's files; and the application's
// "CalculateSize" and "StopSizeCalculation".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VDSizeCalculator.h"
#include "daemon/core/BackupSetSizeWatch.h"
#include "daemon/core/DKSizeCalculationDelegate.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/UserDS.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using testsupport::TempDir;

// A calculator that records what the watch asks of it.
class RecordingCalculator : public BackupSetSizeWatch::Calculator {
 public:
  bool busy = false;
  int stops = 0;
  int kills = 0;
  bool changed = false;
  std::optional<std::vector<std::string>> started;
  std::string excludeUser;

  bool isCalculating() const override { return busy; }
  void setShouldStopSizeCalculation(bool stop) override {
    if (stop) ++stops;
  }
  int processIdentifier() const override { return -1; }
  void initializeExcludeControllerWithUserName(std::string_view user, std::string_view) override {
    excludeUser = user;
  }
  void calculateSizeForFilePaths(std::vector<std::string> paths, platform::FileIdentity::User) override {
    started = std::move(paths);
  }
  void setShouldBackupsetChanged(bool value) override { changed = value; }
};

// The console user "tester" at a home in the test's folder; "dd" is a dedup account, others storage ones.
class SizeDisplayTest : public ::testing::Test {
 protected:
  SizeDisplayTest()
      : resource_(PlistDict{
            {"BackupsetSizeFlagPath", "%@/.local/share/velmor/BackupSetSizeFlag.txt"},
            {"LocalBackupsetSizeFlagPath", "%@/.local/share/velmor/LocalBackupSetSizeFlag.txt"},
            {"BackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetSize.plist"},
            {"LocalBackupsetSizePath", "%@/.local/share/velmor/%@/LocalBackupSetSize.plist"},
            {"NewOnlineBackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetFolderSizes.plist"},
            {"NewLocalBackupsetSizePath", "%@/.local/share/velmor/%@/LocalBackupSetFolderSizes.plist"},
            {"UserStatusForDedup", "%@/.local/share/velmor/%@/UserStatusForDedup.plist"},
        }) {
    SizeResultFiles::setRetryPauseForTesting([](std::chrono::seconds) {});
    fs::create_directories(home("acct"));
    fs::create_directories(home("dd"));
  }
  ~SizeDisplayTest() override { SizeResultFiles::setRetryPauseForTesting({}); }

  OperationProfile profile() const {
    return OperationProfile{"tester", dir_.file("home"), ::getuid(), ::getgid()};
  }
  std::string home(const std::string& rest) const { return dir_.file("home/.local/share/velmor/" + rest); }
  std::string flagFile(bool local) const {
    return home(local ? "LocalBackupSetSizeFlag.txt" : "BackupSetSizeFlag.txt");
  }
  std::string listFile(bool local, const std::string& account = "acct") const {
    return home(account + (local ? "/LocalBackupSetSize.plist" : "/BackupSetSize.plist"));
  }
  std::string newFile(bool local, const std::string& account = "acct") const {
    return home(account + (local ? "/LocalBackupSetFolderSizes.plist" : "/BackupSetFolderSizes.plist"));
  }
  void writePlist(const std::string& path, const PlistDict& values) const {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(values), 0600));
  }
  static std::optional<PlistDict> readPlist(const std::string& path) {
    return platform::PropertyList::readDictionary(path);
  }
  std::string flag(bool local) const { return TempDir::read(flagFile(local)); }
  void setFlag(bool local, const std::string& text) const {
    dir_.write(fs::relative(flagFile(local), dir_.path()), text);
  }

  std::shared_ptr<DKSizeCalculationDelegate> makeDelegate(bool local) {
    auto delegate = std::make_shared<DKSizeCalculationDelegate>(
        [](std::string_view account) {
          return account == "dd" ? UserDS::kUserTypeDedup : UserDS::kUserTypeStorage;
        },
        [this](std::string_view) { return std::optional<OperationProfile>(profile()); });
    delegate->setMIsLocalBackup(local);
    return delegate;
  }

  // A watch over two recording calculators; online_ and local_ point at them.
  std::unique_ptr<BackupSetSizeWatch> makeWatch() {
    auto online = std::make_unique<RecordingCalculator>();
    auto local = std::make_unique<RecordingCalculator>();
    online_ = online.get();
    local_ = local.get();
    BackupSetSizeWatch::Environment env;
    env.consoleUserName = [] { return std::string("tester"); };
    env.profileLookup = [this](std::string_view) { return std::optional<OperationProfile>(profile()); };
    env.identityLookup = [](std::string_view) { return std::optional(platform::FileIdentity::current()); };
    env.accountType = [](std::string_view account) {
      return account == "dd" ? UserDS::kUserTypeDedup : UserDS::kUserTypeStorage;
    };
    env.clock = clock_;
    return std::make_unique<BackupSetSizeWatch>(std::move(env), std::move(online), std::move(local),
                                                makeDelegate(false), makeDelegate(true));
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  RecordingCalculator* online_ = nullptr;
  RecordingCalculator* local_ = nullptr;
};

struct WatchRow {
  const char* name;
  bool local;
  std::optional<std::string> flag;     // nullopt: no flag file
  std::optional<std::string> list;     // a property list's text, or nullopt for none
  std::string listAccount = "acct";    // whose size list holds it
  const char* listFileName = nullptr;  // another file of that account's folder
  bool display = false;
  bool busy = false;
  std::optional<int> secondsSinceLastStart;  // a start that long ago
  // Expected:
  std::string flagAfter;
  std::optional<std::vector<std::string>> sized;  // nullopt: nothing started
  int stops = 0;
};

std::string plist(const PlistDict& values) {
  return platform::PropertyList::toXml(platform::PlistValue(values));
}

TEST_F(SizeDisplayTest, OneCheckOfAChannel) {
  const std::string someUnknown = plist({{"/a", "--"}, {"/b", "120"}, {"/c", "--"}});
  const WatchRow rows[] = {
      {"no flag file stops a running calculation", false, std::nullopt, someUnknown, "acct", nullptr, false,
       true, std::nullopt, "", std::nullopt, 1},
      {"empty flag stops a running calculation", true, "", someUnknown, "acct", nullptr, false, true,
       std::nullopt, "", std::nullopt, 1},
      {"a taken request is left alone", false, "acct.progress", someUnknown, "acct", nullptr, false, false,
       std::nullopt, "acct.progress", std::nullopt, 0},
      {"a list with no unknown size empties the flag", false, "acct", plist({{"/a", "1"}, {"/b", "2"}}),
       "acct", nullptr, false, false, std::nullopt, "", std::nullopt, 0},
      {"unknown sizes are measured, and only those", false, "acct", someUnknown, "acct", nullptr, false,
       false, std::nullopt, "acct.progress", std::vector<std::string>{"/a", "/c"}, 0},
      {"the local channel the same way", true, "acct", someUnknown, "acct", nullptr, false, false,
       std::nullopt, "acct.progress", std::vector<std::string>{"/a", "/c"}, 0},
      {"the display flag measures every item", false, "acct", someUnknown, "acct", nullptr, true, false,
       std::nullopt, "acct.progress", std::vector<std::string>{"/a", "/b", "/c"}, 0},
      {"a busy calculator is stopped before the new start", false, "acct", someUnknown, "acct", nullptr,
       false, true, std::nullopt, "acct.progress", std::vector<std::string>{"/a", "/c"}, 1},
      {"a start within 5 seconds waits a tick", false, "acct", someUnknown, "acct", nullptr, false, false, 4,
       "acct", std::nullopt, 0},
      {"a start 5 seconds after goes ahead", false, "acct", someUnknown, "acct", nullptr, false, false, 5,
       "acct.progress", std::vector<std::string>{"/a", "/c"}, 0},
      {"a dedup account with enumeration on uses the network-drive list", false, "dd", plist({{"/n", "--"}}),
       "dd", "NetworkDriveSize.plist", false, false, std::nullopt, "dd.progress",
       std::vector<std::string>{"/n"}, 0},
      {"so its normal list is not read", false, "dd", plist({{"/n", "--"}}), "dd", "BackupSetSize.plist",
       false, false, std::nullopt, "", std::nullopt, 0},
      {"a malformed size list empties the flag", false, "acct", "<plist><dict><key>x", "acct", nullptr, false,
       false, std::nullopt, "", std::nullopt, 0},
      {"a size list that is no dictionary empties the flag", true, "acct",
       platform::PropertyList::toXml(platform::PlistValue(platform::PlistArray{"/a"})), "acct", nullptr,
       false, false, std::nullopt, "", std::nullopt, 0},
      {"a missing size list empties the flag", false, "acct", std::nullopt, "acct", nullptr, false, false,
       std::nullopt, "", std::nullopt, 0},
      {"a flag that is no account name empties the flag", false, "../acct", someUnknown, "acct", nullptr,
       false, false, std::nullopt, "", std::nullopt, 0},
  };
  for (const WatchRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_.file("home"));
    fs::create_directories(home("acct"));
    auto watch = makeWatch();
    RecordingCalculator& calculator = row.local ? *local_ : *online_;
    if (row.secondsSinceLastStart) {
      writePlist(listFile(row.local), {{"/earlier", "--"}});
      setFlag(row.local, "acct");
      (row.local ? watch->localBackupSetDidChange() : watch->backupSetDidChange());
      ASSERT_TRUE(calculator.started);
      calculator.started.reset();
      clock_->advance(std::chrono::seconds(*row.secondsSinceLastStart));
    }
    if (row.flag) setFlag(row.local, *row.flag);
    if (row.list) {
      const std::string name = row.listFileName ? row.listFileName
                               : row.local      ? "LocalBackupSetSize.plist"
                                                : "BackupSetSize.plist";
      dir_.write(fs::relative(home(row.listAccount + "/" + name), dir_.path()), *row.list);
    }
    watch->delegate(row.local).setShouldCalculateSizeForUIDisplay(row.display);
    calculator.busy = row.busy;

    (row.local ? watch->localBackupSetDidChange() : watch->backupSetDidChange());

    EXPECT_EQ(flag(row.local), row.flagAfter);
    EXPECT_EQ(calculator.started, row.sized);
    EXPECT_EQ(calculator.stops, row.stops);
    if (row.sized) {
      EXPECT_EQ(calculator.excludeUser, row.listAccount);
      EXPECT_EQ(watch->delegate(row.local).userName(), row.listAccount);
      EXPECT_EQ(watch->delegate(row.local).consoleUserName(), "tester");
    }
    // The other channel is untouched.
    RecordingCalculator& other = row.local ? *online_ : *local_;
    EXPECT_FALSE(other.started);
  }
}

TEST_F(SizeDisplayTest, DeferredStartRunsOnTheTickAfter) {
  auto watch = makeWatch();
  writePlist(listFile(false), {{"/a", "--"}});
  setFlag(false, "acct");
  watch->backupSetDidChange();
  online_->started.reset();
  setFlag(false, "acct");
  clock_->advance(std::chrono::seconds(2));
  watch->backupSetDidChange();
  EXPECT_FALSE(online_->started);
  clock_->advance(std::chrono::seconds(1));
  watch->backupSetDidChange();
  EXPECT_EQ(online_->started, std::vector<std::string>{"/a"});
  EXPECT_EQ(flag(false), "acct.progress");
}

TEST_F(SizeDisplayTest, StartUpTurnsATakenRequestBackIntoARequest) {
  auto watch = makeWatch();
  setFlag(false, "acct.progress");
  setFlag(true, "other");
  watch->reStartSizeCalacualtion(false);
  watch->reStartSizeCalacualtion(true);
  EXPECT_EQ(flag(false), "acct");
  EXPECT_EQ(flag(true), "other");
}

TEST_F(SizeDisplayTest, CalculateSizeRewritesOnlyTheFlagsOfIdleChannels) {
  auto watch = makeWatch();
  setFlag(false, "acct.progress");
  online_->busy = true;
  online_->changed = true;
  local_->changed = true;
  watch->CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin("acct");
  EXPECT_EQ(flag(false), "acct.progress");
  EXPECT_EQ(flag(true), "acct");
  EXPECT_TRUE(online_->changed);
  EXPECT_FALSE(local_->changed);
  EXPECT_FALSE(watch->delegate(false).shouldCalculateSizeForUIDisplay());
  EXPECT_TRUE(watch->delegate(true).shouldCalculateSizeForUIDisplay());

  watch->StopSizeCalculationOfUIDisplay();
  EXPECT_EQ(online_->stops, 0);
  EXPECT_EQ(local_->stops, 1);
  EXPECT_FALSE(watch->delegate(true).shouldCalculateSizeForUIDisplay());

  // A name that is no account name writes nothing.
  watch->CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin("../x");
  EXPECT_EQ(flag(true), "acct");
}

TEST_F(SizeDisplayTest, LocalStopEmptiesTheFlagAndEndsTheRun) {
  auto watch = makeWatch();
  setFlag(true, "acct.progress");
  local_->busy = true;
  watch->stopLocalBackgroundSizeCalculator();
  EXPECT_EQ(flag(true), "");
  EXPECT_EQ(local_->stops, 1);
  EXPECT_EQ(online_->stops, 0);
}

// --- Results ---

struct ResultRow {
  const char* name;
  std::string user;
  bool countPresent;
  bool olderExists;
  std::optional<std::string> dedupStatus;  // "EnumerationStatus" of account "dd"
  bool local = false;
  // Expected:
  bool newWritten;
  std::optional<std::string> olderValue;  // the folder's value in the older list
  bool networkDriveWritten;
};

TEST_F(SizeDisplayTest, ResultsGoToTheFilesOfTheirKind) {
  const ResultRow rows[] = {
      {"no user name drops the result", "", true, true, std::nullopt, false, false, "--", false},
      {"size and count go to both files", "acct", true, true, std::nullopt, false, true, "4096", false},
      {"no count updates only the older list", "acct", false, true, std::nullopt, false, false, "4096",
       false},
      {"no older list: only the new file", "acct", true, false, std::nullopt, false, true, std::nullopt,
       false},
      {"local results go to the local files", "acct", true, true, std::nullopt, true, true, "4096", false},
      {"dedup with enumeration off: the older list", "dd", true, true, "0", false, true, "4096", false},
      {"dedup with enumeration on: the network-drive list", "dd", true, true, "1", false, true, "--", true},
      {"dedup without a status file: the network-drive list", "dd", true, true, std::nullopt, false, true,
       "--", true},
      {"dedup local results never use the network-drive list", "dd", true, true, "1", true, true, "4096",
       false},
  };
  for (const ResultRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_.file("home"));
    const std::string account = row.user.empty() ? "acct" : row.user;
    fs::create_directories(home(account));
    if (row.olderExists) {
      writePlist(listFile(row.local, account), {{"/f", "--"}});
      writePlist(home(account + "/NetworkDriveSize.plist"), {{"/f", "--"}});
    }
    if (row.dedupStatus)
      writePlist(home(account + "/UserStatusForDedup.plist"), {{"EnumerationStatus", *row.dedupStatus}});
    auto delegate = makeDelegate(row.local);
    delegate->setUserName(row.user);
    delegate->setConsoleUserName("tester");

    delegate->storeResult(4096, row.countPresent ? std::optional<std::int64_t>(3) : std::nullopt, "/f",
                          row.local);

    const auto written = readPlist(newFile(row.local, account));
    EXPECT_EQ(written.has_value(), row.newWritten);
    if (row.newWritten && written) {
      const auto entry = written->at("/f").asDict();
      ASSERT_TRUE(entry);
      EXPECT_EQ(entry->at("fileCount").intValue(), 3);
      EXPECT_EQ(entry->at("fileSize").intValue(), 4096);
    }
    const auto older = readPlist(listFile(row.local, account));
    EXPECT_EQ(older ? std::optional(older->at("/f").stringValue()) : std::nullopt, row.olderValue);
    if (row.olderExists) {
      const auto network = readPlist(home(account + "/NetworkDriveSize.plist"));
      ASSERT_TRUE(network);
      EXPECT_EQ(network->at("/f").stringValue() == "4096", row.networkDriveWritten);
    }
  }
}

struct FinishRow {
  const char* name;
  std::string flag;
  std::optional<PlistDict> older;
  std::string flagAfter;
};

TEST_F(SizeDisplayTest, EndOfRunTellsTheWatchWhetherFoldersWait) {
  const FinishRow rows[] = {
      {"one folder still waiting: another run", "acct.progress", PlistDict{{"/a", "1"}, {"/b", "--"}},
       "acct"},
      {"all sized: no request", "acct.progress", PlistDict{{"/a", "1"}}, ""},
      {"no older list: no request", "acct.progress", std::nullopt, ""},
      {"a flag naming another account stays", "other.progress", PlistDict{{"/b", "--"}}, "other.progress"},
      {"a request not yet taken stays", "acct", PlistDict{{"/b", "--"}}, "acct"},
  };
  for (const FinishRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_.file("home"));
    fs::create_directories(home("acct"));
    setFlag(false, row.flag);
    if (row.older) writePlist(listFile(false), *row.older);
    auto delegate = makeDelegate(false);
    delegate->setUserName("acct");
    delegate->setConsoleUserName("tester");
    delegate->setShouldCalculateSizeForUIDisplay(true);
    delegate->didFinishSizeCalculation(false);
    EXPECT_EQ(flag(false), row.flagAfter);
    EXPECT_FALSE(delegate->shouldCalculateSizeForUIDisplay());
  }
}

// A run cut short by a changed set gives the request back, so the next check measures the set as it is now;
// a flag the run does not own is left alone.
TEST_F(SizeDisplayTest, ARunCutShortByAChangedSetGivesTheRequestBack) {
  struct Row {
    const char* name;
    const char* flag;
    const char* flagAfter;
  };
  for (const Row& row : {Row{"the run's own request comes back", "acct.progress", "acct"},
                         Row{"another account's run stays", "other.progress", "other.progress"},
                         Row{"a withdrawn request stays withdrawn", "", ""}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_.file("home"));
    fs::create_directories(home("acct"));
    setFlag(false, row.flag);
    auto delegate = makeDelegate(false);
    delegate->setUserName("acct");
    delegate->setConsoleUserName("tester");
    delegate->sizeCalculationDidStopForChangedSet(false);
    EXPECT_EQ(flag(false), row.flagAfter);
  }
}

TEST_F(SizeDisplayTest, SizeFilesThatAreLinksAreNeverWrittenThrough) {
  const std::string target = dir_.write("elsewhere.plist", plist({{"/f", "--"}}));
  const std::string before = TempDir::read(target);
  fs::create_symlink(target, listFile(false));
  fs::create_symlink(target, newFile(false));
  auto delegate = makeDelegate(false);
  delegate->setUserName("acct");
  delegate->setConsoleUserName("tester");
  delegate->storeResult(10, 1, "/f", false);
  EXPECT_EQ(TempDir::read(target), before);
  EXPECT_TRUE(fs::is_symlink(listFile(false)));
  EXPECT_TRUE(fs::is_symlink(newFile(false)));
  // Nor is a flag written through a link.
  const std::string flagTarget = dir_.write("flag-target", "keep");
  fs::create_symlink(flagTarget, flagFile(false));
  EXPECT_FALSE(SizeResultFiles(profile()).writeFlag(false, ""));
  EXPECT_EQ(TempDir::read(flagTarget), "keep");
}

// The daemon's delegate, telling the test when a run has ended.
class FinishingDelegate : public DKSizeCalculationDelegate {
 public:
  using DKSizeCalculationDelegate::DKSizeCalculationDelegate;
  void didFinishSizeCalculation(bool local) override {
    DKSizeCalculationDelegate::didFinishSizeCalculation(local);
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }
  void Cancel() override {
    std::lock_guard lock(mutex_);
    finished_ = true;
    done_.notify_all();
  }
  bool waitForEnd() {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
};

TEST_F(SizeDisplayTest, ItemsAreMeasuredWithTheConsoleUsersRightsIntoTheUsersFiles) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  const std::string base = user->home() + "/.local/share/velmor";
  auto ownedByUser = [&](const std::string& path) {
    for (fs::path p = path; p.string().size() > user->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), user->uid(), user->gid()), 0) << p;
  };
  const std::string tree = user->home() + "/tree";
  fs::create_directories(tree + "/sub");
  std::ofstream(tree + "/a.bin") << std::string(100, 'a');
  std::ofstream(tree + "/sub/b.bin") << std::string(20, 'b');
  ownedByUser(tree + "/sub/b.bin");
  ownedByUser(tree + "/a.bin");
  // Root's folder in the home, which the user may not enter: its contents must not show.
  const std::string hidden = user->home() + "/locked/inner";
  fs::create_directories(hidden);
  std::ofstream(hidden + "/secret.bin") << std::string(5000, 's');
  ::chmod((user->home() + "/locked").c_str(), 0700);

  fs::create_directories(base + "/acct");
  const std::string older = base + "/acct/BackupSetSize.plist";
  ASSERT_TRUE(platform::PropertyList::writeFile(
      older, platform::PlistValue(PlistDict{{tree, "--"}, {hidden, "--"}}), 0600));
  ownedByUser(older);
  std::ofstream(base + "/BackupSetSizeFlag.txt") << "acct.progress";
  ownedByUser(base + "/BackupSetSizeFlag.txt");

  auto delegate =
      std::make_shared<FinishingDelegate>([](std::string_view) { return UserDS::kUserTypeStorage; });
  delegate->setUserName("acct");
  delegate->setConsoleUserName(user->name());
  velmor::VDSizeCalculator calculator(delegate);
  calculator.setPauseInterval(std::chrono::milliseconds(0));
  calculator.setMeasuringUser(platform::FileIdentity::User::forName(user->name()));
  calculator.calculateSizeForFilePaths({tree, hidden});
  ASSERT_TRUE(delegate->waitForEnd());

  const auto sizes = platform::PropertyList::readDictionary(older);
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->at(tree).stringValue(), "120");
  EXPECT_EQ(sizes->at(hidden).stringValue(), "-1");
  const auto counts = platform::PropertyList::readDictionary(base + "/acct/BackupSetFolderSizes.plist");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at(tree).asDict()->at("fileCount").intValue(), 2);
  EXPECT_EQ(counts->at(hidden).asDict()->at("fileSize").intValue(), -1);
  // Every size is known now: the request is done.
  EXPECT_EQ(TempDir::read(base + "/BackupSetSizeFlag.txt"), "");
  for (const char* file :
       {"/acct/BackupSetSize.plist", "/acct/BackupSetFolderSizes.plist", "/BackupSetSizeFlag.txt"}) {
    SCOPED_TRACE(file);
    struct stat info {};
    ASSERT_EQ(::lstat((base + file).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->uid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

}  // namespace
}  // namespace velmor::daemon
