#include <gtest/gtest.h>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/remote/ConsoleTimeTexts.h"

namespace velmor::daemon {
namespace time_texts_test {

using TimePoint = ConsoleTimeTexts::TimePoint;
using Days = ConsoleTimeTexts::Days;

TimePoint at(const std::string& local) {
  const auto time = velmor::DKUtility::parseDate(local, "yyyy-MM-dd HH:mm:ss");
  EXPECT_TRUE(time) << local;
  return time.value_or(TimePoint{});
}
std::string local(TimePoint time) { return velmor::DKUtility::formatDate(time, "yyyy-MM-dd HH:mm:ss"); }

class ConsoleTimeTextsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { velmor::DKUtility::setFormatTimeZone(std::string(GetParam())); }
  void TearDown() override { velmor::DKUtility::setFormatTimeZone(std::nullopt); }
};

// 2027-01-20 is a Wednesday; 2027-03-14 and 2027-03-28 are the spring changes in America and Europe.
TEST_P(ConsoleTimeTextsTest, NextRunsFollowTheirRulesOnTheLocalCalendar) {
  struct Case {
    const char* what;
    const char* now;
    const char* time;
    std::uint32_t rule;
    Days days;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"daily, not yet",
       "2027-01-20 09:59:00",
       "2027-01-01 10:00:00",
       ConsoleTimeTexts::Daily,
       {},
       "2027-01-20 10:00:00"},
      {"daily, passed",
       "2027-01-20 10:01:00",
       "2027-01-01 10:00:00",
       ConsoleTimeTexts::Daily,
       {},
       "2027-01-21 10:00:00"},
      {"daily over the European spring change",
       "2027-03-27 23:00:00",
       "2027-01-01 22:30:00",
       ConsoleTimeTexts::Daily,
       {},
       "2027-03-28 22:30:00"},
      {"daily over the American spring change",
       "2027-03-13 23:00:00",
       "2027-01-01 22:30:00",
       ConsoleTimeTexts::Daily,
       {},
       "2027-03-14 22:30:00"},
      {"selected Wednesday, under a minute late",
       "2027-01-20 09:00:40",
       "2027-01-01 09:00:00",
       ConsoleTimeTexts::SelectedDays,
       {3},
       "2027-01-20 09:00:00"},
      {"selected Wednesday, a minute late",
       "2027-01-20 09:01:10",
       "2027-01-01 09:00:00",
       ConsoleTimeTexts::SelectedDays,
       {3},
       "2027-01-27 09:00:00"},
      {"selected Sunday and Friday",
       "2027-01-20 12:00:00",
       "2027-01-01 08:00:00",
       ConsoleTimeTexts::SelectedDays,
       {0, 5},
       "2027-01-22 08:00:00"},
      {"no selected day",
       "2027-01-20 08:00:00",
       "2027-01-01 09:00:00",
       ConsoleTimeTexts::SelectedDays,
       {},
       "2027-01-27 09:00:00"},
      {"hourly",
       "2027-01-20 10:20:00",
       "2027-01-01 07:15:00",
       ConsoleTimeTexts::Hourly,
       {},
       "2027-01-20 11:15:00"},
      {"monthly from 31 January",
       "2027-01-31 12:00:00",
       "2027-01-01 09:00:00",
       ConsoleTimeTexts::Monthly,
       {},
       "2027-02-28 09:00:00"},
      {"weekly rule, not yet: today",
       "2027-01-22 17:00:00",
       "2027-01-01 18:00:00",
       ConsoleTimeTexts::Weekdays,
       {},
       "2027-01-22 18:00:00"},
      {"weekly rule, passed: the same day a week on",
       "2027-01-22 20:00:00",
       "2027-01-01 18:00:00",
       ConsoleTimeTexts::Weekdays,
       {},
       "2027-01-29 18:00:00"},
      {"weekly rule over the European spring change",
       "2027-03-27 23:00:00",
       "2027-01-01 22:30:00",
       ConsoleTimeTexts::Weekdays,
       {},
       "2027-04-03 22:30:00"},
      {"run once: today even when passed",
       "2027-01-20 12:00:00",
       "2027-01-01 09:00:00",
       ConsoleTimeTexts::Immediate,
       {},
       "2027-01-20 09:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TimePoint now = at(c.now);
    const ConsoleTimeTexts texts([now] { return now; });
    EXPECT_EQ(local(texts.nextTransferDate(at(c.time), c.rule, c.days)), c.expected);
  }
}

TEST_P(ConsoleTimeTextsTest, ConsoleTimeTextsAreReadByTheirPatternsAndTheColonRebuild) {
  const std::initializer_list<std::string_view> patterns = {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm:ss ZZZ",
                                                            "MM-dd-yyyy HH:mm:ss", "HH:mm:ss"};
  auto timeOf = [](const std::optional<TimePoint>& time) {
    return time ? velmor::DKUtility::formatDate(*time, "HH:mm:ss") : std::string("none");
  };
  EXPECT_EQ(timeOf(ConsoleTimeTexts::readTimeText("2026_12_17 08:05:00", patterns, true)), "08:05:00");
  EXPECT_EQ(timeOf(ConsoleTimeTexts::readTimeText("12-17-2026 08:05:09", patterns, true)), "08:05:09");
  // The zone of a text is ignored: its digits are local time.
  EXPECT_EQ(timeOf(ConsoleTimeTexts::readTimeText("2026-12-17 08:05:00 +0900", patterns, true)), "08:05:00");
  EXPECT_EQ(timeOf(ConsoleTimeTexts::readTimeText("10::", patterns, true)), "10:00:00");
  EXPECT_EQ(timeOf(ConsoleTimeTexts::readTimeText("not a time", patterns, true)), "none");
  EXPECT_EQ(timeOf(ConsoleTimeTexts::readTimeText("", patterns, true)), "none");

  const TimePoint now = at("2027-01-20 15:00:00");
  const ConsoleTimeTexts texts([now] { return now; });
  EXPECT_EQ(local(texts.todayAtTime(*ConsoleTimeTexts::readTimeText("10::", patterns, true))),
            "2027-01-20 10:00:00");
}

INSTANTIATE_TEST_SUITE_P(Zones, ConsoleTimeTextsTest,
                         ::testing::Values("UTC", "Europe/Berlin", "America/Los_Angeles"));

TEST(ConsoleTimeTextsFreqTest, TheFreqTextGivesTheRepeatRuleAndTheDays) {
  const auto daily = ConsoleTimeTexts::repeatFromFreq("1234567");
  EXPECT_EQ(daily.rule, ConsoleTimeTexts::Daily);
  EXPECT_EQ(daily.days, (Days{0, 1, 2, 3, 4, 5, 6}));
  const auto some = ConsoleTimeTexts::repeatFromFreq("135");
  EXPECT_EQ(some.rule, ConsoleTimeTexts::SelectedDays);
  EXPECT_EQ(some.days, (Days{0, 2, 4}));
  const auto once = ConsoleTimeTexts::repeatFromFreq("Immediate");
  EXPECT_EQ(once.rule, ConsoleTimeTexts::Immediate);
  EXPECT_FALSE(once.setsDays);
  EXPECT_EQ(ConsoleTimeTexts::getDaysFromServerUI("Immediate"), Days(9, -1));
  EXPECT_TRUE(ConsoleTimeTexts::getDaysFromServerUI("").empty());
  // A character that is no digit counts as 0 (the schedule records refuse such a text before it gets here).
  EXPECT_EQ(ConsoleTimeTexts::getDaysFromServerUI("a1"), (Days{-1, 0}));
}

TEST(ConsoleTimeTextsFreqTest, TheSuggestedTimeIsAnEveningAndTheStartFromADateSkipsAPassedDay) {
  velmor::DKUtility::setFormatTimeZone(std::string("UTC"));
  const TimePoint now = at("2027-01-20 23:59:30");
  const ConsoleTimeTexts texts([now] { return now; });
  const TimePoint suggested = texts.recommendedCalendarDateForSchedule();
  EXPECT_GE(suggested, now);
  EXPECT_LT(suggested, now + std::chrono::hours(25));
  EXPECT_GE(std::stoi(velmor::DKUtility::formatDate(suggested, "HH")), 18);
  EXPECT_EQ(velmor::DKUtility::formatDate(suggested, "ss"), "00");

  // A start time passed today moves on by a day before the selected days are looked at.
  EXPECT_EQ(local(*texts.nextScheduleDateFromTheSelectedDaysArray(at("2027-01-20 09:00:00"), {3, 4})),
            "2027-01-21 09:00:00");
  EXPECT_FALSE(texts.nextScheduleDateFromTheSelectedDaysArray(std::nullopt, {3}));
  velmor::DKUtility::setFormatTimeZone(std::nullopt);
}

}  // namespace time_texts_test
}  // namespace velmor::daemon
