// The real VelmorApp on a private X display: it starts, shows its main window under the product's name, and
// a screenshot of that window is kept; a second start of the same user brings that window forward and
// ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/Process.h"
#include "tests/support/DisplayProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::XvfbSession;

std::string appProgram() {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  return std::string(binary ? binary : ".") + "/app/VelmorApp";
}

// The program's settings and run-time files stay in the test's folder; its resource is the one beside it.
std::map<std::string, std::string> environmentIn(const testsupport::TempDir& home, const XvfbSession& display) {
  const std::string runtime = home.file("runtime");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  auto env = display.environment();
  env["HOME"] = home.path();
  env["XDG_CONFIG_HOME"] = home.file("config");
  env["XDG_RUNTIME_DIR"] = runtime;
  ::unsetenv("VELMOR_BUNDLE_DIR");
  return env;
}

TEST(AppProgram, ShowsItsMainWindowUnderTheProductsName) {
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  if (XvfbSession::findProgram("xdotool").empty())
    GTEST_SKIP() << "xdotool is not installed: no outside driver";
  ASSERT_TRUE(std::filesystem::exists(appProgram())) << appProgram();
  display->startSessionBus();

  testsupport::TempDir home;
  const auto env = environmentIn(home, *display);
  platform::Process app(appProgram());
  app.setInheritEnvironment(true);
  app.setEnvironment(env);
  std::string errors;
  std::atomic<bool> ended{false};
  ASSERT_TRUE(app.start([](std::string_view) {}, [&](std::string_view chunk) { errors += chunk; },
                        [&](const platform::ProcessResult&) { ended = true; }));

  std::vector<unsigned long> windows;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (windows.empty() && !ended && std::chrono::steady_clock::now() < deadline) {
    windows = display->findWindowsByName("^Velmor$");
    if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_FALSE(windows.empty()) << (ended ? "VelmorApp ended: " : "no window titled Velmor: ") << errors;
  // Let the first frame be drawn before the picture is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string error;
  const std::string shot = display->screenshot("main-window", windows.front(), error);
  EXPECT_FALSE(shot.empty()) << error;
  EXPECT_FALSE(ended) << errors;

  // Settled in its own preferences: the launch's language and the window's frame.
  const std::string preferences = home.file("config/velmor/VelmorApp.conf");
  app.sendSignal(SIGTERM);
  app.waitUntilExit();
  const std::string text = testsupport::TempDir::read(preferences);
  EXPECT_NE(text.find("AppleLanguages=en"), std::string::npos) << text;
  EXPECT_NE(text.find("NSWindow%20Frame%20MainWindow"), std::string::npos) << text;
}

// One application per user: with one running (its window minimised), a second start ends at once, without
// a window of its own, and the first window is shown again. A start that was killed leaves a lock and a
// socket behind that do not stop the next one.
TEST(AppProgram, ASecondStartBringsTheRunningWindowForwardAndEnds) {
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  for (const char* program : {"xdotool", "openbox"})
    if (XvfbSession::findProgram(program).empty()) GTEST_SKIP() << program << " is not installed";
  ASSERT_TRUE(std::filesystem::exists(appProgram())) << appProgram();
  display->startSessionBus();
  // A window manager minimises and shows windows again.
  testsupport::DisplayProgram windowManager(*display, XvfbSession::findProgram("openbox"), {});
  ASSERT_TRUE(windowManager.started());

  testsupport::TempDir home;
  const auto env = environmentIn(home, *display);
  struct Start {
    platform::Process process{appProgram()};
    std::string errors;
    std::atomic<bool> ended{false};
    std::atomic<int> status{-1};
  };
  const auto start = [&](Start& app) {
    app.process.setInheritEnvironment(true);
    app.process.setEnvironment(env);
    return app.process.start([](std::string_view) {}, [&app](std::string_view chunk) { app.errors += chunk; },
                             [&app](const platform::ProcessResult& result) {
                               app.status = result.exitStatus;
                               app.ended = true;
                             });
  };
  const auto waitFor = [](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
  };
  const auto windows = [&] { return display->findWindowsByName("^Velmor$"); };

  Start first;
  ASSERT_TRUE(start(first));
  ASSERT_TRUE(waitFor([&] { return !windows().empty() || first.ended; }, std::chrono::seconds(60))) << first.errors;
  ASSERT_FALSE(first.ended) << first.errors;
  const unsigned long window = windows().front();
  ASSERT_EQ(display->xdotool({"windowminimize", "--sync", std::to_string(window)}), 0);
  ASSERT_TRUE(waitFor([&] { return windows().empty(); }, std::chrono::seconds(20))) << "the window stays shown";

  Start second;
  ASSERT_TRUE(start(second));
  ASSERT_TRUE(waitFor([&] { return second.ended.load(); }, std::chrono::seconds(60))) << "the second start runs on";
  EXPECT_EQ(second.status, 0) << second.errors;
  EXPECT_TRUE(waitFor([&] { return windows() == std::vector<unsigned long>{window}; }, std::chrono::seconds(20)))
      << "the first window is not shown again, or another one opened";
  EXPECT_FALSE(first.ended) << first.errors;

  // Killed, the first start leaves its lock and socket files: the next start is the first again.
  first.process.sendSignal(SIGKILL);
  first.process.waitUntilExit();
  ASSERT_TRUE(waitFor([&] { return windows().empty(); }, std::chrono::seconds(20)));
  Start third;
  ASSERT_TRUE(start(third));
  EXPECT_TRUE(waitFor([&] { return !windows().empty() || third.ended; }, std::chrono::seconds(60)));
  EXPECT_FALSE(third.ended) << third.errors;
  third.process.sendSignal(SIGTERM);
  third.process.waitUntilExit();
}

}  // namespace
