#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "common/foundation/ScheduleArchive.h"
#include "monitor/status/StatusHelpers.h"
#include "monitor/status/StatusItem.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeTrayIcon.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::VelmorSchedulerController;
using velmor::monitor::StatusHelpers;
using Time = std::chrono::system_clock::time_point;

class RecordingPreferences : public velmor::monitor::MonitorPreferences {
 public:
  void setBatteryPercentage(long long percent) override { this->percent = percent; }
  std::string batteryPercentageText() const override { return "35"; }
  void setBatteryStatus(long long state) override { this->state = state; }
  void setBatteryToolTip(const std::string& text) override { toolTip = text; }
  void setBatteryStatusCount(long long count) override { this->count = count; }
  std::optional<long long> percent, state, count;
  std::string toolTip;
};

class StatusHelpersTest : public ::testing::Test {
 protected:
  StatusHelpers::Files files() {
    return {dir.file("users/%@/BackupFailCount.plist"), dir.file("AppDefaultSettings.plist"),
            dir.file("users/%@/AccountCanceled"),       std::string("%@/%@/NotificationDetails.plist"),
            dir.file("BatteryStatus.plist"),            dir.file("cfg/%@/LoginDetails.plist"),
            dir.file("users/%@/EncKey"),                dir.file("home")};
  }
  void write(const std::string& name, const platform::PlistDict& dict) {
    dir.write(name + ".tmp", "");
    std::filesystem::remove(dir.file(name + ".tmp"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file(name), platform::PlistValue(dict)));
  }
  void scheduleOnlineBackup(std::uint32_t status = velmor::VelmorScheduleItem::kScheduled) {
    velmor::VelmorScheduleItem item;
    item.setVelmorUserName("ann@example.com");
    item.setProfileName("ann");
    item.setBackupType(0);
    item.setStatus(status);
    velmor::VelmorScheduleItem running = item;
    running.setVelmorUserName("ann@example.com: ann");
    running.setUsername("ann@example.com: ann");
    running.setBackupType(1);
    velmor::ScheduleArchive::write(dir.file("Schedules.plist"),
                                   {velmor::ScheduleArchive::Entry::of(item), velmor::ScheduleArchive::Entry::of(running)});
  }
  void lastSuccess(int daysAgo) {
    write("users/ann@example.com/BackupFailCount.plist",
          {{"BackupSuccessTime", platform::PlistValue(platform::PlistDate{now - std::chrono::hours(24 * daysAgo + 1)})}});
  }

  testsupport::TempDir dir;
  Time now = std::chrono::system_clock::now();
  VelmorSchedulerController scheduler{{{dir.file("Schedules.plist"), "ann", nullptr, nullptr}}};
  platform::PlistDict details{{"VelmorUsername", platform::PlistValue(std::string("ann@example.com"))}};
};

TEST_F(StatusHelpersTest, TheFailureReminderFollowsTheScheduleTheThresholdAndTheAccountsState) {
  const struct {
    bool scheduled;
    int days;
    std::int64_t threshold;
    bool cancelled, silenced;
    std::optional<std::string> message;
  } cases[] = {
      {true, 7, 3, false, false, "The scheduled backup has been unsuccessful for the past 7 day(s) for the account 'ann@example.com'."},
      // A scheduled backup waits a week whatever the threshold.
      {true, 6, 3, false, false, std::nullopt},
      {false, 3, 3,  false, false,
       "The backup has been unsuccessful for the past 3 day(s) for the account 'ann@example.com'.\n\nThe most common "
       "reason for a backup not to take place is that the computer is shut down at the time of backup."},
      {false, 2, 3, false, false, std::nullopt},
      // At least one day is needed.
      {false, 0, 0, false, false, std::nullopt},
      {true, 10, 3, true, false, "Your account has been cancelled"},
      {false, 10, 3, true, false, "Your account has been cancelled"},
      // The administrator silenced it.
      {true, 10, 3, false, true, std::nullopt},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.file("users"));
    std::filesystem::remove_all(dir.file("home"));
    std::filesystem::remove(dir.file("Schedules.plist"));
    if (c.scheduled) scheduleOnlineBackup();
    lastSuccess(c.days);
    write("AppDefaultSettings.plist",
          {{"ann@example.com",
            platform::PlistValue(platform::PlistDict{{"BackupFailTextFieldValue", platform::PlistValue(c.threshold)}})}});
    if (c.cancelled) dir.write("users/ann@example.com/AccountCanceled", "");
    if (c.silenced)
      write("home/ann@example.com/NotificationDetails.plist",
            {{"adminNotificationEnableState", platform::PlistValue(true)}});
    StatusHelpers helpers(files(), scheduler, "ann", nullptr);
    const auto reminder = helpers.checkForBackupFailedDays(&details, now);
    const std::string label = std::to_string(c.scheduled) + "/" + std::to_string(c.days);
    ASSERT_EQ(reminder.has_value(), c.message.has_value()) << label;
    if (reminder) {
      EXPECT_EQ(reminder->message, *c.message) << label;
      EXPECT_EQ(reminder->days, c.days) << label;
      EXPECT_TRUE(reminder->show) << label;
    }
  }
}

