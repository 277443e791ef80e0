// The older local backup's index feed: bound to the run's drive, it writes every file the run reported into
// the destination's index at the run's end (sizes in bytes), takes nothing after a failed run's stop, and
// refuses a drive that is no volume below the volumes root or a profile that is no local user. Files the
// run's user cannot see are not indexed.
#include "daemon/core/LegacyLocalIndex.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "common/db/Database.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "tests/support/MountedDrives.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

class IndexHost : public LocalVelmorDBManagerHost {
 public:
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
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<LocalDBQueueWrapper>> wrappers;
};

class LegacyLocalIndexTest : public ::testing::Test {
 protected:
  LegacyLocalIndexTest()
      : resource_(platform::PlistDict{
            {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
            {"LDBDetailsLocalFilePath", dir_.file("state/%@/LDBLocal/LDBDetails.plist")},
            {"DeviceInfoPath", dir_.file("state/%@/DeviceInfo.plist")},
            {"VolumesRoot", dir_.file("media")},
        }) {
    std::filesystem::create_directories(dir_.file("media/USB"));
    manager_->setPause([](std::chrono::milliseconds) {});
    run_.account.setUserName("acct");
    run_.mpcName = "Office";
    run_.volume = dir_.file("media/USB");
    run_.isZTSUser = true;
    if (const passwd* self = ::getpwuid(::geteuid())) run_.profile = self->pw_name;
  }
  // A finished file as the older engine reports it: the shown size and the bytes apart.
  static nlohmann::json record(const std::string& path, const char* shown, const char* bytes) {
    return {{"filename", path}, {"VersionNumber", "1"}, {"fileTransferedStatus", "Done"},
            {"filesize", shown}, {"Remotefilesize", bytes}, {"totalFileCount", "2"}};
  }
  std::map<std::string, std::string> indexed() {
    manager_->waitForBatches();
    std::map<std::string, std::string> sizes;
    const auto found = host_.wrappers.find(dir_.file("media/USB/Velmor/acct/LDB/acct.dkenc"));
    if (found == host_.wrappers.end()) return sizes;
    found->second->dbQueue()->inDatabase([&](Database& db) {
      auto rs = db.executeQuery("SELECT dkfile.NAME, dkfile.FILE_SIZE FROM dkfile");
      while (rs && rs->next()) sizes[rs->stringForColumnIndex(0)] = rs->stringForColumnIndex(1);
    });
    return sizes;
  }

  testsupport::TempDir dir_;
  testsupport::MountedDrives drives_{dir_, dir_.file("media"), {dir_.file("media/USB")}};
  testsupport::TestResource resource_;
  IndexHost host_;
  std::shared_ptr<LocalVelmorDBManager> manager_ = std::make_shared<LocalVelmorDBManager>("acct", host_);
  ZTSLocalOperationController::IndexRun run_;
};

TEST_F(LegacyLocalIndexTest, ARunsLastFilesReachTheDrivesIndexAtItsEnd) {
  LegacyLocalIndex index(manager_);
  ASSERT_TRUE(index.bind(run_));
  EXPECT_TRUE(std::filesystem::exists(dir_.file("state/acct/LDBLocal/LDBDetails.plist")));
  index.setMIsLocalBackupRunning(true);
  EXPECT_TRUE(manager_->mIsLocalBackupRunning());
  const std::string file = dir_.write("src/f.txt", "12345");
  index.addBackedUpFile(record(file, "5 bytes", "5"));
  // A list file need not exist: its size is the record's bytes, not the shown text.
  index.addBackedUpFile(record(dir_.file("src/batch.idxlist"), "1.5 KB", "1536"));
  // Far fewer files than a batch: nothing is written until the run ends.
  EXPECT_TRUE(indexed().empty());
  index.backupOperationFinished();
  EXPECT_FALSE(manager_->mIsLocalBackupRunning());
  const auto sizes = indexed();
  ASSERT_EQ(sizes.size(), 2u);
  for (const auto& [name, size] : sizes)
    EXPECT_EQ(size, name.find("idxlist") != std::string::npos ? "1536" : "5") << name;
}

TEST_F(LegacyLocalIndexTest, AFailedRunKeepsWhatItSentAndTakesNothingLater) {
  LegacyLocalIndex index(manager_);
  ASSERT_TRUE(index.bind(run_));
  const std::string before = dir_.write("src/before.txt", "1");
  const std::string after = dir_.write("src/after.txt", "22");
  index.addBackedUpFile(record(before, "1 bytes", "1"));
  index.stopDBOperation();
  index.backupOperationFinished();
  index.addBackedUpFile(record(after, "2 bytes", "2"));
  index.backupOperationFinished();
  const auto sizes = indexed();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_NE(sizes.begin()->first.find("before.txt"), std::string::npos);

  // The next run's binding takes files again.
  ASSERT_TRUE(index.bind(run_));
  index.addBackedUpFile(record(after, "2 bytes", "2"));
  index.backupOperationFinished();
  EXPECT_EQ(indexed().size(), 2u);
}

TEST_F(LegacyLocalIndexTest, ADriveOutsideTheVolumesRootOrAnUnknownProfileIsNotBound) {
  LegacyLocalIndex index(manager_);
  std::filesystem::create_directories(dir_.file("elsewhere/Disk"));
  for (const std::string& volume : {dir_.file("elsewhere/Disk"), std::string(), dir_.file("media")}) {
    SCOPED_TRACE(volume);
    run_.volume = volume;
    EXPECT_FALSE(index.bind(run_));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("elsewhere/Disk/Velmor")));
  run_.volume = dir_.file("media/USB");
  run_.profile = "no-such-user-here";
  EXPECT_FALSE(index.bind(run_));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("media/USB/Velmor")));
}

