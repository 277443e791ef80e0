// The real VelmorUninstaller on a private X display: each failure shows one message (kept as a screenshot)
// whose "OK" ends the program with status 1, the login item kept; a successful run shows no window, removes
// the person's autostart entry of the monitor and ends with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::XvfbSession;

// VELMOR_TEST_BINARY_DIR has to be set before the tests run: getenv gives null for an unset
// variable, and std::string cannot be built from that.
std::string uninstallerProgram() {
  return std::string(std::getenv("VELMOR_TEST_BINARY_DIR")) + "/uninstaller/VelmorUninstaller";
}
std::string programPkexecStandIn() {
  return std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/tests/support/pkexec-standin";
}

// Where this folder's screenshots are kept: <build>/tests/uninstaller/screenshots/.
std::string keepScreenshot(const std::string& taken, const std::string& name) {
  const fs::path folder =
      fs::path(std::getenv("VELMOR_TEST_BINARY_DIR")) / "tests" / "uninstaller" / "screenshots";
  fs::create_directories(folder);
  const fs::path kept = folder / (name + ".png");
  fs::rename(taken, kept);
  return kept.string();
}

enum class Failure { None, ScriptFails, Dismissed, NotAuthorised, UntrustedScript, NoPkexec };

struct ProgramCase {
  const char* name;
  Failure failure;
};

// The display and the temporary directory belong to one test, not to one start: the failure cases
// share them, so start() writes its files anew each time.
class UninstallerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the trust checks need root-owned files";
    std::string whyNot;
    display_ = XvfbSession::start(whyNot);
    if (!display_) GTEST_SKIP() << whyNot;
    if (XvfbSession::findProgram("xdotool").empty())
      GTEST_SKIP() << "xdotool is not installed: no outside driver";
    ASSERT_TRUE(fs::exists(uninstallerProgram())) << uninstallerProgram();
  }

  // One start of the program: its process, whether and how it ended, what it wrote to standard error.
  struct Run {
    std::unique_ptr<platform::Process> process;
    std::atomic<bool> ended{false};
    int status = -1;
    std::string errors;
  };

  std::string autostartEntry() const { return dir_.file("config/autostart/velmor-monitor.desktop"); }

  // Starts the program for the case, with the person's autostart entry of the monitor in place.
  void start(Run& run, Failure failure) {
    ::chmod(dir_.path().c_str(), 0755);
    // The line on standard error gives UninstallRun::lastLine something to add to the message; the
    // exit status comes from the environment and is 0 when unset.
    const std::string script = dir_.write("lib/velmor-uninstall",
                                          "#!/bin/sh\necho 'could not stop the unit' >&2\n"
                                          "exit \"${UNINSTALL_TEST_STATUS:-0}\"\n");
    ::chmod(dir_.file("lib").c_str(), 0755);
    ::chmod(script.c_str(), 0755);
    if (failure == Failure::UntrustedScript) {
      // Gives the script an owner other than the trusted 0, which refusal() turns down before
      // anything is started.
      ASSERT_EQ(::chown(script.c_str(), 65534, 65534), 0);
    }
    platform::PlistDict resource{
        {"MonitorName", platform::PlistValue(std::string("VelmorMonitor"))},
        {"UninstallScriptPath", platform::PlistValue(script)},
        {"PrivilegeProgramPath",
         platform::PlistValue(failure == Failure::NoPkexec ? dir_.file("no-pkexec")
                                                           : programPkexecStandIn())}};
    dir_.write("bundle/Localizable.plist", platform::PropertyList::toXml(platform::PlistValue(resource)));
    // Name repeats the MonitorName of the plist above, the value the delegate looks login items up
    // by; the file name differs from it.
    dir_.write(
        "config/autostart/velmor-monitor.desktop",
        "[Desktop Entry]\nType=Application\nName=VelmorMonitor\nExec=/usr/lib/velmor/bin/VelmorMonitor\n");

    // Starting from the display's environment puts the windows on the private display. HOME and
    // XDG_CONFIG_HOME then point into the temporary directory, so the program works on the
    // autostart entry written above and not on one of the account running the tests.
    auto env = display_->environment();
    env["HOME"] = dir_.path();
    env["XDG_CONFIG_HOME"] = dir_.file("config");
    env["VELMOR_BUNDLE_DIR"] = dir_.file("bundle");
    env["UNINSTALL_TEST_STATUS"] = failure == Failure::ScriptFails ? "1" : "0";
    // 126 and 127 match kDismissed and kNotAuthorised in UninstallRun.cpp. ScriptFails keeps
    // "run", because there the script itself has to supply the status 1.
    env["PKEXEC_STANDIN_ANSWER"] = failure == Failure::Dismissed       ? "126"
                                   : failure == Failure::NotAuthorised ? "127"
                                                                       : "run";
    run.process = std::make_unique<platform::Process>(uninstallerProgram());
    run.process->setInheritEnvironment(true);
    run.process->setEnvironment(env);
    ASSERT_TRUE(run.process->start([](std::string_view) {},
                                   [&run](std::string_view chunk) { run.errors += chunk; },
                                   [&run](const platform::ProcessResult& result) {
                                     // The test thread polls ended while this callback sets it.
                                     // status is stored first, so a thread that has read ended as
                                     // true also sees the final status.
                                     run.status = result.exitStatus;
                                     run.ended = true;
                                   }));
  }

  // The anchors demand the whole title, which has to stay equal to AppDelegate::kMessageTitle.
  std::vector<unsigned long> messageWindows() const {
    return display_->findWindowsByName("^Uninstall Velmor$");
  }

  std::unique_ptr<XvfbSession> display_;
  TempDir dir_;
};

