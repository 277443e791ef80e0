// The ends of an online backup of the older route with a scripted run: each end's session log, summary and
// message compared with the kept texts under tests/daemon/legacy/golden/<case>/ (fixed clock and zone), the
// wait for the listing database on the main loop, the images handed to the thumbnail manager, the over-quota
// end's console items and the account's quota figures. Running with VELMOR_UPDATE_GOLDEN=1 rewrites the kept
// files instead; a rewritten file must be read against the texts it is made of before it is committed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseNames.h"
#include "common/db/ListingDetails.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ServerTimeToken.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "common/logging/ClientOnlineLogController.h"
#include "daemon/engine/BackupListingFeed.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "daemon/legacy/ZTSOperationController.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/NotificationCenter.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/LocalTimeZone.h"

namespace velmor::daemon::legacytest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Facts = ZTSOperationController::RunFacts;

// Falls back to the current folder, so without the variable the tests must be run from the top of
// the source tree.
std::string goldenPath(const std::string& name) {
  const char* source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/daemon/legacy/golden/" + name;
}

// In update mode the actual text is written and nothing is compared, so such a run proves nothing
// about the texts. Writing in binary mode keeps the line ends byte for byte.
void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = goldenPath(name);
  if (std::getenv("VELMOR_UPDATE_GOLDEN")) {
    // A new case has no folder yet, and opening the file for writing would not create one.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(testsupport::TempDir::read(path), actual) << "differs from " << path;
}

// The listing database's side of a backup: the files it was given and how the run told it it ended.
class RecordingListing final : public BackupListingFeed {
 public:
  // Locked because the run reports to the listing from a worker as well as from the queue, while
  // the test thread reads the results.
  void addBackedUpFile(const json& record) override {
    std::lock_guard lock(mutex_);
    files_.push_back(record.value("filename", ""));
  }
  void backupDidComplete(bool success) override {
    std::lock_guard lock(mutex_);
    completed_.push_back(success);
  }
  void addFilesToDB() override {}
  // Returns a copy made under the lock, so the caller can compare it while the run may still be
  // adding files.
  std::vector<std::string> files() const {
    std::lock_guard lock(mutex_);
    return files_;
  }
  std::vector<bool> completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_;
  std::vector<bool> completed_;
};

