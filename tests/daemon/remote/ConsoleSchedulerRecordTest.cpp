#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/ConsoleSchedulerRecord.h"
#include "platform/LockedPlist.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace scheduler_record_test {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using velmor::ScheduleArchive;
using velmor::VelmorScheduleItem;
using TimePoint = std::chrono::system_clock::time_point;

TimePoint at(const std::string& local) {
  return velmor::DKUtility::parseDate(local, "yyyy-MM-dd HH:mm:ss").value_or(TimePoint{});
}
std::string local(TimePoint time) { return velmor::DKUtility::formatDate(time, "yyyy-MM-dd HH:mm:ss"); }

VelmorScheduleItem item(std::uint32_t backupType, std::uint32_t scheduleType = 0,
                        const std::string& key = "acct: p") {
  VelmorScheduleItem made(at("2027-01-20 22:30:00"));
  made.setUsername(key);
  made.setBackupType(backupType);
  made.setScheduleType(scheduleType);
  made.setFrequency(VelmorScheduleItem::kDaily);
  made.setScheduleTime(at("2027-01-20 22:30:00"));
  made.setSelectedDaysForSchedule(std::nullopt);
  made.setDestination("kept " + std::to_string(backupType) + "/" + std::to_string(scheduleType));
  return made;
}

std::map<std::string, std::string> attributesOf(const std::string& text) {
  const auto attributes = ConsoleItemRecord::firstItem(text);
  EXPECT_TRUE(attributes) << text;
  return attributes ? std::map<std::string, std::string>(attributes->begin(), attributes->end())
                    : std::map<std::string, std::string>();
}

class ConsoleSchedulerRecordTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsoleSchedulerRecordTest() {
    velmor::DKUtility::setFormatTimeZone(std::string("Europe/Berlin"));
    now = at("2027-01-20 12:00:00");
    archive = state("SchedulerSettings.plist");
    notifications = home + "/.config/velmor/acct/NotificationDetails.plist";
    cutoffs = state("users/acct/NotificationDetails.plist");
  }
  ~ConsoleSchedulerRecordTest() override { velmor::DKUtility::setFormatTimeZone(std::nullopt); }

  void seed(const std::vector<VelmorScheduleItem>& items) {
    ScheduleArchive::Entries entries;
    for (const auto& one : items) entries.push_back(ScheduleArchive::Entry::of(one));
    ASSERT_TRUE(ScheduleArchive::write(archive, entries));
  }
  std::vector<VelmorScheduleItem> items() {
    const auto entries = ScheduleArchive::read(archive);
    return entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>();
  }
  const VelmorScheduleItem* find(const std::vector<VelmorScheduleItem>& all, std::uint32_t backupType,
                                 std::uint32_t scheduleType = 0) {
    for (const auto& one : all)
      if (one.backupType() == backupType && one.scheduleType() == scheduleType) return &one;
    return nullptr;
  }

  std::recursive_mutex lock;
  TimePoint now;
  ConsoleSchedulerRecord records{*host, lock, ConsoleTimeTexts([this] { return now; })};
  std::string archive, notifications, cutoffs;
};

