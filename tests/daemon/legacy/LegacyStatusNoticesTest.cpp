// How an older operation reports its end: the status code of each controller and text, the alert of a
// failure, the restore that posts only for sub-accounts, and the console push with its exact body, its
// pending file after a failure and nothing at all without a link.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/legacy/LegacyStatusNotices.h"
#include "platform/NotificationCenter.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon::legacytest {
namespace {

using namespace std::chrono_literals;
using platform::PlistDict;

constexpr std::int64_t kConsoleTime = 1700000000;

class LegacyStatusNoticesTest : public LegacyFixture {
 protected:
  LegacyStatusNoticesTest() {
    writeSettings({{"ConsolePort", std::to_string(console_.port())}});
    token_ = platform::NotificationCenter::defaultCenter().addObserver(
        LegacyStatusNotices::kNotificationName, [this](const platform::NotificationCenter::Notification& n) {
          // Guards posted_ in case a notice is posted from another thread than the one reading it.
          std::lock_guard lock(mutex_);
          posted_.push_back(n.userInfo);
        });
  }
  // The observer holds a pointer to this fixture. The destructor's body runs before the members
  // are destroyed, so the observer is removed while mutex_ and posted_ still exist.
  ~LegacyStatusNoticesTest() override { platform::NotificationCenter::defaultCenter().removeObserver(token_); }

  // macID becomes part of the channel name, and serverTime appears both in the item and in the
  // body's st field.
  static ConsoleDashboardLink link() {
    ConsoleDashboardLink l;
    l.serverIP = "127.0.0.1";
    l.macID = "MAC7";
    l.serverTime = ServerTimeToken::fromSeconds(kConsoleTime);
    return l;
  }
  // Returns a copy made under the lock, so callers can compare it without holding the lock.
  std::vector<PlistDict> posted() {
    std::lock_guard lock(mutex_);
    return posted_;
  }
  std::string pendingFile() const { return dir_.file("state/users/acct/LastBackupStatus"); }
  // Waits, within a bound that only keeps a broken push from hanging the test.
  static bool eventually(const std::function<bool()>& condition) {
    // At most 800 waits of 25 ms, about 20 seconds. The condition is evaluated once more at the
    // end, so it must be fit to run repeatedly.
    for (int i = 0; i < 800 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }

  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn console_;
  std::mutex mutex_;
  std::vector<PlistDict> posted_;
  platform::NotificationCenter::ObserverToken token_ = 0;
};

// The first digit is the outcome (0 success, 1 failure, 2 cancel), the second the controller (0
// online, 1 local).
TEST_F(LegacyStatusNoticesTest, StatusCodeFollowsTheControllerTheTextAndTheFlag) {
  struct Row {
    LegacyKind kind;
    std::optional<std::string> text;
    bool success;
    const char* code;
  };
  // The flag is decided before the text: a cancel text with success false gives "1_1", not "2_1".
  // With success true, a cancel text gives 2, while another text or none gives 0.
  const Row rows[] = {
      {LegacyKind::online, "Connection Failed. Unable to connect to the server. Try later", false, "1_0"},
      {LegacyKind::online, std::nullopt, true, "0_0"},
      {LegacyKind::online, "Backup operation cancelled by the user", true, "2_0"},
      {LegacyKind::online, "Backup operation cancelled force fully", true, "2_0"},
      {LegacyKind::online, "Backup operation cancelled since backup set is changed during on going backup", true,
       "2_0"},
      // Every cancel text is a cancel for the local controller too.
      {LegacyKind::local, "Backup operation cancelled since backup set is changed during on going backup", true,
       "2_1"},
      {LegacyKind::local, "Backup operation cancelled by the user", false, "1_1"},
      {LegacyKind::local, "Some other text", true, "0_1"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(LegacyStatusNotices::statusCode(row.kind, row.text, row.success), row.code) << row.text.value_or("-");

  LegacyStatusNotices({LegacyKind::online}, "acct", "jane", false)
      .sendBackupStatusNotificationWithErrorString("Connection Failed. Unable to connect to the server. Try later",
                                                   false);
  LegacyStatusNotices({LegacyKind::local}, "acct", "jane", false)
      .sendBackupStatusNotificationWithErrorString("Backup operation cancelled by the user", true);
  // Read without waiting, so the test relies on notices being posted before the calls above
  // return.
  const auto notices = posted();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (PlistDict{{"UserName", "acct"},
                                   {"ProfileName", "jane"},
                                   {"Type", "BackupStatus"},
                                   {"Data", PlistDict{{"Status", "1_0"},
                                                      {"AlertString",
                                                       "Connection Failed. Unable to connect to the server. Try later"}}}}));
  // The whole dictionary is compared, which also proves that a cancel carries no AlertString.
  EXPECT_EQ(notices[1].at("Data"), platform::PlistValue(PlistDict{{"Status", "2_1"}}));
}

TEST_F(LegacyStatusNoticesTest, ARestorePostsItsLastActivityOnlyForASubAccount) {
  // The last constructor argument is the sub-account flag; it is the one difference between this
  // call and the one that posts.
  LegacyStatusNotices({LegacyKind::restore}, "acct", "jane", false).sendLastActivityStatusNotificationWithErrorString("x");
  EXPECT_TRUE(posted().empty());
  LegacyStatusNotices({LegacyKind::restore}, "acct", "jane", true).sendLastActivityStatusNotificationWithErrorString("x");
  ASSERT_EQ(posted().size(), 1u);
  // The text "x" appears nowhere in the notice, and there is no Data entry.
  EXPECT_EQ(posted()[0], (PlistDict{{"UserName", "acct"}, {"ProfileName", "jane"}, {"Type", "LastActivity"}}));
}

TEST_F(LegacyStatusNoticesTest, ThePushCarriesTheExactBodyAndAFailedOneLeavesItsItemPending) {
  host_.setLink(link());
  const LegacyStatusNotices notices({LegacyKind::online}, "acct", "jane", false);
  notices.stopInProgressChannelWithStatus(2, host_);
  ASSERT_TRUE(eventually([&] { return console_.requestCount("/push") == 1; }));
  // The channel joins the converted account name, the link's machine id and the profile name: for
  // this link it ends in "MAC7jane_bkpstatus".
  const std::string channel = DKUtility::modifyDunmeerUserName("acct") + "MAC7jane_bkpstatus";
  const std::string item = "<item inprogress=\"0\" status=\"2\" time=\"" + std::to_string(kConsoleTime) + "\"/>";
  const auto request = console_.requests().front();
  EXPECT_EQ(request.method, "POST");
  // Channel and content go through two different encoders, so swapping them could change the body.
  EXPECT_EQ(request.body, "?cname=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                              "&content=" + urlEncode::encodePerRequirement(item) + "&st=" +
                              ServerTimeToken::fromSeconds(kConsoleTime).encoded() + "&ps=1");
  // No file exists after the accepted push, so the one awaited below must come from the failed
  // push.
  EXPECT_FALSE(std::filesystem::exists(pendingFile()));

  console_.script("/push", {testsupport::HttpsStandIn::Reply(500, "")});
  notices.stopInProgressChannelWithStatus(2, host_);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(pendingFile()); }));
  // The file keeps the bare item, without the channel name or the encoding used in the body.
  EXPECT_EQ(testsupport::TempDir::read(pendingFile()), item);

