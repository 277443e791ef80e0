// Fast user switching on the logout-state file: how the console user's entry moves with its login session,
// when a returning user makes a restart due, and a handler that fails without ending anything.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "daemon/core/ConsoleWatcher.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// By default alice is the user whose entry is kept while bob is at the console, which is a switch
// away from alice. The two bool results start false, so a true one comes from a call made during
// the test.
class SwitchRecordingHost : public ConsoleWatcher::Host {
 public:
  std::string currentUserName() override { return "alice"; }
  std::string consoleUserNow() override {
    if (throwOnConsole) throw std::runtime_error("store gone");
    return atConsole;
  }
  bool hasLoginSession(const std::string& user) override { return user == "alice" && aliceHasSession; }
  std::string sessionLogPath() override { return "/var/log/velmor/session.log"; }
  std::string gVelmorUserName() override { return "acct"; }
  void setRestartPending() override { restartPending = true; }
  void updateSchedularPauseState() override { pauseWritten = true; }

  std::string atConsole = "bob";
  bool aliceHasSession = true;
  bool throwOnConsole = false;
  bool restartPending = false;
  bool pauseWritten = false;
};

// Serves both as the entry written beforehand and as the one expected afterwards. The comparison
// covers the whole dictionary, so an extra or missing key fails a case as much as a wrong value
// does.
PlistDict entry(bool logout, bool login, bool backup = false) {
  return {{"BackupProgressState", backup}, {"LoginState", login}, {"LogoutState", logout}, {"UserName", "alice"}};
}

TEST(ConsoleWatcherTest, TheEntryFollowsTheSessionAndAReturnMakesARestartDue) {
  struct Case {
    const char* name;
    // Without a file the handler has to create one, and the result then holds alice's entry alone.
    std::optional<PlistDict> before;  // nullopt: no file
    bool session;
    PlistDict after;
    bool restart;
    bool pause;
  };
  // The backup flag survives the return while the logout flag is cleared, and the two added keys
  // carry what the host gives for sessionLogPath() and gVelmorUserName().
  PlistDict resetWithSession = entry(false, false, true);
  resetWithSession["Session"] = "/var/log/velmor/session.log";
  resetWithSession["VelmorUser"] = "acct";
  // A restart falls due only where a recorded logout meets a live session. "user comes back"
  // starts with LogoutState true and a session, so the flag is cleared and restart is true; "first
  // switch, user present" has no recorded logout, so it stays false. Pause is written only when
  // the user is away and the backup flag is set.
  const Case cases[] = {
      {"first switch, user present", std::nullopt, true, entry(false, false), false, false},
      {"first switch, user gone", std::nullopt, false, entry(true, false), false, false},
      {"user's session ends", entry(false, false), false, entry(true, false), false, false},
      {"user stays away", entry(true, false), false, entry(true, false), false, false},
      {"user comes back", entry(true, false), true, entry(false, false), true, false},
      {"user comes back during an older backup", entry(true, false, true), true, resetWithSession, true, false},
      {"user away during an older backup", entry(true, false, true), false, entry(true, false, true), false, true},
      {"user present, nothing to do", entry(false, false), true, entry(false, false), false, false},
  };
  // Directory, host and watcher are new for each case, so neither the file nor the recorded flags
  // carry over.
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.file("LogoutState.plist");
    if (c.before) {
      // carol's entry comes first so that the handler has to find alice's by name. Two entries
      // afterwards mean that it was updated in place, neither appended again nor put in place of
      // the whole list.
      ASSERT_TRUE(platform::PropertyList::writeFile(
          path, PlistValue(PlistArray{PlistValue(PlistDict{{"UserName", "carol"}}), PlistValue(*c.before)})));
    }
    SwitchRecordingHost host;
    host.aliceHasSession = c.session;
    ConsoleWatcher watcher(host, path);
    watcher.profileSwitchHandler();

    const auto file = platform::PropertyList::readFile(path);
    ASSERT_TRUE(file && file->asArray()) << c.name;
    const PlistArray& entries = *file->asArray();
    // A wrong size ends the test here, before back() could be called on an empty array.
    ASSERT_EQ(entries.size(), c.before ? 2u : 1u) << c.name;
    EXPECT_EQ(entries.back(), PlistValue(c.after)) << c.name;
    EXPECT_EQ(host.restartPending, c.restart) << c.name;
    EXPECT_EQ(host.pauseWritten, c.pause) << c.name;
  }
}

