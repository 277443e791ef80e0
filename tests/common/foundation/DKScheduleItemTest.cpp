// The older schedule item: its archive form both ways, the password never kept, the working week for
// selected days without days, the 60-second equality and the text of the SSL flag.
#include "common/foundation/DKScheduleItem.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using platform::PlistDict;
using platform::PlistValue;
using Time = std::chrono::system_clock::time_point;

// Each call builds a new item with the same values, so a test can alter one and still compare it
// with an untouched one. The time is fixed, not taken from the clock, because the archive test
// sets the results of separate calls side by side.
DKScheduleItem older() {
  DKScheduleItem item(Time(std::chrono::seconds(1'800'000'000)));
  item.scheduleType = 1;
  item.frequency = VelmorScheduleItem::kSelectedDays;
  item.status = VelmorScheduleItem::kInProgress;
  item.username = "bob@example.com: alice";
  item.velmorUserName = "bob@example.com";
  item.profileName = "alice";
  item.emailids = "bob@example.com";
  item.processReferenceFile = "/home/alice/set.plist";
  item.selectedDaysForSchedule = {1, 3};
  item.quotaServerName = "quota.example.com";
  item.notifyOnFailure = true;
  item.sendLogExtract = true;
  item.setSSL("YES");
  return item;
}

TEST(DKScheduleItemTest, TheArchiveFormRoundTripsWithoutItsPassword) {
  PlistDict element = older().toArchive();
  EXPECT_EQ(element.at("password"), PlistValue(std::string()));
  // The secret is put back by hand, as an archive written elsewhere might hold one, so that
  // reading has something to drop.
  element["password"] = PlistValue(std::string("secret"));
  // A key the item has no field for tells the two paths apart: fromArchive followed by toArchive
  // loses it, while carried keeps it.
  element["keyOfAnotherBuild"] = PlistValue(7);
  const auto read = DKScheduleItem::fromArchive(PlistValue(element));
  ASSERT_TRUE(read);
  PlistDict again = read->toArchive();
  EXPECT_EQ(again, older().toArchive()) << "every field back, the password not";
  const PlistDict carried = DKScheduleItem::carried(element);
  EXPECT_EQ(carried.at("password"), PlistValue(std::string()));
  EXPECT_EQ(carried.at("keyOfAnotherBuild"), PlistValue(7)) << "carried unchanged but for the password";

  const VelmorScheduleItem shared = read->toScheduleItem();
  EXPECT_EQ(shared.password(), "");
  EXPECT_EQ(shared.username(), "bob@example.com: alice");
  EXPECT_EQ(shared.scheduleType(), 1u);
  EXPECT_EQ(shared.backupType(), 0u);
  EXPECT_EQ(shared.selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(shared.isUseSSL() && shared.notifyOnFailure() && shared.sendLogExtract());

  // An archive written by VelmorScheduleItem and a value that is no dictionary both give an empty
  // result, not an item full of defaults.
  EXPECT_FALSE(DKScheduleItem::fromArchive(PlistValue(VelmorScheduleItem().toArchive())));
  EXPECT_FALSE(DKScheduleItem::fromArchive(PlistValue(platform::PlistArray{})));
}

TEST(DKScheduleItemTest, TheDaemonsKeyIsNotReadAsTheMonitorsFlag) {
  PlistDict element = older().toArchive();
  // With its own key gone the flag must fall back to false, even though isAutoSyncEnabled is
  // present and true.
  element.erase("notifyOnFailure");
  element["isAutoSyncEnabled"] = PlistValue(true);
  EXPECT_FALSE(DKScheduleItem::fromArchive(PlistValue(element))->notifyOnFailure);
}

TEST(DKScheduleItemTest, SelectedDaysWithoutDaysShowTheWorkingWeek) {
  DKScheduleItem item = older();
  EXPECT_EQ(item.scheduledDays(), "Monday,Wednesday");
  item.selectedDaysForSchedule.clear();
  EXPECT_EQ(item.frequencyString(), "Monday,Tuesday,Wednesday,Thursday,Friday");
  // Days count from Sunday as 0, so {1, 3} above reads Monday,Wednesday. Here 9 names no day and 0
  // still gives Sunday; the working week stands in for an empty list.
  item.selectedDaysForSchedule = {9, 0};
  EXPECT_EQ(item.scheduledDays(), "Sunday") << "unknown numbers are passed over";
}

TEST(DKScheduleItemTest, EqualityAllowsTheReceiverUpToAMinuteLater) {
  const DKScheduleItem first = older();
  DKScheduleItem later = first;
  // The comparison has a direction: 60 seconds later than the argument is still equal, 61 is not,
  // and the same 60 seconds seen from the earlier item already fail. Swapping receiver and
  // argument therefore changes the answer.
  later.scheduleTime = first.scheduleTime + std::chrono::seconds(60);
  EXPECT_TRUE(later.isEqualToScheduleItem(first));
  EXPECT_FALSE(first.isEqualToScheduleItem(later));
  later.scheduleTime += std::chrono::seconds(1);
  EXPECT_FALSE(later.isEqualToScheduleItem(first));
  DKScheduleItem other = first;
  other.emailids = "carol@example.com";
  EXPECT_FALSE(other.isEqualToScheduleItem(first));

  // Unlike the copy constructor used for the items above, copy() leaves the selected days behind,
  // so a weekly item copied this way needs its days set again.
  const DKScheduleItem copied = first.copy();
  EXPECT_TRUE(copied.selectedDaysForSchedule.empty());
  EXPECT_EQ(copied.username, first.username);
}

TEST(DKScheduleItemTest, OnlyUpperCaseYesTurnsSslOn) {
  DKScheduleItem item;
  // The first entry spells out std::pair so that the list's element type can be deduced; the bare
  // braces after it convert to that type.
  for (const auto& [text, on] : {std::pair{"YES", true}, {"yes", false}, {"NO", false}, {"", false}}) {
    item.setSSL(text);
    EXPECT_EQ(item.isUseSSL(), on) << text;
  }
  EXPECT_EQ(DKScheduleItem().destination, "MyDunmeer");
  EXPECT_EQ(DKScheduleItem().frequency, VelmorScheduleItem::kDaily);
}

}  // namespace
}  // namespace velmor
