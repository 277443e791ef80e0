// The older local backup's controller, driven by hand on a serial queue standing for the main loop: which
// drives a start may name, the destination below it, progress and the index updater, the error lines, the
// three ends with their texts (a disk ejected during the run makes each a failure), the marker and the pending
// index list, the Wi-Fi route's progress and counts, and a start over a missing set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/legacy/LegacyStatusNotices.h"
#include "daemon/legacy/ZTSLocalOperationController.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/VolumeMonitor.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

using EjectingHost = testsupport::EjectingLegacyHost;

// Keeps the index calls as text in `calls` and the file names in `files`. There is no lock, so
// tests read both vectors after drain() or releasedOnce(), when the queue has run what was posted
// before.
class RecordingIndex : public ZTSLocalOperationController::IndexUpdater {
 public:
  // The call is noted before the answer is given, so a refused bind still shows in `calls`. The
  // last test needs this to prove that the run asked once and then left the index alone.
  bool bind(const ZTSLocalOperationController::IndexRun& run) override {
    calls.push_back("bind " + run.account.UserName() + " " + run.mpcName + " " + run.volume);
    return !refuse;
  }
  bool refuse = false;
  // A record without a filename is kept as an empty string instead of throwing, so it shows as an
  // extra entry when `files` is compared.
  void addBackedUpFile(const json& record) override { files.push_back(record.value("filename", "")); }
  void setMIsLocalBackupRunning(bool running) override { calls.push_back(running ? "running" : "not running"); }
  void stopDBOperation() override { calls.push_back("stop"); }
  void backupOperationFinished() override { calls.push_back("finished"); }
  std::vector<std::string> files, calls;
};

class ZTSLocalOperationControllerTest : public LegacyFixture {
 protected:
  ZTSLocalOperationControllerTest() {
    // The placeholders are filled in order. LocalBackupsetPath takes the home folder and the user
    // name, which gives the .local/share/velmor/acct/LocalBackupSet.plist written in the last
    // test; LDBLocalFolder takes the drive and the user name, which gives Velmor/acct/LDB below
    // the drive.
    addResourceValues({{"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
                       {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
                       {"ApplicationName", "Velmor"},
                       {"VolumesRoot", dir_.file("media")},
                       {"MountTablePath", dir_.file("mountinfo")},
                       {"ExecuterPathZTS", testsupport::StandInUtility::program()}});
    writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}, {"serverName", "127.0.0.1"}});
    fs::create_directories(homeFile(".local/share/velmor"));
    markStorageService("acct");
    fs::create_directories(drive());
    // Rows in the kernel's mountinfo layout, so drive() counts as mounted without a real mount.
    // The mount point must equal drive() exactly, and the vfat type is what makes
    // isFATFileSystem() true in the first test.
    std::ofstream(dir_.file("mountinfo")) << "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                                 " rw,relatime - vfat /dev/sdb1 rw\n";
  }
  std::string drive() const { return dir_.file("media/USB"); }
  // The host is taken by reference and must outlive the work the controller posts, which is why
  // tests wait for releasedOnce() before a host leaves its scope. `fat` is handed straight to the
  // controller and is not read from the mount table.
  std::shared_ptr<ZTSLocalOperationController> make(EjectingHost& host, bool fat = false,
                                                    std::shared_ptr<platform::Clock> clock = nullptr) {
    LegacyStart start = startOf(LegacyKind::local);
    start.mpcName = "Office";
    start.driveName = "USB";
    auto controller = std::make_shared<ZTSLocalOperationController>(start, host, drive(), fat,
                                                                    clock ? clock : clock_, queue_, index_);
    // A non-fatal check, because the ASSERT macros return without a value and so cannot be used in
    // a function that returns the controller.
    EXPECT_TRUE(controller->setUserDetails());
    return controller;
  }
  // The queue is serial, so an empty block run with sync returns after everything posted before
  // it. Work that another thread posts later is not covered; for that, releasedOnce() polls first.
  void drain() const { queue_->sync([] {}); }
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
  // Waits at most 400 times 10 ms, about 4 seconds, for the first release. The drain after it lets
  // a second release that is already queued arrive, so the comparison with 1 catches a double
  // release as well as a missing one.
  bool releasedOnce(const testsupport::RecordingLegacyHost& host) const {
    for (int i = 0; i < 400 && host.released().empty(); ++i) std::this_thread::sleep_for(10ms);
    drain();
    return host.released().size() == 1;
  }
  // A file that cannot be opened reads as an empty string, so a check that some text is absent
  // means little unless another check finds text in the same file.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Stands still until a test advances it. Thinning of progress and the times in the logs
  // therefore depend on the test's own steps and not on the speed of the machine.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.local");
  // Read by make() at the time of the call, so a test may put a new recorder here for its next
  // controller while the earlier controller keeps its own through shared ownership.
  std::shared_ptr<RecordingIndex> index_ = std::make_shared<RecordingIndex>();
};