// Holds the shared clock, queue and listing for tests of the controller. Some tests use the
// fixture's host_ through make(); those that run several controllers in a row build one host for
// each, so that messages and releases are counted separately.
class ZTSOnlineBackupEndsTest : public LegacyFixture {
 protected:
  ZTSOnlineBackupEndsTest() {
    // The placeholder in the LDB paths is the user name, so the listing folder is
    // state/users/acct/LDB, the place where the quota test puts its database.
    addResourceValues({{"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
                       {"LDBFolder", dir_.file("state/users/%@/LDB")},
                       {"LDBTempFolderPath", dir_.file("state/users/%@/LDBTemp")},
                       {"LDBDetailsFilePath", dir_.file("state/users/%@/LDBDetails.plist")}});
    writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}});
    markStorageService("acct");
    host_.setProfiles({profile_.name});
    host_.setListing(listing_);
    std::filesystem::create_directories(homeFile(".local/share/velmor/SessionLogs"));
  }
  // The facts are copied into the closure, so they stay valid however late the controller asks for
  // them. Account details are loaded first, as in every test that builds its own controller.
  std::shared_ptr<ZTSOperationController> make(Facts facts = {}) {
    auto controller = std::make_shared<ZTSOperationController>(startOf(LegacyKind::online), host_, clock_, queue_);
    EXPECT_TRUE(controller->setUserDetails());
    controller->setRunFacts([facts] { return facts; });
    return controller;
  }
  // Returns once everything queued before the call has run, so the assertions that follow see a
  // settled state.
  void drain() const {
    queue_->sync([] {});
  }
  // The listing database was told of the end on a worker; the wait runs on the clock from then.
  void passDatabaseWait() const {
    // The timer is armed by a worker, so the clock must not be moved before it is pending: a wait
    // armed after the advance would count from the new time and never elapse. The loop gives up
    // after about 5 seconds.
    for (int i = 0; i < 500 && clock_->pendingCount() == 0; ++i) std::this_thread::sleep_for(10ms);
    clock_->advance(ZTSOperationController::kDatabaseWait);
    drain();
  }
  // The job was let go (the host must outlive what the controller still posts before that).
  bool releasedOnce(const testsupport::RecordingLegacyHost& host) const {
    // Polls for about 4 seconds, then drains, so that a second release already on the queue is
    // counted too and makes the result false.
    for (int i = 0; i < 400 && host.released().empty(); ++i) std::this_thread::sleep_for(10ms);
    drain();
    return host.released().size() == 1;
  }
  std::vector<json> progress() const {
    std::vector<json> found;
    for (const auto& sent : host_.sent())
      if (sent.message.value("type", "") == "Progress") found.push_back(sent.message);
    return found;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> found;
    for (const auto& m : progress()) found.push_back(m["State"]);
    return found;
  }
  // One progress record, handled before this returns.
  void record(ZTSOperationController& c, const std::string& name, const std::string& mode = "[File]",
              const std::string& percent = "100") {
    // A percent of 100 gives the status Done; any other value leaves the status empty, which the
    // tests use for a file still on its way.
    c.operationDidReceiveData({{"filename", name},
                               {"totalFileCount", "3"},
                               {"currentFilePercent", percent},
                               {"fileTransferedStatus", percent == "100" ? "Done" : ""},
                               {"tansferMode", mode},
                               {"filesize", "12 bytes"}});
    drain();
  }

  // The kept texts contain local times, so the zone must be fixed for them to read the same on
  // every machine.
  testsupport::LocalTimeZone zone_{"UTC"};
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.online.ends");
  // Shared with the host, so the test can look at what the run told the listing after the run has
  // ended.
  std::shared_ptr<RecordingListing> listing_ = std::make_shared<RecordingListing>();
};

