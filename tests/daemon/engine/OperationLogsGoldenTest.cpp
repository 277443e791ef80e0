// Whole operations through their logs, each file compared byte for byte with the one kept under
// tests/daemon/engine/golden/<case>/. Running with VELMOR_UPDATE_GOLDEN=1 rewrites the kept files instead;
// a rewritten file must be read against the texts it is made of before it is committed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/daemon/engine/OperationLogsFixture.h"

namespace velmor::daemon::enginetest {
namespace {

using namespace std::chrono_literals;

// Without the variable the path starts at the working directory, so the test then has to be run
// from the top of the source tree.
std::string goldenPath(const std::string& name) {
  const char* source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/daemon/engine/golden/" + name;
}

// In update mode the comparison is skipped and the call reports no difference. The mode depends on
// the variable being present and not on its value, so setting it to 0 turns it on as well.
void expectGolden(const std::string& name, const std::string& actual) {
  const std::string path = goldenPath(name);
  if (std::getenv("VELMOR_UPDATE_GOLDEN")) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Binary mode keeps line ends as they are, which a comparison byte for byte depends on.
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(testsupport::TempDir::read(path), actual) << "differs from " << path;
}

class OperationLogsGoldenTest : public OperationLogsFixture {
 protected:
  // The details log and its two companions.
  void expectDetailsFiles(const std::string& name, const VelmorOperationLogsController& logs) {
    // The ASSERT below leaves only this helper when there is no path; the test that called it goes
    // on with its next statement.
    const auto path = logs.pathForDetailsLogFile();
    ASSERT_TRUE(path);
    expectGolden(name + "/details.log", read(*path));
    expectGolden(name + "/summary.txt", read(*path + ".summary"));
    // The two companions are named differently: the summary is added with a dot, the info file
    // with an underscore.
    expectGolden(name + "/info.txt", read(*path + "_info"));
  }
  // Passes a finished text and no error model. The time inside the text is typed by the test and
  // is independent of the clock.
  void line(VelmorOperationLogsController& logs, const std::string& text) {
    logs.updateProgressInLogsFileWithMsg(text, nullptr, false);
  }
  // The counterpart of line(): no text, and the description travels in an error model marked as a
  // failure.
  void error(VelmorOperationLogsController& logs, const std::string& description) {
    VelmorOperationErrorDataModel model;
    model.setErrorDescription(description);
    model.setFailureType(OperationFailureType::failure);
    logs.updateProgressInLogsFileWithMsg(std::nullopt, &model, false);
  }
};

TEST_F(OperationLogsGoldenTest, OnlineBackup) {
  // One path has a leading slash and the other has none, so the kept files show how both forms are
  // written.
  writeBackupSet("BackupSet.plist", {"/data/photos", "data/notes.txt"});
  auto m = model(0, 0, 0);
  // The variable hides the fixture's method of the same name from its own declaration on, hence
  // the this-> in front of the call.
  auto logs = this->logs(m);
  logs->updateTaskStartStatusInLogFiles();
  clock_->advance(5s);
  line(*logs, " [Upload] [03/07/2024 10:15:05 AM] File: /data/photos/a.jpg File size: 1.02 KB");
  line(*logs, " [Upload] [03/07/2024 10:15:06 AM] File: /data/notes.txt File size: 12 bytes");
  // With the 5 seconds before, the operation lasts 30 seconds and ends at 10:15:30.
  clock_->advance(25s);
  // The state is set on the model before the completion is reported, and the completion message is
  // built from the same model. The counts add up: 2 sent and 1 in sync make the 3 considered.
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  logs->updateCompleteStatusInInLogFiles(
      0, completion(*m, 0, Counts{.considered = 3, .success = 2, .sync = 1, .bytes = 1036}));
  // The report is uploaded in the background, so without this wait the reads below could come
  // before the file is stored.
  logs->sessionReport().writer().waitForUploads();

  expectDetailsFiles("online-backup", *logs);
  // The name carries the date and the start of the operation, 10:15:00, and not its end at
  // 10:15:30.
  expectGolden("online-backup/session-report.txt", read(uploaded("/log/03-07-2024_03072024101500.txt")));
  expectGolden("online-backup/BackupTime.txt", read(uploadFolder() + "/BackupTime.txt"));
  expectGolden("online-backup/FileCountInfo.plist", read(uploadFolder() + "/FileCountInfo.plist"));
}

TEST_F(OperationLogsGoldenTest, LocalBackup) {
  writeBackupSet("LocalBackupSet.plist", {"/data/docs"});
  auto m = model(1, 8, 0);
  m->setLocalBackupDrivePath("/media/USB");
  auto logs = this->logs(m);
  logs->updateTaskStartStatusInLogFiles();
  clock_->advance(5s);
  line(*logs, " [Copy] [03/07/2024 10:15:05 AM] File: /data/docs/plan.odt File size: 2.05 KB");
  clock_->advance(25s);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  logs->updateCompleteStatusInInLogFiles(
      0, completion(*m, 0, Counts{.considered = 1, .success = 1, .bytes = 2048}));
  // Waits here too, so an upload started by mistake would have shown up by the time the checks
  // below look for one.
  logs->sessionReport().writer().waitForUploads();

  expectDetailsFiles("local-backup", *logs);
  // A local backup has no session report and leaves nothing for the upload.
  EXPECT_FALSE(exists(dir_.file(std::string("state/users/") + kAccount + "/SessionUpload")));
  EXPECT_EQ(utility_.callCount(), 0);
}

TEST_F(OperationLogsGoldenTest, RestoreOfARestoreSet) {
  auto m = model(2, 2, 0);
  m->setRestoreDestinationPath("/restore/here");
  // The JSON object sorts its keys, so "/data/notes.txt" comes before "data/photos/a.jpg" whatever
  // the order written here: a slash sorts before a letter.
  auto logs = this->logs(m, account(), nlohmann::json{{"data/photos/a.jpg", 1}, {"/data/notes.txt", 1}});
  logs->updateTaskStartStatusInLogFiles();
  clock_->advance(5s);
  line(*logs, " [Download] [03/07/2024 10:15:05 AM] File: /data/notes.txt File size: 12 bytes");
  error(*logs, "Error Info: [03/07/2024 10:15:06 AM] /data/photos/a.jpg Reason : Permission denied");
  clock_->advance(25s);
  // One file failed, yet the operation counts as completed with status 0; the failure shows in the
  // counts (2 considered, 1 success, 1 failure) and in the error line.
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  logs->updateCompleteStatusInInLogFiles(
      0, completion(*m, 0, Counts{.considered = 2, .success = 1, .failure = 1, .bytes = 12}));
  logs->sessionReport().writer().waitForUploads();

  expectDetailsFiles("restore", *logs);
  expectGolden("restore/session-report.txt", read(uploaded("/log/03-07-2024_03072024101500.txt")));
  expectGolden("restore/BackupTime.txt", read(uploadFolder() + "/BackupTime.txt"));
  expectGolden("restore/FileCountInfo.plist", read(uploadFolder() + "/FileCountInfo.plist"));
}

TEST_F(OperationLogsGoldenTest, RestoreOfAnRsyncAccountKeepsItsTimeForm) {
  // Server type 3 is given to the model and to the account alike. No file lines are logged, as the
  // time file is the one compared here.
  auto m = model(2, 2, 0, 3);
  m->setRestoreDestinationPath("/restore/here");
  auto logs = this->logs(m, account(3), nlohmann::json{{"/data/notes.txt", 1}});
  logs->updateTaskStartStatusInLogFiles();
  clock_->advance(30s);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
  logs->updateCompleteStatusInInLogFiles(
      0, completion(*m, 0, Counts{.considered = 1, .success = 1, .bytes = 12}, std::nullopt, account(3)));
  logs->sessionReport().writer().waitForUploads();

  expectGolden("rsync-restore/BackupTime.txt", read(uploadFolder() + "/BackupTime.txt"));
}

TEST_F(OperationLogsGoldenTest, BackupCancelledAtItsCutOffTime) {
  writeBackupSet("BackupSet.plist", {"/data/photos"});
  // writeHomePlist makes parent folders but only inside the home; this file belongs to the state
  // folder, so its folder is made by hand.
  std::filesystem::create_directories(dir_.file(std::string("state/users/") + kAccount));
  // The cut-off is 10:15 plus 8 hours 15 minutes, that is 18:30 UTC. The clock gets no further
  // than 10:15:30, so the cancellation comes from the type set on the model below and not from the
  // time being reached.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir_.file(std::string("state/users/") + kAccount + "/NotificationDetails.plist"),
      platform::PlistValue(platform::PlistDict{
          {"CutoffTimeKey", platform::PlistValue(platform::PlistDate{logsTestTime() + 8h + 15min})}}),
      0644));
  auto m = model(0, 0, 1);
  auto logs = this->logs(m);
  logs->updateTaskStartStatusInLogFiles();
  clock_->advance(5s);
  line(*logs, " [Upload] [03/07/2024 10:15:05 AM] File: /data/photos/a.jpg File size: 1.02 KB");
  clock_->advance(25s);
  m->setOperationCancellationType(1);
  m->setOperationCurrentState(VelmorOperationDataModel::kStateCancelled);
  logs->logsDataModel().setIsPowerOffAfterScheduleJobCompletion(false);
  // Status 3 goes with the cancelled state. Of the 5 files considered 1 was sent, and the other 4
  // appear under no count.
  logs->updateCompleteStatusInInLogFiles(
      3, completion(*m, 3, Counts{.considered = 5, .success = 1, .bytes = 1044}));
  logs->sessionReport().writer().waitForUploads();

