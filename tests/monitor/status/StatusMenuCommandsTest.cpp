#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/SchedulerStateFile.h"
#include "monitor/status/StatusMenuCommands.h"
#include "platform/LoginItems.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::MonitorScheduler;
using velmor::monitor::StatusMenuCommands;

// A scheduler whose immediate item can be made; it has no window.
class ImmediateScheduler : public MonitorScheduler {
 public:
  using MonitorScheduler::MonitorScheduler;
  void loadNib() override {}
  void showSchedulerMainWindow() override {}
  void velmorInitializeSchedulerSettings() override {}
  std::optional<velmor::VelmorScheduleItem> backupNow() override {
    ++made;
    if (!withBackupSet) return std::nullopt;
    velmor::VelmorScheduleItem item;
    item.setFrequency(velmor::VelmorScheduleItem::kImmediate);
    return item;
  }
  bool withBackupSet = true;
  int made = 0;
};

class StatusMenuCommandsTest : public ::testing::Test {
 protected:
  std::unique_ptr<StatusMenuCommands> make() {
    StatusMenuCommands::Files files{dir.file("SchedulerState"), dir.file("SchedulerProgress"),
                                    dir.file("CurrentJobs.plist"), dir.file("users/%@/BackupFailCount.plist")};
    StatusMenuCommands::Ui ui;
    ui.panel = [this](const std::string& text) { panels.push_back(text); };
    ui.displayWindowWithAlertMsg = [this](const std::string& text) { alerts.push_back(text); };
    ui.manageSchedules = [this] { ++schedulerWindows; };
    return std::make_unique<StatusMenuCommands>(files, ui, scheduler, [this] { return details; }, "Velmor");
  }
  void archive(std::uint32_t status) {
    velmor::VelmorScheduleItem item;
    item.setVelmorUserName("ann@example.com");
    item.setProfileName("ann");
    item.setStatus(status);
    velmor::ScheduleArchive::write(dir.file("Schedules.plist"), {velmor::ScheduleArchive::Entry::of(item)});
  }
  void jobs(const std::string& account, std::int64_t startType) {
    platform::PlistDict job{{"operationStartType", platform::PlistValue(startType)}};
    platform::PlistDict all{{account, platform::PlistValue(platform::PlistArray{platform::PlistValue(job)})}};
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("CurrentJobs.plist"), platform::PlistValue(all)));
  }

  testsupport::TempDir dir;
  ImmediateScheduler scheduler{MonitorScheduler::Options{dir.file("Schedules.plist"), "ann", nullptr, nullptr}};
  std::optional<platform::PlistDict> details = platform::PlistDict{
      {"VelmorUsername", platform::PlistValue(std::string("ann@example.com"))},
      {"Username", platform::PlistValue(std::string("ann@example.com"))},
      {"DunmeerUserName", platform::PlistValue(std::string("ann@example.com"))}};
  std::vector<std::string> panels, alerts;
  int schedulerWindows = 0;
};