TEST_F(ConsoleSchedulerRecordTest, SchedulesRenderInTheirSetsForm) {
  VelmorScheduleItem localItem = item(1);
  localItem.setSelectedDaysForSchedule(std::vector<std::int64_t>{0, 2, 4});
  seed({item(0), localItem, item(0, 0, "other: p")});
  writePlist(notifications, PlistDict{{"notifyMe", 0},
                                      {"emailEnableState", 1},
                                      {"emailIDs", "a@b.c"},
                                      {"desktopNotfnState", 1},
                                      {"notifyMeOfLocal", 1},
                                      {"emailEnableStateOfLocal", 0},
                                      {"emailIDsOfLocal", "x@y.z"}});
  writePlist(cutoffs, PlistDict{{"EnableCutoffTimeKey", 1},
                                {"CutoffTimeKey", platform::PlistDate{at("2027-01-01 06:15:00")}},
                                {"LocalEnableCutoffTimeKey", 0},
                                {"LocalCutoffTimeKey", platform::PlistDate{at("2027-01-01 07:00:00")}}});

  const std::string text = records.updateSchedulerInPresesistance("p", "acct", "online", true);
  const auto split = text.find("/>") + 2;
  const auto online = attributesOf(text.substr(0, split));
  const auto localRecord = attributesOf(text.substr(split));
  EXPECT_EQ(online, (std::map<std::string, std::string>{{"recno", "1"},
                                                        {"bksetname", "Default BackupSet_p"},
                                                        {"nxttrftime", "01-20-2027 22:30:00"},
                                                        {"schtime", "01-20-2027 22:30:00"},
                                                        {"mailnoti", "3"},
                                                        {"email", "a@b.c"},
                                                        {"uname", "acct"},
                                                        {"freq", "1234567"},
                                                        {"cutoff", "06:15:00 AM"},
                                                        {"desknoti_mac", "1"},
                                                        {"misssch_mac", "0"}}));
  EXPECT_EQ(localRecord.at("nxttrftime"), "2027-01-20 22:30:00 +0100");
  EXPECT_EQ(localRecord.at("freq"), "135");
  EXPECT_EQ(localRecord.at("mailnoti"), "2");
  EXPECT_EQ(localRecord.at("email"), "");
  EXPECT_EQ(localRecord.at("cutoff"), "");
  // The attributes in the console's order.
  EXPECT_EQ(text.rfind("<item recno=\"1\" bksetname=", 0), 0u) << text;

  const auto array = Json::parse(records.updateSchedulerInPresesistance("p", "acct", "online", false));
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0]["desknoti"], "1");
  EXPECT_FALSE(array[0].contains("desknoti_mac"));
}

TEST_F(ConsoleSchedulerRecordTest, AProfileWithoutSchedulesRendersOneEmptyRecordOfTheAskedSet) {
  const auto online = attributesOf(records.updateSchedulerInPresesistance("p", "acct", "online", true));
  EXPECT_EQ(online.at("recno"), "1");
  for (const char* empty : {"nxttrftime", "schtime", "freq", "cutoff"})
    EXPECT_EQ(online.at(empty), "") << empty;
  EXPECT_EQ(online.at("mailnoti"), "2");
  writePlist(notifications, PlistDict{{"emailIDsOfLocal", "x@y.z"}});
  const auto localRecord = attributesOf(records.updateSchedulerInPresesistance("p", "acct", "local", true));
  EXPECT_EQ(localRecord.at("recno"), "2");
  EXPECT_EQ(localRecord.at("email"), "x@y.z");
  EXPECT_EQ(records.updateSchedulerInPresesistance("p", "acct", "network", true), "");
}

// A restore schedule of the profile is neither set's record: the online record shows the backup's time
// however the archive orders the two, and a profile with only a restore schedule renders the empty record.
TEST_F(ConsoleSchedulerRecordTest, ARestoreScheduleIsNoSetsRecord) {
  VelmorScheduleItem restore = item(0, 1);
  restore.setScheduleTime(at("2027-01-21 03:00:00"));
  for (const auto& order : {std::vector<VelmorScheduleItem>{item(0), restore}, {restore, item(0)}}) {
    seed(order);
    const auto array = Json::parse(records.updateSchedulerInPresesistance("p", "acct", "online", false));
    ASSERT_EQ(array.size(), 1u) << array.dump();
    EXPECT_EQ(array[0]["schtime"], "01-20-2027 22:30:00") << array.dump();
    EXPECT_EQ(attributesOf(records.updateSchedulerInPresesistance("p", "acct", "online", true)).at("schtime"),
              "01-20-2027 22:30:00");
  }
  seed({restore});
  const auto online = attributesOf(records.updateSchedulerInPresesistance("p", "acct", "online", true));
  EXPECT_EQ(online.at("recno"), "1");
  EXPECT_EQ(online.at("schtime"), "");
}

