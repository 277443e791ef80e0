// A backup cut short by a kill -9 of the VelmorDaemon program is recorded when the daemon starts again: a
// Failure record with the reason in the profile's log index of the day, its details log closed with the
// reason, its session report closed and uploaded so that nothing stays in the staging folder, its work folder
// (with the secret files its utility runs had) gone, and no storage-utility run of it left running. The daemon is a child on a temporary resource; the profile is a
// throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "daemon/engine/InterruptedOperations.h"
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
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

using testsupport::eventually;

class InterruptedBackupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareOnlineTreeBackup(testsupport::StandInUtility::program())) GTEST_SKIP() << *why;
    standIn_.shareWith(profile_->uid(), profile_->gid());
    // Each file takes a while, so the kill comes with most of the set still to go.
    standIn_.setScript("slow 250\n");
    for (int i = 0; i < 40; ++i) ownedFile("tree/file-" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  }

  // The stand-in runs of this test (its server in their environment) that run now, not ended ones.
  std::set<pid_t> runningStandIns() const {
    return testsupport::runningStandIns(testsupport::StandInUtility::program(), standIn_.server());
  }

  // Files the stand-in's server holds below its own folder (the backed-up tree, the uploaded logs).
  std::map<std::string, std::string> serverFiles(const std::string& containing) const {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error))
      if (entry.is_regular_file() && entry.path().string().find(containing) != std::string::npos)
        files[entry.path().string()] = TempDir::read(entry.path().string());
    return files;
  }

  // The records of the profile's log indexes, each as element name -> text.
  std::vector<std::map<std::string, std::string>> indexRecords() const {
    return testsupport::logIndexRecords(home(".local/share/velmor/SessionLogs/LOGXML"));
  }

  // The Failure record the restarted daemon writes, once it is there; empty when none came in time.
  std::map<std::string, std::string> failureRecord() const {
    std::map<std::string, std::string> failure;
    eventually([&] {
      for (const auto& record : indexRecords())
        if (record.count("status") && record.at("status") == "Failure") failure = record;
      return !failure.empty();
    });
    return failure;
  }

  // Starts an online backup of the tree over the application's link, the daemon started first.
  void startBackup(std::unique_ptr<testsupport::DaemonClient>& app) {
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);
    app = std::make_unique<testsupport::DaemonClient>(port);
    ASSERT_TRUE(app->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
    ASSERT_TRUE(app->sendMessage("clientCoreOperation", testsupport::onlineBackupStart(profile_->name())));
  }

  // Files of the backed-up tree on the server, current copies only, by their path below the tree.
  std::set<std::string> storedTreeFiles() const {
    std::set<std::string> files;
    for (const auto& [path, content] : serverFiles("/tree/")) {
      (void)content;
      if (path.find("/.versions/") == std::string::npos) files.insert(path.substr(path.find("/tree/")));
    }
    return files;
  }

  testsupport::StandInUtility standIn_;
};