TEST_F(ZTSOnlineBackupEndsTest, EachEndWritesItsSessionLogSummaryAndMessage) {
  using End = void (*)(ZTSOperationController&);
  // Facts are filled by position, so a change in the order of their fields would silently shift
  // the numbers in the rows. Rows without flags get empty ones.
  const struct {
    const char* name;
    Facts facts;
    End end;
    int accountType;
    ZTSOperationController::StopFlags flags;
  } rows[] = {
      {"success", {2, 3, 0, 4096, false, {}}, [](ZTSOperationController& c) { c.operationDidFinishSuccessfully(); }, 0},
      {"success-excluded-ejected",
       {0, 3, 0, 300, true, {"/media/Disk"}},
       [](ZTSOperationController& c) { c.operationDidFinishSuccessfully(); },
       2},
      {"few-failed", {0, 97, 3, 9700, false, {}}, [](ZTSOperationController& c) {
         c.operationDidFailWithError("Unexpected error");
       }, 0},
      {"no-text-none-failed", {0, 0, 0, 0, false, {}}, [](ZTSOperationController& c) {
         c.operationDidFailWithError("");
       }, 0},
      {"maintenance", {1, 2, 8, 20, false, {"/media/Disk"}}, [](ZTSOperationController& c) {
         c.operationDidFailWithError("Account is under maintenance");
       }, 2},
      {"cancel", {0, 1, 0, 10, false, {}}, [](ZTSOperationController& c) { c.operationDidCancel(); }, 0,
       {true, false, false, false}},
      {"over-quota", {0, 1, 0, 10, false, {}}, [](ZTSOperationController& c) {
         c.operationDidFailWithOverQuota("Quota Exceeded");
       }, 0, {false, false, false, true}},
  };
  // The account's own throttle entry, not the machine's, goes into the session log.
  writePlist(dir_.file("state/DaemonPreferences.plist"),
             platform::PlistDict{{"EnableBandwidthThrottleKey", false},
                                 {"BandwidthThrottleAutoPauseKey", 10},
                                 {"acct", platform::PlistDict{{"EnableBandwidthThrottleKey", true},
                                                              {"BandwidthThrottleAutoPauseKey", 40},
                                                              {"BandwidthThrottleForIdleKey", 80}}}});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A host of its own for each row keeps sent messages, notifications and the release count free
    // of the rows before.
    testsupport::RecordingLegacyHost host;
    host.setAccountType(row.accountType);
    host.setListing(listing_);
    auto controller = std::make_shared<ZTSOperationController>(startOf(LegacyKind::online), host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails());
    const Facts facts = row.facts;
    controller->setRunFacts([facts] { return facts; });
    controller->setBackupSetChange(row.flags.backupSetChange);
    controller->setStoppedByTimer(row.flags.timerBackup);
    controller->setMEnumerationDone(true);
    // Called after the host has its listing and before the start, the order kept by the tests that
    // look at the listing or the thumbnails.
    controller->takeAccountHelpers();
    controller->operationDidStart();
    drain();
    record(*controller, "/data/a.txt");
    // One missing path and one refused permission, the two kinds of error line; the kept
    // session.log and info.txt fix where each of them ends up.
    controller->operationDidReceiveErrors("Reason: Path not Found /data/gone", std::nullopt);
    controller->operationDidReceiveErrors("Permission denied /data/secret", std::nullopt);
    // Separates the end from the start, so a text that confuses the two times would differ: a
    // start at 10:13:20 PM gives an end at 10:14:02 PM.
    clock_->advance(42s);
    row.end(*controller);
    drain();
    // Both success rows match the prefix. A success holds back its end message until the database
    // wait is over, so without this step the last message would not yet be the end.
    if (std::string(row.name).starts_with("success")) passDatabaseWait();
    const auto& files = controller->sessionFiles();
    // Fatal, because the paths are read just below and the parent folder of this one is deleted at
    // the end of the pass.
    ASSERT_FALSE(files.sessionLogPath().empty());
    expectGolden(std::string(row.name) + "/session.log", testsupport::TempDir::read(files.sessionLogPath()));
    expectGolden(std::string(row.name) + "/summary.txt", testsupport::TempDir::read(files.summaryPath()));
    expectGolden(std::string(row.name) + "/info.txt", testsupport::TempDir::read(files.errorsPath()));
    std::vector<json> sent;
    for (const auto& s : host.sent())
      if (s.message.value("type", "") == "Progress") sent.push_back(s.message);
    ASSERT_FALSE(sent.empty());
    // The last progress message is the end. The JSON keys are kept sorted by the library and the
    // indent is fixed, so the text is stable between runs.
    expectGolden(std::string(row.name) + "/end-message.json", sent.back().dump(2) + "\n");
    // The record database hears of every end of the set.
    EXPECT_EQ(host.notified(), (std::vector<std::string>{"bckp acct " + profile_.name + " 0"}));
    EXPECT_TRUE(releasedOnce(host));
    // Clears the session folder, so the next row does not find files of this one.
    std::filesystem::remove_all(std::filesystem::path(files.sessionLogPath()).parent_path());
  }
}

