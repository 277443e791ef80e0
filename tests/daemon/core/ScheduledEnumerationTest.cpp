// The scheduled re-enumeration of dedup accounts: when an entry is due, what starts, which times move, and
// the verify-now request of the settings.
#include <gtest/gtest.h>

#include <ctime>
#include <unistd.h>

#include "daemon/core/ScheduledEnumeration.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using platform::PlistDate;
using platform::PlistDict;
using platform::PlistValue;
using SystemTime = std::chrono::system_clock::time_point;

// A local date and time of 2026-03-10 (a day far from any change of daylight saving time) plus days.
SystemTime enumLocal(int hour, int minute, int dayOffset = 0) {
  std::tm parts{};
  parts.tm_year = 126;
  parts.tm_mon = 2;
  parts.tm_mday = 10 + dayOffset;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

class EnumerationRecordingHost : public ScheduledEnumeration::Host {
 public:
  bool isDedupAccount(std::string_view account) override { return account != "plain"; }
  bool isOnlineBackupRunning(std::string_view account) override { return account == backingUp; }
  int checksumStatus(std::string_view, std::string_view) override { return checksum; }
  void startEnumeration(const nlohmann::json& details) override { started.push_back(details); }
  void stopBackupAndRestartEnumerationAndBackupWithDetails(const nlohmann::json& details) override {
    restarted.push_back(details);
  }

  std::string backingUp;
  int checksum = 2;
  std::vector<nlohmann::json> started;
  std::vector<nlohmann::json> restarted;
};

class ScheduledEnumerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_->setSystemNow(enumLocal(14, 30));
    writeLogin("acct");
  }
  void writeLogin(const std::string& user) {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("LastLogin.plist"),
                                                  PlistValue(PlistDict{{"Username", user}}), 0600));
  }
  std::string settingsPath() const { return dir_.path() + "/acct-Verify.plist"; }
  void writeSettings(const PlistDict& accounts) {
    ASSERT_TRUE(platform::PropertyList::writeFile(settingsPath(), PlistValue(accounts), 0600));
  }
  PlistDict settings() const { return platform::PropertyList::readDictionary(settingsPath()).value_or(PlistDict{}); }
  std::optional<SystemTime> lastTime(const std::string& account) const {
    const auto all = settings();
    const auto it = all.find(account);
    if (it == all.end() || !it->second.asDict()) return std::nullopt;
    const auto time = it->second.asDict()->find("LastEnumeratedTime");
    if (time == it->second.asDict()->end() || !time->second.asDate()) return std::nullopt;
    return time->second.asDate()->time;
  }

  testsupport::TempDir dir_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  EnumerationRecordingHost host_;
  ScheduledEnumeration::ProfileEntry profile_{"alice", {dir_.path(), ::getuid(), ::getgid()}};
  ScheduledEnumeration scheduled_{host_, {"LastLogin.plist", "%@/%@-Verify.plist"}, clock_};
};

