// The online backup controller of a storage-service account, driven by hand on a serial queue standing for
// the main loop: progress at most four times a second, the one end of a run whatever follows it, the status
// a failure end records, the bandwidth value a client may store, and the starts that end at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/legacy/ZTSOperationController.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Plays the part of the backup engine: most tests call the controller's callbacks by hand, then
// read the outcome from the messages and releases the recording host has collected. Time stands
// still until a test advances the manual clock. Work handed to the serial queue runs on its own,
// so a test drains the queue before it looks at the host. The failure status, the cancel reason
// and the bandwidth value are static functions, checked from tables without building a controller.
class ZTSOperationControllerTest : public LegacyFixture {
 protected:
  // The empty-set test writes its file at .local/share/velmor/acct/BackupSet.plist under the home
  // folder, which is this pattern filled in; change the two together.
  ZTSOperationControllerTest() {
    addResourceValues({{"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"}});
    writeLoginDetails("acct", {{"VelmorUsername", "acct"}, {"Username", "acct"}});
  }
  // A failed setUserDetails() is recorded but the controller is still returned, so the test runs
  // on. The host is passed by reference; callers that make their own declare it first, so it is
  // destroyed after the controller.
  std::shared_ptr<ZTSOperationController> make(testsupport::RecordingLegacyHost& host) {
    auto controller = std::make_shared<ZTSOperationController>(startOf(LegacyKind::online), host, clock_, queue_);
    EXPECT_TRUE(controller->setUserDetails());
    return controller;
  }
  // Runs what was handed to the main queue so far.
  void drain() const {
    // On a serial queue an empty synchronous block returns only after everything queued before it
    // has run. Work that those blocks queue in turn may land behind it and is not waited for.
    queue_->sync([] {});
  }
  static std::vector<json> progress(const testsupport::RecordingLegacyHost& host) {
    std::vector<json> found;
    for (const auto& sent : host.sent())
      if (sent.message.value("type", "") == "Progress") found.push_back(sent.message);
    return found;
  }
  // Reading a missing key from a const json is undefined, so this relies on every Progress message
  // carrying "State".
  static std::vector<std::string> states(const testsupport::RecordingLegacyHost& host) {
    std::vector<std::string> found;
    for (const auto& m : progress(host)) found.push_back(m["State"]);
    return found;
  }
  // Polls in real time, up to 400 × 10 ms = 4 s, because the manual clock does not move here. The
  // drain after the first release lets a second one already queued show up, which makes the count
  // 2 and the result false.
  bool releasedOnce(const testsupport::RecordingLegacyHost& host) const {
    for (int i = 0; i < 400 && host.released().empty(); ++i) std::this_thread::sleep_for(10ms);
    drain();
    return host.released().size() == 1;
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  // gtest builds a new fixture for each test, so neither queued work nor clock time carries over
  // between tests; rows of a table within one test do share both.
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("test.legacy.online");
};

// The interval runs from the last message sent, not the last record received. "a" goes out at 300
// ms, "b" at 400 ms is dropped, and "c" at 600 ms passes because 300 ms have gone since "a",
// though only 200 ms since "b". The dropped record is not sent later either: the list holds just
// two InProgress entries.
TEST_F(ZTSOperationControllerTest, ProgressIsSentAtMostFourTimesASecondAndShowsThePercentageOnceTheSizeIsKnown) {
  const auto controller = make(host_);
  controller->operationDidStart();
  drain();
  const auto record = [&](const std::string& name) {
    controller->operationDidReceiveData({{"filename", name}, {"totalFileCount", "7"}, {"currentFilePercent", "50"}});
    drain();
  };
  clock_->advance(300ms);
  record("a");  // sent
  clock_->advance(100ms);
  record("b");  // within 0.25 s of the last one: kept back
  // Called only 0.1 s after "a" was sent, yet its message is expected: the limit does not hold
  // back SizeCalculated.
  controller->backupsetSizeCalculationDidFinishSuccessfully();
  clock_->advance(200ms);
  record("c");  // sent, with the percentage
  EXPECT_EQ(states(host_), (std::vector<std::string>{"Start", "InProgress", "SizeCalculated", "InProgress"}));
  const auto sent = progress(host_);
  EXPECT_FALSE(sent[1]["data"].contains("showPercentage"));
  EXPECT_EQ(sent[1]["data"]["filename"], "a");
  EXPECT_EQ(sent[3]["data"]["filename"], "c");
  EXPECT_EQ(sent[3]["data"]["showPercentage"], "Yes");
  ASSERT_TRUE(controller->pauseStateMessage());
  EXPECT_EQ(controller->pauseStateMessage()->data["filename"], "c");
}

TEST_F(ZTSOperationControllerTest, OnlyTheFirstEndOfARunIsReported) {
  using End = void (*)(ZTSOperationController&);
  // Lambdas without captures convert to plain function pointers, which is what lets the rows be
  // compared with success and quota below.
  const End success = [](ZTSOperationController& c) { c.operationDidFinishSuccessfully(); };
  const End failure = [](ZTSOperationController& c) { c.operationDidFailWithError("Account has been blocked"); };
  const End cancel = [](ZTSOperationController& c) { c.operationDidCancel(); };
  const End quota = [](ZTSOperationController& c) { c.operationDidFailWithOverQuota("Quota over"); };
  const struct {
    End first, second;
    const char* state;
  } rows[] = {{success, success, "Success"},      {success, failure, "Success"},
              {failure, cancel, "FailWithError"}, {cancel, success, "Cancel"},
              {quota, failure, "FailWithOverQuota"}, {cancel, quota, "Cancel"}, {cancel, cancel, "Cancel"}};
  for (const auto& row : rows) {
    testsupport::RecordingLegacyHost host;
    const auto controller = make(host);
    // A success comes after the walk; a failure or a cancel may come before it ends.
    if (row.first == success) controller->setMEnumerationDone(true);
    controller->operationDidStart();
    row.first(*controller);
    // No drain between the two ends, so the second may arrive while work queued by the first is
    // still pending.
    row.second(*controller);
    drain();
    EXPECT_EQ(states(host), (std::vector<std::string>{"Start", row.state}));
    ASSERT_TRUE(releasedOnce(host)) << row.state;
    EXPECT_EQ(host.released()[0].job, "IntBackup");
    const json data = progress(host).back()["data"];
    EXPECT_EQ(data["Profile"], profile_.name);
    // The key is matched exactly as the message spells it. The count is "0" because no file was
    // reported in these runs.
    if (row.first != quota) { EXPECT_EQ(data["succesFileCount"], "0"); }
  }
}

// The share is failed / (failed + backed up), and the limit itself still passes: by default 5 of
// 100 gives "Success*" and 6 of 100 "Failure". The share is not all that counts: 3 of 100 fails
// with the unreachable-server text, and 0 of 100 with the blocked account.
TEST_F(ZTSOperationControllerTest, AFailureWithFewFailedFilesCountsAsASuccessUnlessTheServerWasUnreachable) {
  const struct {
    int failed, backedUp;
    const char* error;
    const char* status;
  } rows[] = {
      {3, 97, "Unexpected error", "Success*"},
      {5, 95, "", "Success*"},
      {6, 94, "Unexpected error", "Failure"},
      {3, 97, "connection failed. unable to connect to the server. try later", "Failure"},
      {0, 100, "Account has been blocked", "Failure"},
      {1, 0, "", "Failure"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(ZTSOperationController::failureStatus(row.failed, row.backedUp, row.error), row.status)
        << row.failed << " of " << row.failed + row.backedUp << " " << row.error;
  // The account's own threshold moves the line.
  EXPECT_EQ(ZTSOperationController::failureStatus(6, 94, "Unexpected error", 10), "Success*");
  // 11 of 100 is just over the threshold of 10 passed here, while 6 of 100 above is under it.
  EXPECT_EQ(ZTSOperationController::failureStatus(11, 89, "Unexpected error", 10), "Failure");
}

TEST_F(ZTSOperationControllerTest, TheCancelReasonIsTheFirstThatHolds) {
  using Flags = ZTSOperationController::StopFlags;
  const std::string user = "Backup operation cancelled by the user\n";
  const std::string verify =
      "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify Now "
      "button .\n";
  const std::string exclude =
      "Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings are "
      "modified.\n";
  const std::string changed = "Backup operation cancelled since backup set is changed during on going backup\n";
  // Flags are filled by position, so reordering the struct's fields would change these rows
  // silently. First flag false gives the user's text whatever follows; otherwise the second gives
  // verify, then the third exclude. With those two false, the fourth chooses between the user's
  // text and the changed set.
  const std::pair<Flags, std::string> rows[] = {
      {{false, true, true, true}, user},     {{true, true, true, false}, verify}, {{true, false, true, true}, exclude},
      {{true, false, false, true}, user},    {{true, false, false, false}, changed},
  };
  for (const auto& [flags, line] : rows) EXPECT_EQ(ZTSOperationController::cancelReason(flags), line) << line;
}

TEST_F(ZTSOperationControllerTest, ABandwidthValueIsStoredOnlyAsAWholeNumberUnderAKnownKey) {
  const std::string file = dir_.file("state/DaemonPreferences.plist");
  // The same key stands at the top level and inside the account's dictionary, to show that a store
  // changes only the top one: 100 becomes 50 and the account keeps 30.
  const platform::PlistDict before{{"acct", platform::PlistDict{{"BandwidthThrottleAutoPauseKey", 30}}},
                                   {"BandwidthThrottleAutoPauseKey", 100}};
  const struct {
    const char* key;
    const char* value;
    bool stored;
  } rows[] = {{"BandwidthThrottleAutoPauseKey", "50", true}, {"BandwidthThrottleAutoPauseKey", "abc", false},
              {"BandwidthThrottleAutoPauseKey", "5x", false}, {"BandwidthThrottleAutoPauseKey", "", false},
              {"", "50", false}};
  for (const auto& row : rows) {
    // Written afresh for each row, so the 50 stored by the first cannot affect the comparison with
    // before in the refused ones. "5x" must be refused whole, not read as 5.
    writePlist(file, platform::PlistValue(before));
    EXPECT_EQ(ZTSOperationController::storeBandwidthValue(file, row.key, row.value), row.stored) << row.value;
    const auto after = platform::PropertyList::readDictionary(file);
    ASSERT_TRUE(after);
    if (!row.stored) {
      EXPECT_EQ(*after, before) << row.value;
      continue;
    }
    EXPECT_EQ(after->at("BandwidthThrottleAutoPauseKey").intValue(), 50);
    EXPECT_EQ(after->at("acct"), before.at("acct"));
  }
  EXPECT_FALSE(ZTSOperationController::storeBandwidthValue(dir_.file("state/missing.plist"),
                                                           "BandwidthThrottleAutoPauseKey", "50"));
}

TEST_F(ZTSOperationControllerTest, AnEmptyBackupSetEndsAtOnceAndLetsTheJobGoForEitherKindOfAccount) {
  const struct {
    bool storageService;
    const char* set;
    const char* text;
  } rows[] = {{false, nullptr, ZTSOperationController::kNoFilesText},
              {true, nullptr, ZTSOperationController::kNoFilesText},
              {true, "<array/>", ZTSOperationController::kNoFilesText},
              {true, "not a list", ZTSOperationController::kNoFilesText}};
  // Row order matters: nothing in the loop undoes the storage-service mark or removes a written
  // set, so the unmarked row comes first and the rows without a file precede those that write one.
  for (const auto& row : rows) {
    testsupport::RecordingLegacyHost host;
    if (row.storageService) markStorageService("acct");
    if (row.set) {
      std::filesystem::create_directories(homeFile(".local/share/velmor/acct"));
      // The temporary stream closes at the end of this statement, so the content is on disk before
      // the controller is made.
      std::ofstream(homeFile(".local/share/velmor/acct/BackupSet.plist")) << row.set;
    }
    const auto controller = make(host);
    controller->start();
    drain();
    EXPECT_EQ(states(host), (std::vector<std::string>{"Start", "FailWithError"})) << row.text;
    ASSERT_FALSE(progress(host).empty());
    // Here "data" is the bare text, not an object with counts as in the ends above.
    EXPECT_EQ(progress(host).back()["data"], row.text);
    EXPECT_EQ(host.released().size(), 1u) << row.text;
  }
}

TEST_F(ZTSOperationControllerTest, AMachineFolderThatIsNoPlainNameRefusesTheBackupBeforeAnythingIsUploaded) {
  markStorageService("acct");
  for (const std::string name : {"../up", "a/b", ".."}) {
    testsupport::RecordingLegacyHost host;
    LegacyStart start = startOf(LegacyKind::online);
    // With no name in the start order, the folder name comes from the state file written next.
    start.mpcName.clear();
    writePlist(dir_.file("state/MultiplePCState.plist"),
               platform::PlistValue(platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", name}}}}));
    auto controller = std::make_shared<ZTSOperationController>(start, host, clock_, queue_);
    ASSERT_TRUE(controller->setUserDetails());
    // Makes sure the name under test really reached the controller; otherwise the refusal below
    // could have another cause.
    ASSERT_EQ(controller->machineFolderName(), name) << "the state file is not where the frame reads it";
    controller->start();
    drain();
    ASSERT_FALSE(progress(host).empty()) << name;
    EXPECT_EQ(progress(host).back()["data"], ZTSOperationController::kBadMachineFolderText);
    EXPECT_EQ(host.released().size(), 1u) << name;
  }
}

}  // namespace
}  // namespace velmor::daemon::legacytest