TEST_F(StatusMenuCommandsTest, BackupNowIsPendingOnceAndRefusedWhileAnImmediateJobOrABackupRuns) {
  archive(velmor::VelmorScheduleItem::kScheduled);
  auto commands = make();
  commands->backupNow();
  EXPECT_TRUE(commands->immediateJobPending());
  EXPECT_TRUE(alerts.empty());
  // The scheduler-state file is the daemon's: the monitor writes none.
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("SchedulerState")));
  // The daemon marks the immediate job while it waits: already scheduled, in its property list or in an
  // earlier build's bare text.
  ASSERT_TRUE(velmor::SchedulerStateFile::write(dir.file("SchedulerState"), "2"));
  commands->backupNow();
  EXPECT_EQ(alerts.back(), "Immediate schedule has already been scheduled. Please try after it completes.");
  dir.write("SchedulerState", "2");
  commands->backupNow();
  EXPECT_EQ(alerts.size(), 2u);
  EXPECT_EQ(scheduler.made, 1);
  // With an empty archive the mark is stale, so the command goes on.
  std::filesystem::remove(dir.file("Schedules.plist"));
  commands->backupNow();
  EXPECT_EQ(scheduler.made, 2);
  // Signed in but nothing scheduled: the scheduler said why, and no sign-in is asked for.
  std::filesystem::remove(dir.file("SchedulerState"));
  scheduler.withBackupSet = false;
  commands->backupNow();
  EXPECT_FALSE(commands->immediateJobPending());
  EXPECT_EQ(alerts.size(), 2u);
  // Not signed in: the sign-in message and nothing pending.
  const auto signedIn = details;
  details.reset();
  commands->backupNow();
  EXPECT_FALSE(commands->immediateJobPending());
  EXPECT_EQ(alerts.back(), "Please login to the Velmor and configure a backup set");
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("SchedulerState")));
  details = signedIn;
  // An interactive backup of the account runs: only the panel.
  jobs("ann@example.com", 0);
  commands->backupNow();
  EXPECT_EQ(panels, (std::vector<std::string>{
                        "Backup is in progress. Wait till it is complete to begin the backup on this machine."}));
  EXPECT_EQ(scheduler.made, 4);
}

TEST_F(StatusMenuCommandsTest, ShowProgressAnswersFromTheDaemonsCurrentJobs) {
  auto commands = make();
  commands->showProgress(false);
  EXPECT_EQ(alerts.back(), "No backup operation is in progress");
  EXPECT_FALSE(testsupport::TempDir::exists(dir.file("SchedulerProgress")));
  // A backup started from the application, then a scheduled one of an account with an item.
  for (std::int64_t startType : {0, 1}) {
    std::filesystem::remove(dir.file("SchedulerProgress"));
    archive(velmor::VelmorScheduleItem::kInProgress);
    jobs("ann@example.com", startType);
    commands->showProgress(false);
    EXPECT_EQ(testsupport::TempDir::read(dir.file("SchedulerProgress")), "1") << startType;
  }
  // Continuous protection is no backup the person waits for.
  std::filesystem::remove(dir.file("SchedulerProgress"));
  jobs("ann@example.com", 2);
  EXPECT_FALSE(commands->isBackupInProgress());
  commands->showProgress(true);
  EXPECT_EQ(testsupport::TempDir::read(dir.file("SchedulerProgress")), "1");
}

TEST_F(StatusMenuCommandsTest, TheFailureRecordOpensTheSchedulerWindowOnceForEachRequest) {
  auto commands = make();
  auto record = [&](bool view) {
    dir.write("users/ann@example.com/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("users/ann@example.com/BackupFailCount.plist"),
        platform::PlistValue(platform::PlistDict{{"ViewScheduleDetails", platform::PlistValue(view)}})));
  };
  record(true);
  commands->displayScheduleDetails();
  commands->displayScheduleDetails();
  EXPECT_EQ(schedulerWindows, 1);
  record(false);
  commands->displayScheduleDetails();
  record(true);
  commands->displayScheduleDetails();
  EXPECT_EQ(schedulerWindows, 2);
}

TEST_F(StatusMenuCommandsTest, TheLoginItemFollowsLaunchOnStartup) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  const struct {
    std::optional<std::int64_t> launchOnStartup;
    bool item;
  } cases[] = {{std::nullopt, true}, {0, false}, {1, true}};
  for (const auto& c : cases) {
    std::optional<platform::PlistDict> settings;
    if (c.launchOnStartup) settings = platform::PlistDict{{"launchOnStartup", platform::PlistValue(*c.launchOnStartup)}};
    ASSERT_TRUE(StatusMenuCommands::manageLaunchOnStartup(settings, "/usr/lib/velmor/bin/VelmorMonitor", "VelmorMonitor"));
    EXPECT_EQ(platform::LoginItems::firstNamed({"VelmorMonitor"}).has_value(), c.item)
        << c.launchOnStartup.value_or(-1);
  }
  if (saved)
    ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