TEST(ScheduledEnumerationDueTest, EachFrequencyIsDueAtItsTime) {
  struct Case {
    const char* name;
    PlistDict entry;
    SystemTime now;
    bool due;
  };
  const SystemTime last0900 = enumLocal(9, 0);
  const SystemTime at1400 = enumLocal(14, 0, -30);  // only its time of day counts
  const Case cases[] = {
      {"days, last before the time: due that day",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 1}, {"LastEnumeratedTime", PlistDate{last0900}},
        {"EnumerationTime", PlistDate{at1400}}},
       enumLocal(14, 0), true},
      {"days, last before the time: not a second early",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 1}, {"LastEnumeratedTime", PlistDate{last0900}},
        {"EnumerationTime", PlistDate{at1400}}},
       enumLocal(13, 59) + std::chrono::seconds(59), false},
      {"days, last after the time: due the next day",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 1}, {"LastEnumeratedTime", PlistDate{enumLocal(15, 0)}},
        {"EnumerationTime", PlistDate{at1400}}},
       enumLocal(14, 0, 1), true},
      {"days, last after the time: not yet that evening",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 1}, {"LastEnumeratedTime", PlistDate{enumLocal(15, 0)}},
        {"EnumerationTime", PlistDate{at1400}}},
       enumLocal(23, 0), false},
      {"days 3: two more days after a morning run",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 3}, {"LastEnumeratedTime", PlistDate{last0900}},
        {"EnumerationTime", PlistDate{at1400}}},
       enumLocal(13, 0, 2), false},
      {"days 0 counts as 1, not every tick",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 0}, {"LastEnumeratedTime", PlistDate{enumLocal(15, 0)}},
        {"EnumerationTime", PlistDate{at1400}}},
       enumLocal(15, 1), false},
      {"days without a time of day: due now",
       {{"EnumerationFrequency", "Days"}, {"VerifySelection", 1}, {"LastEnumeratedTime", PlistDate{last0900}}},
       enumLocal(9, 1), true},
      {"minutes 0 behaves as 1: 59 s",
       {{"EnumerationFrequency", "Minutes"}, {"VerifySelection", 0}, {"LastEnumeratedTime", PlistDate{last0900}}},
       last0900 + std::chrono::seconds(59), false},
      {"minutes 0 behaves as 1: 60 s",
       {{"EnumerationFrequency", "Minutes"}, {"VerifySelection", 0}, {"LastEnumeratedTime", PlistDate{last0900}}},
       last0900 + std::chrono::seconds(60), true},
      {"hours 2, after 1 h 59",
       {{"EnumerationFrequency", "Hours"}, {"VerifySelection", 2}, {"LastEnumeratedTime", PlistDate{last0900}}},
       enumLocal(10, 59), false},
      {"hours 2, after 2 h",
       {{"EnumerationFrequency", "Hours"}, {"VerifySelection", 2}, {"LastEnumeratedTime", PlistDate{last0900}}},
       enumLocal(11, 0), true},
      {"hours, last time missing: due now", {{"EnumerationFrequency", "Hours"}, {"VerifySelection", 2}},
       enumLocal(9, 0), true},
      {"hours, last time not a date: due now",
       {{"EnumerationFrequency", "Hours"}, {"VerifySelection", 2}, {"LastEnumeratedTime", "yesterday"}},
       enumLocal(9, 0), true},
      {"minutes, a count whose seconds overflow: not due a year on",
       {{"EnumerationFrequency", "Minutes"}, {"VerifySelection", std::int64_t{0x7fffffffffffffff}},
        {"LastEnumeratedTime", PlistDate{last0900}}},
       last0900 + std::chrono::hours(24 * 365), false},
      {"an unknown word is never due",
       {{"EnumerationFrequency", "Weeks"}, {"VerifySelection", 1}, {"LastEnumeratedTime", PlistDate{last0900}}},
       enumLocal(9, 0, 30), false},
  };
  for (const auto& c : cases) {
    const auto due = ScheduledEnumeration::isDue(c.entry, c.now);
    EXPECT_EQ(due.due, c.due) << c.name;
    if (c.due) {
      EXPECT_EQ(due.days, c.entry.at("EnumerationFrequency").stringValue() == "Days") << c.name;
    }
  }
}

TEST(ScheduledEnumerationJobsTest, AnOnlineBackupInEitherLayoutCounts) {
  using platform::PlistArray;
  const PlistDict jobs = {
      {"online", PlistArray{PlistValue(PlistDict{{"operationDetailedType", 3}}),
                            PlistValue(PlistDict{{"operationDetailedType", 0}})}},
      {"untyped", PlistArray{PlistValue(PlistDict{{"profile", "alice"}})}},
      {"restoring", PlistArray{PlistValue(PlistDict{{"operationDetailedType", 1}})}},
      {"older", PlistDict{{"IntBackup", "alice"}}},
      {"olderRestore", PlistDict{{"IntRestore", "alice"}}},
  };
  for (const auto& [account, running] : std::vector<std::pair<std::string, bool>>{
           {"online", true}, {"untyped", true}, {"restoring", false}, {"older", true}, {"olderRestore", false},
           {"absent", false}})
    EXPECT_EQ(ScheduledEnumeration::isAnyBackupRinning(jobs, account), running) << account;
}

TEST_F(ScheduledEnumerationTest, ADueEntryStartsOnlyWhenNothingHoldsItButItsTimeMovesAnyway) {
  struct Case {
    const char* name;
    std::string backingUp;
    int checksum;
    bool starts;
  };
  const Case cases[] = {{"free", "", 2, true},
                        {"online backup listed", "acct", 2, false},
                        {"checksums still running", "", 1, false},
                        {"no enumeration controller", "", 0, false}};
  for (const auto& c : cases) {
    writeSettings({{"acct", PlistDict{{"EnumerationFrequency", "Hours"}, {"VerifySelection", 1},
                                      {"LastEnumeratedTime", PlistDate{enumLocal(12, 0)}}}}});
    host_.started.clear();
    host_.backingUp = c.backingUp;
    host_.checksum = c.checksum;
    scheduled_.checkForEnumeration({profile_});
    if (c.starts) {
      ASSERT_EQ(host_.started.size(), 1u) << c.name;
      EXPECT_EQ(host_.started[0],
                (nlohmann::json{{"Username", "acct"}, {"Profile", "alice"}, {"BackupsetType", "Online"}}))
          << c.name;
    } else {
      EXPECT_TRUE(host_.started.empty()) << c.name;
    }
    EXPECT_EQ(lastTime("acct"), enumLocal(14, 30)) << c.name;
  }
}

