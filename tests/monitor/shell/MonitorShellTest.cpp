/*
 * Checks how application file ids become paths, how small files in a configuration folder become
 * calls on a shell interface, and how a language change becomes an ordered list. The path table
 * receives three callables for the resource value, the account name and the home folder, so the
 * tests feed it fixed values. The command tests point a MonitorCommands object at files in a
 * temporary folder and compare what a recording shell collected, in order. A new commands object
 * is built per call, so what carries over between calls is the files on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "monitor/shell/MonitorCommands.h"
#include "monitor/shell/MonitorPathTable.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::monitor::MonitorCommands;
using velmor::monitor::MonitorPathTable;

TEST(MonitorPathTable, EachIdGivesItsKeyInItsForm) {
  // std::less<> lets find take the string_view key directly, without building a std::string for
  // each lookup.
  const std::map<std::string, std::string, std::less<>> resource{
      {"UserDetailsPath", "/var/lib/velmor/users/%@/UserDetails.plist"},
      {"LastUserLoginDetailsFilePath", "~/.config/velmor/LastLoginDetails.plist"},
      {"SchedulerState", "/var/lib/velmor/SchedulerState.plist"},
      {"ApplicationRootFolderPath", "/var/lib/velmor"},
      {"BackupFailCountFilePath", "/var/lib/velmor/users/%@/BackupFailCount.plist"},
      {"UserInfoPath", "/var/lib/velmor/users/%@/UserInfo.plist"},
      {"InProcessState", "%@/state/%@.plist"},
      {"CDPFilePath", "/var/lib/velmor/users/%@/CDP.plist"},
  };
  // A key missing from the map comes back as its own text, so a wrong key shows up by name in the
  // failed comparison.
  MonitorPathTable table({[&](std::string_view key) {
                            auto it = resource.find(key);
                            return it == resource.end() ? std::string(key) : it->second;
                          },
                          [] { return std::string("ann@example.com"); },
                          [] { return std::string("/home/ann"); }});
  // The expected path for id 2 takes its tilde from HOME, not from the table's own home callable,
  // which gives /home/ann. The null check matters because a std::string must not be built from a
  // null pointer.
  const char* home = std::getenv("HOME");
  const struct {
    int id;
    std::string expected;
  } cases[] = {
      {0, "/var/lib/velmor/users/%@/UserDetails.plist"},
      {36, "/var/lib/velmor/users/%@/BackupFailCount.plist"},
      {43, "/var/lib/velmor/users/%@/CDP.plist"},
      {2, std::string(home ? home : "") + "/.config/velmor/LastLoginDetails.plist"},
      {4, "/var/lib/velmor/SchedulerState.plist"},
      {9, "/var/lib/velmor"},
      {41, "/var/lib/velmor/users/ann@example.com/UserInfo.plist"},
      {42, "/home/ann/state/ann@example.com.plist"},
      {1, ""}, {8, ""}, {38, ""}, {39, ""}, {40, ""}, {44, ""}, {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(table.pathForApplicationFile(c.id), c.expected) << c.id;
}

TEST(MonitorPathTable, TheResourceNamesTheAppsSharedFilesTheSameWay) {
  // The per-account state file's positional placeholder reaches the same file as the application's key.
  MonitorPathTable table({[](std::string_view) { return std::string("/var/lib/velmor/users/%2$@/InProcessState.plist"); },
                          [] { return std::string("ann@example.com"); },
                          [] { return std::string("/home/ann"); }});
  // "%2$@" picks the second argument by position. For id 42 that is the account, and the home
  // folder passed first goes unused.
  EXPECT_EQ(table.pathForApplicationFile(42), "/var/lib/velmor/users/ann@example.com/InProcessState.plist");
}

// Turns calls into text lines in order of arrival, so one vector comparison checks the calls,
// their arguments and their order. Lines pile up until a test clears them.
class RecordingShell : public velmor::monitor::MonitorShellActions {
 public:
  void disablePreferences() override { lines.push_back("signed out"); }
  void OpenPreferences() override { lines.push_back("preferences"); }
  void selectPreferenceTab(int row) override { lines.push_back("tab " + std::to_string(row)); }
  void showErrorReport() override { lines.push_back("error report"); }
  void showLogsFrom(int period) override { lines.push_back("logs from " + std::to_string(period)); }
  void orderLogWindowFront() override { lines.push_back("log window front"); }
  void remoteInstall() override { lines.push_back("remote install"); }
  void manageSchedules() override { lines.push_back("schedules"); }
  void showPopOverMessegeWithContent(const std::string& text) override { lines.push_back("popover " + text); }
  void setSchedulerItemTitle(int tag, const std::string& title) override {
    lines.push_back(std::to_string(tag) + " " + title);
  }
  void setStatusMenuToolTipWithMessage(const std::string& message) override { lines.push_back("tooltip " + message); }
  std::vector<std::string> lines;
};

class MonitorCommandsTest : public ::testing::Test {
 protected:
  // The paths are matched to the struct's fields by position, so this order has to follow the
  // order of the fields.
  MonitorCommands::Files files() const {
    return {dir.file("cfg/MonitorCommand.txt"), dir.file("cfg/viewLogs"), dir.file("cfg/remoteInstall"),
            dir.file("cfg/viewManageScheduleJobs"), dir.file("cfg/silentInstall.txt"),
            dir.file("cfg/SchedulesState.txt")};
  }
  MonitorCommands commands() { return MonitorCommands(files(), {"Velmor", "DisablePrefs"}, shell); }

  testsupport::TempDir dir;
  RecordingShell shell;
};

TEST_F(MonitorCommandsTest, EachCommandTextIsActedOnAndTheFileDeleted) {
  // The text must match exactly: "DisablePrefs" with a trailing newline is not the sign-out
  // command and just opens the preferences, as an empty file does.
  const struct {
    std::string text;
    std::vector<std::string> expected;
  } cases[] = {
      {"DisablePrefs", {"signed out", "preferences"}},
      {"ViewExclude", {"tab 1", "preferences"}},
      {"sendErrorReport", {"error report"}},
      {"", {"preferences"}},
      {"DisablePrefs\n", {"preferences"}},
  };
  for (const auto& c : cases) {
    shell.lines.clear();
    const std::string path = dir.write("cfg/MonitorCommand.txt", c.text);
    // The result says that a command file was there, even when its text is empty or unknown. The
    // file has to be gone afterwards, or the command would run again at the next look.
    EXPECT_TRUE(commands().actOnCommandFile());
    EXPECT_EQ(shell.lines, c.expected) << '"' << c.text << '"';
    EXPECT_FALSE(testsupport::TempDir::exists(path));
  }
  shell.lines.clear();
  EXPECT_FALSE(commands().actOnCommandFile());
  EXPECT_TRUE(shell.lines.empty());
}

TEST_F(MonitorCommandsTest, WithoutLoginDetailsTheCommandComesFirstAndTheSignOutAfter) {
  dir.write("cfg/MonitorCommand.txt", "ViewExclude");
  commands().actOnStartFiles(false);
  EXPECT_EQ(shell.lines, (std::vector<std::string>{"tab 1", "preferences", "signed out"}));
  shell.lines.clear();
  // The first call used up the command file, so a start with login details finds nothing to do. A
  // file left behind would bring "tab 1" back here.
  commands().actOnStartFiles(true);
  EXPECT_TRUE(shell.lines.empty());
}

TEST_F(MonitorCommandsTest, MarkerFilesAreActedOnOnceAndALinkIsRemovedNotFollowed) {
  dir.write("cfg/viewLogs", "");
  dir.write("cfg/remoteInstall", "");
  // The target lies outside cfg and has content, so removing or emptying it through the link would
  // show in the read below.
  const std::string target = dir.write("elsewhere/keep", "x");
  ASSERT_EQ(::symlink(target.c_str(), dir.file("cfg/viewManageScheduleJobs").c_str()), 0);
  commands().shouldShowLogView();
  // The first two lines both come from viewLogs. The other two markers give one line each.
  EXPECT_EQ(shell.lines,
            (std::vector<std::string>{"logs from 0", "log window front", "remote install", "schedules"}));
  EXPECT_EQ(testsupport::TempDir::read(target), "x");
  shell.lines.clear();
  commands().shouldShowLogView();
  EXPECT_TRUE(shell.lines.empty());
}

TEST_F(MonitorCommandsTest, AnUpdateInProgressIsReportedAsFinishedOnceAtTheNextStart) {
  commands().showUpdateInProgress();
  struct stat info {};
  ASSERT_EQ(::stat(files().silentInstallFile.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  commands().reportFinishedSilentInstall();
  // The first report deletes the file that marks the update, so this second one adds no popover.
  commands().reportFinishedSilentInstall();
  EXPECT_EQ(shell.lines, (std::vector<std::string>{"popover Velmor is updating", "popover Velmor is up-to-date"}));
  EXPECT_FALSE(testsupport::TempDir::exists(files().silentInstallFile));
}

TEST_F(MonitorCommandsTest, TheSchedulesStateGivesTheFirstTitlesAndTooltip) {
  const struct {
    std::optional<std::string> state;
    std::vector<std::string> expected;
  } cases[] = {
      {"2", {"9122013 Resume the scheduled job", "tooltip Scheduled backup is paused"}},
      {"0", {"9142013 Enable all scheduled jobs"}},
      {"1", {"tooltip Velmor"}},
      {"2\n", {"tooltip Velmor"}},
      {std::nullopt, {"tooltip Velmor"}},
  };
  for (const auto& c : cases) {
    shell.lines.clear();
    ::unlink(files().schedulesStateFile.c_str());
    // The last two cases expect the same tooltip, so a "2\n" left over from the round before would
    // hide a wrong result for the missing file. That is why the file is removed first.
    if (c.state) dir.write("cfg/SchedulesState.txt", *c.state);
    commands().applySchedulesState();
    EXPECT_EQ(shell.lines, c.expected) << c.state.value_or("(missing)");
  }
}

TEST(MonitorLanguage, OnlyTheSignedInAccountsChangeGivesAList) {
  using List = std::vector<std::string>;
  EXPECT_EQ(MonitorCommands::languagesForChange("bob@example.com", "fr", "ann@example.com"), std::nullopt);
  // The chosen language leads and English follows it. The order of the rest depends on the choice:
  // "fr" puts es before de, while "en" puts de before es. The unlisted "it" gets the English list.
  const struct {
    std::string language;
    List expected;
  } cases[] = {{"fr", {"fr", "en", "es", "de"}},
               {"de", {"de", "en", "fr", "es"}},
               {"es", {"es", "en", "fr", "de"}},
               {"en", {"en", "fr", "de", "es"}},
               {"it", {"en", "fr", "de", "es"}}};
  for (const auto& c : cases)
    EXPECT_EQ(MonitorCommands::languagesForChange("ann@example.com", c.language, "ann@example.com"), c.expected)
        << c.language;
}

}  // namespace
