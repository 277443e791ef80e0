// The service manager's stop (SIGTERM, and SIGINT alike) of the real VelmorDaemon: a backup running then is
// stopped through its utility's cancel file, takes in every file the utility reported, and closes its
// session log, summary and record with the reason "the service was stopped"; the daemon exits with status 0
// within the unit's stop time-out, leaves no utility running and no job for a later start to record as
// interrupted. A second SIGTERM ends it at once. The profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/support/BackupRunChecks.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr int kFiles = 2000;
// The unit's stop time-out: the daemon must be gone by then.
constexpr auto kUnitStopTimeout = 30s;

using testsupport::eventually;

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

class ServiceStopEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareOnlineTreeBackup(testsupport::StandInUtility::program())) GTEST_SKIP() << *why;
    standIn_.shareWith(profile_->uid(), profile_->gid());
    const std::string tree = home("tree");
    for (int folder = 0; folder < 20; ++folder) {
      fs::create_directories(tree + "/folder-" + std::to_string(folder));
      for (int i = 0; i < kFiles / 20; ++i)
        std::ofstream(tree + "/folder-" + std::to_string(folder) + "/file-" + std::to_string(i) + ".txt")
            << "content " << folder << "/" << i;
    }
    ownTree(tree, *profile_);
  }

  // Files of the set on the server (current copies only).
  std::set<std::string> serverFiles() const {
    std::set<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error)) {
      const std::string path = entry.path().string();
      if (entry.is_regular_file() && path.find("/tree/folder-") != std::string::npos &&
          path.find("/.versions/") == std::string::npos)
        files.insert(path.substr(path.find("/tree/folder-")));
    }
    return files;
  }

  std::vector<std::map<std::string, std::string>> indexRecords() const {
    return testsupport::logIndexRecords(home(".local/share/velmor/SessionLogs/LOGXML"));
  }

  std::size_t runningStandIns() const {
    return testsupport::runningStandIns(testsupport::StandInUtility::program(), standIn_.server()).size();
  }

  // Starts a backup of the tree and waits until some of it, not all, is on the server.
  void startBackupAndWaitForItsMiddle(testsupport::DaemonClient& app) {
    ASSERT_TRUE(app.sendMessage("clientCoreOperation", testsupport::onlineBackupStart(profile_->name())));
    ASSERT_TRUE(eventually([&] { return serverFiles().size() >= 300; }))
        << "the backup did not get going; trace:\n" << interactiveTrace();
    ASSERT_LT(serverFiles().size(), static_cast<std::size_t>(kFiles)) << "the backup ended before the stop";
  }

  // Waits for the daemon's exit within the unit's stop time-out; its wait status, or nullopt (the daemon is
  // then killed) when it is still running.
  std::optional<int> waitForExit() {
    const auto end = std::chrono::steady_clock::now() + kUnitStopTimeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string daemonTrace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }

  testsupport::StandInUtility standIn_;
};

TEST_F(ServiceStopEndToEndTest, SigtermStopsTheBackupThroughItsCancelFileAndRecordsEveryFileTheUtilityReported) {
  standIn_.setScript("slow 8\n");
  const auto app = startAndGreet();
  ASSERT_TRUE(app);
  startBackupAndWaitForItsMiddle(*app);

  ::kill(pid_, SIGTERM);
  const auto status = waitForExit();
  ASSERT_TRUE(status) << "the daemon did not exit within the unit's stop time-out; trace:\n" << daemonTrace();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const std::string trace = daemonTrace();
  EXPECT_NE(trace.find("SIGTERM: the service stops; 1 operations are asked to stop"), std::string::npos) << trace;
  EXPECT_NE(trace.find("The operations have ended: the service exits"), std::string::npos) << trace;
  EXPECT_EQ(runningStandIns(), 0u) << "a storage-utility run outlived the stop";

  // The utility saw its cancel file: it was not killed, and what it stored is what it reported.
  bool cancelled = false;
  for (int n = 1; n <= standIn_.callCount(); ++n) cancelled = cancelled || standIn_.call(n)->hasEvent("cancelled");
  EXPECT_TRUE(cancelled);
  const std::set<std::string> stored = serverFiles();
  ASSERT_GE(stored.size(), 300u);

  const auto records = indexRecords();
  ASSERT_EQ(records.size(), 1u);
  auto record = records.front();
  EXPECT_EQ(record["status"], "Cancelled");
  EXPECT_NE(record["content"].find("Backup operation cancelled because the service was stopped."),
            std::string::npos)
      << record["content"];
  const std::string log = TempDir::read(record["logfile"]);
  const std::string summary = TempDir::read(record["logfile"] + ".summary");
  EXPECT_NE(summary.find("Files backed up now: " + std::to_string(stored.size()) + " "), std::string::npos)
      << "on the server: " << stored.size() << "\n" << summary;
  EXPECT_NE(summary.find("Files considered for backup: " + std::to_string(kFiles)), std::string::npos) << summary;
  EXPECT_NE(summary.find("because the service was stopped"), std::string::npos) << summary;
  EXPECT_EQ(occurrences(log, "] File: "), stored.size());
  for (const std::string& file : stored) EXPECT_NE(log.find(file + " File size: "), std::string::npos) << file;
  EXPECT_NE(log.find("\nEnd time: "), std::string::npos);
  // The session report went up with the rest; the job left nothing for the next start.
  EXPECT_TRUE(fs::is_empty(dir_.file("var/lib/velmor/users/acct/SessionUpload/Int")));
  const auto jobs = platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/CurrentJobs.plist"));
  EXPECT_TRUE(!jobs || !jobs->count("acct")) << "the stopped backup is still listed as running";

  // A later start finds nothing to record as interrupted.
  ASSERT_NE(restart(), 0);
  ASSERT_TRUE(eventually([&] { return daemonStartEnded(); }));
  EXPECT_EQ(indexRecords().size(), 1u);
  EXPECT_EQ(interactiveTrace().find("was interrupted: recorded as failed"), std::string::npos);
}

TEST_F(ServiceStopEndToEndTest, ASecondSigtermEndsTheStopAtOnceAndSigintStopsAnIdleDaemonInOrder) {
  // A utility that ignores its cancel file once its work is done keeps the stop waiting.
  standIn_.setScript("slow 8\nhang\n");
  const auto app = startAndGreet();
  ASSERT_TRUE(app);
  startBackupAndWaitForItsMiddle(*app);
  ::kill(pid_, SIGTERM);
  ASSERT_TRUE(eventually([&] { return daemonTrace().find("SIGTERM: the service stops") != std::string::npos; }));
  ::kill(pid_, SIGTERM);
  auto status = waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  EXPECT_NE(daemonTrace().find("SIGTERM again while the service stops: it ends now"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return runningStandIns() == 0; }, 30s)) << "a storage-utility run outlived the daemon";

  // An idle daemon: SIGINT as SIGTERM.
  ASSERT_NE(restart(), 0);
  ASSERT_TRUE(eventually([&] { return daemonStartEnded(); }));
  ::kill(pid_, SIGINT);
  status = waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_NE(daemonTrace().find("SIGINT: the service stops; 0 operations are asked to stop"), std::string::npos);
}

}  // namespace
}  // namespace velmor::daemon