TEST_F(UninstallerProgramTest, EachFailureShowsAMessageThatOkEnds) {
  const std::vector<ProgramCase> cases = {{"uninstaller-script-failed", Failure::ScriptFails},
                                          {"uninstaller-dismissed", Failure::Dismissed},
                                          {"uninstaller-not-authorised", Failure::NotAuthorised},
                                          {"uninstaller-untrusted-script", Failure::UntrustedScript},
                                          {"uninstaller-no-pkexec", Failure::NoPkexec}};
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    Run run;
    start(run, item.failure);
    std::vector<unsigned long> windows;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops at the first window, at an early end of the program or after 60 seconds; the assertion
    // below tells the last two apart.
    while (windows.empty() && !run.ended && std::chrono::steady_clock::now() < deadline) {
      windows = messageWindows();
      if (windows.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_FALSE(windows.empty()) << (run.ended ? "it ended: " : "no message: ") << run.errors;
    // Let the first frame be drawn before the picture is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string error;
    const std::string shot = display_->screenshot(item.name, windows.front(), error);
    ASSERT_FALSE(shot.empty()) << error;
    EXPECT_GT(fs::file_size(keepScreenshot(shot, item.name)), 0u);
    EXPECT_FALSE(run.ended) << "the message waits for its OK";

    // "OK" has the keyboard focus in the message: a space presses it.
    EXPECT_EQ(display_->xdotool({"windowfocus", "--sync", std::to_string(windows.front())}), 0);
    // The focus call above waits with --sync, so the key reaches the message and not whatever had
    // the focus before.
    EXPECT_EQ(display_->xdotool({"key", "space"}), 0);
    // The program has to be gone before the next case starts: its window has the same title and
    // would be found as the next one's.
    run.process->waitUntilExit();
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_TRUE(fs::exists(autostartEntry()));
  }
}

TEST_F(UninstallerProgramTest, SuccessShowsNoWindowAndRemovesTheLoginItem) {
  Run run;
  start(run, Failure::None);
  bool windowSeen = false;
  while (!run.ended) {
    // Once a window was seen the result stays true and the display is not asked again.
    windowSeen = windowSeen || !messageWindows().empty();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  run.process->waitUntilExit();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_FALSE(windowSeen);
  EXPECT_FALSE(TempDir::exists(autostartEntry()));
}

}  // namespace