TEST(ConsoleWatcherTest, AFailingHandlerIsTracedAndEndsNothing) {
  testsupport::TempDir dir;
  std::vector<std::string> lines;
  // The sink holds a reference to the local lines, so it is replaced by an empty one before the
  // test returns.
  DaemonTrace::setSink([&](TraceKind, std::string_view line) { lines.emplace_back(line); });
  SwitchRecordingHost host;
  host.throwOnConsole = true;
  ConsoleWatcher(host, dir.file("LogoutState.plist")).profileSwitchHandler();
  DaemonTrace::setSink({});
  // The text is matched in full, its spelling included, and ends with the what() of the exception
  // thrown by the host.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "checforShowProgress  Exception rasied store gone"), lines.end());
  EXPECT_FALSE(host.restartPending);
}

// Follows the console as the controller would: the name, the known homes and the home-path file.
class FollowingHost : public ConsoleWatcher::Host {
 public:
  std::string currentUserName() override { return name; }
  std::string consoleUserNow() override { return name; }
  bool hasLoginSession(const std::string&) override { return true; }
  std::string sessionLogPath() override { return {}; }
  std::string gVelmorUserName() override { return {}; }
  void setRestartPending() override {}
  void updateSchedularPauseState() override {}
  void setPresentConsoleUserName(const std::string& user) override { name = user; }
  // A multimap keeps a second entry for the same home, so recording a user twice would show up in
  // the comparison.
  void addProfileHome(const std::string& user) override { homes.emplace("/home/" + user, user); }
  // The path is built from the name held at the time of the call, so "/home/bob" in the list also
  // shows that the new name was set before the file was written.
  void writeUserHomePath() override { homePathFile.push_back("/home/" + name); }
  // Runs the work at once on the calling thread, so its effects are there when pollOnce() returns.
  void postToMain(std::function<void()> work) override {
    ++switches;
    work();
  }
  std::optional<bool> scheduledOlderJobRestore() override { return olderJob; }
  void sendToAllMonitors(const nlohmann::json& message, int tag) override {
    monitors.push_back({{"tag", tag}, {"message", message}});
  }

  // No value means no scheduled older job, false a backup and true a restore.
  std::optional<bool> olderJob;
  std::vector<nlohmann::json> monitors;
  std::string name;
  std::multimap<std::string, std::string> homes;
  std::vector<std::string> homePathFile;
  int switches = 0;
};

// alice at the console as the watcher starts.
class ConsoleWatcherFollowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.setUser("alice", 1001);
    // Takes the first state out of the fake, so that the next pollOnce() reports only what changes
    // after it.
    ASSERT_TRUE(console.poll());  // the starting state, as start() takes it
    host.name = "alice";
  }
  testsupport::TempDir dir;
  testsupport::FakeConsoleUser console;
  FollowingHost host;
  // Built from host and dir, so it has to be declared after both.
  ConsoleWatcher watcher{host, dir.file("LogoutState.plist")};
};

