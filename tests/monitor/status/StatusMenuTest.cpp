#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "monitor/status/ScheduledJobCommands.h"
#include "monitor/status/StatusMenuRules.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::monitor::ScheduledJobCommands;
using velmor::monitor::StatusMenuRules;

TEST(StatusMenuRules, EachIconStateShowsItsImages) {
  using In = StatusMenuRules::IconInputs;
  const struct {
    int state;
    In in;
    std::string image, alternate, tooltip;
  } cases[] = {
      {0, {}, "ApplicationIcon", "ApplicationAlternateIcon", ""},
      {7, {}, "ApplicationIcon", "ApplicationAlternateIcon", ""},
      {0, {true, false}, "BlackAndWhiteAppIcon", "BlackAndWhiteClickedMenuAppIcon", ""},
      {0, {true, true}, "BlackAndWhiteAppIcon_alt", "BlackAndWhiteClickedMenuAppIcon", ""},
      {0, {false, false, true}, "PauseMenuIcon", "", "Your Scheduled job is paused."},
      // The sync entry keeps the colour image as it was; the tooltip still says paused.
      {0, {false, false, true, true}, "", "", "Your Scheduled job is paused."},
      {0, {true, true, true, true}, "BlackAndWhitePauseMenuIcon_alt", "", "Your Scheduled job is paused."},
      {1, {true, true, true}, "", "", ""},
      {2, {}, "PauseMenuIcon", "", ""},
      {2, {true, true}, "BlackAndWhitePauseMenuIcon_alt", "", ""},
      {3, {}, "UpgradeMenuIcon", "", ""},
      {3, {true, false}, "BlackAndWhiteUpgradeMenuIcon", "", ""},
      {4, {true, false}, "BlackAndWhiteAppIcon", "BlackAndWhiteClickedMenuAppIcon", ""},
  };
  for (const auto& c : cases) {
    const auto icon = StatusMenuRules::iconForState(c.state, c.in);
    EXPECT_EQ(icon.image, c.image) << c.state;
    EXPECT_EQ(icon.alternateImage, c.alternate) << c.state;
    EXPECT_EQ(icon.tooltip, c.tooltip) << c.state;
  }
}

TEST(StatusMenuRules, PauseFileTextsReadAsTheyShould) {
  const struct {
    std::string text;
    bool expected;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {" 1\n", true}, {"YES", true}, {"true", true},
               {"no", false}, {"007", true}, {"x1", false}};
  for (const auto& c : cases) EXPECT_EQ(StatusMenuRules::readsAsTrue(c.text), c.expected) << '"' << c.text << '"';
}

TEST(StatusMenuRules, OnlyInteractiveScheduledAndDedupProtectionJobsCountAsRunning) {
  auto jobs = [](std::vector<platform::PlistValue> entries) {
    platform::PlistDict dict;
    dict["ann@example.com"] = platform::PlistValue(platform::PlistArray(std::move(entries)));
    return dict;
  };
  auto entry = [](std::int64_t start) {
    platform::PlistDict e;
    e["operationStartType"] = platform::PlistValue(start);
    return platform::PlistValue(e);
  };
  for (std::int64_t start : {0, 1, 3}) {
    const auto dict = jobs({entry(start)});
    EXPECT_TRUE(StatusMenuRules::isAnyOperationRunningForUser(&dict, "ann@example.com")) << start;
  }
  const auto storageProtection = jobs({entry(2), platform::PlistValue(std::string("junk"))});
  EXPECT_FALSE(StatusMenuRules::isAnyOperationRunningForUser(&storageProtection, "ann@example.com"));
  const auto running = jobs({entry(1)});
  EXPECT_FALSE(StatusMenuRules::isAnyOperationRunningForUser(&running, "bob@example.com"));
  EXPECT_FALSE(StatusMenuRules::isAnyOperationRunningForUser(&running, ""));
  EXPECT_FALSE(StatusMenuRules::isAnyOperationRunningForUser(nullptr, "ann@example.com"));
}

