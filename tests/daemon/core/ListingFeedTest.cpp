// A backup's feed binds the account's updater with the account's files from the resource and passes its
// finished files and its end on.
#include "daemon/core/ListingFeed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "common/db/Database.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/MountedDrives.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

class FeedListingHost : public VelmorDBManagerHost, public LocalVelmorDBManagerHost {
 public:
  void recordBackedUpFiles(const std::vector<std::string>& paths, const std::string&,
                           const std::string& profile) override {
    std::lock_guard lock(mutex_);
    for (const auto& path : paths) backedUp.push_back(profile + ":" + path);
  }
  void recordProtectedFiles(const std::vector<std::string>&, const std::string&, const std::string&) override {}
  int typeOfUser(std::string_view) override { return 0; }
  // Keyed by the path the folder was held at, which the test knows; opened through the held folder.
  std::shared_ptr<LocalDBQueueWrapper> getLocalFMDBQueueWrapperObject(std::shared_ptr<const DriveIndexFolder> folder,
                                                                      const std::string& name,
                                                                      bool isDedupUser) override {
    std::lock_guard lock(mutex_);
    auto& wrapper = wrappers[folder->where() + "/" + name];
    if (!wrapper) {
      const int fd = folder->fd();
      wrapper = LocalDBQueueWrapper::openInFolder({std::move(folder), fd, true}, name, isDedupUser,
                                                  LocalDBQueueWrapper::Missing::create);
    }
    return wrapper;
  }
  std::vector<std::string> backedUpPaths() {
    std::lock_guard lock(mutex_);
    return backedUp;
  }

  std::mutex mutex_;
  std::vector<std::string> backedUp;
  std::map<std::string, std::shared_ptr<LocalDBQueueWrapper>> wrappers;
};

class ListingFeedTest : public ::testing::Test {
 protected:
  ListingFeedTest()
      : resource_(platform::PlistDict{
            {"LDBFolder", dir_.file("state/%@/LDB")},
            {"LDBDetailsFilePath", dir_.file("state/%@/LDB/LDBDetails.plist")},
            {"UserDetailsPath", dir_.file("state/%@/UserDetails.plist")},
            {"LDBTempFolderPath", dir_.file("state/%@/LDBTemp")},
            {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
            {"LDBDetailsLocalFilePath", dir_.file("state/%@/LDBLocal/LDBDetails.plist")},
            {"DeviceInfoPath", dir_.file("state/%@/DeviceInfo.plist")},
            {"VolumesRoot", dir_.file("media")},
        }) {
    std::filesystem::create_directories(dir_.file("media/Disk"));
    account_.setUserName("acct");
    account_.setMpcName("Mac1");
    account_.setZTSServerIP("srv.example");
  }
  BackupListingContext backup(int operationType, int serverType = 0) const {
    BackupListingContext context;
    context.account = account_;
    context.profile = "alice";
    context.operationType = operationType;
    context.serverType = serverType;
    context.localBackupDrivePath = dir_.file("media/Disk");
    return context;
  }
  static nlohmann::json finished(const std::string& path) {
    return {{"filename", path}, {"currentFilePercent", "100"}, {"VersionNumber", "2"},
            {"filesize", "1.5 KB"}, {"fileSizeInBytes", 1536}, {"mpcName", "Mac1"}};
  }

  testsupport::TempDir dir_;
  testsupport::MountedDrives drives_{dir_, dir_.file("media"), {dir_.file("media/Disk")}};
  testsupport::TestResource resource_;
  VelmorUserData account_;
  FeedListingHost host_;
};

TEST_F(ListingFeedTest, BindingsTakeTheAccountsFilesFromTheResource) {
  dir_.write("state/acct/DeviceInfo.plist",
             platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"device_id", "dev-1"}})));
  const auto online = ListingFeed::onlineBinding(backup(0, 3));
  ASSERT_TRUE(online);
  EXPECT_EQ(online->ldbFolder, dir_.file("state/acct/LDB"));
  EXPECT_EQ(online->ldbDetailsFile, dir_.file("state/acct/LDB/LDBDetails.plist"));
  EXPECT_EQ(online->userDetailsFile, dir_.file("state/acct/UserDetails.plist"));
  EXPECT_EQ(online->ldbTempFolder, dir_.file("state/acct/LDBTemp"));
  EXPECT_EQ(online->serverType, 3);
  EXPECT_EQ(online->profileName, "alice");

  const auto local = ListingFeed::localBinding(backup(1));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->pathToUpdate, dir_.file("media/Disk/Velmor/acct/LDB/"));
  EXPECT_EQ(local->volumesRoot, dir_.file("media"));
  EXPECT_EQ(local->deviceId, "dev-1");
  EXPECT_EQ(local->ldbDetailsFile, dir_.file("state/acct/LDBLocal/LDBDetails.plist"));

  // No destination (a local set-up that found no usable volume): nothing is bound.
  BackupListingContext noDrive = backup(1);
  noDrive.localBackupDrivePath.clear();
  EXPECT_FALSE(ListingFeed::localBinding(noDrive));
  EXPECT_EQ(ListingFeed::forLocalBackup(std::make_shared<LocalVelmorDBManager>("acct", host_), noDrive), nullptr);
}