TEST_F(ZTSOnlineBackupEndsTest, OnlyTheFirstEndCountsAndTheSuccessWaitsForTheListingDatabaseWithoutBlockingTheLoop) {
  // The fixture's own host_ and listing_ are used here, so the helpers states() and progress()
  // apply.
  auto controller = make({0, 2, 0, 20, false, {}});
  controller->setMEnumerationDone(true);
  controller->takeAccountHelpers();
  controller->operationDidStart();
  drain();
  // Moves past the thinning limit, so the first record is sent. The second record comes at the
  // same clock time and is held back, which explains the single InProgress below.
  clock_->advance(1s);
  record(*controller, "/data/a.txt");
  record(*controller, "/data/b.txt", "[Sync File]");
  // Three ends are called without a drain between them, so the later two arrive before the first
  // has finished its wait.
  controller->operationDidFinishSuccessfully();
  controller->operationDidFailWithError("Unexpected error");
  controller->operationDidCancel();
  drain();
  for (int i = 0; i < 500 && clock_->pendingCount() == 0; ++i) std::this_thread::sleep_for(10ms);
  // One entry, and it is true: neither the late failure nor the late cancel was reported to the
  // listing.
  EXPECT_EQ(listing_->completed(), std::vector<bool>{true});
  // Waiting: the main loop still serves, and the end has not been sent yet.
  bool served = false;
  // If the wait were held on the queue itself, this call would not return, because nothing else
  // moves the manual clock.
  queue_->sync([&] { served = true; });
  EXPECT_TRUE(served);
  EXPECT_EQ(states(), (std::vector<std::string>{"Start", "InProgress"}));
  // One second short of the full wait, so an end sent too early is noticed; the next second
  // completes it.
  clock_->advance(ZTSOperationController::kDatabaseWait - 1s);
  drain();
  EXPECT_EQ(states().back(), "InProgress");
  clock_->advance(1s);
  drain();
  EXPECT_EQ(states(), (std::vector<std::string>{"Start", "InProgress", "Success"}));
  // The ignored ends must not release the job a second time either.
  EXPECT_TRUE(releasedOnce(host_));
  // A file already on the server still reaches the database.
  EXPECT_EQ(listing_->files(), (std::vector<std::string>{"/data/a.txt", "/data/b.txt"}));
}

TEST_F(ZTSOnlineBackupEndsTest, ProgressGoesToTheProfilesApplicationAndFilesOnTheServerWriteNoLine) {
  auto controller = make();
  controller->takeAccountHelpers();
  controller->operationDidStart();
  drain();
  clock_->advance(1s);
  record(*controller, "/data/on-server.jpg", "[Sync File]");
  // Another second between the records, so neither is thinned out and exactly two progress
  // messages can be expected.
  clock_->advance(1s);
  // Half transferred: progress is sent, but there is no log line and no entry in the listing until
  // the file is done.
  record(*controller, "/data/half.txt", "[File]", "50");
  drain();
  std::vector<std::string> receivers;
  for (const auto& sent : host_.sent())
    if (sent.message.value("State", "") == "InProgress") receivers.push_back(sent.to);
  // Two equal entries, one per record, both addressed to the application of the profile and
  // account instead of a general receiver.
  EXPECT_EQ(receivers, std::vector<std::string>(2, "profile-app:" + profile_.name + ":acct"));
  const std::string log = testsupport::TempDir::read(controller->sessionFiles().sessionLogPath());
  EXPECT_EQ(log.find("on-server.jpg"), std::string::npos) << log;
  EXPECT_EQ(log.find("half.txt"), std::string::npos) << log;
  // The file already on the server is listed although it wrote no log line; the unfinished one is
  // in neither.
  EXPECT_EQ(listing_->files(), std::vector<std::string>{"/data/on-server.jpg"});
}

