// The read-only texts of the older job's notices: the next run as a sentence (each range, the account it is
// for, immediate items), the quota line and share, and the account's quota figures from its file.
#include <gtest/gtest.h>

#include "common/foundation/ScheduleDates.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/LegacyNotices.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

using Item = VelmorScheduleItem;
using D = ScheduleDates;

// The account goes in as the user name the notices look up, and a different text as the display
// name. The title is expected to say 'bob' and not 'bob: someone', so a mix-up of the two names
// shows at once.
Item nextItem(const std::string& account, std::chrono::system_clock::time_point time,
              std::uint32_t frequency = Item::kDaily) {
  Item item;
  item.setVelmorUserName(account);
  item.setUsername(account + ": someone");
  item.setFrequency(frequency);
  item.setScheduleTime(time);
  return item;
}

class LegacyNoticeInfoTest : public LegacyFixture {
 protected:
  // The %@ stands for the account name, so the figures for "acct" are read from
  // state/users/acct/UserDetails.plist in the test's own directory.
  LegacyNoticeInfoTest() {
    addResourceValues({{"UserDetailsPath", dir_.file("state/users/%@/UserDetails.plist")}});
  }
  std::string title(const std::vector<Item>& items) const {
    return LegacyNotices::notificationInfoForMessage("m", items, "acct", 100, 50, now_)
        .at("Title")
        .stringValue();
  }
  // The present is handed to the notices as an argument, so no row depends on the real clock or on
  // how long the test runs.
  const D::Time now_ = D::localDate(2027, 3, 10, 12, 0, 0);
};

TEST_F(LegacyNoticeInfoTest, TheTitleTellsWhenTheNextJobStartsAndForWhom) {
  using std::chrono::minutes;
  // Each range has its own wording, and whole units are cut down: 150 minutes is 2.5 hours and
  // reads 2, 45 days reads 1 month. Years keep one decimal, as 400 / 365 is about 1.096 and reads
  // 1.1. The blank before the full stop in the month and year rows is part of the text.
  const struct {
    const char* account;
    minutes away;
    const char* title;
  } cases[] = {
      {"acct", minutes(24 * 60 + 5), "Your Backup job will start in next 1 day."},
      {"bob", minutes(45), "Backup job will start in next 45 minute(s) for the account 'bob'."},
      {"acct", minutes(400 * 24 * 60), "Your Backup job will start in next 1.1 year(s) ."},
      {"acct", minutes(45 * 24 * 60), "Your Backup job will start in next 1 month(s) ."},
      {"acct", minutes(3 * 24 * 60), "Your Backup job will start in next 3 day(s)."},
      {"acct", minutes(60), "Your Backup job will start in next 1 hour."},
      {"acct", minutes(150), "Your Backup job will start in next 2 hour(s)."},
      {"acct", minutes(0), "Your Backup job will start immediately."},
  };
  for (const auto& c : cases) EXPECT_EQ(title({nextItem(c.account, now_ + c.away)}), c.title) << c.title;

  // Immediate items alone name no next job, and there is no scheduled time.
  const auto none = LegacyNotices::notificationInfoForMessage(
      "m", {nextItem("acct", now_ + minutes(5), Item::kImmediate)}, "acct", 100, 50, now_);
  // The item's time is five minutes ahead, yet its immediate frequency alone keeps it from being
  // taken as the next run.
  EXPECT_EQ(none.at("Title").stringValue(), "No scheduled backup job(s)");
  EXPECT_EQ(none.at("Subtitle3").stringValue(), "");
  EXPECT_EQ(title({}), "No scheduled backup job(s)");

  const auto info = LegacyNotices::notificationInfoForMessage(
      "Backup done", {nextItem("acct", D::localDate(2027, 3, 11, 9, 5, 7))}, "acct", 100, 50, now_);
  EXPECT_EQ(info.at("Message").stringValue(), "Backup done");
  EXPECT_EQ(info.at("Subtitle1").stringValue(), "Account Name       : acct");
  EXPECT_EQ(info.at("Subtitle3").stringValue(), "Scheduled Time     : Mar 11, 2027 09:05:07 AM");
}

TEST_F(LegacyNoticeInfoTest, TheQuotaLineAndShareStayWithinTheirBounds) {
  // A total of zero or less gives 0, and 250 of 100 is held at 100. Otherwise the share is rounded
  // to a whole percent: 1 of 200 is 0.5 and gives 1, 0.99 of 200 is 0.495 and gives 0. The leading
  // blank belongs to the value.
  const struct {
    double total, used;
    const char* share;
  } cases[] = {{0, 10, " 0"},  {-5, 10, " 0"},    {100, 250, " 100"},
               {200, 1, " 1"}, {200, 0.99, " 0"}, {3, 1, " 33"}};
  for (const auto& c : cases)
    EXPECT_EQ(LegacyNotices::notificationInfoForMessage("m", {}, "acct", c.total, c.used, now_)
                  .at("UsedQuota")
                  .stringValue(),
              c.share)
        << c.total << " " << c.used;
  const auto info = LegacyNotices::notificationInfoForMessage("m", {}, "acct", 1024, 512, now_);
  // The quota figures count units of 2^20 bytes, hence the shift by 20. Used and total go through
  // different formatters, and the expected text calls the same two, so this checks the units and
  // the pairing rather than the formatting.
  EXPECT_EQ(info.at("Subtitle2").stringValue(),
            "Quota Information : " + DKUtility::quotaUsedFormatedSizeAsString(512ull << 20) + " Out Of " +
                DKUtility::formatedFileSizeAsStringWithDecimalTruncated(1024ull << 20));
}

TEST_F(LegacyNoticeInfoTest, TheQuotaFiguresAreReadAsNumbersOfSixDecimals) {
  // Each call overwrites the account's file before it reads, so no case sees the figures of the
  // one before.
  const auto figures = [&](const platform::PlistDict& file) {
    writePlist(dir_.file("state/users/acct/UserDetails.plist"), platform::PlistValue(file));
    const auto details = LegacyNotices::getQuotaDetailsOfNextScheduledUser("acct");
    return std::pair{details.at("TOTALQUOTASIZE").doubleValue(), details.at("USEDQUOTASIZE").doubleValue()};
  };
  // Only the used figure is raised to 0; a negative total is passed on as it is.
  EXPECT_EQ(figures({{"TOTALQUOTASIZE", -5.0}, {"USEDQUOTASIZE", -5.0}}), (std::pair{-5.0, 0.0}));
  EXPECT_EQ(figures({{"TOTALQUOTASIZE", 1.23456789}}), (std::pair{1.234568, 0.0}));
  // Figures may also be stored as encrypted text, and text that is no number counts as 0.
  EXPECT_EQ(figures({{"TOTALQUOTASIZE", velmor::encryptedString("2048.5")},
                     {"USEDQUOTASIZE", velmor::encryptedString("none")}}),
            (std::pair{2048.5, 0.0}));
  // No file was written for this account, and both keys must still be there with 0.
  const auto missing = LegacyNotices::getQuotaDetailsOfNextScheduledUser("nobody");
  EXPECT_EQ(missing.at("TOTALQUOTASIZE").doubleValue(), 0.0);
  EXPECT_EQ(missing.at("USEDQUOTASIZE").doubleValue(), 0.0);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
