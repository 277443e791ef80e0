// The cut-off of an account's scheduled online backups as its cut-off settings file holds it: switched on
// with a time, switched off, without a time, or no file at all.
#include "daemon/legacy/LegacyCutoff.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using platform::PlistValue;

TEST(LegacyCutoffSettings, TheAccountsSwitchedOnTimeIsItsCutoff) {
  testsupport::TempDir dir;
  // %@ stands for the account name, so the file of acct is acct/cutoff.plist in the temporary
  // folder.
  testsupport::TestResource resource(PlistDict{{"NotificationDetailsRootFilePath", dir.file("%@/cutoff.plist")}});
  // 18 December 2026, 22:15:40 local time: tm_year counts from 1900 and tm_mon from 0. The cutoff
  // is expected in local hours, so the date goes through mktime, and tm_isdst of -1 lets it work
  // out daylight saving; a fixed value could shift the hour.
  std::tm local{};
  local.tm_year = 126;
  local.tm_mon = 11;
  local.tm_mday = 18;
  local.tm_hour = 22;
  local.tm_min = 15;
  local.tm_sec = 40;
  local.tm_isdst = -1;
  const platform::PlistDate at{std::chrono::system_clock::from_time_t(std::mktime(&local))};
  struct Case {
    const char* what;
    // Empty means that no file is written for the case.
    std::optional<PlistDict> file;
    std::string account = "acct";
    bool expected;
  } cases[] = {
      {"switched on with a time", PlistDict{{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", at}}, "acct", true},
      {"switched off", PlistDict{{"EnableCutoffTimeKey", false}, {"CutoffTimeKey", at}}, "acct", false},
      {"no time", PlistDict{{"EnableCutoffTimeKey", true}}, "acct", false},
      {"a time that is no date", PlistDict{{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", "22:15:40"}}, "acct", false},
      {"only the local job's keys", PlistDict{{"LocalEnableCutoffTimeKey", true}, {"LocalCutoffTimeKey", at}}, "acct", false},
      {"no file", std::nullopt, "acct", false},
      {"no account name", PlistDict{{"EnableCutoffTimeKey", true}, {"CutoffTimeKey", at}}, "../acct", false},
  };
  for (const Case& c : cases) {
    // Removes what the previous case wrote; "no file" would otherwise read old settings.
    std::filesystem::remove_all(dir.file("acct"));
    if (c.file) {
      std::filesystem::create_directories(dir.file("acct"));
      ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("acct/cutoff.plist"), PlistValue(*c.file), 0644));
    }
    const auto cutoff = LegacyCutoff::fromSettings(c.account);
    // A mismatch stops the whole test, and the text of what names the case.
    ASSERT_EQ(cutoff.has_value(), c.expected) << c.what;
    if (cutoff) {
      // Only the time of day is compared with the stored date.
      EXPECT_EQ(cutoff->hour, 22);
      EXPECT_EQ(cutoff->minute, 15);
      EXPECT_EQ(cutoff->second, 40);
    }
  }
}

}  // namespace
}  // namespace velmor::daemon
