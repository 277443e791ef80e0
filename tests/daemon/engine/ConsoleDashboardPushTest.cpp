// The console dashboard's record of a backup: the start and end pushes and their exact body, the fallback
// file of a failed end push, the skipped job and the restore that push nothing, the WebSocket flow's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <mutex>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/engine/ConsoleDashboardPush.h"
#include "platform/NotificationCenter.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/engine/OperationLogsFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon::enginetest {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kConsoleTime = 1700000000;

class ConsoleDashboardPushTest : public OperationLogsFixture {
 protected:
  ConsoleDashboardPushTest() {
    EXPECT_TRUE(platform::PropertyList::writeFile(
        dir_.file("settings.plist"),
        platform::PlistValue(platform::PlistDict{{"ConsolePort", std::to_string(console_.port())}}), 0600));
    Settings::shared().reloadForTesting();
    host_.setDashboardLink(link());
  }

  static ConsoleDashboardLink link() {
    // The choice of route is left at its default, and the push tests depend on that default being
    // the polling flow.
    ConsoleDashboardLink l;
    l.serverIP = "127.0.0.1";
    l.macID = "MAC7";
    l.serverTime = ServerTimeToken::fromSeconds(kConsoleTime);
    return l;
  }
  void run(int type, int detailed, int status, int state, std::int32_t updateType = 0,
           const VelmorUserData& user = account()) {
    auto m = model(type, detailed, updateType == 0 ? 0 : 1);
    m->setOperationCurrentState(state);
    if (type == 1) m->setLocalBackupDrivePath("/media/USB");
    auto logs = this->logs(m, user);
    // Set before the start call, because the update type decides whether a start record is sent.
    logs->logsDataModel().setLogsUpdateType(updateType);
    logs->updateTaskStartStatusInLogFiles();
    clock_->advance(30s);
    logs->updateCompleteStatusInInLogFiles(status, completion(*m, status, {.considered = 1, .success = 1, .bytes = 1}));
    logs->waitForDashboardPushes();
    logs->sessionReport().writer().waitForUploads();
  }
  // The records pushed, in order, read back from the exact body.
  std::vector<std::string> pushedRecords() const {
    // The channel name joins the converted account name, the link's macID, the profile and a fixed
    // ending, and is then percent-escaped for the query.
    const std::string channel = DKUtility::modifyDunmeerUserName(kAccount) + "MAC7jane_bkpstatus";
    const std::string prefix = "?cname=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) + "&content=";
    const std::string suffix = "&st=" + ServerTimeToken::fromSeconds(kConsoleTime).encoded() + "&ps=1";
    std::vector<std::string> records;
    for (const auto& request : console_.requests()) {
      if (request.path != "/push") continue;
      // EXPECT is used because ASSERT needs a function that returns void.
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.body.rfind(prefix, 0), 0u) << request.body;
      EXPECT_GE(request.body.size(), prefix.size() + suffix.size());
      EXPECT_EQ(request.body.substr(request.body.size() - suffix.size()), suffix) << request.body;
      // What remains between the fixed prefix and suffix is the escaped record, which is decoded
      // for comparison.
      records.push_back(urlEncode::decodePerRequirement(
          request.body.substr(prefix.size(), request.body.size() - prefix.size() - suffix.size())));
    }
    return records;
  }
  static std::string record(int progress, int status) {
    return "<item inprogress=\"" + std::to_string(progress) + "\" status=\"" + std::to_string(status) +
           "\" time=\"" + std::to_string(kConsoleTime) + "\"/>";
  }
  std::string fallbackFile() const { return dir_.file(std::string("state/users/") + kAccount + "/LastBackupStatus"); }

  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn console_;
};

TEST_F(ConsoleDashboardPushTest, ABackupPushesItsStartAndItsEnd) {
  run(0, 0, 2, 3);
  // The start record is 1/0. The end record drops inprogress to 0 and carries status 1 for a job
  // that finished with status 2.
  EXPECT_EQ(pushedRecords(), (std::vector<std::string>{record(1, 0), record(0, 1)}));
  EXPECT_FALSE(exists(fallbackFile()));

  // A local backup too; a scheduled job skipped for a manual backup sends no start record.
  run(1, 8, 0, 4);
  EXPECT_EQ(pushedRecords().size(), 4u);
  run(0, 0, 2, 3, /*updateType=*/1);
  EXPECT_EQ(pushedRecords().size(), 5u);
  EXPECT_EQ(pushedRecords().back(), record(0, 1));
}