TEST_F(ZTSLocalOperationControllerTest, OnlyAMountedVolumeBelowTheVolumesRootOrTheKnownDestinationIsADrive) {
  fs::create_directories(dir_.file("media/Other"));
  fs::create_directories(drive() + "/sub");
  const platform::VolumeMonitor volumes;
  // Lies outside the volumes root, is not created and has no row in the mount table. It is
  // accepted purely because it equals the known destination passed to volumeForDrive().
  const std::string known = dir_.file("elsewhere/Disk");
  const struct {
    std::string drive;
    std::optional<std::string> volume;
  } rows[] = {
      {"USB", drive()},
      {drive(), drive()},
      {drive() + "/", drive()},
      {"", std::nullopt},
      {"Other", std::nullopt},            // a folder, not mounted
      {drive() + "/sub", std::nullopt},   // on the volume, not its mount point
      {"/", std::nullopt},
      {dir_.file("media"), std::nullopt},  // the volumes root itself
      {"/etc", std::nullopt},
      {"USB/x", std::nullopt},
      {known, known},  // the account's own destination
  };
  for (const auto& row : rows) {
    std::string why;
    EXPECT_EQ(ZTSLocalOperationController::volumeForDrive(row.drive, volumes, known, &why), row.volume) << row.drive;
    // A refusal has to come with a reason; for an accepted drive the content of `why` is left
    // unchecked.
    if (!row.volume) { EXPECT_FALSE(why.empty()) << row.drive; }
  }
  EXPECT_TRUE(volumes.isFATFileSystem(drive()));
  EXPECT_EQ(ZTSLocalOperationController::destinationPath(drive(), "acct", "Office"), drive() + "/VelmorLocal/acct/Office");
  // An empty computer name leaves the trailing slash in place, so the result is the account's
  // folder and not a path with a missing part.
  EXPECT_EQ(ZTSLocalOperationController::destinationPath(drive(), "acct", ""), drive() + "/VelmorLocal/acct/");
}