TEST_F(ConsoleSchedulerRecordTest, ReceivedRecordsChangeTheirOwnSetsScheduleAndSettings) {
  struct Case {
    const char* what;
    std::vector<VelmorScheduleItem> seeded;
    Json record;
    std::function<void()> check;
    int accountType = 0;
  };
  const Json online{{"bksetname", "Default BackupSet_p"}};
  const Json localSet{{"bksetname", "LocalBackupSet_p"}};
  auto with = [](Json base, Json extra) {
    base.update(extra);
    return base;
  };
  VelmorScheduleItem network = item(2);
  auto onlyTheNetworkItemLeft = [&] {
    const auto all = items();
    EXPECT_FALSE(find(all, 0));
    ASSERT_TRUE(find(all, 2));
    EXPECT_EQ(find(all, 2)->scheduleTime(), at("2027-01-20 22:30:00"));
    EXPECT_EQ(find(all, 2)->destination(), "kept 2/0");
  };
  const std::vector<Case> cases = {
      {"an empty freq removes the schedule",
       {item(0)},
       with(online, {{"freq", ""}}),
       [&] { EXPECT_FALSE(find(items(), 0)); }},
      {"a new time and days",
       {item(0)},
       with(online, {{"freq", "35"}, {"nxttrftime", "2027-01-01 09:15:00"}}),
       [&] {
         const auto all = items();
         ASSERT_TRUE(find(all, 0));
         EXPECT_EQ(find(all, 0)->frequency(), ConsoleTimeTexts::SelectedDays);
         EXPECT_EQ(find(all, 0)->selectedDaysForSchedule(), (std::vector<std::int64_t>{2, 4}));
         EXPECT_EQ(local(find(all, 0)->scheduleTime()), "2027-01-21 09:15:00");
         EXPECT_EQ(find(all, 0)->destination(), "kept 0/0");
       }},
      {"mailnoti 3 stores notifyMe 0",
       {item(0)},
       with(online, {{"mailnoti", "3"}}),
       [&] { EXPECT_EQ(readPlist(notifications).at("notifyMe"), PlistValue(0)); }},
      {"mailnoti 2 stores notifyMe 1 and the e-mail switch follows the ids",
       {item(0)},
       with(online, {{"mailnoti", "2"}, {"email", "a@b.c"}}),
       [&] {
         const auto notes = readPlist(notifications);
         EXPECT_EQ(notes.at("notifyMe"), PlistValue(1));
         EXPECT_EQ(notes.at("emailEnableState"), PlistValue(1));
         EXPECT_EQ(notes.at("emailIDs"), PlistValue("a@b.c"));
       }},
      {"an empty local cutoff keeps the time",
       {item(1)},
       with(localSet, {{"cutoff", ""}}),
       [&] {
         const auto cut = readPlist(cutoffs);
         EXPECT_EQ(cut.at("LocalEnableCutoffTimeKey"), PlistValue(0));
         EXPECT_EQ(cut.at("LocalCutoffTimeKey"), PlistValue(platform::PlistDate{at("2027-01-01 07:00:00")}));
       }},
      {"a cutoff time of the online set",
       {item(0)},
       with(online, {{"cutoff", "10:30:00 PM"}}),
       [&] {
         const auto cut = readPlist(cutoffs);
         EXPECT_EQ(cut.at("EnableCutoffTimeKey"), PlistValue(1));
         EXPECT_EQ(cut.at("CutoffTimeKey"), PlistValue(platform::PlistDate{at("2027-01-20 22:30:00")}));
       }},
      {"a local schedule is created beside the online one",
       {item(0)},
       with(localSet, {{"freq", "1234567"}, {"nxttrftime", "08:00:00"}, {"desknoti_mac", "1"}}),
       [&] {
         const auto all = items();
         ASSERT_TRUE(find(all, 1));
         EXPECT_EQ(local(find(all, 1)->scheduleTime()), "2027-01-21 08:00:00");
         EXPECT_TRUE(find(all, 1)->password().empty());
         EXPECT_EQ(find(all, 1)->processReferenceFile(), support() + "/acct/LocalBackupSet.plist");
         ASSERT_TRUE(find(all, 0));
         EXPECT_EQ(find(all, 0)->scheduleTime(), at("2027-01-20 22:30:00"));
         EXPECT_EQ(readPlist(notifications).at("desktopNotfnStateOfLocal"), PlistValue(1));
       }},
      {"restore schedules are never touched",
       {item(0, 1), item(0)},
       with(online, {{"freq", ""}}),
       [&] {
         const auto all = items();
         ASSERT_TRUE(find(all, 0, 1));
         EXPECT_EQ(find(all, 0, 1)->scheduleTime(), at("2027-01-20 22:30:00"));
         EXPECT_FALSE(find(all, 0, 0));
       }},
      {"a record of neither set is refused",
       {item(0)},
       Json{{"bksetname", "Default BackupSet_q"}, {"freq", ""}},
       [&] { EXPECT_TRUE(find(items(), 0)); }},
      {"an overlong week-day string is refused",
       {item(0)},
       with(online, {{"freq", std::string(40, '1')}}),
       [&] {
         const auto all = items();
         ASSERT_TRUE(find(all, 0));
         EXPECT_EQ(find(all, 0)->frequency(), ConsoleTimeTexts::Daily);
         EXPECT_FALSE(find(all, 0)->selectedDaysForSchedule());
       }},
      {"a freq that is no week-day string is refused",
       {item(0)},
       with(online, {{"freq", "1a3"}}),
       [&] {
         const auto all = items();
         ASSERT_TRUE(find(all, 0));
         EXPECT_EQ(find(all, 0)->frequency(), ConsoleTimeTexts::Daily);
       }},
      {"Immediate runs now and keeps the days",
       {item(0)},
       with(online, {{"freq", "Immediate"}, {"nxttrftime", "09:15:00"}}),
       [&] {
         const auto all = items();
         ASSERT_TRUE(find(all, 0));
         EXPECT_EQ(find(all, 0)->frequency(), ConsoleTimeTexts::Immediate);
         EXPECT_EQ(find(all, 0)->scheduleTime(), now);
         EXPECT_FALSE(find(all, 0)->selectedDaysForSchedule());
       }},
      {"an rsync account's network item is replaced, not added again",
       {network},
       with(online, {{"freq", "1234567"}}),
       [&] {
         const auto all = items();
         std::size_t networkItems = 0;
         for (const auto& one : all) networkItems += one.backupType() == 2;
         EXPECT_EQ(networkItems, 1u);
       },
       3},
      {"an empty freq deletes an rsync account's online schedule and leaves its network item",
       {item(0), network},
       with(online, {{"freq", ""}}),
       onlyTheNetworkItemLeft,
       3},
      {"a dedup account's network item is not the online set's",
       {item(0), network},
       with(online, {{"freq", ""}}),
       onlyTheNetworkItemLeft,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seed(c.seeded);
    writePlist(notifications, PlistDict{{"notifyMe", 1}});
    writePlist(cutoffs, PlistDict{{"LocalEnableCutoffTimeKey", 1},
                                  {"LocalCutoffTimeKey", platform::PlistDate{at("2027-01-01 07:00:00")}}});
    host->setTypeOfUser(c.accountType);
    records.updateSchedulerDetailsInClient("p", "acct", c.record);
    c.check();
  }
}

// The console's next-time texts of a daily schedule, read at noon: only the time of day counts.
TEST_F(ConsoleSchedulerRecordTest, NextTimeTextsGiveTheTimeOfTheNextRun) {
  const struct {
    const char* text;
    const char* next;
  } cases[] = {
      {"10::", "2027-01-21 10:00:00"},                       // the colon rebuild
      {"2027-01-01 13:15:00 +0900", "2027-01-20 13:15:00"},  // the zone is ignored: local digits
      {"01-20-2027 14:00:00", "2027-01-20 14:00:00"},
      {"soon", "2027-01-21 00:00:00"},                       // unreadable: midnight
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    seed({item(0)});
    records.updateSchedulerDetailsInClient("p", "acct",
                                           Json{{"bksetname", "Default BackupSet_p"}, {"nxttrftime", c.text}});
    ASSERT_TRUE(find(items(), 0));
    EXPECT_EQ(local(find(items(), 0)->scheduleTime()), c.next);
  }
}

// A record with only notification values for a set without a schedule: the notification settings change
// and no schedule is made, nor an archive where there was none.
TEST_F(ConsoleSchedulerRecordTest, NotificationValuesForASetWithoutScheduleChangeOnlyTheNotificationSettings) {
  writePlist(notifications, PlistDict{{"notifyMe", 1}, {"notifyMeOfLocal", 1}});
  records.updateSchedulerDetailsInClient("p", "acct", Json{{"bksetname", "LocalBackupSet_p"}, {"mailnoti", "3"}});
  EXPECT_FALSE(std::filesystem::exists(archive));
  EXPECT_EQ(readPlist(notifications), (PlistDict{{"notifyMe", 1},
                                                 {"notifyMeOfLocal", 0},
                                                 {"emailIDsOfLocal", ""},
                                                 {"emailEnableStateOfLocal", 0}}));

  // Without a notification file the values are dropped; the schedule is still made, and a missing cut-off
  // file is made.
  std::filesystem::remove(notifications);
  std::filesystem::remove(cutoffs);
  records.updateSchedulerDetailsInClient("p", "acct", Json{{"bksetname", "Default BackupSet_p"},
                                                          {"freq", "1234567"},
                                                          {"nxttrftime", "13:00:00"},
                                                          {"mailnoti", "3"},
                                                          {"cutoff", "10:30:00 PM"}});
  EXPECT_FALSE(std::filesystem::exists(notifications));
  EXPECT_EQ(readPlist(cutoffs), (PlistDict{{"CutoffTimeKey", platform::PlistDate{at("2027-01-20 22:30:00")}},
                                           {"EnableCutoffTimeKey", 1}}));
  ASSERT_TRUE(find(items(), 0));
  EXPECT_EQ(local(find(items(), 0)->scheduleTime()), "2027-01-20 13:00:00");
}

// The application saves the notification settings while a console record is applied: the application holds
// the file's lock from its read to its write, and the apply waits for it, so neither change is lost.
TEST_F(ConsoleSchedulerRecordTest, AnApplyWaitsForTheApplicationsLockOnTheNotificationSettings) {
  seed({item(0)});
  writePlist(notifications, PlistDict{{"notifyMe", 1}});
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::LockedPlist::Lock held(notifications, 0600);
    auto details = platform::PropertyList::readDictionary(notifications).value_or(PlistDict{});
    (void)!::write(ready[1], "x", 1);
    ::usleep(300 * 1000);
    details["desktopNotfnStateOfNetworkDrive"] = PlistValue(1);
    ::_exit(held.held() && platform::PropertyList::writeFile(notifications, PlistValue(details), 0600) ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  records.updateSchedulerDetailsInClient("p", "acct", Json{{"bksetname", "Default BackupSet_p"}, {"mailnoti", "3"}});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto details = readPlist(notifications);
  EXPECT_EQ(details.at("notifyMe"), PlistValue(0));
  EXPECT_EQ(details.at("desktopNotfnStateOfNetworkDrive"), PlistValue(1));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(ConsoleSchedulerRecordTest, AnApplyWaitsForAnotherProgramsLockAndKeepsItsChange) {
  seed({item(0)});
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another program: holds the archive's lock, adds its own item, lets go.
    platform::LockedPlist::Lock held(archive);
    (void)!::write(ready[1], "x", 1);
    ::usleep(300 * 1000);
    auto entries = ScheduleArchive::read(archive).value_or(ScheduleArchive::Entries{});
    entries.push_back(ScheduleArchive::Entry::of(item(0, 0, "someone: else")));
    platform::PlistArray array;
    for (const auto& entry : entries) array.push_back(entry.raw);
    const bool ok = platform::LockedPlist::writeLocked(archive, PlistDict{{"Schedules", array}}, {});
    ::_exit(ok && held.held() ? 0 : 1);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  records.updateSchedulerDetailsInClient("p", "acct",
                                         Json{{"bksetname", "Default BackupSet_p"}, {"freq", "135"}});
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto all = items();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].username(), "someone: else");
  EXPECT_EQ(all[1].frequency(), ConsoleTimeTexts::SelectedDays);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace scheduler_record_test
}  // namespace velmor::daemon