TEST_F(LegacyLocalIndexTest, AFileTheRunsUserCannotSeeIsNotIndexed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  run_.profile = "nobody";
  LegacyLocalIndex index(manager_);
  ASSERT_TRUE(index.bind(run_));
  ::chmod(dir_.path().c_str(), 0755);
  const std::string seen = dir_.write("open/seen.txt", "visible");
  const std::string hidden = dir_.write("closed/hidden.txt", "root only");
  ::chmod(dir_.file("open").c_str(), 0755);
  ::chmod(seen.c_str(), 0644);
  ::chmod(dir_.file("closed").c_str(), 0700);
  // A name the utility's output gave, of a file only root may reach.
  index.addBackedUpFile(record(seen, "7 bytes", "7"));
  index.addBackedUpFile(record(hidden, "9 bytes", "9"));
  index.backupOperationFinished();
  const auto sizes = indexed();
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_NE(sizes.begin()->first.find("seen.txt"), std::string::npos);
}

TEST(LegacyLocalIndexRecordTest, TheRecordsBytesAreTheIndexedSize) {
  const struct {
    nlohmann::json record;
    const char* filesize;
  } rows[] = {
      {{{"filename", "/a"}, {"filesize", "1.5 KB"}, {"Remotefilesize", "1536"}}, "1536"},
      {{{"filename", "/a"}, {"filesize", "77"}}, "77"},
      {{{"filename", "/a"}, {"filesize", "77"}, {"Remotefilesize", "-3"}}, "77"},
      {{{"filename", "/a"}, {"filesize", "77"}, {"Remotefilesize", "12x"}}, "77"},
      {{{"filename", "/a"}, {"filesize", "77"}, {"Remotefilesize", ""}}, "77"},
  };
  for (const auto& row : rows) {
    const platform::PlistDict record = LegacyLocalIndex::indexRecord(row.record);
    EXPECT_EQ(record.at("filename").stringValue(), "/a") << row.record.dump();
    EXPECT_EQ(record.at("filesize").stringValue(), row.filesize) << row.record.dump();
  }
}

}  // namespace
}  // namespace velmor::daemon