TEST_F(ZTSLocalOperationControllerTest, EveryRecordReachesTheIndexWhileProgressIsThinnedAndMissingSourcesStayOutOfTheLog) {
  EjectingHost host;
  const auto controller = make(host);
  controller->operationDidStart();
  drain();
  // Drains after each record, so a record is fully handled at the current clock time before the
  // test moves the clock again.
  const auto record = [&](const std::string& name, const char* mode = "[Full File]") {
    controller->operationDidReceiveData({{"filename", name},
                                         {"totalFileCount", "9"},
                                         {"fileTransferedStatus", "Done"},
                                         {"tansferMode", mode},
                                         {"filesize", "12"}});
    drain();
  };
  // 300 ms after the start is past the 0.25 s limit, so /a is sent. /b comes 100 ms after /a and
  // /c at the same moment as /b, so both are held back and the host sees one InProgress.
  clock_->advance(300ms);
  record("/a");
  clock_->advance(100ms);
  record("/b");  // within 0.25 s: not sent, still indexed
  // A file already in place: the index gets it, but the session log has no line for it, as the
  // checks further down show.
  record("/c", "[Sync File]");
  EXPECT_EQ(states(host), (std::vector<std::string>{"Start", "InProgress"}));
  EXPECT_EQ(index_->files, (std::vector<std::string>{"/a", "/b", "/c"}));
  // There is no bind here because the test calls operationDidStart() directly; the last test shows
  // the bind when a run begins with start().
  EXPECT_EQ(index_->calls, (std::vector<std::string>{"running"}));
  // Two error lines with different fates: the missing path goes to the errors file and stays out
  // of the session log, while the refused permission does reach the session log.
  controller->operationDidReceiveErrors("Error Info: /gone Reason: Path not Found", std::nullopt);
  controller->operationDidReceiveErrors("Error Info: /locked Reason: Permission denied", std::nullopt);
  drain();
  const auto& files = controller->sessionFiles();
  const std::string log = read(files.sessionLogPath());
  EXPECT_NE(log.find("] File: /a File size: 12"), std::string::npos) << log;
  EXPECT_NE(log.find("] File: /b File size: 12"), std::string::npos) << log;
  EXPECT_EQ(log.find("File: /c"), std::string::npos) << log;
  EXPECT_EQ(log.find("/gone"), std::string::npos) << log;
  EXPECT_NE(log.find("/locked"), std::string::npos) << log;
  EXPECT_NE(read(files.errorsPath()).find("/gone Reason: Path not Found"), std::string::npos);
}