TEST_F(ScheduledEnumerationTest, OnlyDaysAreMarkedAsTimerCallsAndOtherEntriesStayAsTheyWere) {
  const PlistDict notDue = {{"EnumerationFrequency", "Hours"}, {"VerifySelection", 5},
                            {"LastEnumeratedTime", PlistDate{enumLocal(12, 0)}}};
  const PlistDict plain = {{"EnumerationFrequency", "Minutes"}, {"VerifySelection", 1}};
  writeSettings({{"acct", PlistDict{{"EnumerationFrequency", "Days"}, {"VerifySelection", 1},
                                    {"LastEnumeratedTime", PlistDate{enumLocal(9, 0)}},
                                    {"EnumerationTime", PlistDate{enumLocal(14, 0)}}}},
                 {"second", PlistDict{{"EnumerationFrequency", "Minutes"}, {"VerifySelection", 1}}},
                 {"later", notDue},
                 {"plain", plain},
                 {"empty", PlistDict{}},
                 {"../escape", PlistDict{{"EnumerationFrequency", "Minutes"}}}});
  scheduled_.checkForEnumeration({profile_});

  ASSERT_EQ(host_.started.size(), 2u);
  EXPECT_EQ(host_.started[0].value("Username", ""), "acct");
  EXPECT_EQ(host_.started[0].value("IsCallFromTimer", ""), "YES");
  EXPECT_EQ(host_.started[1].value("Username", ""), "second");
  EXPECT_FALSE(host_.started[1].contains("IsCallFromTimer"));

  const PlistDict after = settings();
  EXPECT_EQ(lastTime("acct"), enumLocal(14, 30));
  EXPECT_EQ(lastTime("second"), enumLocal(14, 30));
  EXPECT_EQ(after.at("later"), PlistValue(notDue));
  EXPECT_EQ(after.at("plain"), PlistValue(plain));
  EXPECT_EQ(after.at("empty"), PlistValue(PlistDict{}));
  EXPECT_EQ(after.at("../escape"), PlistValue(PlistDict{{"EnumerationFrequency", "Minutes"}}));
}

TEST_F(ScheduledEnumerationTest, MissingOrRefusedInputsDoNothing) {
  writeSettings({{"acct", PlistDict{{"EnumerationFrequency", "Minutes"}, {"VerifySelection", 1}}}});
  const std::string before = testsupport::TempDir::read(settingsPath());

  // A name that would lead the settings path out of the home.
  writeLogin("../acct");
  scheduled_.checkForEnumeration({profile_});
  EXPECT_FALSE(scheduled_.enumerationNowFromSetting("acct", profile_));
  // Login details planted as a link.
  ASSERT_EQ(::unlink(dir_.file("LastLogin.plist").c_str()), 0);
  const std::string elsewhere = dir_.write("elsewhere.plist", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(elsewhere, PlistValue(PlistDict{{"Username", "acct"}})));
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir_.file("LastLogin.plist").c_str()), 0);
  scheduled_.checkForEnumeration({profile_});
  EXPECT_FALSE(scheduled_.enumerationNowFromSetting("acct", profile_));

  EXPECT_TRUE(host_.started.empty());
  EXPECT_TRUE(host_.restarted.empty());
  EXPECT_EQ(testsupport::TempDir::read(settingsPath()), before);

  // Login details in place but no settings file.
  ASSERT_EQ(::unlink(dir_.file("LastLogin.plist").c_str()), 0);
  writeLogin("acct");
  ASSERT_EQ(::unlink(settingsPath().c_str()), 0);
  EXPECT_FALSE(scheduled_.enumerationNowFromSetting("acct", profile_));
  scheduled_.checkForEnumeration({profile_});
  EXPECT_TRUE(host_.restarted.empty());
  EXPECT_FALSE(testsupport::TempDir::exists(settingsPath()));
}

TEST_F(ScheduledEnumerationTest, VerifyNowRestartsTheAccountAndMovesItsTime) {
  writeSettings({{"acct", PlistDict{{"EnumerationFrequency", "Days"}, {"VerifySelection", 2}}}});
  EXPECT_FALSE(scheduled_.isVerifyNowButtonPressed());
  EXPECT_TRUE(scheduled_.enumerationNowFromSetting("acct", profile_));
  EXPECT_TRUE(scheduled_.isVerifyNowButtonPressed());
  ASSERT_EQ(host_.restarted.size(), 1u);
  EXPECT_EQ(host_.restarted[0], (nlohmann::json{{"userName", "acct"}, {"profileName", "alice"}, {"cancelType", 3}}));
  EXPECT_EQ(lastTime("acct"), enumLocal(14, 30));
  EXPECT_EQ(settings().at("acct").asDict()->at("VerifySelection"), PlistValue(2));
}

}  // namespace
}  // namespace velmor::daemon