TEST_F(ZTSOnlineBackupEndsTest, TheSessionRecordGetsTheSameBytesAsMessageByMessage) {
  // Lines with and without their own line end, an empty one and enough to fill more than one block.
  std::vector<std::string> lines{"plain", "ends with a line end\n", "", "after the empty one", "\n"};
  // The 3000 lines hold about 104,000 characters before any line ends: 31 fixed characters each,
  // plus one to four digits.
  for (int i = 0; i < 3000; ++i) lines.push_back("error line " + std::to_string(i) + std::string(20, 'e'));
  lines.push_back("last");
  auto controller = make();
  // Passed on without a drain, so the lines can pile up and be written together, which is the case
  // compared with the direct writer.
  for (const auto& line : lines) controller->operationDidReceiveErrors(line, std::nullopt);
  // A progress message sent: what waited is written.
  clock_->advance(1s);
  // The mode matters: a file already on the server writes no line of its own, so the session file
  // holds nothing but the error lines.
  record(*controller, "/data/stored.txt", "[Sync File]");

  // The reference writer, which appends one message at a time to a folder of its own. It uses the
  // same clock, so time cannot be a source of difference.
  ClientOnlineLogController direct(clock_);
  direct.SetSessionPath(dir_.file("direct"));
  for (const auto& line : lines) direct.AppendOperationMessage(line);
  const auto ours = controller->sessionLog().OperationSessionFile();
  // Both paths are optional and are used unchecked in the comparison, so a missing one has to stop
  // the test here.
  ASSERT_TRUE(ours && direct.OperationSessionFile());
  EXPECT_EQ(testsupport::TempDir::read(*ours), testsupport::TempDir::read(*direct.OperationSessionFile()));
}

TEST_F(ZTSOnlineBackupEndsTest, ImagesGoToTheThumbnailManagerInBatchesAndTheRestAtTheEnd) {
  const struct {
    const char* path;
    bool image;
  } kinds[] = {{"/p/a.JPG", true}, {"/p/b.Tiff", true}, {"/p/c.txt", false}, {"/p/d.cr2", false}, {"/p/noext", false}};
  // The letter case of the extension does not matter. The raw format cr2 is not taken, nor is a
  // name without an extension.
  for (const auto& kind : kinds) EXPECT_EQ(ZTSOperationController::isSupportedFileType(kind.path), kind.image) << kind.path;

  // Numbers start at 100, so the names keep the same length: images(50, 10) gives img150.jpg to
  // img159.jpg.
  const auto images = [](int from, int count) {
    std::vector<std::string> paths;
    for (int i = from; i < from + count; ++i) paths.push_back("/p/img" + std::to_string(100 + i) + ".jpg");
    return paths;
  };
  const auto batchSizes = [](const ThumbnailOperationManager& manager) {
    std::vector<std::size_t> sizes;
    for (const auto& batch : manager.queuedBatches()) sizes.push_back(batch.size());
    return sizes;
  };
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "success");
    testsupport::RecordingLegacyHost host;
    const auto thumbnails = ThumbnailOperationManager::initWithUser(VelmorUserData{}, profile_.name);
    host.setThumbnails(thumbnails);
    auto controller = std::make_shared<ZTSOperationController>(startOf(LegacyKind::online), host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails());
    controller->setRunFacts([] { return Facts{}; });
    controller->takeAccountHelpers();
    // Taking the helpers gives the thumbnail manager its destination, so this holds before the run
    // has started.
    EXPECT_EQ(thumbnails->mDestinationPath(), "/TestMac");
    controller->operationDidStart();
    // Every image is recorded twice, at 40 and at 100 percent, and must be counted once. The 60
    // images therefore make two batches of 25 and leave 10 waiting.
    for (const auto& path : images(0, 60)) {
      record(*controller, path, "[File]", "40");
      record(*controller, path);
    }
    // Neither of these may join the 10 waiting images: the first is no image and the second was
    // already on the server.
    record(*controller, "/p/notes.txt");
    record(*controller, "/p/stored.png", "[Sync File]");
    drain();
    EXPECT_EQ(batchSizes(*thumbnails), (std::vector<std::size_t>{25, 25}));
    // The pass without a cancel ends in a failure, and even then the images uploaded so far are
    // handed over; a cancel leaves them pending.
    if (cancel)
      controller->operationDidCancel();
    else
      controller->operationDidFailWithError("Unexpected error");
    drain();
    // The queue is drained first, so a last batch has been handed over before the manager is
    // waited for.
    thumbnails->waitUntilAllBatchesFinish();
    if (cancel) {
      EXPECT_EQ(batchSizes(*thumbnails), (std::vector<std::size_t>{25, 25}));
      EXPECT_EQ(thumbnails->pendingImages().size(), 10u);
    } else {
      EXPECT_EQ(batchSizes(*thumbnails), (std::vector<std::size_t>{25, 25, 10}));
      // Compares the content as well: the remainder is the last ten images in the order they were
      // uploaded.
      EXPECT_EQ(thumbnails->queuedBatches()[2], images(50, 10));
    }
    EXPECT_TRUE(releasedOnce(host));
  }
}