// "MM/dd/yyyy hh:mm:ss a" as the logs write it, in local time; 0 when it does not parse.
std::time_t parsedLogTime(const std::string& text) {
  std::tm parts{};
  if (!::strptime(text.c_str(), "%m/%d/%Y %I:%M:%S %p", &parts)) return 0;
  parts.tm_isdst = -1;
  return std::mktime(&parts);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST_F(InterruptedBackupEndToEndTest, ABackupCutShortByAKillIsRecordedAsFailedAtTheNextStartAndLeavesNothingRunning) {
  std::unique_ptr<testsupport::DaemonClient> app;
  ASSERT_NO_FATAL_FAILURE(startBackup(app));
  // Mid-backup: some of the tree is on the server, and the utility is still at work on the rest.
  ASSERT_TRUE(eventually([&] { return serverFiles("/tree/file-").size() >= 2; }))
      << "the backup did not get going; trace:\n" << interactiveTrace();
  const std::set<pid_t> before = runningStandIns();
  ASSERT_FALSE(before.empty());
  ASSERT_LT(serverFiles("/tree/file-").size(), 40u);
  const std::string staging = dir_.file("var/lib/velmor/users/acct/SessionUpload/Int");
  ASSERT_FALSE(fs::is_empty(staging)) << "the session report of the running backup is not staged";
  // Its work folder holds its lists and the secret files of its utility runs.
  const std::string work = home(".local/share/velmor/acct/Operation/Backup");
  ASSERT_TRUE(fs::exists(work));

  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
  // The utility runs end with the daemon that started them.
  EXPECT_TRUE(eventually([&] {
    const auto now = runningStandIns();
    for (const pid_t pid : before)
      if (now.count(pid)) return false;
    return true;
  }, 30s)) << "a storage-utility run outlived the daemon";
  EXPECT_TRUE(indexRecords().empty());

  ASSERT_NE(restart(), 0);

  std::map<std::string, std::string> failure = failureRecord();
  ASSERT_FALSE(failure.empty()) << "no record of the interrupted backup; trace:\n" << interactiveTrace();
  EXPECT_EQ(indexRecords().size(), 1u);
  EXPECT_NE(failure["content"].find(InterruptedOperations::kReason), std::string::npos) << failure["content"];
  EXPECT_NE(failure["alert"].find(InterruptedOperations::kReason), std::string::npos) << failure["alert"];

  // The details log the index points to ends with the reason and the result, and has its summary.
  const std::string log = failure["logfile"];
  ASSERT_TRUE(log.starts_with(home(".local/share/velmor/SessionLogs/Backup/"))) << log;
  const std::string text = TempDir::read(log);
  const auto reason = text.find(InterruptedOperations::kReason);
  const auto end = text.rfind("\nEnd time: ");
  ASSERT_NE(reason, std::string::npos) << text;
  ASSERT_NE(end, std::string::npos) << text;
  EXPECT_GT(reason, end) << text;
  EXPECT_NE(text.find("operation failed", end), std::string::npos) << text;
  EXPECT_NE(TempDir::read(log + ".summary").find(InterruptedOperations::kReason), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_->uid());

  // The session report went up as any other, with the reason, and its staging copy went with it.
  EXPECT_TRUE(eventually([&] {
    for (const auto& [path, report] : serverFiles("backup_restore_logs_do_not_delete"))
      if (path.ends_with(".txt") && report.find(InterruptedOperations::kReason) != std::string::npos) return true;
    return false;
  })) << "the session report was not uploaded; trace:\n" << interactiveTrace();
  EXPECT_TRUE(eventually([&] { return fs::is_empty(staging); })) << "the staging copy stayed behind";
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::is_empty(dir_.file("var/lib/velmor/OpenOperations")));
  EXPECT_FALSE(fs::exists(dir_.file("var/lib/velmor/CurrentJobs.plist")));
  for (const pid_t pid : before) EXPECT_EQ(runningStandIns().count(pid), 0u) << pid;
}

}  // namespace
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace {

TEST_F(InterruptedBackupEndToEndTest, AKilledBackupsRecordCountsEveryFileItsUtilityReportedAndEndsWhenItLastReported) {
  // Three lists of a thousand files at most: a run or two end before the kill, and runs are cut by it.
  fs::create_directories(home("tree/many"));
  for (int i = 0; i < 2500; ++i) std::ofstream(home("tree/many/f-" + std::to_string(i) + ".txt")) << "file " << i;
  ownTree(home("tree"), *profile_);
  standIn_.setScript("slow 4\n");
  std::unique_ptr<testsupport::DaemonClient> app;
  ASSERT_NO_FATAL_FAILURE(startBackup(app));
  ASSERT_TRUE(eventually([&] { return storedTreeFiles().size() >= 1300; }))
      << "the backup did not get far; trace:\n" << interactiveTrace();
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
  const std::time_t killedAt = std::time(nullptr);
  const std::set<std::string> stored = storedTreeFiles();
  ASSERT_LT(stored.size(), 2540u) << "the backup ended before the kill";
  // The restart comes in a later second than the kill, so the end time tells them apart.
  std::this_thread::sleep_for(2s);

  ASSERT_NE(restart(), 0);
  std::map<std::string, std::string> failure = failureRecord();
  ASSERT_FALSE(failure.empty()) << "no record of the interrupted backup; trace:\n" << interactiveTrace();

  // Each engine may have stored one file it had not reported yet when it died.
  const std::string summary = TempDir::read(failure["logfile"] + ".summary");
  const std::string marker = "Files backed up now: ";
  const auto at = summary.find(marker);
  ASSERT_NE(at, std::string::npos) << summary;
  const std::size_t counted = std::stoul(summary.substr(at + marker.size()));
  EXPECT_LE(counted, stored.size()) << summary;
  EXPECT_GE(counted + 2, stored.size()) << summary;
  EXPECT_NE(summary.find("Files considered for backup: "), std::string::npos);
  EXPECT_NE(failure["content"].find(marker + std::to_string(counted) + " "), std::string::npos) << failure["content"];

  // The session log names every file counted, once, and each is on the server.
  const std::string log = TempDir::read(failure["logfile"]);
  EXPECT_EQ(occurrences(log, "] File: "), counted);
  std::size_t named = 0;
  for (const std::string& file : stored) named += log.find(file + " File size: ") != std::string::npos;
  EXPECT_EQ(named, counted);

  // It ended when its utilities last reported, before the kill, not at the restart.
  const std::string endMarker = "End time: ";
  const auto end = summary.find(endMarker);
  ASSERT_NE(end, std::string::npos);
  const std::time_t ended = parsedLogTime(summary.substr(end + endMarker.size(), summary.find('\n', end) - end));
  ASSERT_NE(ended, 0) << summary;
  EXPECT_LE(ended, killedAt) << summary;
  EXPECT_GE(ended, killedAt - 30) << summary;
}

}  // namespace
}  // namespace velmor::daemon
