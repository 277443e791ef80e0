// The main controller's database managers through its own sign-in and sign-out: a sign-in makes the
// account's listing manager, and a sign-out stops it with the deletion queued through it written to the
// user's own changes folder.
#include "app/remote/VelmorDBManager.h"
#include "tests/app/shell/VDMainControllerFixture.h"

namespace {

using namespace vdmain_test;

// A suite of its own, so this source's test run holds only its own cases.
class VDMainControllerDatabasesTest : public VDMainControllerTest {};
namespace fs = std::filesystem;

TEST_F(VDMainControllerDatabasesTest, ASignInMakesTheListingManagerAndASignOutStopsItWithItsDeletionWritten) {
  testsupport::TestResource resource(PlistDict{{"LDBFolder", dir.file("%@/LDB")},
                                               {"LDBDetailsFilePath", dir.file("%@/LDBDetails.plist")},
                                               {"LDBChangesFolder", dir.file("share/%@/LDBChanges")}});
  auto controller = makeController(false);
  controller->awakeFromNib();
  EXPECT_EQ(controller->dbManager(), nullptr);
  controller->loginSuccessfulWithDetails({{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}},
                                         {{"IsZTS", false}});
  ASSERT_EQ(controller->account().UserName, "old");
  velmor::app::VelmorDBManager* manager = controller->dbManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(manager->isRunning());
  // An older account has no destination database.
  EXPECT_EQ(controller->localDBManager(), nullptr);
  manager->addFileToDelete(std::string("/Users/old/a.txt"));

  controller->onDisconnect();
  EXPECT_EQ(controller->dbManager(), nullptr);
  std::vector<fs::path> written;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir.file("share/old/LDBChanges"), ec))
    if (entry.path().extension() == ".dkt") written.push_back(entry.path());
  EXPECT_EQ(written.size(), 1u) << ec.message();
}

}  // namespace
