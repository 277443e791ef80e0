// The real VelmorMonitor on a private X display with no tray: it starts, keeps running without its icon,
// and ends on SIGTERM. And its autostart entry is a valid desktop entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::XvfbSession;

std::string monitorProgram() {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  return std::string(binary ? binary : ".") + "/monitor/VelmorMonitor";
}

TEST(MonitorProgram, RunsWithoutATrayUntilItIsEnded) {
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  ASSERT_TRUE(std::filesystem::exists(monitorProgram())) << monitorProgram();
  display->startSessionBus();

  testsupport::TempDir home;
  const std::string runtime = home.file("runtime");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  auto env = display->environment();
  env["HOME"] = home.path();
  env["XDG_CONFIG_HOME"] = home.file("config");
  env["XDG_RUNTIME_DIR"] = runtime;
  // The monitor's resource with its machine-wide files under the test's folder and its per-user files in
  // the test's home (the tilde is the password database's home, not $HOME).
  const std::string source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + home.path() + "' monitor > /dev/null").c_str()), 0);
  std::string resource = testsupport::TempDir::read(home.file("monitor-bundle/Localizable.plist"));
  for (auto at = resource.find("<string>~/"); at != std::string::npos; at = resource.find("<string>~/"))
    resource.replace(at, 10, "<string>" + home.path() + "/");
  home.write("monitor-bundle/Localizable.plist", resource);
  env["VELMOR_BUNDLE_DIR"] = home.file("monitor-bundle");
  platform::Process monitor(monitorProgram());
  monitor.setInheritEnvironment(true);
  monitor.setEnvironment(env);
  monitor.setWorkingDirectory(home.path());
  std::string errors;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(monitor.start([](std::string_view) {}, [&](std::string_view chunk) { errors += chunk; },
                            [&](const platform::ProcessResult&) { ended = true; }));
  // Its defaults file shows the start got as far as the program's defaults.
  const std::string settings = home.file(".config/velmor/VelmorMonitor.plist");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(settings) && !ended && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(ended) << errors;
  const std::string defaults = testsupport::TempDir::read(settings);
  EXPECT_NE(defaults.find("<key>AppleLanguages</key>"), std::string::npos) << defaults;
  EXPECT_NE(defaults.find("<string>en</string>"), std::string::npos) << defaults;
  monitor.sendSignal(SIGTERM);
  monitor.waitUntilExit();
}

TEST(MonitorProgram, TheAutostartEntryIsValid) {
  const std::string validator = XvfbSession::findProgram("desktop-file-validate");
  if (validator.empty()) GTEST_SKIP() << "desktop-file-validate is not installed";
  const std::string entry = std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/packaging/velmor-monitor.desktop";
  platform::Process check(validator, {entry});
  std::string output;
  int status = -1;
  ASSERT_TRUE(check.start([&](std::string_view chunk) { output += chunk; }, [&](std::string_view chunk) { output += chunk; },
                          [&](const platform::ProcessResult& result) { status = result.exitStatus; }));
  check.waitUntilExit();
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");
}

}  // namespace