TEST_F(ZTSLocalOperationControllerTest, EachEndSaysOneOutcomeOnEveryChannel) {
  using End = void (*)(ZTSLocalOperationController&);
  // The three ends are named constants and not lambdas written into the rows, because the checks
  // below compare row.end with `success`. Two separate lambdas with the same body would give
  // different function pointers.
  const End success = [](ZTSLocalOperationController& c) { c.operationDidFinishSuccessfully(); };
  const End failure = [](ZTSLocalOperationController& c) { c.operationDidFailWithError("Unable to write"); };
  const End cancel = [](ZTSLocalOperationController& c) { c.operationDidCancel(); };
  const std::string ejected = ZTSLocalOperationController::kEjectedText;
  // The channels do not always agree, so each has its own column. An ejected cancel, for example,
  // sends the state Cancel and tells the monitor Cancelled, yet its session status is Failure and
  // its notice is 1_1. `summary` is just the beginning of the summary file.
  const struct {
    const char* name;
    End end;
    bool ejected, timer;
    int files;
    const char* state;
    const char* status;
    const char* monitor;
    const char* notice;
    std::string summary;
  } rows[] = {
      {"success", success, false, false, 4, "Success", "Success", "Success", "0_1",
       "Files considered for backup: 4\nFiles already present in your device: 0\nFiles backed up now: 0 Size: "},
      {"empty success", success, false, false, 0, "Success", "--", "Success", "0_1",
       "Files considered for backup: 0\n"},
      {"ejected success", success, true, false, 4, "FailWithError", "Failure", "Error", "1_1",
       ejected + "\nFiles considered for backup: 4\n"},
      {"failure", failure, false, false, 4, "FailWithError", "Failure", "Error", "1_1",
       "Files considered for backup: 4\nFiles already present in your account: 0\nFiles backed up now: 0 Size: "},
      {"ejected failure", failure, true, false, 4, "FailWithError", "Failure", "Error", "1_1",
       ejected + "\nFiles considered for backup: 4\n"},
      {"cancel", cancel, false, false, 4, "Cancel", "Cancelled", "Cancelled", "2_1",
       "Backup operation cancelled by the user\n\nFiles considered for backup: 4\n"},
      {"ejected cancel", cancel, true, false, 4, "Cancel", "Failure", "Cancelled", "1_1",
       ejected + "\nFiles considered for backup: 4\n"},
      {"timer cancel", cancel, false, true, 4, "Cancel", "Cancelled", "Cancelled", "2_1",
       "Local backup cancelled due to initialization of Online backup\n\nFiles considered for backup: 4\n"},
  };
  // Guards `notices`, since the observer runs wherever the notification is posted while the test
  // thread clears and reads the list.
  std::mutex noticesMutex;
  std::vector<std::string> notices;
  // The observer holds references to locals of this test and the default center outlives the test,
  // so the token must be removed at the end; a later notification would otherwise use dead
  // variables.
  const auto token = platform::NotificationCenter::defaultCenter().addObserver(
      LegacyStatusNotices::kNotificationName, [&](const platform::NotificationCenter::Notification& n) {
        std::lock_guard lock(noticesMutex);
        const platform::PlistValue* data = n.userInfo.count("Data") ? &n.userInfo.at("Data") : nullptr;
        const platform::PlistValue* status = data ? data->find("Status") : nullptr;
        // A notice without Data or Status is kept as a question mark, so it fails the comparison
        // below instead of being lost.
        notices.push_back(status ? status->stringValue() : "?");
      });
  for (const auto& row : rows) {
    {
      std::lock_guard lock(noticesMutex);
      notices.clear();
    }
    EjectingHost host;
    host.setProfiles({profile_.name});
    host.ejected_.store(row.ejected);
    const auto controller = make(host);
    // For a cancel this changes the first line of the summary, and it adds IsBackupSetChange to
    // the data of the end message.
    controller->setStoppedByTimer(row.timer);
    controller->setMEnumerationDone(true);
    controller->operationDidStart();
    controller->setMTotalFileCount(row.files);
    row.end(*controller);
    cancel(*controller);  // a late cancel is never a second end
    drain();
    // Exactly two states: the cancel made after the row's own end adds nothing, not even when the
    // row itself was a cancel.
    EXPECT_EQ(states(host), (std::vector<std::string>{"Start", row.state})) << row.name;
    EXPECT_EQ(controller->sessionLog().operationStatus(), row.status) << row.name;
    EXPECT_EQ(host.statesTo("monitor:" + profile_.name), (std::vector<std::string>{"Inprogress", row.monitor}))
        << row.name;
    // The ejected flag is used up by the end, so it cannot turn a later run into a failure.
    EXPECT_FALSE(host.ejected_.load()) << row.name;
    const std::string summary = read(controller->sessionFiles().summaryPath());
    // rfind with position 0 matches at the very beginning or not at all, so this is a prefix test;
    // the rest of the summary is printed when it differs.
    EXPECT_EQ(summary.rfind(row.summary, 0), 0u) << row.name << ":\n" << summary;
    const json data = progress(host).back()["data"];
    EXPECT_EQ(data["Profile"], profile_.name) << row.name;
    EXPECT_EQ(data.contains("IsBackupSetChange"), row.timer) << row.name;
    if (std::string(row.state) == "FailWithError") {
      // An ejected success sends the ejection text without its last character. An ejected failure
      // still sends its own error text, although its summary opens with the ejection text.
      EXPECT_EQ(data["ErrorString"], row.ejected && row.end == success ? ejected.substr(0, ejected.size() - 1)
                                                                       : "Unable to write")
          << row.name;
    }
    // Only a backup that succeeded leaves the marker.
    const std::string marker = homeFile(".local/share/velmor/acct/localBackup");
    EXPECT_EQ(fs::exists(marker), row.end == success && !row.ejected) << row.name;
    // lstat looks at the marker itself and does not follow a link. Where a marker exists, it must
    // belong to the profile's user and not to the user the daemon runs as.
    struct stat st {};
    if (::lstat(marker.c_str(), &st) == 0) { EXPECT_EQ(st.st_uid, profile_.uid); }
    // Removed before the next row, which would otherwise find the marker of an earlier success and
    // fail its check.
    fs::remove(marker);
    // Fatal on purpose: the host is local to this pass, so the controller must have let go of it
    // before the loop body ends.
    ASSERT_TRUE(releasedOnce(host)) << row.name;
    EXPECT_EQ(host.released()[0].job, "IntLocalBackup");
    {
      std::lock_guard lock(noticesMutex);
      EXPECT_EQ(notices, std::vector<std::string>{row.notice}) << row.name;
    }
    fs::remove_all(homeFile(".local/share/velmor/SessionLogs"));
  }
  platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(ZTSLocalOperationControllerTest, TheEndsWriteTheirSessionLogAndSummaryTexts) {
  // The zone fixed, the times of the manual clock read the same everywhere.
  setenv("TZ", "UTC", 1);
  tzset();
  // The backup location in the log's head is read from this file: the expected text says
  // /media/USB, while drive() lies below the test's own folder.
  addResourceValues({{"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.plist"}});
  fs::create_directories(homeFile(".local/share/velmor/acct"));
  std::ofstream(homeFile(".local/share/velmor/acct/DestinationDrive.plist")) << "/media/USB";
  const std::string head =
      "Velmor Version: 7.1\nUsername: acct\nStart Time: 11/14/2023 10:13:20 PM\nBackup location: '/media/USB'\n\n"
      "Backup set content:\n\n";
  // Equal to the start time because the clock is never advanced in this test.
  const std::string end = "End Time: 11/14/2023 10:13:20 PM\n";
  // Shared by failure and cancel, which say "account"; the success text says "device" and is
  // therefore written out in its row.
  const std::string counts = "Files considered for backup: 2\nFiles already present in your account: 0\n"
                             "Files backed up now: 0 Size: 0 bytes\n";
  using End = void (*)(ZTSLocalOperationController&);
  // The blank lines are part of what is compared. A success has one empty line before the end time
  // and a failure has two, while a cancel puts its own text before the end time.
  const struct {
    const char* name;
    End end;
    std::string log, summary;
  } rows[] = {
      {"success", [](ZTSLocalOperationController& c) { c.operationDidFinishSuccessfully(); },
       head + "\n" + end + "\nBacked up successfully\n--------------------------------------------------\n\n",
       "Files considered for backup: 2\nFiles already present in your device: 0\nFiles backed up now: 0 Size: 0 "
       "bytes\n"},
      {"failure", [](ZTSLocalOperationController& c) { c.operationDidFailWithError("Unable to write"); },
       head + "\n\n" + end + "\n", counts + "Unable to write\n"},
      {"cancel", [](ZTSLocalOperationController& c) { c.operationDidCancel(); },
       head + "\nBackup operation cancelled\n\n" + end, "Backup operation cancelled by the user\n\n" + counts},
  };
  for (const auto& row : rows) {
    EjectingHost host;
    const auto controller = make(host);
    controller->setMEnumerationDone(true);
    controller->operationDidStart();
    controller->setMTotalFileCount(2);
    row.end(*controller);
    drain();
    EXPECT_EQ(read(controller->sessionFiles().sessionLogPath()), row.log) << row.name;
    EXPECT_EQ(read(controller->sessionFiles().summaryPath()), row.summary) << row.name;
    ASSERT_TRUE(releasedOnce(host));
    fs::remove_all(homeFile(".local/share/velmor/SessionLogs"));
  }
}

TEST_F(ZTSLocalOperationControllerTest, ASuccessWritesThePendingListOnlyWhenBatchesAreLeft) {
  const std::string folder = drive() + "/Velmor/acct/LDB";
  const std::string list = folder + "/wifiDkt";
  // Runs one complete backup over a folder that holds just the named files and returns the pending
  // list, or nothing if none was written. The folder is wiped first, so a list from an earlier
  // call cannot be mistaken for a new one.
  const auto run = [&](bool smallFiles, const std::vector<std::string>& files) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& name : files) std::ofstream(folder + "/" + name) << "x";
    EjectingHost host;
    const auto controller = make(host);
    controller->setMEnumerationDone(true);
    // Tells the controller that the small-file batch has begun, which by itself is enough for a
    // list to be written, even with no batch file in the folder.
    if (smallFiles) controller->isLessThan3MBBackupStartedDidChange(true);
    controller->operationDidStart();
    controller->operationDidFinishSuccessfully();
    drain();
    EXPECT_TRUE(releasedOnce(host));
    return platform::PropertyList::readFile(list);
  };
  // A batch that ends in .dkt.db is complete: it is renamed to .dkt and causes no list.
  EXPECT_FALSE(run(false, {"acct_wifi_2.dkt.db"}));
  EXPECT_TRUE(fs::exists(folder + "/acct_wifi_2.dkt"));
  const auto one = run(true, {});
  ASSERT_TRUE(one && one->asArray());
  EXPECT_EQ(one->asArray()->size(), 1u);
  // With the small-file batch begun and no batch left, the list holds one empty entry instead of
  // being an empty array.
  EXPECT_EQ((*one->asArray())[0].stringValue(), "");
  // Mixed case: the .progress batch is listed by its full path, while the .db batch is renamed and
  // stays out of the list, so the size is 1 and not 2.
  const auto left = run(false, {"acct_wifi_5.dkt.progress", "acct_wifi_6.dkt.db"});
  ASSERT_TRUE(left && left->asArray());
  ASSERT_EQ(left->asArray()->size(), 1u);
  EXPECT_EQ((*left->asArray())[0].stringValue(), folder + "/acct_wifi_5.dkt.progress");
  EXPECT_TRUE(fs::exists(folder + "/acct_wifi_6.dkt"));
}