TEST_F(ZTSOnlineBackupEndsTest, AnOverQuotaEndPushesTheIdleItemFirstAndTheFailureLast) {
  testsupport::HttpTestContext http;
  testsupport::HttpsStandIn console;
  // Points the console port at the local server; it has to be in the settings before a run sends
  // its items.
  writeSettings({{"ConsolePort", std::to_string(console.port())}});
  ConsoleDashboardLink link;
  link.serverIP = "127.0.0.1";
  link.macID = "MAC7";
  // A fixed server time, which appears in both items and makes their text predictable.
  link.serverTime = ServerTimeToken::fromSeconds(1700000000);
  // The over-quota end sends no status notice of its own.
  std::atomic<int> notices{0};
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto token = center.addObserver("logOperationStatus", [&](const platform::NotificationCenter::Notification&) {
    ++notices;
  });
  // The items the console was sent, once it has at least `count` of them (or after a bounded wait).
  const auto pushedItems = [&](std::size_t count) {
    std::vector<std::string> items;
    // The server keeps all its requests, so the list is rebuilt on each poll; adding to it would
    // count the same item twice. The wait ends after about 5 seconds.
    for (int i = 0; i < 500 && items.size() < count; ++i) {
      items.clear();
      for (const auto& request : console.requests())
        if (request.path == "/push") {
          // The 9 is the length of "&content=", so `start` is the first character of the value,
          // which runs up to "&st=" and is still URL encoded.
          const auto start = request.body.find("&content=") + 9;
          items.push_back(
              urlEncode::decodePerRequirement(request.body.substr(start, request.body.find("&st=") - start)));
        }
      if (items.size() < count) std::this_thread::sleep_for(10ms);
    }
    return items;
  };
  std::size_t runs = 0;
  for (const bool timer : {false, true}) {
    SCOPED_TRACE(timer ? "timer backup" : "by hand");
    testsupport::RecordingLegacyHost host;
    host.setLink(link);
    auto controller = std::make_shared<ZTSOperationController>(startOf(LegacyKind::online), host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails());
    controller->setRunFacts([] { return Facts{0, 4, 0, 40, false, {}}; });
    controller->setStoppedByTimer(timer);
    controller->operationDidStart();
    controller->operationDidFailWithOverQuota("Quota Exceeded");
    // A cancel after the over-quota end must change nothing, which is why exactly two messages,
    // the start and the end, are expected.
    controller->operationDidCancel();
    drain();
    std::vector<json> sent;
    for (const auto& s : host.sent())
      if (s.message.value("type", "") == "Progress") sent.push_back(s.message);
    ASSERT_EQ(sent.size(), 2u);
    const json data = sent.back()["data"];
    EXPECT_EQ(sent.back()["State"], "FailWithOverQuota");
    EXPECT_EQ(data["ErrorString"], "Quota Exceeded");
    // The key is present for a timer backup alone, and then with the number 1; a run started by
    // hand leaves it out instead of sending 0.
    EXPECT_EQ(data.contains("isTimerBackup"), timer);
    if (timer) { EXPECT_EQ(data["isTimerBackup"], 1); }
    EXPECT_TRUE(releasedOnce(host));
    // The run's two items have reached the console before the next run begins: the order looked at is
    // each run's own.
    ++runs;
    // Counts over both runs, since the console is shared: 2 items after the first run and 4 after
    // the second.
    ASSERT_EQ(pushedItems(2 * runs).size(), 2 * runs);
  }
  const auto items = pushedItems(4);
  ASSERT_EQ(items.size(), 4u);
  // Both items carry the same server time, but the idle one writes six decimals and the failure
  // writes whole seconds. The comparison is textual, so the difference matters.
  const std::string idle = "<item inprogress=\"0\" status=\"0\" time=\"1700000000.000000\"/>";
  const std::string failed = "<item inprogress=\"0\" status=\"1\" time=\"1700000000\"/>";
  EXPECT_EQ(items, (std::vector<std::string>{idle, failed, idle, failed}));
  // Removed before `notices` leaves its scope, because the observer holds a reference to it and
  // the center lives on.
  center.removeObserver(token);
  EXPECT_EQ(notices.load(), 0);
}