TEST_F(StatusHelpersTest, TheReminderWaitsWhileTheAccountsScheduledBackupRunsAndReadsOlderTextDates) {
  scheduleOnlineBackup(velmor::VelmorScheduleItem::kInProgress);
  lastSuccess(8);
  StatusHelpers helpers(files(), scheduler, "ann", nullptr);
  auto reminder = helpers.checkForBackupFailedDays(&details, now);
  ASSERT_TRUE(reminder);
  EXPECT_FALSE(reminder->show);

  // An older writer's text date.
  std::filesystem::remove(dir.file("Schedules.plist"));
  const std::time_t then = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * 4 + 2));
  std::tm local{};
  ::localtime_r(&then, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  write("users/ann@example.com/BackupFailCount.plist", {{"BackupSuccessTime", platform::PlistValue(std::string(text))}});
  reminder = helpers.checkForBackupFailedDays(&details, now);
  ASSERT_TRUE(reminder);
  EXPECT_EQ(reminder->days, 4);
  // Without a record, or signed out, nothing.
  std::filesystem::remove_all(dir.file("users"));
  EXPECT_FALSE(helpers.checkForBackupFailedDays(&details, now));
  EXPECT_FALSE(helpers.checkForBackupFailedDays(nullptr, now));
}

TEST_F(StatusHelpersTest, TheBatteryFieldsComeFromTheAccountsEntryOrKeepTheFieldsPercentage) {
  StatusHelpers helpers(files(), scheduler, "ann", nullptr);
  RecordingPreferences without;
  helpers.refreshBatteryStatus(without, "ann@example.com");
  EXPECT_EQ(without.count, 20);
  EXPECT_EQ(without.toolTip, "The scheduled backup will automatically stop when battery is 35 percent");
  EXPECT_FALSE(without.percent);

  // The file as the daemon stores it: one entry per account.
  write("BatteryStatus.plist",
        {{"ann@example.com", platform::PlistDict{{"batteryPercent", platform::PlistValue(std::int64_t{15})},
                                                 {"batteryButtonStatus", platform::PlistValue(std::int64_t{1})}}},
         {"bob@example.com", platform::PlistDict{{"batteryPercent", platform::PlistValue(std::int64_t{50})}}}});
  RecordingPreferences with;
  helpers.refreshBatteryStatus(with, "ann@example.com");
  EXPECT_EQ(with.percent, 15);
  EXPECT_EQ(with.state, 1);
  EXPECT_EQ(with.count, 15);
  EXPECT_EQ(with.toolTip, "The scheduled backup will automatically stop when battery is 15 percent");
  // An account without an entry, or none signed in, keeps the field's level; another's entry is not shown.
  for (const std::string account : {"carol@example.com", ""}) {
    RecordingPreferences other;
    helpers.refreshBatteryStatus(other, account);
    EXPECT_EQ(other.count, 20) << account;
    EXPECT_FALSE(other.percent) << account;
  }
}

TEST_F(StatusHelpersTest, RemoteManagementPollsUnlessTheAccountUsesTheSocketChannel) {
  StatusHelpers helpers(files(), scheduler, "ann", nullptr);
  EXPECT_TRUE(helpers.shouldFollowPollingFlowForUser("ann@example.com"));
  write("cfg/ann@example.com/LoginDetails.plist", {{"remote_manage_websock_server", platform::PlistValue(std::string("yes"))}});
  EXPECT_FALSE(helpers.shouldFollowPollingFlowForUser("ann@example.com"));
  write("cfg/ann@example.com/LoginDetails.plist", {{"remote_manage_websock_server", platform::PlistValue(std::string("no"))}});
  EXPECT_TRUE(helpers.shouldFollowPollingFlowForUser("ann@example.com"));
}

using testsupport::NoTray;

TEST(StatusItemSecondMenuTest, TheContinuousProtectionItemIsInsertedOnceAndNeverForDedup) {
  velmor::monitor::StatusItem item(std::make_unique<NoTray>(), "Velmor", {});
  auto count = [&] {
    int n = 0;
    for (QAction* action : item.secondMenu().actions()) n += action->data().toInt() == 320;
    return n;
  };
  // Only a storage-service account gets it, and only once however often the menu opens.
  item.hideCDPForNonDedupUser(false, false);
  EXPECT_EQ(count(), 0);
  item.hideCDPForNonDedupUser(false, true);
  item.hideCDPForNonDedupUser(false, true);
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(item.secondMenuItem(320)->text(), "Continuous Data Protection");
  item.hideCDPForNonDedupUser(true, true);
  EXPECT_EQ(count(), 0);
  // Item 310 of the second menu follows the polling rule with its separator.
  item.setMenuItems(false);
  EXPECT_FALSE(item.secondMenuItem(310)->isVisible());
  item.setMenuItems(true);
  EXPECT_TRUE(item.secondMenuItem(310)->isVisible());
}

}  // namespace
