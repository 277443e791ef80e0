// The real VelmorMonitor on a private X display with no tray: it starts, keeps running without its icon,
// and ends on SIGTERM, keeping the language last chosen. And its autostart entry is a valid desktop entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::XvfbSession;

std::string monitorProgram() {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  return std::string(binary ? binary : ".") + "/monitor/VelmorMonitor";
}

// The real monitor started in a temporary home on a private display without a tray.
class MonitorProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XvfbSession::start(whyNot_);
    if (!display_) GTEST_SKIP() << whyNot_;
    ASSERT_TRUE(std::filesystem::exists(monitorProgram())) << monitorProgram();
    display_->startSessionBus();
    const std::string runtime = home_.file("runtime");
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    env_ = display_->environment();
    env_["HOME"] = home_.path();
    env_["XDG_CONFIG_HOME"] = home_.file("config");
    env_["XDG_RUNTIME_DIR"] = runtime;
    // The monitor's resource with its machine-wide files under the test's folder and its per-user files in
    // the test's home (the tilde is the password database's home, not $HOME).
    const std::string source = std::getenv("VELMOR_TEST_SOURCE_DIR");
    ASSERT_EQ(std::system(("bash '" + source + "/scripts/make-resource' '" + home_.path() + "' monitor > /dev/null").c_str()), 0);
    std::string resource = testsupport::TempDir::read(home_.file("monitor-bundle/Localizable.plist"));
    for (auto at = resource.find("<string>~/"); at != std::string::npos; at = resource.find("<string>~/"))
      resource.replace(at, 10, "<string>" + home_.path() + "/");
    home_.write("monitor-bundle/Localizable.plist", resource);
    env_["VELMOR_BUNDLE_DIR"] = home_.file("monitor-bundle");
  }

  // Starts the monitor and waits until its controller has written its own defaults; false when it ended first.
  bool start() {
    monitor_ = std::make_unique<platform::Process>(monitorProgram());
    monitor_->setInheritEnvironment(true);
    monitor_->setEnvironment(env_);
    monitor_->setWorkingDirectory(home_.path());
    ended_ = false;
    if (!monitor_->start([](std::string_view) {}, [&](std::string_view chunk) { errors_ += chunk; },
                         [&](const platform::ProcessResult&) { ended_ = true; }))
      return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (defaults().find("NSInitialToolTipDelay") == std::string::npos && !ended_ &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return !ended_;
  }
  void stop() {
    monitor_->sendSignal(SIGTERM);
    monitor_->waitUntilExit();
  }
  std::string defaultsFile() const { return home_.file(".config/velmor/VelmorMonitor.plist"); }
  std::string defaults() const { return testsupport::TempDir::read(defaultsFile()); }

  std::string whyNot_;
  std::unique_ptr<XvfbSession> display_;
  testsupport::TempDir home_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<platform::Process> monitor_;
  std::string errors_;
  std::atomic<bool> ended_{false};
};

TEST_F(MonitorProgram, RunsWithoutATrayUntilItIsEnded) {
  ASSERT_TRUE(start()) << errors_;
  // Its defaults file shows the start got as far as the program's defaults: English, as nothing was chosen.
  const std::string written = defaults();
  EXPECT_NE(written.find("<key>AppleLanguages</key>"), std::string::npos) << written;
  EXPECT_NE(written.find("<string>en</string>"), std::string::npos) << written;
  stop();
}

// The application's language change is in the monitor's defaults when it relaunches the monitor: that start,
// and every later one, keeps it.
TEST_F(MonitorProgram, TheLanguageChosenLastStaysAtTheNextStarts) {
  std::filesystem::create_directories(std::filesystem::path(defaultsFile()).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      defaultsFile(),
      platform::PlistValue(platform::PlistDict{
          {"AppleLanguages", platform::PlistValue(platform::PlistArray{platform::PlistValue(std::string("de"))})}}),
      0600));
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(start()) << errors_;
    const auto stored = platform::PropertyList::readDictionary(defaultsFile());
    ASSERT_TRUE(stored && stored->count("AppleLanguages")) << defaults();
    const auto* list = stored->at("AppleLanguages").asArray();
    ASSERT_TRUE(list && !list->empty()) << defaults();
    EXPECT_EQ(list->front().stringValue(), "de") << "start " << run << "\n" << defaults();
    stop();
  }
}

TEST(MonitorProgramEntry, TheAutostartEntryIsValid) {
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
