// The schedule item and the shared archive as every program reads and writes them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/KeyedArchiver.h"
#include "tests/support/LocalTimeZone.h"
#include "tests/support/TempDir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using Time = VelmorScheduleItem::Time;

// Gives whole seconds; tests that need a fraction add milliseconds to the result.
Time at(std::int64_t seconds) { return Time(std::chrono::seconds(seconds)); }

// The values set here differ from empty, zero and false, so a field lost on the way through the
// archive shows up in the round trip.
VelmorScheduleItem fullItem() {
  VelmorScheduleItem item(at(1'800'000'000));
  item.setScheduleType(1);
  item.setBackupType(2);
  // The 750 ms are there to be lost: the archive keeps whole seconds, and the test expects the
  // bare 1'800'000'000 back.
  item.setScheduleTime(at(1'800'000'000) + 750ms);
  item.setFrequency(5);
  item.setStatus(3);
  item.setModified(7);
  item.setDestination("Disk");
  item.setUsername("acct: alice");
  item.setVelmorUserName("acct");
  item.setUserAtServer("acct@host");
  item.setServerName("host");
  item.setPassword("secret");
  item.setProcessReferenceFile("/home/alice/ref");
  item.setEmailids("a@b");
  item.setQuotaServerName("quota");
  item.setDisplayDesktopNotification(true);
  item.setShouldStartMissedScheduleBackup(true);
  item.setSendEmailNotification(true);
  item.setSSL("YES");
  item.setScheduleTimeSettings(4);
  item.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  item.setSendLogExtract(true);
  item.setNotifyOnFailure(true);
  item.setIsAutoSyncEnabled(true);
  item.setNotifyMe(2);
  item.setProfileName("alice");
  item.setScheduleBackupWillRestart(true);
  return item;
}

TEST(VelmorScheduleItem, RoundTripKeepsEveryFieldButTheFractionAndThePassword) {
  const VelmorScheduleItem item = fullItem();
  const PlistDict element = item.toArchive();
  EXPECT_EQ(element.at("class"), PlistValue("VelmorScheduleItem"));
  // The key stays in the element but with empty text, so "secret" is not written and an item read
  // back has no password.
  EXPECT_EQ(element.at("password"), PlistValue(""));
  const auto back = VelmorScheduleItem::fromArchive(PlistValue(element));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scheduleTime(), at(1'800'000'000));
  EXPECT_EQ(back->password(), "");
  EXPECT_EQ(back->notifyMe(), 2);
  EXPECT_EQ(back->selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(back->isUseSSL());
  EXPECT_TRUE(back->scheduleBackupWillRestart());
  EXPECT_EQ(back->quotaServername(), "quota");
  // Everything else is as written: a second write gives the same element.
  EXPECT_EQ(back->toArchive(), element);
}

TEST(VelmorScheduleItem, MissingKeysReadZeroNoOrNothing) {
  const auto item = VelmorScheduleItem::fromArchive(PlistValue(PlistDict{{"class", "VelmorScheduleItem"}}));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->frequency(), 0u);
  EXPECT_EQ(item->status(), 0u);
  EXPECT_FALSE(item->scheduleBackupWillRestart());
  EXPECT_EQ(item->profileName(), "");
  // An absent list is not the same as an empty one, although both show as "None".
  EXPECT_FALSE(item->selectedDaysForSchedule().has_value());
  VelmorScheduleItem selected = *item;
  selected.setFrequency(5);
  EXPECT_EQ(selected.scheduledDays(), "None");
  // Anything but an item's dictionary is no item.
  for (const PlistValue& other : {PlistValue(PlistDict{{"class", "DKScheduleItem"}}),
                                  PlistValue(PlistArray{}), PlistValue("text"), PlistValue(PlistDict{})})
    EXPECT_FALSE(VelmorScheduleItem::fromArchive(other));
}

TEST(VelmorScheduleItem, SelectedDaysShowTheirNames) {
  struct Case {
    std::vector<std::int64_t> days;
    const char* names;
  };
  // Names follow the order of the list and are joined by commas. The list 7, 0 gives a single
  // "Sunday" with no stray comma.
  for (const Case& c :
       {Case{{1, 3, 5}, "Monday,Wednesday,Friday"}, Case{{7, 0}, "Sunday"}, Case{{}, "None"}}) {
    VelmorScheduleItem item;
    item.setFrequency(5);
    item.setSelectedDaysForSchedule(c.days);
    EXPECT_EQ(item.scheduledDays(), c.names);
  }
}

TEST(VelmorScheduleItem, EqualityAllowsTheTimeToLieUpToAMinuteAfterTheOther) {
  struct Case {
    // The time of self less the time of other, in milliseconds. The items count as equal from 0 up
    // to and including 60'000; 60'500 is too late, and even -500 is too early.
    int thisMinusOtherMs;
    bool equal;
  };
  // An item made in an editor holds a fraction of a second; one read back from the archive does not.
  for (const Case& c : {Case{61'000, false}, Case{-30'000, false}, Case{30'000, true}, Case{60'000, true},
                        Case{0, true}, Case{-500, false}, Case{60'500, false}}) {
    VelmorScheduleItem other(at(1'800'000'000));
    VelmorScheduleItem self = other;
    self.setScheduleTime(other.scheduleTime() + std::chrono::milliseconds(c.thisMinusOtherMs));
    // The order of the two matters. At 30'000 self equals other, but asked the other way round the
    // difference is -30'000 and the answer would be no.
    EXPECT_EQ(self.isEqualToScheduleItem(other), c.equal) << c.thisMinusOtherMs;
  }
  // The times agree here, so the e-mail ids alone make the items differ.
  VelmorScheduleItem a(at(0)), b(at(0));
  b.setEmailids("x");
  EXPECT_FALSE(a.isEqualToScheduleItem(b));
}

TEST(VelmorScheduleItem, CopyAndTextOptions) {
  // copy() does not carry everything over: the selected days 1 and 3, the time settings 4 and the
  // notify value 2 come back empty or zero, while the profile name is kept. A caller that needs
  // those fields has to set them again.
  const VelmorScheduleItem copy = fullItem().copy();
  EXPECT_EQ(copy.selectedDaysForSchedule(), std::vector<std::int64_t>{});
  EXPECT_EQ(copy.scheduleTimeSettings(), 0u);
  EXPECT_EQ(copy.notifyMe(), 0);
  EXPECT_EQ(copy.profileName(), "alice");
  VelmorScheduleItem item;
  // The comparison is case-sensitive: "YES" turns SSL on in the round trip above, "yes" does not.
  item.setSSL("yes");
  EXPECT_FALSE(item.isUseSSL());
}

// The daemon's messages carry the 12-hour form; the windows show the 24-hour clock of their time fields.
TEST(VelmorScheduleItem, TheShownTimeIsOnTheTwentyFourHourClockAndTheCarriedOneConvertsToIt) {
  // The expected texts are in UTC, so the zone is fixed before any time is formatted.
  testsupport::LocalTimeZone utc;
  const std::int64_t midnight = 1'797'724'800;  // Sun Dec 20 2026 00:00:00 UTC
  struct Case {
    std::int64_t seconds;
    const char* carried;
    const char* shown;
  } cases[] = {{0, "Sun Dec 20 2026 12:00:00 AM", "Sun Dec 20 2026 00:00:00"},
               {11 * 3600 + 59 * 60 + 59, "Sun Dec 20 2026 11:59:59 AM", "Sun Dec 20 2026 11:59:59"},
               {12 * 3600 + 5 * 60, "Sun Dec 20 2026 12:05:00 PM", "Sun Dec 20 2026 12:05:00"},
               {18 * 3600 + 39 * 60, "Sun Dec 20 2026 06:39:00 PM", "Sun Dec 20 2026 18:39:00"}};
  for (const Case& c : cases) {
    const VelmorScheduleItem item(at(midnight + c.seconds));
    EXPECT_EQ(item.scheduleTimeString(), c.carried);
    EXPECT_EQ(item.displayTimeString(), c.shown);
    // The text alone must give the same result as the time itself. 12 AM becomes hour 00, 12 PM
    // stays 12, and other PM hours gain 12, so 06:39:00 PM turns into 18:39:00.
    EXPECT_EQ(VelmorScheduleItem::displayTimeOf(c.carried), c.shown);
  }
  // Another text ending in the 12-hour clock converts too; texts without it stay as they are.
  EXPECT_EQ(VelmorScheduleItem::displayTimeOf("Dec 20, 2026 01:05:00 PM"), "Dec 20, 2026 13:05:00");
  // "10:00 PM" has no seconds, 13 and 00 are not hours of a 12-hour clock, the x runs into the
  // digits, lower-case "pm" does not count, and "3a" is not a number. Text that fails any such
  // check is returned whole, not partly converted.
  for (const char* kept : {"", "No Event", "Backup status : Disabled", "Sun Dec 20 2026 18:39:00", "10:00 PM",
                           "Sun Dec 20 2026 13:00:00 PM", "Sun Dec 20 2026 00:30:00 AM", "x06:39:00 PM",
                           "Sun Dec 20 2026 06:39:00 pm", "06:3a:00 PM"})
    EXPECT_EQ(VelmorScheduleItem::displayTimeOf(kept), kept);
  // The time may also be the whole text, with nothing in front of it.
  EXPECT_EQ(VelmorScheduleItem::displayTimeOf("07:00:00 AM"), "07:00:00");
}

TEST(ScheduleArchive, ForeignElementsSurviveEveryWrite) {
  testsupport::TempDir dir;
  const std::string path = dir.file("Schedules.plist");
  // This element has another class, and the next is an array. Neither can be read as an item, yet
  // both must come back unchanged and in their places around the real one.
  const PlistValue older(PlistDict{{"class", "DKScheduleItem"}, {"frequency", 2}});
  const PlistValue nested(PlistArray{PlistValue("x")});
  ASSERT_TRUE(platform::KeyedArchiver::write(path, "Schedules",
                                             PlistArray{older, PlistValue(fullItem().toArchive()), nested}));
  ASSERT_TRUE(ScheduleArchive::update(path, [](ScheduleArchive::Entries& entries) {
    // A failed ASSERT leaves only this lambda, but that is enough to keep the lines below from
    // reaching for entries that are not there.
    ASSERT_EQ(entries.size(), 3u);
    // A foreign element has no item, so check item before using it as the next line does.
    EXPECT_FALSE(entries[0].item);
    entries[1].item->setStatus(0);
    entries.push_back(ScheduleArchive::Entry::of(VelmorScheduleItem(at(5))));
  }));
  const auto array = platform::KeyedArchiver::readArray(path, "Schedules");
  ASSERT_TRUE(array);
  ASSERT_EQ(array->size(), 4u);
  EXPECT_EQ((*array)[0], older);
  EXPECT_EQ((*array)[2], nested);
  EXPECT_EQ((*array)[1].find("status")->intValue(), 0);
  // Four elements are stored but items() gives two, the changed one and the added one. The foreign
  // ones are missing from this view only, not from the file.
  EXPECT_EQ(ScheduleArchive::items(*ScheduleArchive::read(path)).size(), 2u);
}

TEST(ScheduleArchive, AThreadAndAnotherProcessBothKeepTheirItems) {
  testsupport::TempDir dir;
  const std::string path = dir.file("Schedules.plist");
  // The child reports its count through its exit status, which carries eight bits, so this number
  // must stay below 256.
  constexpr int kEach = 25;
  // Returns how many of its changes were stored: on a heavily loaded machine a writer may give up
  // waiting for the lock, which loses nothing already stored and is not what this test is about.
  auto add = [&](const std::string& who) {
    int stored = 0;
    for (int i = 0; i < kEach; ++i) {
      const bool ok = ScheduleArchive::update(path, [&](ScheduleArchive::Entries& entries) {
        VelmorScheduleItem item(at(i));
        // Names such as "thread7" are unique across writers and rounds, so an overwritten change
        // shows up as a name missing from the set.
        item.setVelmorUserName(who + std::to_string(i));
        entries.push_back(ScheduleArchive::Entry::of(item));
      });
      if (ok) ++stored;
    }
    return stored;
  };
  // The fork comes before the second thread is started, so the child is not copied while that
  // thread holds a lock.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit runs no destructors, so the child does not tear down dir while the parent still uses it,
  // nor does it go on into the rest of the tests.
  if (child == 0) ::_exit(add("process"));
  int byThread = 0;
  // With this thread, the main thread and the child, the lock has to work between threads of one
  // process as well as between processes. byThread may be read only after the join.
  std::thread thread([&] { byThread = add("thread"); });
  const int byMain = add("main");
  thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const int byProcess = WEXITSTATUS(status);
  // If nothing had been stored, the comparison at the end would prove nothing.
  EXPECT_GT(byMain + byThread + byProcess, 0);
  std::set<std::string> names;
  for (const auto& item : ScheduleArchive::items(*ScheduleArchive::read(path)))
    names.insert(item.velmorUserName());
  // Every stored change is still there: no writer overwrote another's.
  EXPECT_EQ(names.size(), static_cast<size_t>(byMain + byThread + byProcess));
}

}  // namespace
}  // namespace velmor