TEST_F(ConsoleDashboardPushTest, AFailedEndPushLeavesItsRecordAndTheNextEndRemovesIt) {
  // Replies are used in order: the first run's start gets 200 and its end 500, and the third goes
  // to the next run's start.
  console_.script("/push", {testsupport::HttpsStandIn::Reply(200, "ok"), testsupport::HttpsStandIn::Reply(500, "no"),
                            testsupport::HttpsStandIn::Reply(200, "ok")});
  run(0, 0, 3, 2);
  ASSERT_TRUE(exists(fallbackFile()));
  // The file holds the same text that could not be pushed, here status 2 for a job that finished
  // with status 3.
  EXPECT_EQ(read(fallbackFile()), record(0, 2));
  EXPECT_EQ(modeOf(fallbackFile()), 0600u);
  EXPECT_TRUE(trace_.has(ConsoleDashboardPush::kFailedPushTrace));

  run(0, 0, 0, 4);
  EXPECT_FALSE(exists(fallbackFile()));
}

TEST_F(ConsoleDashboardPushTest, SkippedJobsBesideABackupOfTheProfileAndRestoresPushNothing) {
  host_.setBackupRunningForProfile(true);
  run(0, 0, 2, 3, /*updateType=*/1);
  EXPECT_TRUE(trace_.has("[Schedule Backup Skip] Skipping sending dashboard status"));
  // Another reason for the skip still pushes.
  run(0, 0, 2, 3, /*updateType=*/5);
  // Both records come from the run with update type 5, so a start record is sent for it too,
  // unlike for type 1.
  EXPECT_EQ(pushedRecords(), (std::vector<std::string>{record(1, 0), record(0, 1)}));
  host_.setBackupRunningForProfile(false);

  std::mutex mutex;
  std::vector<platform::PlistDict> notices;
  const auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus", [&](const platform::NotificationCenter::Notification& n) {
        std::lock_guard lock(mutex);
        notices.push_back(n.userInfo);
      });
  run(2, 2, 0, 4);
  VelmorUserData sub = account();
  sub.setIsSubAccount(true);
  run(3, 3, 0, 4, 0, sub);
  // The observer writes to local variables by reference, so it is removed before they go out of
  // scope.
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_EQ(pushedRecords().size(), 2u);
  std::lock_guard lock(mutex);
  // Two restores ran, the second for a sub-account, yet a single notice is expected.
  EXPECT_EQ(notices, (std::vector<platform::PlistDict>{
                         {{"UserName", kAccount}, {"ProfileName", "jane"}, {"Type", "LastActivity"}}}));
}

TEST_F(ConsoleDashboardPushTest, TheWebSocketFlowHandsTheLinkItsStatusText) {
  std::mutex mutex;
  std::vector<std::string> texts;
  std::atomic<int> calls{0};
  auto socketLink = link();
  socketLink.shouldFollowPollingFlow = false;
  socketLink.updateBackupStatusInDashboard = [&](const std::string& text, int progress, bool last) {
    std::lock_guard lock(mutex);
    texts.push_back(text + " " + std::to_string(progress) + (last ? " last" : ""));
    // Counted after the text is stored, so a waiting test that sees four calls also finds four
    // texts.
    ++calls;
  };
  host_.setDashboardLink(socketLink);
  run(0, 0, 2, 3);
  run(1, 8, 0, 4);
  // Waits at most 500 times 10 ms, about five seconds, and leaves it to the comparison below to
  // report missing texts.
  for (int i = 0; i < 500 && calls.load() < 4; ++i) std::this_thread::sleep_for(10ms);
  std::lock_guard lock(mutex);
  std::sort(texts.begin(), texts.end());  // handed over on a global queue
  const std::string t = std::to_string(kConsoleTime);
  // Each text is time_status_type followed by the progress flag. Starts carry status 3: _3_0 for
  // the online job and _3_1 for the local one. Their ends are _1_0 and _0_1. None is flagged as
  // last.
  EXPECT_EQ(texts, (std::vector<std::string>{t + "_0_1 0", t + "_1_0 0", t + "_3_0 1", t + "_3_1 1"}));
  EXPECT_TRUE(pushedRecords().empty());
}

TEST_F(ConsoleDashboardPushTest, WithoutALinkOrATokenNothingIsPushed) {
  host_.setDashboardLink(std::nullopt);
  run(0, 0, 0, 4);
  auto tokenless = link();
  // A default token stands for a console time that was not obtained, and nothing may be pushed
  // with it.
  tokenless.serverTime = ServerTimeToken();
  host_.setDashboardLink(tokenless);
  run(0, 0, 2, 3);
  auto elsewhere = link();
  // Put into a URL as it stands, this value would add a path and a query of its own, so it must
  // not be accepted as a host.
  elsewhere.serverIP = "127.0.0.1/evil?";
  host_.setDashboardLink(elsewhere);
  run(0, 0, 2, 3);
  EXPECT_TRUE(pushedRecords().empty());
  EXPECT_EQ(read(fallbackFile()), record(0, 1));  // the refused address counts as a failed push
}

}  // namespace
}  // namespace velmor::daemon::enginetest
