// The real VelmorApp on a private X display: it starts, shows its main window under the product's name, and
// a screenshot of that window is kept.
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

std::string appProgram() {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  return std::string(binary ? binary : ".") + "/app/VelmorApp";
}

TEST(AppProgram, ShowsItsMainWindowUnderTheProductsName) {
  std::string whyNot;
  auto display = XvfbSession::start(whyNot);
  if (!display) GTEST_SKIP() << whyNot;
  if (XvfbSession::findProgram("xdotool").empty())
    GTEST_SKIP() << "xdotool is not installed: no outside driver";
  ASSERT_TRUE(std::filesystem::exists(appProgram())) << appProgram();
  display->startSessionBus();

  // The program's settings and run-time files stay in the test's folder.
  testsupport::TempDir home;
  const std::string runtime = home.file("runtime");
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  auto env = display->environment();
  env["HOME"] = home.path();
  env["XDG_CONFIG_HOME"] = home.file("config");
  env["XDG_RUNTIME_DIR"] = runtime;
  ::unsetenv("VELMOR_BUNDLE_DIR");  // its resource is the one beside it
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

}  // namespace
