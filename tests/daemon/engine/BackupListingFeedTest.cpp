// How a backup feeds the account's listing or destination index updater: what it asks the daemon for,
// which finished files it hands on, and the calls at its end.
#include <gtest/gtest.h>

#include <mutex>

#include "daemon/engine/BackupListingFeed.h"
#include "tests/daemon/engine/ManagerTestFixture.h"

namespace velmor::daemon {
namespace {

class RecordingFeed final : public BackupListingFeed {
 public:
  void addBackedUpFile(const nlohmann::json& record) override {
    // The overrides share one mutex, so calls arriving on different threads can neither corrupt
    // the vectors nor lose a count.
    std::lock_guard lock(mutex);
    files.push_back(record);
  }
  void backupDidComplete(bool success) override {
    std::lock_guard lock(mutex);
    completions.push_back(success);
  }
  void addFilesToDB() override {
    std::lock_guard lock(mutex);
    ++lastBatches;
  }
  std::mutex mutex;
  std::vector<nlohmann::json> files;
  std::vector<bool> completions;
  int lastBatches = 0;
};

class FeedHost final : public OperationManagerHost {
 public:
  std::shared_ptr<BackupListingFeed> listingFeedForBackup(const BackupListingContext& backup) override {
    // The request is noted before the answer, so a test can tell a manager that did not ask from
    // one that asked and was given null.
    asked.push_back(backup);
    return feed;
  }
  std::vector<BackupListingContext> asked;
  std::shared_ptr<RecordingFeed> feed = std::make_shared<RecordingFeed>();
};

class BackupListingFeedTest : public manager_test::ManagerFixture {
 protected:
  std::shared_ptr<VelmorCoreOperationManager> operation(int operationType, int detailedType = 0,
                                                        int startType = 0) {
    // The manager is built around the host held in feedHost_ at this moment. A test that wants a
    // fresh host must replace it before calling operation().
    auto manager = std::make_shared<VelmorCoreOperationManager>(feedHost_, timings());
    model_ = std::make_shared<VelmorOperationDataModel>();
    model_->setOperationType(operationType);
    model_->setOperationDetailedType(detailedType);
    model_->setServerType(0);
    model_->setOperationStartType(startType);
    model_->setLocalBackupDrivePath("/media/Disk");
    manager->setControllerDelegate(controller_);
    manager->setUserObject(account_);
    manager->setProfile(profileName_);
    manager->setOperationData(model_);
    return manager;
  }
  static VelmorCoreOperationProgressModel progress(const std::string& path, const std::string& percent) {
    VelmorCoreOperationProgressModel record;
    // The percentage travels as text, and "100" is what marks a file as finished. The size is the
    // same for each record, so no test can tell files apart by it.
    record.setFilename(path);
    record.setPercentageStr(percent);
    record.setFilesize(2048);
    record.setMpcName("disk7");
    return record;
  }
  static EngineDetails uploaded() {
    EngineDetails details;
    details.engineNumber = 1;
    details.syncFile = false;
    return details;
  }
  std::vector<std::string> fedNames() const {
    std::vector<std::string> names;
    // A record without the key yields an empty name, which then shows up in the comparison instead
    // of throwing.
    for (const auto& record : feedHost_->feed->files) names.push_back(record.value("filename", ""));
    return names;
  }

  std::shared_ptr<FeedHost> feedHost_ = std::make_shared<FeedHost>();
};

TEST_F(BackupListingFeedTest, ABackupBindsItsUpdaterAndHandsOnEveryFinishedFile) {
  struct Case {
    int operationType, detailedType, startType;
  };
  // Two online backups that differ in start type alone, then a local one (1/8). The start type has
  // to reach the context unchanged.
  for (const Case c : {Case{0, 0, 0}, Case{0, 0, CoreOperationRequest::kCDPStart}, Case{1, 8, 0}}) {
    SCOPED_TRACE(testing::Message() << c.operationType << "/" << c.startType);
    feedHost_ = std::make_shared<FeedHost>();
    auto manager = operation(c.operationType, c.detailedType, c.startType);
    manager->initializeBackupDetails();
    // An assertion that stops the test, because front() on an empty vector is undefined.
    ASSERT_EQ(feedHost_->asked.size(), 1u);
    const BackupListingContext& asked = feedHost_->asked.front();
    EXPECT_EQ(asked.account.userName(), "jdoe");
    EXPECT_EQ(asked.profile, profileName_);
    EXPECT_EQ(asked.operationType, c.operationType);
    EXPECT_EQ(asked.startType, c.startType);
    EXPECT_EQ(asked.localBackupDrivePath, "/media/Disk");

    // Unfinished lines are no backed-up files.
    manager->engineDidRecieveProgressForFileData(progress("/P/a.txt", "40"), uploaded());
    manager->engineDidRecieveProgressForFileData(progress("/P/a.txt", "100"), uploaded());
    manager->engineDidRecieveProgressForFileData(progress("/P/b.txt", "100"), uploaded());
    // Three progress records went in and two come out: a.txt at 40 is dropped, so its name appears
    // once, from the record at 100.
    EXPECT_EQ(fedNames(), (std::vector<std::string>{"/P/a.txt", "/P/b.txt"}));
    // The index of a local destination needs the record's names and ids, not only the path.
    EXPECT_EQ(feedHost_->feed->files.front().value("mpcName", ""), "disk7");
  }
}

TEST_F(BackupListingFeedTest, NetworkDriveBackupsAndRestoresFeedNothing) {
  auto network = operation(0, 1);
  network->initializeBackupDetails();
  network->engineDidRecieveProgressForFileData(progress("/P/a.txt", "100"), uploaded());
  EXPECT_TRUE(feedHost_->feed->files.empty());

  // The network drive case checks the feed alone, so a request it may have made is cleared before
  // the restore, which must not ask at all.
  feedHost_->asked.clear();
  auto restore = operation(2);
  restore->initializeBackupDetails();
  restore->engineDidRecieveProgressForFileData(progress("/P/a.txt", "100"), uploaded());
  EXPECT_TRUE(feedHost_->asked.empty());
  EXPECT_TRUE(feedHost_->feed->files.empty());
}

TEST_F(BackupListingFeedTest, TheEndFlushesOnlineAndWritesTheLastLocalBatch) {
  for (const int type : {0, 1}) {
    for (const bool success : {false, true}) {
      SCOPED_TRACE(testing::Message() << type << "/" << success);
      feedHost_ = std::make_shared<FeedHost>();
      auto manager = operation(type, type == 1 ? 8 : 0);
      manager->initializeBackupDetails();
      manager->updateDBThumbnailCompletionWithStatus(success);
      manager->updateControllerWithOperationCompletion();
      // Two end calls are made, yet the outcome must arrive exactly once and with the value given
      // to the first of them.
      EXPECT_EQ(feedHost_->feed->completions, std::vector<bool>{success});
      EXPECT_EQ(feedHost_->feed->lastBatches, type == 1 ? 1 : 0);
    }
  }
}

TEST_F(BackupListingFeedTest, WithoutAnUpdaterTheBackupStillCompletes) {
  // The host now answers with a null updater, so the progress and end calls below must work
  // without one.
  feedHost_->feed.reset();
  auto manager = operation(0);
  manager->initializeBackupDetails();
  manager->engineDidRecieveProgressForFileData(progress("/P/a.txt", "100"), uploaded());
  manager->updateDBThumbnailCompletionWithStatus(true);
  manager->updateControllerWithOperationCompletion();
  EXPECT_EQ(controller_->completions().size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
