// How an account's thumbnail manager batches the images of its backups, how a backup feeds it, and what a
// batch leaves behind when it uploads and when an image went missing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "daemon/engine/ThumbnailOperationManager.h"
#include "tests/daemon/engine/ManagerTestFixture.h"
#include "tests/daemon/engine/ThumbnailFixture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> images(int from, int count) {
  std::vector<std::string> paths;
  for (int i = from; i < from + count; ++i)
    paths.push_back("/Pictures/img" + std::to_string(1000 + i) + ".jpg");
  return paths;
}

VelmorUserData account() {
  VelmorUserData user;
  user.setUserName("jdoe");
  user.setEncodedPwd("ENC-PW");
  user.setZTSServerIP("store.example");
  user.setPort("--port=443");
  user.setMpcName("Laptop");
  return user;
}

class ThumbnailBatchesTest : public ::testing::Test {
 protected:
  // No RootUserFolder: batches are queued and counted but make nothing.
  testsupport::TestResource resource_{platform::PlistDict{}};
  testsupport::FakeDaemonServices::Scoped services_;
  std::shared_ptr<ThumbnailOperationManager> manager_ =
      ThumbnailOperationManager::initWithUser(account(), "nobody");

  std::vector<std::size_t> batchSizes() const {
    std::vector<std::size_t> sizes;
    for (const auto& batch : manager_->queuedBatches()) sizes.push_back(batch.size());
    return sizes;
  }
  void add(const std::vector<std::string>& paths) const {
    for (const auto& path : paths) manager_->addToCraeteThumbnail(path);
  }
};

TEST_F(ThumbnailBatchesTest, TwentyFiveImagesMakeABatchAndTheRestWaitsForTheEnd) {
  add(images(0, 24));
  EXPECT_TRUE(batchSizes().empty());
  EXPECT_EQ(manager_->pendingImages().size(), 24u);
  // A path given twice is one image.
  manager_->addToCraeteThumbnail(images(0, 1)[0]);
  EXPECT_TRUE(batchSizes().empty());
  add(images(24, 1));
  ASSERT_EQ(batchSizes(), std::vector<std::size_t>{25});
  EXPECT_EQ(manager_->queuedBatches()[0], images(0, 25));
  EXPECT_TRUE(manager_->pendingImages().empty());
}

TEST_F(ThumbnailBatchesTest, SixtyImagesAndASuccessfulEndMakeBatchesOf25And25And10) {
  add(images(0, 60));
  manager_->creatAndUploadResidualThumbnail();
  manager_->waitUntilAllBatchesFinish();
  EXPECT_EQ(batchSizes(), (std::vector<std::size_t>{25, 25, 10}));
  EXPECT_EQ(manager_->queuedBatches()[2], images(50, 10));
  EXPECT_TRUE(manager_->mLastUpload());
}

TEST_F(ThumbnailBatchesTest, TheImagesOfAFailedBackupJoinTheNextBackups) {
  // The failed backup ends without its last batch.
  add(images(0, 20));
  EXPECT_TRUE(batchSizes().empty());
  add(images(20, 5));
  ASSERT_EQ(batchSizes(), std::vector<std::size_t>{25});
  EXPECT_EQ(manager_->queuedBatches()[0], images(0, 25));
}

TEST_F(ThumbnailBatchesTest, TheRegistryIsToldOnceABatchEndsAfterTheLastWasQueued) {
  int told = 0;
  manager_->setUploadFinishedHandler([&told](ThumbnailOperationManager&) { ++told; });
  add(images(0, 25));
  manager_->waitUntilAllBatchesFinish();
  EXPECT_EQ(told, 0);
  add(images(25, 3));
  manager_->creatAndUploadResidualThumbnail();
  manager_->waitUntilAllBatchesFinish();
  EXPECT_EQ(told, 1);
}

// --- A backup feeds the account's manager ---

