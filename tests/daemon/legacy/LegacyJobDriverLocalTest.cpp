// The older driver's local backups and its engines' ends: a scheduled local backup of a storage-service
// account writes its tree to the drive its profile's destination file names (mounted below the volumes
// root, as the mount table shows it), leaves out what a FAT drive cannot hold, and ends with the ejected
// texts when the drive is gone before an engine starts; a finished engine's error file decides its retry;
// the key's encoding and checksums decide the utility's key options.
// Runs only as root.
#include <sys/stat.h>

#include "daemon/engine/OfflineChecksumFiles.h"
#include "daemon/legacy/LegacyLocalDestination.h"
#include "daemon/legacy/LegacyWifiBatch.h"
#include "tests/daemon/legacy/LegacyJobDriverFixture.h"

namespace velmor::daemon {
namespace {

using namespace legacy_driver_test;

class LegacyJobDriverLocalTest : public LegacyJobDriverTest {
 protected:
  void SetUp() override {
    LegacyJobDriverTest::SetUp();
    if (IsSkipped()) return;
    resource_.reset();
    resourceValues_["DestinationDrivePath"] = "%@/.config/velmor/%@/DestinationDrive.txt";
    resourceValues_["VolumesRoot"] = dir_.file("media");
    resourceValues_["MountTablePath"] = dir_.file("mountinfo");
    resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
    fs::create_directories(drive());
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    ownedFile(".config/velmor/acct/DestinationDrive.txt", drive() + "\n");
  }
  std::string drive() const { return dir_.file("media/USB"); }
  // The mount table: the system disk, and the drive with the given file system (none: not mounted).
  void mount(const std::string& type) {
    std::string table = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    if (!type.empty()) table += "40 22 8:17 / " + drive() + " rw,relatime - " + type + " /dev/sdb1 rw\n";
    dir_.write("mountinfo", table);
  }
  LegacyBackupJob localJob(std::vector<std::string> set) const {
    LegacyBackupJob j = job(std::move(set));
    j.local = true;
    return j;
  }
  static std::string argumentStarting(const testsupport::StandInUtility::Call& call, const std::string& prefix) {
    for (const auto& argument : call.arguments)
      if (argument.starts_with(prefix)) return argument.substr(prefix.size());
    return {};
  }
};

TEST_F(LegacyJobDriverLocalTest, ALocalBackupWritesItsTreeToTheDriveAndLeavesOutWhatAFatDriveCannotHold) {
  mount("vfat");
  const std::vector<std::string> files{ownedFile("tree/a.txt", "a"), ownedFile("tree/sub/b.txt", "bb")};
  // A sparse file of exactly 4 GiB: one byte more than a FAT drive holds.
  const std::string big = ownedFile("tree/big.img", "");
  ASSERT_EQ(::truncate(big.c_str(), 4294967296LL), 0);
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  LegacyBackupJob first = localJob({home("tree")});
  first.desktopNotices = true;
  // The account's throttle is on: the summary names its values.
  writePlist(dir_.file("state/DaemonPreferences.plist"),
             {{"acct", PlistDict{{"EnableBandwidthThrottleKey", true},
                                 {"BandwidthThrottleAutoPauseKey", std::int64_t{25}},
                                 {"BandwidthThrottleForIdleKey", std::int64_t{75}}}}});
  ASSERT_TRUE(driver.ExecuteBackup(first)) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  ASSERT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  // The cancel entry learns that the job is a local one (its records are the account's "Local" ones).
  EXPECT_EQ(host_.starts(), std::vector<std::string>{profile_->name() + " backup local"});

  // The portable run of each engine, as the profile's user, into the account's folder on the drive.
  std::set<std::string> listed;
  const std::string destination = path.state().mDestinationPath;
  EXPECT_TRUE(destination.starts_with(drive() + "/")) << destination;
  EXPECT_TRUE(destination.ends_with("Local/acct")) << destination;
  for (int n = 1; n <= standIn_->callCount(); ++n) {
    const auto call = standIn_->call(n);
    EXPECT_EQ(call->uid, std::optional<uid_t>(profile_->uid()));
    EXPECT_NE(std::find(call->arguments.begin(), call->arguments.end(), "--portable"), call->arguments.end());
    EXPECT_EQ(argumentStarting(*call, "--portable-dest="), destination + "/");
    EXPECT_EQ(argumentStarting(*call, "--proxy="), "");
    EXPECT_FALSE(argumentStarting(*call, "--password-file=").empty());
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("pw-job"), std::string::npos);
    std::istringstream lines(call->inputList);
    for (std::string line; std::getline(lines, line);) listed.insert(line);
  }
  EXPECT_EQ(listed, std::set<std::string>(files.begin(), files.end()));
  for (const std::string& file : files) EXPECT_EQ(TempDir::read(destination + file), TempDir::read(file)) << file;
  // The file too large for the drive is named in the session log with its size; each stored file by its path.
  const std::string log = TempDir::read(driver.sessionLogPath());
  for (const std::string& file : files)
    EXPECT_NE(log.find("] Backed up file: " + file + " File Size: "), std::string::npos) << file << "\n" << log;
  EXPECT_NE(log.find("[Skipped]: File: " + big + " File size: "), std::string::npos) << log;
  EXPECT_NE(log.find("it can store files only less than 4 GB in size]"), std::string::npos);
  EXPECT_NE(log.find("\nBandwidth throttle value - When Mac is in use: 25; When Mac is not in use: 75\n\n"
                     "Current bandwidth throttle value: "),
            std::string::npos)
      << log;
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated", "Success"}));
  for (const auto& progress : host_.progress()) EXPECT_EQ(progress.value("operation", ""), "SchLocalBackup");
  // Its record and its notice are a local backup's: the kind, no server session log, the monitor told so.
  ASSERT_TRUE(driver.ends()[0].record);
  EXPECT_EQ(driver.ends()[0].record->operationKind, "Local Backup");
  EXPECT_EQ(driver.ends()[0].record->text.find("<lpath>"), std::string::npos) << driver.ends()[0].record->text;
  const auto sent = host_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].message["type"], "ShowDesktopNotification");
  EXPECT_EQ(sent[0].message["data"]["isLocalBackup"], true);

  // The same tree again: the files already on the drive are counted, without the notes of an online
  // account's backup (a file in the account's trash has nothing to do with a drive).
  ASSERT_TRUE(driver.ExecuteBackup(localJob({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return driver.ends().size() == 2; }));
  const std::string summary = TempDir::read(driver.sessionLogPath() + ".summary");
  EXPECT_NE(summary.find("Files already present in your account: 2 "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("present*"), std::string::npos) << summary;
  EXPECT_EQ(summary.find("Trash"), std::string::npos) << summary;
}

// A local backup counts a file gone before its engine came to it as a failure as well as a file considered:
// the job's end takes it off both, so the job succeeds with the two files it stored.
TEST_F(LegacyJobDriverLocalTest, AFileThatVanishedAfterTheWalkIsNeitherConsideredNorFailed) {
  mount("ext4");
  ownedFile("tree/a.txt", "a");
  const std::string gone = ownedFile("tree/b.txt", "b");
  ownedFile("tree/c.txt", "c");
  host_.onJobState = [&](const std::string& state) {
    if (state == "SizeCalculated") fs::remove(gone);
  };
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(localJob({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  const LegacyJobEnd end = driver.ends()[0];
  EXPECT_EQ(end.state, LegacyEndState::normal);
  EXPECT_EQ(end.totalFiles, 2);
  EXPECT_EQ(end.successes, 2);
  EXPECT_EQ(path.state().mFailureCount, 0);
  EXPECT_EQ(end.report, std::optional<std::string>("Completed Successfully"));
  const std::string summary = TempDir::read(driver.sessionLogPath() + ".summary");
  EXPECT_NE(summary.find("Files considered for backup: 2 "), std::string::npos) << summary;
  EXPECT_EQ(summary.find("failed"), std::string::npos) << summary;
}

TEST_F(LegacyJobDriverLocalTest, ALocalBackupToADriveThatIsNotMountedStartsNothing) {
  const std::string file = ownedFile("tree/a.txt", "a");
  LegacyJobPath path(host_);
  LegacyJobDriver driver(path, host_);
  // Not in the mount table; then mounted, but named through a link planted in the file's place.
  mount("");
  EXPECT_FALSE(driver.ExecuteBackup(localJob({file})));
  EXPECT_EQ(driver.lastFailure(), std::string(LegacyEngineEnd::kVolumeGone));
  mount("ext4");
  const std::string named = home(".config/velmor/acct/DestinationDrive.txt");
  dir_.write("elsewhere.txt", drive());
  fs::remove(named);
  fs::create_symlink(dir_.file("elsewhere.txt"), named);
  EXPECT_FALSE(driver.ExecuteBackup(localJob({file})));
  EXPECT_EQ(driver.lastFailure(), std::string(LegacyEngineEnd::kVolumeGone));
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_EQ(standIn_->callCount(), 0);
  // An empty set has the local text.
  EXPECT_FALSE(driver.ExecuteBackup(localJob({})));
  EXPECT_EQ(driver.lastFailure(), std::string(LegacyJobDriver::kEmptyLocalBackupSet));
}

TEST_F(LegacyJobDriverLocalTest, ADriveEjectedBeforeTheNextListEndsTheJobWithTheEjectedTexts) {
  mount("ext4");
  // Three lists: the third waits for the first engine that finishes, by then the drive is gone. The
  // engines' runs take seconds (a pause before each file), and the drive goes as soon as both have started.
  // The second run is far slower: the job's ejected end comes while it still writes below the mount point,
  // which then lies on the system disk, and the end stops it.
  for (int n = 0; n < 2 * static_cast<int>(LegacyJobDriver::kListLimit) + 1; ++n)
    ownedFile("tree/f" + std::to_string(n), "x");
  standIn_->setScript("1: slow 4\n2: slow 200\n");
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  ASSERT_TRUE(driver.ExecuteBackup(localJob({home("tree")}))) << driver.lastFailure().value_or("");
  driver.waitForStarts();
  ASSERT_EQ(driver.pendingLists().size(), 1u);
  ASSERT_TRUE(waitFor([&] { return standIn_->call(1) && standIn_->call(2); }));
  mount("");
  ASSERT_TRUE(callsMade(1));
  ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }));
  // The slow run was stopped, not waited for (it would take minutes), and no third run started.
  ASSERT_TRUE(waitFor([&] { return driver.enginesIdle(); }));
  EXPECT_FALSE(standIn_->call(2)->hasEvent("exit 0"));
  EXPECT_EQ(standIn_->callCount(), 2);
  ASSERT_EQ(driver.ends().size(), 1u);
  EXPECT_EQ(driver.ends()[0].state, LegacyEndState::ejected);
  EXPECT_EQ(driver.ends()[0].report, std::string(LegacyEngineEnd::kVolumeGone));
  EXPECT_TRUE(host_.isDiskEjectedWhileBackupIsInprogress());
  EXPECT_FALSE(path.state().mIsRunning);
  EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));
  const std::string summary = TempDir::read(driver.sessionLogPath() + ".summary");
  EXPECT_NE(summary.find("Backup failed since the selected disk for local backup was ejected."), std::string::npos)
      << summary;
  EXPECT_EQ(host_.states(), (std::vector<std::string>{"Start", "SizeCalculated"}));
}