TEST_F(ZTSLocalOperationControllerTest, TheWifiRouteSendsOnlyWhileTheManagerRunsAndAFailedBatchLowersTheCount) {
  EjectingHost host;
  const auto controller = make(host);
  controller->operationDidStart();
  drain();
  // A full second is well past the thinning limit, so the missing InProgress below is caused by
  // the `false` argument and not by the time since the start.
  clock_->advance(1s);
  controller->operationDidReceiveDataForWifiDevice(
      {{"filename", "/w1"}, {"totalFileCount", "10"}, {"fileTransferedStatus", "Done"}, {"tansferMode", "[Full File]"}},
      false);
  drain();
  EXPECT_EQ(states(host), (std::vector<std::string>{"Start"}));
  EXPECT_EQ(index_->files, (std::vector<std::string>{"/w1"}));
  // The record carries no filesize, so the log line ends after the label with an empty size.
  EXPECT_NE(read(controller->sessionFiles().sessionLogPath()).find(" [Full File] File: /w1 File size: "),
            std::string::npos);
  clock_->advance(1s);
  controller->operationDidReceiveDataForWifiDevice({{"filename", "/w2"}, {"totalFileCount", "10"}}, true);
  drain();
  EXPECT_EQ(states(host), (std::vector<std::string>{"Start", "InProgress"}));
  // As the transfer tells it: through the delegate.
  static_cast<LegacyEngineManagerDelegate&>(*controller).reduceSuccessCountWithCount(3);
  controller->setMEnumerationDone(true);
  controller->operationDidFinishSuccessfully();
  drain();
  EXPECT_EQ(progress(host).back()["State"], "Success");
  // The records gave a total of 10 and the failed batch takes off 3, which leaves the 7 in the
  // summary.
  EXPECT_NE(read(controller->sessionFiles().summaryPath()).find("Files considered for backup: 7"), std::string::npos);
  // The small-file batch counts only for an account of type 0.
  EjectingHost dedupHost;
  dedupHost.setAccountType(2);
  const auto dedup = make(dedupHost);
  dedup->isLessThan3MBBackupStartedDidChange(true);
  EXPECT_FALSE(dedup->hasWifiSmallFilesTransferStarted());
  controller->isLessThan3MBBackupStartedDidChange(true);
  EXPECT_TRUE(controller->hasWifiSmallFilesTransferStarted());
}

