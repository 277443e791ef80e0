// Fast user switching on the logout-state file: how the console user's entry moves with its login session,
// when a returning user makes a restart due, and a handler that fails without ending anything.
#include <gtest/gtest.h>

#include <stdexcept>

#include "daemon/core/ConsoleWatcher.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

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

PlistDict entry(bool logout, bool login, bool backup = false) {
  return {{"BackupProgressState", backup}, {"LoginState", login}, {"LogoutState", logout}, {"UserName", "alice"}};
}

TEST(ConsoleWatcherTest, TheEntryFollowsTheSessionAndAReturnMakesARestartDue) {
  struct Case {
    const char* name;
    std::optional<PlistDict> before;  // nullopt: no file
    bool session;
    PlistDict after;
    bool restart;
    bool pause;
  };
  PlistDict resetWithSession = entry(false, false, true);
  resetWithSession["Session"] = "/var/log/velmor/session.log";
  resetWithSession["VelmorUser"] = "acct";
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
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.file("LogoutState.plist");
    if (c.before) {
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
    ASSERT_EQ(entries.size(), c.before ? 2u : 1u) << c.name;
    EXPECT_EQ(entries.back(), PlistValue(c.after)) << c.name;
    EXPECT_EQ(host.restartPending, c.restart) << c.name;
    EXPECT_EQ(host.pauseWritten, c.pause) << c.name;
  }
}

TEST(ConsoleWatcherTest, AFailingHandlerIsTracedAndEndsNothing) {
  testsupport::TempDir dir;
  std::vector<std::string> lines;
  DaemonTrace::setSink([&](TraceKind, std::string_view line) { lines.emplace_back(line); });
  SwitchRecordingHost host;
  host.throwOnConsole = true;
  ConsoleWatcher(host, dir.file("LogoutState.plist")).profileSwitchHandler();
  DaemonTrace::setSink({});
  EXPECT_NE(std::find(lines.begin(), lines.end(), "checforShowProgress  Exception rasied store gone"), lines.end());
  EXPECT_FALSE(host.restartPending);
}

}  // namespace
}  // namespace velmor::daemon
