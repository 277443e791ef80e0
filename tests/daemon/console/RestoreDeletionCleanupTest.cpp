#include "daemon/console/RestoreDeletionCleanup.h"

#include <unistd.h>

#include <filesystem>

#include "platform/PropertyList.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace {

class RestoreDeletionCleanupTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    home = dir_.file("home");
    std::filesystem::create_directories(home);
    testsupport::writeResource(dir_, {{"LDB_NEW_Folder", dir_.path() + "/new%@/%@"},
                                      {"LDB_PROD_Folder", dir_.path() + "/prod%@/%@"},
                                      {"RestoreDeletedFilesList", "%@/lists/%@/deleted.txt"},
                                      {"RestoreDeletedFilesProductionList", "%@/lists/%@/deleted.plist"}});
  }
  velmor::daemon::RestoreDeletionCleanup cleanup(int type) {
    velmor::daemon::RestoreDeletionCleanup::Host host;
    host.database = [this](const std::string&, const std::string&) {
      return std::shared_ptr<velmor::DataBaseController>(controller_.get(), [](velmor::DataBaseController*) {});
    };
    host.typeOfUser = [type](const std::string&) { return type; };
    host.profileFor = [this](const std::string&) {
      return std::optional(platform::ProfileFiles::Profile{home, ::getuid(), ::getgid()});
    };
    return velmor::daemon::RestoreDeletionCleanup(std::move(host));
  }
  std::vector<std::string> rows() {
    controller_->store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
    return column(controller_->cleanupDBPath(),
                  "SELECT ifnull(dkfolder.MPC_NAME, '') || ':' || dkfolder.NAME || dkfile_cleanup.NAME FROM dkfile_cleanup JOIN "
                  "dkfolder USING (DIRID) ORDER BY 1");
  }
  std::string list(const std::string& name) const { return home + "/lists/" + kUser + "/" + name; }

  std::string home;
};

TEST_F(RestoreDeletionCleanupTest, AFolderPathRemovesTheRowsBelowItAndTheListGoesAfterItWasRead) {
  auto& controller = makeController(2);
  ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths(
      {"/data/a/1.txt", "/data/a/b/2.txt", "/data/ab.txt", "/data/c.txt"}, kProfile, "Online"));
  dir_.write("home/lists/alice/deleted.txt", "/data/a/\r\n/data/c.txt\n\n/data/none.txt");
  EXPECT_TRUE(cleanup(2).removeEntriesFromDkfile_cleanupAfterRestoreDelete(kUser, kProfile));
  EXPECT_EQ(rows(), (std::vector<std::string>{":'/data/''ab.txt'"}));
  EXPECT_FALSE(std::filesystem::exists(list("deleted.txt")));

  // A list that is a link is not read, and stays (nothing of it was taken).
  dir_.write("elsewhere.txt", "/data/ab.txt\n");
  std::filesystem::create_symlink(dir_.file("elsewhere.txt"), list("deleted.txt"));
  EXPECT_FALSE(cleanup(2).removeEntriesFromDkfile_cleanupAfterRestoreDelete(kUser, kProfile));
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_TRUE(std::filesystem::is_symlink(list("deleted.txt")));
}

TEST_F(RestoreDeletionCleanupTest, AStorageServiceAccountRemovesEachComputersPathsOnlyFromItsRows) {
  auto& controller = makeController(0);
  for (const char* computer : {"Mac1", "Mac2"}) {
    services_->setMPCName(kUser, computer);
    ASSERT_TRUE(controller.cleanup().updateCleanupTableWithFilePaths({"/data/x.txt", "/data/f/y.txt"}, kProfile,
                                                                     "Online"));
  }
  std::filesystem::create_directories(home + "/lists/alice");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      list("deleted.plist"),
      platform::PlistDict{{"Mac1", platform::PlistArray{"/data/x.txt"}}, {"Mac2", platform::PlistArray{"/data/f/"}}},
      0600));
  EXPECT_TRUE(cleanup(0).removeEntriesFromDkfile_cleanupAfterRestoreDelete(kUser, kProfile));
  EXPECT_EQ(rows(), (std::vector<std::string>{"Mac1:'/data/f/''y.txt'", "Mac2:'/data/''x.txt'"}));
  EXPECT_FALSE(std::filesystem::exists(list("deleted.plist")));
}

}  // namespace