TEST_F(LegacyJobDriverLocalTest, AWifiDevicesSmallFilesGoLastInABatchThatRecordsThemAndEndsTheJobOnceBothEnginesAreIdle) {
  struct Case {
    const char* name;
    bool withLargeFile;  // an ordinary list runs before the batch
    bool secondSlow;     // the batch's second run goes on while the first one's finish check ticks
  } cases[] = {
      {"a large file first", true, false},
      {"only small files", false, true},
  };
  mount("ext4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home("tree"));
    fs::remove_all(drive());
    fs::create_directories(drive());
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    const int callsBefore = standIn_->callCount();
    standIn_->setScript(c.secondSlow ? std::to_string(callsBefore + 2) + ": slow 1500\n" : "");
    std::set<std::string> small;
    for (int n = 0; n < 3; ++n) small.insert(ownedFile("tree/s" + std::to_string(n) + ".txt", std::string(n + 1, 's')));
    std::string large;
    if (c.withLargeFile) {
      large = ownedFile("tree/large.bin", "");
      fs::resize_file(large, LegacyWifiBatch::kSmallFileLimit);
    }
    const int endsBefore = host_.jobEnds_.load();
    auto clock = std::make_shared<platform::ManualClock>();
    LegacyJobPath path(host_, true, clock);
    LegacyJobDriver driver(path, host_);
    LegacyBackupJob j = localJob({home("tree")});
    j.wifiDevice = true;
    ASSERT_TRUE(driver.ExecuteBackup(j)) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));

    // The ordinary list first, then the small files' lists, which only the batch's runs take.
    std::vector<std::string> lists;
    for (int n = callsBefore + 1; n <= standIn_->callCount(); ++n) lists.push_back(standIn_->call(n)->inputList);
    std::set<std::string> listedSmall;
    for (std::size_t k = 0; k < lists.size(); ++k) {
      std::istringstream lines(lists[k]);
      for (std::string line; std::getline(lines, line);) {
        if (line == large) {
          EXPECT_EQ(k, 0u) << "the large file's list runs first";
          continue;
        }
        EXPECT_TRUE(small.contains(line)) << line;
        listedSmall.insert(line);
      }
    }
    EXPECT_EQ(listedSmall, small);
    // Each small file is recorded once, the large one not: the batch's output is only recorded. Every engine
    // has ended (its last output read) before the job closed.
    const auto recorded = driver.wifiBatchFiles();
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()), small);
    EXPECT_EQ(recorded.size(), small.size());
    for (int n = callsBefore + 1; n <= standIn_->callCount(); ++n)
      EXPECT_TRUE(standIn_->call(n)->hasEvent("exit 0")) << "run " << n;

    // The batch's archive writes nothing: no archive and no pending-transfer list anywhere on the drive.
    for (const auto& entry : fs::recursive_directory_iterator(drive())) {
      EXPECT_NE(entry.path().extension(), ".zip") << entry.path();
      EXPECT_NE(entry.path().filename(), "wifiDkt") << entry.path();
    }
    // One end, one close; the finish check does not outlive the job.
    ASSERT_EQ(driver.ends().size(), 1u);
    EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
    EXPECT_EQ(driver.ends()[0].report, std::string("Completed Successfully"));
    EXPECT_FALSE(path.state().mIsRunning);
    EXPECT_FALSE(TempDir::exists(dir_.file("state/users/acct/Processfiles/schedule")));
    clock->advance(std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(driver.ends().size(), 1u);
    EXPECT_EQ(host_.jobEnds_.load() - endsBefore, 1);
  }
}

