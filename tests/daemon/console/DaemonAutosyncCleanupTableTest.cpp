#include <set>

#include "common/db/Database.h"
#include "common/db/FileDatabaseCleanup.h"
#include "daemon/console/DaemonAutosync.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace {

using velmor::daemon::DaemonAutosync;

// The automatic sync's confirmed deletions of a deduplicating or storage-service account leave the
// cleanup table of the profile's file database.
class DaemonAutosyncCleanupTableTest : public testsupport::FileDatabaseTest {
 protected:
  std::set<std::string> rows() {
    controller_->store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
    const auto all = column(controller_->cleanupDBPath(),
                  "SELECT ifnull(dkfolder.MPC_NAME, '') || ':' || dkfolder.NAME || dkfile_cleanup.NAME FROM "
                  "dkfile_cleanup JOIN dkfolder USING (DIRID)");
    return {all.begin(), all.end()};
  }
  DaemonAutosync::Database database() {
    return [this](const std::string& account, const std::string& profile) {
      EXPECT_EQ(account, kUser);
      EXPECT_EQ(profile, kProfile);
      return std::shared_ptr<velmor::DataBaseController>(controller_.get(), [](velmor::DataBaseController*) {});
    };
  }
};

TEST_F(DaemonAutosyncCleanupTableTest, ConfirmedDeletionsLeaveTheRowsOfTheirFiles) {
  // A deduplicating server names each file behind the device's folder.
  auto& dedup = makeController(2);
  ASSERT_TRUE(dedup.cleanup().updateCleanupTableWithFilePaths({"/data/a.txt", "/data/b.txt"}, kProfile, "Online"));
  DaemonAutosync::cleanupTableRemoval(database(), kUser, kProfile, 2)({"/dev-1/data/a.txt"});
  EXPECT_EQ(rows(), (std::set<std::string>{":'/data/''b.txt'"}));

  // The plain storage service: this computer's rows only.
  auto& storage = makeController(0);
  for (const char* computer : {"Mac2", "Mac1"}) {
    services_->setMPCName(kUser, computer);
    ASSERT_TRUE(storage.cleanup().updateCleanupTableWithFilePaths({"/data/a.txt"}, kProfile, "Online"));
  }
  DaemonAutosync::cleanupTableRemoval(database(), kUser, kProfile, 0)({"/data/a.txt"});
  EXPECT_EQ(rows(), (std::set<std::string>{"Mac2:'/data/''a.txt'"}));

  // Without a file database nothing happens.
  DaemonAutosync::cleanupTableRemoval({}, kUser, kProfile, 2)({"/dev-1/data/a.txt"});
  DaemonAutosync::cleanupTableRemoval([](const std::string&, const std::string&) { return nullptr; }, kUser, kProfile,
                                      2)({"/dev-1/data/a.txt"});
}

}  // namespace