class ThumbnailHost final : public OperationManagerHost {
 public:
  std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const VelmorUserData& user,
                                                                  std::string_view profile) override {
    std::lock_guard lock(mutex_);
    asked.emplace_back(user.userName(), std::string(profile));
    if (!manager) manager = ThumbnailOperationManager::initWithUser(user, std::string(profile));
    return manager;
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> asked;
  std::shared_ptr<ThumbnailOperationManager> manager;
};

class ThumbnailHooksTest : public manager_test::ManagerFixture {
 protected:
  std::shared_ptr<VelmorCoreOperationManager> backup(int startType, int operationType = 0,
                                                     int serverType = 0) {
    auto manager = std::make_shared<VelmorCoreOperationManager>(thumbnailHost_, timings());
    model_ = std::make_shared<VelmorOperationDataModel>();
    model_->setOperationType(operationType);
    model_->setServerType(serverType);
    model_->setOperationStartType(startType);
    manager->setControllerDelegate(controller_);
    manager->setUserObject(account_);
    manager->setProfile(profileName_);
    manager->setOperationData(model_);
    return manager;
  }
  static VelmorCoreOperationProgressModel finished(const std::string& path) {
    VelmorCoreOperationProgressModel record;
    record.setFilename(path);
    record.setPercentageStr("100");
    record.setFilesize(10);
    return record;
  }
  static EngineDetails uploaded() {
    EngineDetails details;
    details.engineNumber = 1;
    details.syncFile = false;
    return details;
  }
  std::shared_ptr<ThumbnailHost> thumbnailHost_ = std::make_shared<ThumbnailHost>();
};

TEST_F(ThumbnailHooksTest, AnOnlineBackupHandsItsUploadedImagesToTheAccountsManager) {
  auto manager = backup(0);
  manager->initializeBackupDetails();
  ASSERT_EQ(thumbnailHost_->asked,
            (std::vector<std::pair<std::string, std::string>>{{"jdoe", profileName_}}));
  ASSERT_EQ(manager->thumbnailManager(), thumbnailHost_->manager);
  EXPECT_EQ(thumbnailHost_->manager->mDestinationPath(), "Laptop");
  manager->engineDidRecieveProgressForFileData(finished("/P/a.JPG"), uploaded());
  manager->engineDidRecieveProgressForFileData(finished("/P/notes.txt"), uploaded());
  // A file in sync was not uploaded and gets none.
  EngineDetails inSync = uploaded();
  inSync.syncFile = true;
  manager->engineDidRecieveProgressForFileData(finished("/P/same.png"), inSync);
  EXPECT_EQ(thumbnailHost_->manager->pendingImages(), std::set<std::string>{"/P/a.JPG"});
}

TEST_F(ThumbnailHooksTest, ContinuousProtectionLocalAndRsyncBackupsCollectNothing) {
  struct Case {
    int startType, operationType, serverType;
  };
  for (const Case c : {Case{CoreOperationRequest::kCDPStart, 0, 0}, Case{0, 1, 0}, Case{0, 0, 3}}) {
    SCOPED_TRACE(testing::Message() << c.startType << "/" << c.operationType << "/" << c.serverType);
    auto manager = backup(c.startType, c.operationType, c.serverType);
    manager->initializeBackupDetails();
    manager->engineDidRecieveProgressForFileData(finished("/P/a.jpg"), uploaded());
    EXPECT_EQ(manager->thumbnailManager(), nullptr);
  }
  EXPECT_TRUE(thumbnailHost_->asked.empty());
}

TEST_F(ThumbnailHooksTest, OnlyASuccessfulEndQueuesTheLastBatch) {
  for (const bool success : {false, true}) {
    SCOPED_TRACE(success);
    thumbnailHost_->manager.reset();
    auto manager = backup(0);
    manager->initializeBackupDetails();
    manager->engineDidRecieveProgressForFileData(finished("/P/a.jpg"), uploaded());
    manager->updateDBThumbnailCompletionWithStatus(success);
    thumbnailHost_->manager->waitUntilAllBatchesFinish();
    EXPECT_EQ(thumbnailHost_->manager->queuedBatches().size(), success ? 1u : 0u);
    EXPECT_EQ(thumbnailHost_->manager->mLastUpload(), success);
  }
}