TEST_F(ZTSOnlineBackupEndsTest, AnAccountOfType1LosesTheProfilesChecksumRecordsAtItsSuccessAndItsCancel) {
  addResourceValues({{"LDB_NEW_Folder", dir_.file("db/new%@/%@")}, {"LDB_PROD_Folder", dir_.file("db/prod%@/%@")}});
  testsupport::FakeDaemonServices::Scoped services;
  // Reads the file through a connection of its own. A database that does not open, or a query that
  // gives nothing, yields -1, which matches none of the expected counts.
  const auto rows = [](const std::string& path) {
    velmor::Database db(path);
    return db.openWithOutKey() ? db.longForQuery("SELECT COUNT(*) FROM dkchecksum").value_or(-1) : -1;
  };
  using End = void (*)(ZTSOperationController&);
  // `left` is the number of checksum rows expected from the two inserted: none after a success or
  // cancel of type 1, both after its failure and after a success of type 0.
  const struct {
    int type;
    End end;
    bool success;
    long long left;
  } cases[] = {{1, [](ZTSOperationController& c) { c.operationDidFinishSuccessfully(); }, true, 0},
               {1, [](ZTSOperationController& c) { c.operationDidCancel(); }, false, 0},
               {1, [](ZTSOperationController& c) { c.operationDidFailWithError("Unexpected error"); }, false, 2},
               {0, [](ZTSOperationController& c) { c.operationDidFinishSuccessfully(); }, true, 2}};
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.type) + (row.success ? " success" : " other end"));
    // The database keeps checksums (as an account of type 1 has it); the run's account type is the host's.
    services->setTypeOfUser("acct", 1);
    auto database = std::make_shared<velmor::DataBaseController>("acct", profile_.name);
    // As a full enumeration leaves it: the main database made by its first rebuild.
    database->initializeMainDataBase(true);
    ASSERT_TRUE(database->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    // Both rows go in as one transaction under the label made from the profile's name, so they
    // belong to the backup set this run is for.
    ASSERT_TRUE(database->store().inTransaction(velmor::FileDatabaseStore::Side::main, [&](velmor::Database& db) {
      const std::string label = velmor::FileDatabaseNames::backupSetLabel(profile_.name);
      return db.executeUpdate("INSERT OR IGNORE INTO dkchecksum (HASH_VALUE, BKSET_NAME) VALUES (?, ?)", {"h1", label}) &&
             db.executeUpdate("INSERT OR IGNORE INTO dkchecksum (HASH_VALUE, BKSET_NAME) VALUES (?, ?)", {"h2", label});
    }));
    testsupport::RecordingLegacyHost host;
    host.setAccountType(row.type);
    host.setDatabase(database);
    auto controller = std::make_shared<ZTSOperationController>(startOf(LegacyKind::online), host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails());
    controller->setRunFacts([] { return Facts{}; });
    controller->setMEnumerationDone(true);
    controller->operationDidStart();
    row.end(*controller);
    drain();
    ASSERT_TRUE(releasedOnce(host));
    // The deletion is a write of the database's own queue.
    database->store().writeAndWait(velmor::FileDatabaseStore::Side::main, false, [] { return true; });
    // Gives the deletion up to about 2 seconds. Where both rows must stay, the loop ends at once,
    // so it is the wait on the write queue above that lets a wrong deletion show.
    for (int i = 0; i < 200 && rows(database->dbPath()) != row.left; ++i) std::this_thread::sleep_for(10ms);
    // Read again after the loop, so a timeout is reported with the count actually found.
    EXPECT_EQ(rows(database->dbPath()), row.left);
  }
}