// A suite name of this file's own, so this file's test entry does not run the driver's other suite again.
class LegacyJobDriverErrorFileTest : public LegacyJobDriverTest {};

TEST_F(LegacyJobDriverErrorFileTest, AFinishedEnginesErrorFileDecidesItsRetry) {
  // The streamed text of these runs asks for nothing; the finished engine's file, with its exit status,
  // does. A summary of failed files is no lost connection, whatever the status.
  const struct {
    std::vector<std::string> firstRun;  // the script of the case's first run only
    int runs;
  } cases[] = {
      {{"error-text [/gone.txt] transfer interrupted", "exit 12"}, 2},
      {{"error-text vdzts: io timeout after 90 seconds"}, 2},
      {{"error-text [/a.txt] failed: read error", "error-text vdzts error: some files could not be transferred",
        "exit 23"},
       1},
  };
  for (const auto& c : cases) {
    const int before = standIn_->callCount();
    std::string script;
    for (const std::string& line : c.firstRun) script += std::to_string(before + 1) + ": " + line + "\n";
    SCOPED_TRACE(script);
    standIn_->setScript(script);
    auto clock = std::make_shared<platform::ManualClock>();
    LegacyJobPath path(host_, true, clock);
    LegacyJobDriver driver(path, host_);
    ASSERT_TRUE(driver.ExecuteBackup(job({ownedFile("tree/a.txt", "a")}))) << driver.lastFailure().value_or("");
    driver.waitForStarts();
    ASSERT_TRUE(pump(*clock, [&] { return !driver.ends().empty(); }, std::chrono::seconds(1)));
    EXPECT_EQ(standIn_->callCount() - before, c.runs);
    ASSERT_EQ(driver.ends().size(), 1u);
    EXPECT_EQ(driver.ends()[0].state, LegacyEndState::normal);
  }
}

