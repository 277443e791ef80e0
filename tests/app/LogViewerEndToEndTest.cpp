// The log viewer over what the real VelmorDaemon and the application wrote: "Backup now" in the real
// VelmorApp makes the daemon back up the set and write its record in today's log index; an operation the
// application ran yesterday left its own record through the application's operation logs. A small window
// holding the log viewer, as the monitor's log window will, lists both once the two-weeks period is picked
// by keyboard, and a row is chosen the same way. Needs root (the daemon and the throwaway user), Xvfb and
// xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/logging/ApplicationOperationLogs.h"
#include "common/logging/OnlineLogController.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistValue;

class SignedInAccount : public velmor::ApplicationOperationLogsHost {
 public:
  std::string userName() const override { return "e2e@example.com"; }
  std::string operationType(const std::string&) const override { return "5"; }
};

class LogViewerEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    char folder[] = "/tmp/logviewer-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    tree_ = std::string(folder) + "/tree";
    std::filesystem::create_directories(tree_);
    std::ofstream(tree_ + "/keep.txt") << "kept";
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}));
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(tree_, folder));
  }

  void TearDown() override {
    if (host_) {
      host_->sendSignal(SIGTERM);
      host_->waitUntilExit();
    }
    SignedInAppSession::TearDown();
    if (!tree_.empty()) std::filesystem::remove_all(std::filesystem::path(tree_).parent_path());
  }

  std::string sessionLogs() const { return home() + "/.local/share/velmor/SessionLogs"; }

  std::string hostOutput() {
    std::lock_guard lock(mutex_);
    return hostOutput_;
  }

  testsupport::StandInUtility standIn_;
  std::string tree_;
  std::unique_ptr<platform::Process> host_;
  std::mutex mutex_;
  std::string hostOutput_;
};

TEST_F(LogViewerEndToEnd, TheDaemonsAndTheApplicationsRecordsAreListedForTwoWeeks) {
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(display_->xdotool({"key", "alt+b"}), 0);
  ASSERT_TRUE(waitFor([&] { return daemonTraces().find("Operation: Backup Completed") != std::string::npos; },
                      std::chrono::seconds(60)))
      << daemonTraces();
  const std::string index = sessionLogs() + "/LOGXML";
  ASSERT_TRUE(waitFor(
      [&] {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(index, error))
          if (entry.path().extension() == ".xml") return true;
        return false;
      },
      std::chrono::seconds(30)))
      << daemonTraces();

  // Yesterday's operation of the application, written by its operation logs into the same index.
  auto yesterday = std::make_shared<platform::ManualClock>();
  yesterday->setSystemNow(std::chrono::system_clock::now() - std::chrono::hours(24));
  auto account = std::make_shared<SignedInAccount>();
  auto sessionLog = std::make_shared<velmor::OnlineLogController>(yesterday);
  sessionLog->setOperationStatus("Success");
  velmor::ApplicationOperationLogs logs(sessionLogs(), sessionLog, account, yesterday);
  logs.sendSessionLogInformationWithOperation("Delete", 2, 0, std::nullopt, "00:00:01", false);
  ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + sessionLogs() + "'").c_str()), 0);

  auto environment = display_->environment();
  environment["HOME"] = home();
  environment["USER"] = profile_->name();
  host_ = std::make_unique<platform::Process>(testsupport::env("VELMOR_TEST_BINARY_DIR") + "/tests/app/velmor_log_viewer_host",
                                              std::vector<std::string>{index, home()});
  host_->setEnvironment(environment);
  host_->setUser(profile_->name());
  host_->setWorkingDirectory(home());
  ASSERT_TRUE(host_->start(
      [this](std::string_view chunk) {
        std::lock_guard lock(mutex_);
        hostOutput_ += chunk;
      },
      [](std::string_view) {}, [](const platform::ProcessResult&) {}));
  std::vector<unsigned long> windows;
  ASSERT_TRUE(waitFor(
      [&] {
        windows = display_->findWindowsByName("^Log Viewer Host$");
        return !windows.empty();
      },
      std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  display_->xdotool({"windowfocus", "--sync", std::to_string(windows.front())});
  // The pop-up holds the focus: one step down is the two weeks; then the table, and its first row.
  ASSERT_EQ(display_->xdotool({"key", "--delay", "200", "Down", "Tab", "Down"}), 0);
  EXPECT_TRUE(waitFor(
      [&] {
        const std::string out = hostOutput();
        const std::string last = out.substr(out.rfind("rows ") == std::string::npos ? 0 : out.rfind("rows "));
        return last.starts_with("rows 2:") && last.find(" 1 Success") != std::string::npos &&
               last.find(" 5 Success") != std::string::npos;
      },
      std::chrono::seconds(30)))
      << hostOutput();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::string error;
  EXPECT_FALSE(display_->screenshot("log-viewer-daemon-and-app-records", windows.front(), error).empty()) << error;
}

}  // namespace
