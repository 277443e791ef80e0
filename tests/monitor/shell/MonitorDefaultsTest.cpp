/*
 * Tests a store of defaults kept in a property list and the rules that decide when the daily
 * update check is due. The store is followed through its file: a set reaches the disk at once, and
 * a reset reads the file again. For the update, getdate turns a date file into a time point, which
 * is then passed to automaticUpdateDue with the other conditions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "monitor/shell/MonitorDefaults.h"
#include "monitor/shell/MonitorCommands.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::MonitorCommands;
using velmor::monitor::MonitorDefaults;

TEST(MonitorDefaultsTest, EveryChangeIsWrittenAtOncePrivatelyAndKeepsOtherProgramsValues) {
  testsupport::TempDir dir;
  const std::string path = dir.file("cfg/VelmorMonitor.plist");
  MonitorDefaults defaults(path);
  EXPECT_FALSE(defaults.objectForKey("AppleLanguages"));
  ASSERT_TRUE(defaults.setObject("AppleLanguages", platform::PlistValue(platform::PlistArray{platform::PlistValue(std::string("en"))})));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file-type bits from st_mode. What is left must be 0600: read and write for
  // the owner, nothing for anyone else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The preferences tab wrote its own value meanwhile: a reset takes it, a set keeps it.
  auto file = platform::PropertyList::readDictionary(path).value();
  file["MonochromeMenuIcon"] = platform::PlistValue(true);
  ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(file)));
  defaults.reset();
  EXPECT_TRUE(defaults.boolForKey("MonochromeMenuIcon"));
  // The set comes after the reset, so the file now holds three keys: the languages, the other
  // program's icon switch and this delay.
  ASSERT_TRUE(defaults.setObject("NSInitialToolTipDelay", platform::PlistValue(std::int64_t{50})));
  const auto after = platform::PropertyList::readDictionary(path).value();
  EXPECT_TRUE(after.at("MonochromeMenuIcon").boolValue());
  EXPECT_EQ(after.at("AppleLanguages").asArray()->size(), 1u);
  // A reset with the file gone erases nothing.
  std::filesystem::remove(path);
  defaults.reset();
  // With no file to read, the reset leaves the values in memory alone, so 50 is still there.
  EXPECT_EQ(defaults.objectForKey("NSInitialToolTipDelay")->intValue(), 50);
}

TEST(DailyUpdateTriggerTest, TheCheckIsDueOnlyWhenNothingRunsItsDateCameAndAutomaticUpdateIsOn) {
  testsupport::TempDir dir;
  using Clock = std::chrono::system_clock;
  const auto now = Clock::from_time_t(1'800'000'000);
  // Without a date file the check is due at once.
  EXPECT_EQ(MonitorCommands::getdate(dir.file("updatedate.xml"), now), now - std::chrono::seconds(600));
  const std::time_t later = 1'800'000'000 + 3600;
  std::tm fields{};
  ::localtime_r(&later, &fields);
  // The file holds local calendar fields as people write them, while tm counts months from 0 and
  // years from 1900. Here tm_mon 0 and tm_year 127 are stored as month 1 and year 2027.
  platform::PlistDict date{{"date", platform::PlistValue(std::int64_t{fields.tm_mday})},
                           {"month", platform::PlistValue(std::int64_t{fields.tm_mon + 1})},
                           {"year", platform::PlistValue(std::int64_t{fields.tm_year + 1900})},
                           {"hour", platform::PlistValue(std::int64_t{fields.tm_hour})},
                           {"min", platform::PlistValue(std::int64_t{fields.tm_min})},
                           {"sec", platform::PlistValue(std::int64_t{fields.tm_sec})}};
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("updatedate.xml"), platform::PlistValue(date)));
  const auto next = MonitorCommands::getdate(dir.file("updatedate.xml"), now);
  EXPECT_EQ(next, Clock::from_time_t(later));

  const struct {
    bool updateRunning;
    Clock::time_point at;
    // An absent setting counts as on; only an explicit false holds the check back.
    std::optional<bool> autoUpdate;
    bool due;
  } cases[] = {
      {false, next, std::nullopt, true},
      {true, next, std::nullopt, false},
      {false, next - std::chrono::seconds(1), std::nullopt, false},
      {false, next, false, false},
      {false, next, true, true},
  };
  // The limit is inclusive: at exactly the stored time the check is due, one second earlier it is
  // not.
  for (const auto& c : cases)
    EXPECT_EQ(MonitorCommands::automaticUpdateDue(c.updateRunning, c.at, next, c.autoUpdate), c.due)
        << c.updateRunning << c.autoUpdate.value_or(-1);
  // A build whose version ends in "00" never starts the daily timer.
  EXPECT_FALSE(MonitorCommands::startsDailyUpdateTimer("7.2.100"));
  EXPECT_TRUE(MonitorCommands::startsDailyUpdateTimer("7.2.101"));
}

}  // namespace