TEST_F(ListingFeedTest, AnOnlineBackupsFilesReachTheCleanupTableAtItsEndWhateverItsResult) {
  for (const bool success : {false, true}) {
    SCOPED_TRACE(success);
    host_.backedUp.clear();
    auto manager = std::make_shared<VelmorDBManager>("acct", host_, std::make_shared<platform::ManualClock>());
    const auto feed = ListingFeed::forOnlineBackup(manager, backup(0));
    ASSERT_TRUE(feed);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("state/acct/LDB/LDBDetails.plist")));
    feed->addBackedUpFile(finished("/home/alice/a.txt"));
    feed->addBackedUpFile(finished("/private/tmp/x"));
    feed->addBackedUpFile(nlohmann::json{{"currentFilePercent", "100"}});
    EXPECT_TRUE(host_.backedUpPaths().empty());
    feed->backupDidComplete(success);
    EXPECT_EQ(host_.backedUpPaths(), std::vector<std::string>{"alice:/home/alice/a.txt"});
    EXPECT_FALSE(manager->isOperationFinished());
    EXPECT_EQ(manager->pendingBackupCount(), 0u);
  }
}

TEST_F(ListingFeedTest, AnRsyncBackupsEndLeavesItsFilesToTheJournalTicks) {
  auto manager = std::make_shared<VelmorDBManager>("acct", host_, std::make_shared<platform::ManualClock>());
  const auto feed = ListingFeed::forOnlineBackup(manager, backup(0, 3));
  ASSERT_TRUE(feed);
  feed->addBackedUpFile(finished("/home/alice/a.txt"));
  feed->backupDidComplete(true);
  EXPECT_TRUE(host_.backedUpPaths().empty());
  EXPECT_EQ(manager->pendingBackupCount(), 1u);
  EXPECT_TRUE(manager->isOperationFinished());
}

TEST_F(ListingFeedTest, ALocalBackupsFilesReachTheDestinationIndexWithTheirSizesInBytes) {
  auto manager = std::make_shared<LocalVelmorDBManager>("acct", host_);
  manager->setPause([](std::chrono::milliseconds) {});
  const auto feed = ListingFeed::forLocalBackup(manager, backup(1));
  ASSERT_TRUE(feed);
  EXPECT_TRUE(manager->mIsLocalBackupRunning());
  EXPECT_TRUE(std::filesystem::exists(dir_.file("state/acct/LDBLocal/LDBDetails.plist")));
  const std::string file = dir_.write("src/f.txt", "12345");
  feed->addBackedUpFile(finished(file));
  // A list file need not exist here: its size is the record's.
  feed->addBackedUpFile(finished(dir_.file("src/batch.idxlist")));
  feed->backupDidComplete(false);
  EXPECT_FALSE(manager->mIsLocalBackupRunning());
  // The run's end message follows this call: the files are in the index when it returns.
  feed->addFilesToDB();

  const std::string index = dir_.file("media/Disk/Velmor/acct/LDB/acct.dkenc");
  ASSERT_TRUE(host_.wrappers.count(index));
  std::map<std::string, std::string> sizes;
  host_.wrappers[index]->dbQueue()->inDatabase([&](Database& db) {
    auto rs = db.executeQuery("SELECT dkfile.NAME, dkfile.FILE_SIZE FROM dkfile");
    while (rs && rs->next()) sizes[rs->stringForColumnIndex(0)] = rs->stringForColumnIndex(1);
  });
  ASSERT_EQ(sizes.size(), 2u);
  for (const auto& [name, size] : sizes) EXPECT_EQ(size, name.find("idxlist") != std::string::npos ? "1536" : "5") << name;
}

TEST(ListingFeedRecordTest, ProgressCopiesBecomeIndexRecords) {
  struct Case {
    const char* name;
    nlohmann::json record;
    const char* filesize;
  };
  const Case cases[] = {
      {"bytes win over the shown size", {{"filename", "/a"}, {"filesize", "1.5 KB"}, {"fileSizeInBytes", 1536}}, "1536"},
      {"no bytes keep the given text", {{"filename", "/a"}, {"filesize", "77"}}, "77"},
      {"a negative byte count is no size", {{"filename", "/a"}, {"filesize", "77"}, {"fileSizeInBytes", -1}}, "77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::PlistDict record = ListingFeed::localRecord(c.record);
    EXPECT_EQ(record.at("filename").stringValue(), "/a");
    EXPECT_EQ(record.at("filesize").stringValue(), c.filesize);
  }
  EXPECT_TRUE(ListingFeed::localRecord(nlohmann::json::array({1, 2})).empty());
}

}  // namespace
}  // namespace velmor::daemon