  expectDetailsFiles("cut-off", *logs);
  expectGolden("cut-off/session-report.txt", read(uploaded("/log/03-07-2024_03072024101500.txt")));
}

TEST_F(OperationLogsGoldenTest, TwoContinuousProtectionSessionsOfOneDay) {
  writeBackupSet("BackupSet.plist", {"/data/photos"});
  // Runs a whole session with a model and a controller of its own. The controller is destroyed on
  // return, so the second session can learn of the first only from what is on disk.
  const auto session = [&](const std::string& file, const Counts& counts) {
    auto m = model(0, 0, 2);
    auto logs = this->logs(m);
    logs->updateTaskStartStatusInLogFiles();
    clock_->advance(5s);
    // The time is taken from the clock, since the two sessions run at different hours: 10:15:05
    // for the first and 13:59:35 for the second.
    line(*logs, " [Upload] [" + DKUtility::getSessionLogTime(clock_->systemNow()) + "] File: " + file +
                    " File size: 1.02 KB");
    clock_->advance(25s);
    m->setOperationCurrentState(VelmorOperationDataModel::kStateCompleted);
    logs->updateCompleteStatusInInLogFiles(0, completion(*m, 0, counts));
    logs->sessionReport().writer().waitForUploads();
    return logs->pathForDetailsLogFile().value_or("");
  };
  const std::string first =
      session("/data/photos/a.jpg", Counts{.considered = 1, .success = 1, .bytes = 1044});
  // Read now, because the second session changes this same file.
  const std::string firstText = read(first);
  expectGolden("continuous-protection/details-after-first.log", firstText);

  // The first session ended at 10:15:30, so the second starts at 13:59:30 and ends at 14:00:00,
  // still on the same day.
  clock_->advance(3h + 44min);
  const std::string second =
      session("/data/photos/b.jpg", Counts{.considered = 2, .success = 1, .sync = 1, .bytes = 1044});
  EXPECT_EQ(second, first) << "one details log a day";
  const std::string day = read(second);
  expectGolden("continuous-protection/details.log", day);
  expectGolden("continuous-protection/summary.txt", read(second + ".summary"));
  expectGolden("continuous-protection/info.txt", read(second + "_info"));
  // The first session's text stays whole behind the second's.
  ASSERT_GE(day.size(), firstText.size());
  // The newer session stands in front, so the older text has to be the file's tail. The size check
  // above comes first because a shorter file would make the unsigned subtraction wrap and substr
  // throw.
  EXPECT_EQ(day.substr(day.size() - firstText.size()), firstText);
}

}  // namespace
}  // namespace velmor::daemon::enginetest
