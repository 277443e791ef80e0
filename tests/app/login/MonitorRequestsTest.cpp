#include "app/login/MonitorRequests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/DistributedNotificationCenter.h"
#include "tests/support/RecordingProgram.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::MonitorRequests;

class MonitorRequestsTest : public ::testing::Test {
 protected:
  MonitorRequests make() {
    MonitorRequests::Options options;
    options.monitorName = "VelmorMonitor";
    options.monitorPath = "/nonexistent/VelmorMonitor";
    options.commandFilePath = home.file("MonitorCommand.txt");
    options.openPreferencesNotification = "com.velmor.OpenPreferences";
    options.disablePreferencesText = "com.velmor.DisablePreferences";
    options.isMonitorRunning = [this] { return running; };
    options.launchMonitor = [this] {
      ++launches;
      return true;
    };
    options.post = [this](const std::string& name, const platform::PlistDict& info) {
      // Where the monitor reads the object of a notification.
      const auto object = info.find(platform::DistributedNotificationCenter::kObjectKey);
      posts.push_back(name + (object == info.end() ? "" : " " + object->second.stringValue()));
      return true;
    };
    options.trace = [](const std::string&) {};
    return MonitorRequests(options);
  }
  std::optional<std::string> command() {
    if (!std::filesystem::exists(home.file("MonitorCommand.txt"))) return std::nullopt;
    return testsupport::TempDir::read(home.file("MonitorCommand.txt"));
  }

  testsupport::TempDir home;
  bool running = false;
  int launches = 0;
  std::vector<std::string> posts;
};

TEST_F(MonitorRequestsTest, AMonitorNotRunningIsStartedWithWhatToOpen) {
  struct Case {
    const char* name;
    std::function<void(MonitorRequests&)> press;
    std::string command, post;
  };
  const std::vector<Case> cases = {
      {"proxy settings", [](MonitorRequests& m) { m.openPreferences(true); }, "com.velmor.DisablePreferences",
       "com.velmor.OpenPreferences"},
      {"preferences", [](MonitorRequests& m) { m.openPreferences(false); }, "", "com.velmor.OpenPreferences"},
      {"error report", [](MonitorRequests& m) { m.sendErrorReport(); }, "sendErrorReport",
       "com.velmor.OpenPreferences sendErrorReport"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home.file("MonitorCommand.txt"));
    launches = 0;
    posts.clear();
    auto monitor = make();
    c.press(monitor);
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(command(), c.command);
    EXPECT_EQ(posts, std::vector<std::string>{c.post});
  }
}

TEST_F(MonitorRequestsTest, ARunningMonitorOnlyGetsTheNotification) {
  running = true;
  auto monitor = make();
  monitor.openPreferences(true);
  monitor.sendErrorReport();
  EXPECT_EQ(launches, 0);
  EXPECT_FALSE(command());
  EXPECT_EQ(posts, (std::vector<std::string>{"com.velmor.OpenPreferences",
                                             "com.velmor.OpenPreferences sendErrorReport"}));
}

// The monitor is started from its installed path only: a program of the same name earlier on the search path
// is never run in its place.
TEST_F(MonitorRequestsTest, TheMonitorStartsOnlyFromItsAbsolutePath) {
  testsupport::TempDir bin;
  const testsupport::RecordingProgram program(bin.file("VelmorMonitor"), bin.file("record/runs"));
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path() + ":" + oldPath).c_str(), 1);
  struct Case {
    std::string monitorPath;
    bool runs;
  };
  for (const Case& c : {Case{"VelmorMonitor", false}, Case{program.path(), true}}) {
    SCOPED_TRACE(c.monitorPath);
    std::filesystem::remove(bin.file("record/runs"));
    std::vector<std::string> traces;
    MonitorRequests::Options options;
    options.monitorName = "VelmorMonitor";
    options.monitorPath = c.monitorPath;
    options.commandFilePath = home.file("MonitorCommand.txt");
    options.openPreferencesNotification = "com.velmor.OpenPreferences";
    options.isMonitorRunning = [] { return false; };
    options.post = [](const std::string&, const platform::PlistDict&) { return true; };
    options.trace = [&](const std::string& line) { traces.push_back(line); };
    MonitorRequests(options).openPreferences(false);
    if (c.runs) {
      // A generous deadline: a loaded machine may take seconds to run the detached program.
      for (int i = 0; i < 3000 && program.record().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_NE(program.record(), "");
      EXPECT_TRUE(traces.empty());
    } else {
      EXPECT_EQ(traces, std::vector<std::string>{"The menu-bar monitor could not be started"});
    }
  }
  ::setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