TEST_F(ZTSOnlineBackupEndsTest, QuotaFiguresAreReadStoredAndRecomputedFromTheListing) {
  const auto controller = make();
  const std::string file = dir_.file("state/users/acct/UserDetails.plist");
  // Gives the total and the used figure as a pair, read from the controller anew on each call.
  const auto figures = [&] {
    const auto quota = controller->getQuotaDetails();
    return std::pair{quota.at("TOTALQUOTASIZE").doubleValue(), quota.at("USEDQUOTASIZE").doubleValue()};
  };
  // Without a stored file both figures are 0.
  EXPECT_EQ(figures(), (std::pair{0.0, 0.0}));
  // The file lacks a total and has a negative used figure: the total then reads as 5120 and the -3
  // is raised to 0, while unrelated entries are passed through.
  writePlist(file, platform::PlistDict{{"USEDQUOTASIZE", -3}, {"Other", "kept"}});
  EXPECT_EQ(figures(), (std::pair{5120.0, 0.0}));
  EXPECT_EQ(controller->getQuotaDetails().at("Other").stringValue(), "kept");
  // A total of 0 writes nothing.
  EXPECT_FALSE(controller->updateQuotaDetails({{"TOTALQUOTASIZE", 0}, {"USEDQUOTASIZE", 10}}));
  // The refused update changed neither figure, although its used value of 10 was valid by itself.
  EXPECT_EQ(figures(), (std::pair{5120.0, 0.0}));
  ASSERT_TRUE(controller->updateQuotaDetails({{"TOTALQUOTASIZE", 2048}, {"USEDQUOTASIZE", 7.5}}));
  EXPECT_EQ(figures(), (std::pair{2048.0, 7.5}));

  // A listing database that does not open keeps the stored figure.
  EXPECT_FALSE(controller->updateQuotaAfterBackupUsingLDB());
  EXPECT_EQ(figures(), (std::pair{2048.0, 7.5}));

  const std::string folder = dir_.file("state/users/acct/LDB");
  std::filesystem::create_directories(folder);
  VDDatabaseWrapper listing;
  // Created at the folder the LDB path resolves to, which is what lets the recomputation succeed
  // now after it failed above.
  ASSERT_TRUE(listing.initializeDatabaseAtPath(folder, "acct", true, nullptr));
  // This row and the next hold 4,194,304 and 1,048,576 bytes, together 5,242,880. Divided by
  // 1,048,576 that is the 5.0 expected at the end, so the stored figure counts units of 1,048,576
  // bytes.
  ASSERT_TRUE(listing.insertRecord({"\\\\TestMac\\a", "d", 4'194'304, "AES", "pw", 0, "bk", "NA"}, false, true));
  ASSERT_TRUE(listing.insertRecord({"\\\\TestMac\\b", "d", 1'048'576, "AES", "pw", 0, "bk", "NA"}, false, true));
  // Closed first, so the controller opens a finished database and not one still held by the test.
  listing.closeDatabase();
  EXPECT_TRUE(controller->updateQuotaAfterBackupUsingLDB());
  // The used figure is replaced, not added to the earlier 7.5, and the total stays as it was
  // stored.
  EXPECT_EQ(figures(), (std::pair{2048.0, 5.0}));
}

}  // namespace
}  // namespace velmor::daemon::legacytest