// --- Whole batches, with the image program ---

class ThumbnailBatchRunTest : public thumbnail_test::ThumbnailFixture {
 protected:
  void SetUp() override {
    ThumbnailFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root_ = dir_.file("root/jdoe");
    fs::create_directories(root_);
    resource_ = std::make_unique<testsupport::TestResource>(platform::PlistDict{
        {"RootUserFolder", dir_.file("root/%@")},
        {"ImageToolPath", testsupport::TestImages::imageTool()},
        {"ExecuterPathZTS", "/opt/velmor-test/storage-utility"},
    });
    ThumbnailOperationManager::Services services;
    services.uploadRunner = [this](Backup&, const std::string& listFile, const std::string& serverPath) {
      std::lock_guard lock(mutex_);
      lists_.push_back(testsupport::TempDir::read(listFile));
      serverPaths_.push_back(serverPath);
      uploading_.push_back(
          testsupport::TempDir::exists(fs::path(listFile).parent_path() / "thumbnail_progress"));
      return 0;
    };
    manager_ =
        ThumbnailOperationManager::initWithUser(account(), thumbnail_test::kImageUser, std::move(services));
    manager_->setMDestinationPath("Laptop");
  }
  std::vector<std::string> workFolders() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(root_)) found.push_back(entry.path().filename().string());
    return found;
  }

  std::string root_;
  std::unique_ptr<testsupport::TestResource> resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  std::shared_ptr<ThumbnailOperationManager> manager_;
  std::mutex mutex_;
  std::vector<std::string> lists_;
  std::vector<std::string> serverPaths_;
  std::vector<bool> uploading_;
};

TEST_F(ThumbnailBatchRunTest, ABatchUploadsItsThumbnailsBesideTheImagesAndRemovesItsWorkFolder) {
  const std::string a = jpeg("a.jpg", 300, 200);
  const std::string b = jpeg("b.jpg", 64, 64);
  manager_->addToCraeteThumbnail(a);
  manager_->addToCraeteThumbnail(b);
  manager_->creatAndUploadResidualThumbnail();
  manager_->waitUntilAllBatchesFinish();
  ASSERT_EQ(lists_.size(), 1u);
  EXPECT_EQ(lists_[0], a + "_THINT\n" + a + "_THSML\n" + a + "_THTIN\n" + b + "_THINT\n" + b + "_THSML\n" +
                           b + "_THTIN");
  EXPECT_EQ(serverPaths_, std::vector<std::string>{"/Laptop"});
  EXPECT_EQ(uploading_, std::vector<bool>{true});
  EXPECT_TRUE(workFolders().empty());
  EXPECT_EQ(manager_->ctrlCount(), 0u);
}

TEST_F(ThumbnailBatchRunTest, ABatchWhoseThirdImageWasDeletedUploadsNothingAndLeavesNoWorkFolder) {
  const std::vector<std::string> paths{jpeg("a.jpg", 80, 60), jpeg("b.jpg", 80, 60), jpeg("c.jpg", 80, 60)};
  for (const auto& path : paths) manager_->addToCraeteThumbnail(path);
  fs::remove(paths[2]);
  manager_->creatAndUploadResidualThumbnail();
  manager_->waitUntilAllBatchesFinish();
  EXPECT_TRUE(lists_.empty());
  EXPECT_TRUE(workFolders().empty());
  EXPECT_EQ(manager_->ctrlCount(), 0u);
}

TEST_F(ThumbnailBatchRunTest, ABatchWithNothingToMakeEndsAndLeavesNoWorkFolder) {
  // No listed path is an image (or the list could not be written): the batch still ends.
  manager_->runBatch({dir_.file("notes.txt"), dir_.file("movie.mov")});
  for (int i = 0; i < 600 && (manager_->ctrlCount() != 0 || !workFolders().empty()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(manager_->ctrlCount(), 0u);
  EXPECT_TRUE(workFolders().empty());
  EXPECT_TRUE(lists_.empty());
}

}  // namespace
}  // namespace velmor::daemon