TEST_F(ZTSLocalOperationControllerTest, AStartWithoutASetFailsAndLetsGoWhileOneWithASetRunsToTheDrive) {
  EjectingHost host;
  const auto empty = make(host);
  empty->start();
  drain();
  EXPECT_EQ(states(host), (std::vector<std::string>{"Start", "FailWithError"}));
  // Here `data` is the plain text itself, not an object with an ErrorString as in the failures
  // above.
  EXPECT_EQ(progress(host).back()["data"], ZTSLocalOperationController::kNoFilesText);
  EXPECT_TRUE(releasedOnce(host));

  fs::create_directories(dir_.file("tree"));
  std::ofstream(dir_.file("tree/a.txt")) << "on the drive";
  writePlist(homeFile(".local/share/velmor/acct/LocalBackupSet.plist"),
             platform::PlistValue(platform::PlistArray{dir_.file("tree")}));
  testsupport::StandInUtility standIn;
  standIn.setScript("");
  EjectingHost runHost;
  // A real clock, because this run starts the utility and nobody advances a manual clock for it.
  // `fat` is true so that the flag can be followed into the manager below.
  const auto controller = make(runHost, true, platform::Clock::real());
  controller->start();
  // Called straight after start(), without a drain, and naming the folder from the backup set, so
  // that the unmounted volume is one the run reads from.
  controller->volumeUnmountNotificationForVolumeName(dir_.file("tree"));
  ASSERT_TRUE(releasedOnce(runHost)) << testing::PrintToString(states(runHost));
  EXPECT_EQ(states(runHost).back(), "Success");
  ASSERT_TRUE(controller->manager());
  EXPECT_TRUE(controller->manager()->isFatFS());
  // The source volume went away during the run: the summary says files may have been left out.
  EXPECT_NE(read(controller->sessionFiles().summaryPath()).find("selected drives are disconnected"), std::string::npos);
  EXPECT_TRUE(controller->manager()->mIsLocalBackup());
  // The full source path is appended to the destination, so files of the same name from different
  // folders do not collide.
  EXPECT_EQ(read(drive() + "/VelmorLocal/acct/Office" + dir_.file("tree/a.txt")), "on the drive");
  EXPECT_FALSE(index_->files.empty());
  ASSERT_FALSE(index_->calls.empty());
  // The bind has to be the first call; the other index calls make sense after the index knows its
  // account, computer and drive.
  EXPECT_EQ(index_->calls.front(), "bind acct Office " + drive());
  EXPECT_TRUE(runHost.missing().empty());

  // An updater that cannot be bound to the drive is left out: the run still copies, unindexed.
  index_ = std::make_shared<RecordingIndex>();
  index_->refuse = true;
  EjectingHost unindexedHost;
  const auto unindexed = make(unindexedHost, false, platform::Clock::real());
  unindexed->start();
  ASSERT_TRUE(releasedOnce(unindexedHost));
  EXPECT_EQ(states(unindexedHost).back(), "Success");
  // Nothing follows the refused bind: no running, stop or finished call reaches an index that was
  // not bound.
  EXPECT_EQ(index_->calls, (std::vector<std::string>{"bind acct Office " + drive()}));
  EXPECT_TRUE(index_->files.empty());
  // An index that refuses the drive is a failure of this run, not a part this build lacks.
  EXPECT_TRUE(unindexedHost.missing().empty());
}

}  // namespace
}  // namespace velmor::daemon::legacytest
