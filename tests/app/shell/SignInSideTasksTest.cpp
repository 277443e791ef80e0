// The sign-in's small account files: the web-management states, the storage-service mark, the 30-day
// period of the machine report, and the report's form body with every value escaped.
#include <gtest/gtest.h>

#include "app/shell/SignInSideTasks.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using platform::PropertyList;
using velmor::app::SignInSideTasks;

// A file that yields no dictionary reads back as an empty one, so an emptiness check alone cannot
// tell a missing file from an emptied one.
PlistDict readBack(const std::string& path) {
  return PropertyList::readDictionary(path).value_or(PlistDict{});
}

TEST(SignInSideTasks, WebManagementTwoBecomesThreeAndOtherStatesLeaveThePendingEntry) {
  testsupport::TempDir dir;
  const std::string states = dir.file("web.plist");
  const std::string pending = dir.file("pending.plist");
  ASSERT_TRUE(PropertyList::writeFile(states, PlistValue(PlistDict{{"ann", "2"}, {"bob", "1"}})));
  ASSERT_TRUE(PropertyList::writeFile(pending, PlistValue(PlistDict{{"ann", "x"}, {"bob", "y"}})));
  // Ann's state 2 moves to 3, and her pending entry stays.
  SignInSideTasks::initialiseWebManagement(states, pending, "ann");
  EXPECT_EQ(readBack(states), (PlistDict{{"ann", "3"}, {"bob", "1"}}));
  EXPECT_EQ(readBack(pending), (PlistDict{{"ann", "x"}, {"bob", "y"}}));
  // This call works on the files the first one left, so ann is already at 3. Bob's state 1 is kept
  // as it is, and only his pending entry goes.
  SignInSideTasks::initialiseWebManagement(states, pending, "bob");
  EXPECT_EQ(readBack(states), (PlistDict{{"ann", "3"}, {"bob", "1"}}));
  EXPECT_EQ(readBack(pending), (PlistDict{{"ann", "x"}}));

  ASSERT_TRUE(SignInSideTasks::writeWebManagementState(dir.file("new.plist"), "carl", true));
  EXPECT_EQ(readBack(dir.file("new.plist")), (PlistDict{{"carl", "1"}}));
  // Turning the state off removes the account's key instead of storing a zero, which leaves the
  // dictionary empty.
  ASSERT_TRUE(SignInSideTasks::writeWebManagementState(dir.file("new.plist"), "carl", false));
  EXPECT_TRUE(readBack(dir.file("new.plist")).empty());

  ASSERT_TRUE(SignInSideTasks::writeDefaultDBSizeInPlist(dir.file("size.plist")));
  EXPECT_EQ(readBack(dir.file("size.plist")), (PlistDict{{"defaultDBSize", "5000000000.00"}}));
}

TEST(SignInSideTasks, TheMachineReportIsDueFromTheThirtiethDayAndRestartsThePeriod) {
  testsupport::TempDir dir;
  const std::string path = dir.file("installed.plist");
  using namespace std::chrono;
  // The late start hour and the early check hour tell dates from elapsed time: day 30 is 31
  // January 01:00, only 29 days and 2 hours after the start, yet the report is due.
  const system_clock::time_point start = sys_days{year{2026} / 1 / 1} + hours{23};
  for (int day : {29, 30}) {
    SCOPED_TRACE(day);
    // Each round needs a fresh start date, because a due check overwrites the stored one.
    ASSERT_TRUE(PropertyList::writeFile(
        path, PlistValue(PlistDict{{"AppInstalledTime", PlistValue(platform::PlistDate{start})}})));
    const system_clock::time_point now = sys_days{year{2026} / 1 / 1} + days{day} + hours{1};
    EXPECT_EQ(SignInSideTasks::shouldUpdateMachineDetails(path, now), day == 30);
    // A check that is not due must leave the date alone, or frequent checks would keep postponing
    // the report.
    const auto stored = readBack(path).at("AppInstalledTime").asDate()->time;
    EXPECT_EQ(stored, day == 30 ? now : start);
  }
  // With no stored install date, nothing is due.
  EXPECT_FALSE(SignInSideTasks::shouldUpdateMachineDetails(dir.file("none.plist"), system_clock::now()));
}

TEST(SignInSideTasks, TheDeviceReportEscapesEveryValue) {
  // An unescaped & or = inside a value would split or alter the field. A space becomes %20, not a
  // plus sign, and the fields keep their given order.
  EXPECT_EQ(SignInSideTasks::formBody(
                {{"username", "a&b=c@example.com"}, {"device_name", "My Mac/1"}, {"enabled", "1"}}),
            "username=a%26b%3Dc%40example.com&device_name=My%20Mac%2F1&enabled=1");
}

// The tunnel is wanted unless the daemon's preferences say no in so many words.
TEST(SignInSideTasks, TheTunnelIsWantedUnlessThePreferencesSayNo) {
  testsupport::TempDir dir;
  const std::string path = dir.file("DaemonPreference.plist");
  // The file does not exist yet, so this covers missing preferences.
  EXPECT_TRUE(velmor::app::SignInSideTasks::shouldEnableSSL(path));
  for (const auto& [stored, wanted] : std::vector<std::pair<platform::PlistDict, bool>>{
           {{}, true}, {{{"SKeyL", true}}, true}, {{{"SKeyL", false}}, false}}) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(stored)));
    EXPECT_EQ(velmor::app::SignInSideTasks::shouldEnableSSL(path), wanted);
  }
}

}  // namespace