TEST_F(ConsoleWatcherFollowTest, TheLoginWindowChangesNothingAndAnotherUserIsRecordedOnce) {

  console.setLoginWindow();
  watcher.pollOnce(console);
  console.setUser("alice", 1001);
  watcher.pollOnce(console);
  EXPECT_EQ(host.name, "alice");
  EXPECT_TRUE(host.homes.empty());
  EXPECT_TRUE(host.homePathFile.empty());
  EXPECT_EQ(host.switches, 4);  // two changes, each a deactivation and an activation

  console.setUser("bob", 1002);
  watcher.pollOnce(console);
  watcher.pollOnce(console);  // no change since
  EXPECT_EQ(host.name, "bob");
  EXPECT_EQ(host.homes, (std::multimap<std::string, std::string>{{"/home/bob", "bob"}}));
  EXPECT_EQ(host.homePathFile, std::vector<std::string>{"/home/bob"});
  // The four from before plus two for the change to bob; the second poll adds none.
  EXPECT_EQ(host.switches, 6);
}

// A scheduled older job that goes on through a change of console user is shown on every monitor, the new
// user's among them; a continuous one (no job for the host) and the login window send nothing.
TEST_F(ConsoleWatcherFollowTest, AChangeOfUserDuringAScheduledOlderJobTellsEveryMonitor) {
  // The order counts, as whole vectors are compared: the status message with tag 4 comes before
  // the tooltip with tag 2. Only the tooltip's text tells a backup from a restore.
  const auto shown = [](const char* tip) {
    return std::vector<nlohmann::json>{
        {{"tag", 4}, {"message", {{"type", "ScheduledBackupStatus"}, {"data", {{"message", "Start"}}}}}},
        {{"tag", 2}, {"message", {{"type", "SetToolTip"}, {"data", {{"message", tip}}}}}}};
  };
  struct Case {
    const char* user;
    std::optional<bool> restore;
    std::vector<nlohmann::json> expected;
  };
  // The rows share one host and watcher, so each names a user other than the one before: alice to
  // bob, bob to carol, carol to dave.
  const Case cases[] = {{"bob", false, shown("Scheduled Backup is in progress.")},
                        {"carol", true, shown("Scheduled Restore is in progress.")},
                        {"dave", std::nullopt, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    // Set before the login window appears, so the empty list checked there is due to the login
    // window and not to a missing job.
    host.olderJob = c.restore;
    host.monitors.clear();
    console.setLoginWindow();
    watcher.pollOnce(console);
    EXPECT_TRUE(host.monitors.empty());
    console.setUser(c.user, 1002);
    watcher.pollOnce(console);
    EXPECT_EQ(host.monitors, c.expected);
  }
}

// On logind's change signal the watcher looks at once; its fallback interval is far off here, so only the
// signal can make it look, and stop() ends the wait.
TEST(ConsoleWatcherTest, TheChangeSignalWakesTheWatcher) {
  // The watcher's thread sets the name while the test reads it, hence the lock on both sides.
  class FollowingHost : public SwitchRecordingHost {
   public:
    std::string currentUserName() override {
      std::lock_guard lock(mutex);
      return present;
    }
    void setPresentConsoleUserName(const std::string& user) override {
      std::lock_guard lock(mutex);
      present = user;
    }
    // The posted work is dropped, so the name can change only through setPresentConsoleUserName().
    void postToMain(std::function<void()>) override {}
    std::mutex mutex;
    std::string present;
  };
  testsupport::TempDir dir;
  FollowingHost host;
  auto console = std::make_shared<testsupport::FakeConsoleUser>();
  console->enableChangeSignal();
  console->setUser("alice", 1001);
  ConsoleWatcher watcher(host, dir.file("LogoutState.plist"), std::chrono::hours(1));
  watcher.start(console);
  // Read without waiting, so the starting user has to be recorded before start() returns.
  EXPECT_EQ(host.currentUserName(), "alice");

  // The new user is set before the signal, so the look it causes already finds bob.
  console->setUser("bob", 1002);
  console->signalChange();
  bool followed = false;
  // Waits up to 500 times 10 ms, about five seconds, and ends at the first match. That is far
  // below the one-hour interval, so a regular poll cannot make the test pass.
  for (int i = 0; i < 500 && !followed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    followed = host.currentUserName() == "bob";
  }
  EXPECT_TRUE(followed);
  watcher.stop();
}

}  // namespace
}  // namespace velmor::daemon