  // Without a link the pending item stays and nothing is sent.
  host_.setLink(std::nullopt);
  const int pushes = console_.requestCount("/push");
  notices.stopInProgressChannelWithStatus(1, host_);
  // This call passed status 1, yet the file still holds the item with status 2: without a link the
  // pending item is not overwritten either.
  EXPECT_EQ(testsupport::TempDir::read(pendingFile()), item);
  EXPECT_EQ(console_.requestCount("/push"), pushes);
}

TEST_F(LegacyStatusNoticesTest, AStartShowsTheBackupRunningAndAFailedStartPushIsNotKept) {
  host_.setLink(link());
  const std::string channel = DKUtility::modifyDunmeerUserName("acct") + "MAC7jane_bkpstatus";
  // A start is sent as inprogress 1 with status 0, where the end of a run sends inprogress 0 with
  // its own status.
  const std::string item = "<item inprogress=\"1\" status=\"0\" time=\"" + std::to_string(kConsoleTime) + "\"/>";
  const LegacyStatusNotices notices({LegacyKind::online}, "acct", "jane", false);
  notices.startInProgressChannel(host_);
  ASSERT_TRUE(eventually([&] { return console_.requestCount("/push") == 1; }));
  EXPECT_EQ(console_.requests().front().body,
            "?cname=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel) +
                "&content=" + urlEncode::encodePerRequirement(item) + "&st=" +
                ServerTimeToken::fromSeconds(kConsoleTime).encoded() + "&ps=1");

  console_.script("/push", {testsupport::HttpsStandIn::Reply(500, "")});
  notices.startInProgressChannel(host_);
  // The count runs over the whole test: one accepted push and this refused one make 2.
  ASSERT_TRUE(eventually([&] { return console_.requestCount("/push") == 2; }));
  // The request is counted before its reply has been dealt with. Absence cannot be waited for as a
  // condition, so a short pause gives a wrongly written file time to appear.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(std::filesystem::exists(pendingFile()));
  // A restore shows nothing.
  LegacyStatusNotices({LegacyKind::restore}, "acct", "jane", false).startInProgressChannel(host_);
  // The same kind of pause gives an unwanted push time to arrive; the count must stay at 2.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(console_.requestCount("/push"), 2);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