// An account that keeps its key encoded has its names encoded online as well; a local run tells the utility
// the key's kind only while the key's and the account's checksums agree with those of the last run.
TEST_F(LegacyJobDriverLocalTest, TheKeysEncodingAndAgreedChecksumsReachTheUtility) {
  mount("ext4");
  ownedFile("tree/a.txt", "a");
  resource_.reset();
  resourceValues_["EncKeyPath"] = dir_.file("state/users/%@/keys/PrivateKey");
  resourceValues_["RootUserFolder"] = dir_.file("state/users/%@/root");
  resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
  fs::create_directories(dir_.file("state/users/acct/root"));
  const std::string key = dir_.file("state/users/acct/keys/PrivateKey");
  struct Case {
    const char* name;
    bool local;
    bool encoded;   // the "ENCL" file beside the key path
    bool agreed;    // the stored checksums are those of the key and account now
    bool encode;    // "--encode" expected
    bool defLocal;  // "--def-local=" expected
  };
  const Case cases[] = {
      {"online, key not encoded", false, false, false, false, false},
      {"online, key encoded", false, true, false, true, false},
      {"local, checksums agree", true, true, true, true, true},
      {"local, checksums differ", true, true, false, true, false},
  };
  auto clock = std::make_shared<platform::ManualClock>();
  LegacyJobPath path(host_, true, clock);
  LegacyJobDriver driver(path, host_);
  for (const Case& c : cases) {
    fs::remove_all(dir_.file("state/users/acct/keys"));
    fs::create_directories(dir_.file("state/users/acct/keys"));
    if (c.encoded) dir_.write("state/users/acct/keys/PrivateKeyENCL", "key");
    const OfflineChecksumFiles sums(key, dir_.file("state/users/acct/root"), "acct");
    sums.createTempCheckSumsFile();
    fs::copy_file(key + "ENCLTEMP.chk", key + "ENCL.chk", fs::copy_options::overwrite_existing);
    fs::copy_file(dir_.file("state/users/acct/root/accttemp.chk"), dir_.file("state/users/acct/root/acct.chk"),
                  fs::copy_options::overwrite_existing);
    if (!c.agreed) dir_.write("state/users/acct/root/acct.chk", "another account");
    const std::size_t ended = driver.ends().size();
    const int before = standIn_->callCount();
    ASSERT_TRUE(driver.ExecuteBackup(c.local ? localJob({home("tree")}) : job({home("tree")}))) << c.name;
    driver.waitForStarts();
    ASSERT_TRUE(pump(*clock, [&] { return driver.ends().size() == ended + 1; })) << c.name;
    int engineRuns = 0;
    for (int n = before + 1; n <= standIn_->callCount(); ++n) {
      const auto call = standIn_->call(n);
      ASSERT_TRUE(call) << c.name;
      // The engines' runs over the job's lists (the session log's upload is a run of its own).
      if (argumentStarting(*call, "--files-from=").find("SchedulerSource") == std::string::npos) continue;
      ++engineRuns;
      const auto& a = call->arguments;
      EXPECT_EQ(std::find(a.begin(), a.end(), "--encode") != a.end(), c.encode) << c.name;
      EXPECT_EQ(!argumentStarting(*call, "--def-local=").empty(), c.defLocal) << c.name;
      if (c.defLocal) EXPECT_EQ(argumentStarting(*call, "--def-local="), "1") << c.name;
    }
    EXPECT_GT(engineRuns, 0) << c.name;
  }
}

}  // namespace
}  // namespace velmor::daemon