TEST(StatusMenuRules, BeforeTheMenuOpensTheProgressAndUpgradeItemsFollowTheirRules) {
  using In = StatusMenuRules::OpenInputs;
  const struct {
    In in;
    bool progress, upgrade;
  } cases[] = {
      {{true, false, false, false, false, "false"}, true, true},
      {{true, true, false, false, false, "false"}, false, true},
      {{false, false, false, false, false, "false"}, false, true},
      // A followed scheduled job: the item opens the window unless it is already showing.
      {{false, false, true, false, false, "false"}, true, true},
      {{true, false, true, true, false, "false"}, false, true},
      {{true, true, true, false, false, "false"}, false, true},
      {{false, false, false, false, true, "false"}, false, false},
      {{false, false, false, false, false, std::nullopt}, false, false},
      {{false, false, false, false, false, "true"}, false, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto state = StatusMenuRules::menuWillOpen(cases[i].in);
    EXPECT_EQ(state.progressEnabled, cases[i].progress) << i;
    EXPECT_EQ(state.upgradeItemsShown, cases[i].upgrade) << i;
  }
}

TEST(StatusMenuRules, TheSchedulerSubmenuFollowsTheStateAndTheRunningJob) {
  const struct {
    std::string state;
    std::optional<int> job;
    std::string title;
    bool needsSchedules, pauseResume, needsJob, enableAll;
  } cases[] = {
      {"0", std::nullopt, "Enable all scheduled jobs", false, false, false, true},
      {"1", std::nullopt, "Disable all scheduled jobs", true, false, false, true},
      {"", 0, "Disable all scheduled jobs", true, true, true, false},
      {"2", 1, "Disable all scheduled jobs", true, false, true, false},
  };
  for (const auto& c : cases) {
    const auto menu = StatusMenuRules::schedulerSubmenu(c.state, c.job);
    EXPECT_EQ(menu.enableAllTitle, c.title) << c.state;
    EXPECT_EQ(menu.needsSchedulesEnabled, c.needsSchedules) << c.state;
    EXPECT_EQ(menu.pauseResumeEnabled, c.pauseResume) << c.state;
    EXPECT_EQ(menu.needsRunningJobEnabled, c.needsJob) << c.state;
    EXPECT_EQ(menu.enableAllEnabled, c.enableAll) << c.state;
  }
}

class RecordingJobHost : public velmor::monitor::ScheduledJobHost {
 public:
  bool sendDataToDaemonForCoreOperationWithDetails(const json&, int action) override {
    lines.push_back("core " + std::to_string(action));
    return true;
  }
  bool sendData(const json& message, int tag) override {
    lines.push_back("send " + message["type"].get<std::string>() + " " + std::to_string(tag));
    return true;
  }
  void receivedPauseForScheduleOperationWithData() override { lines.push_back("paused view"); }
  void resetViewAfterPauseForScheduleOperationWithData() override { lines.push_back("resumed view"); }
  void setSchedulerItemTitle(int tag, const std::string& title) override {
    lines.push_back(std::to_string(tag) + " " + title);
  }
  void setStatusMenuIconForState(int state) override { lines.push_back("icon " + std::to_string(state)); }
  void setStatusMenuToolTipWithMessage(const std::string& message) override { lines.push_back("tooltip " + message); }
  void restoreStatusMenu() override { lines.push_back("menu restored"); }
  bool scheduledJobInProgress() override { return jobRunning; }
  int scheduleOperationType() override { return jobType; }
  void markNextScheduledItemRunning() override { lines.push_back("item running"); }

  std::vector<std::string> lines;
  bool jobRunning = false;
  int jobType = 0;
};

class ScheduledJobCommandsTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  std::string stateFile = dir.file("cfg/SchedulesState.txt");
  RecordingJobHost host;
  ScheduledJobCommands commands{host, stateFile};
};

TEST_F(ScheduledJobCommandsTest, PauseAndResumeAskTheDaemonAndShowTheirViewAtOnce) {
  commands.pauseResume(9122013, "Pause the scheduled job");
  commands.pauseResume(9122013, "Resume the scheduled job");
  commands.pauseResume(9132013, "Pause the scheduled job");
  EXPECT_EQ(host.lines, (std::vector<std::string>{"core 1", "paused view", "core 2", "resumed view"}));
}

TEST_F(ScheduledJobCommandsTest, TheResumeFromTheStatusItemAsksForTheResumeAndMarksTheJobRunning) {
  host.jobRunning = true;
  host.jobType = 1;
  commands.statusIconClicked();
  EXPECT_EQ(host.lines, (std::vector<std::string>{"menu restored", "9122013 Pause the scheduled job", "icon 0",
                                                  "tooltip Scheduled Restore is in progress.", "core 2",
                                                  "send SetResumeState 8", "item running",
                                                  "send OpenDesktopNotification 0"}));
  EXPECT_EQ(testsupport::TempDir::read(stateFile), "1");
  struct stat info {};
  ASSERT_EQ(::stat(stateFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No bandwidth file is written: the folder holds the state file alone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("cfg")), {}), 1);
}

TEST_F(ScheduledJobCommandsTest, AllSchedulesOffAndOnWriteTheStateAndAnOddTitleEnables) {
  const struct {
    std::string title, newTitle, state;
  } cases[] = {{"Disable all scheduled jobs", "Enable all scheduled jobs", "0"},
               {"Enable all scheduled jobs", "Disable all scheduled jobs", "1"},
               {"disable ALL scheduled jobs", "Disable all scheduled jobs", "1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(commands.removeAllSchedules(c.title), c.newTitle) << c.title;
    EXPECT_EQ(testsupport::TempDir::read(stateFile), c.state) << c.title;
  }
}

}  // namespace
