/*
 * Checks the folder listing that a remote page gets from an account's index on a mounted drive.
 * The fixture mounts the drive and writes the account file that points to it before a test body
 * runs. The listing tests then fill an index through LocalVDDatabaseWrapper and compare the whole
 * answer of a new ZTSListingController or of the page channel. An empty string stands for a folder
 * with nothing to show, while "###" is the answer when the index cannot be opened or its drive is
 * not mounted.
 */
#include "daemon/remote/ZTSListingController.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/PageTestRig.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;

class ZTSListingControllerTest : public ::testing::Test, public PageRig {
 protected:
  ZTSListingControllerTest() {
    drive = mountVolume("USB1");
    writeAccountFile("DestinationDrive.plist", drive);
  }
  std::string indexFolder(const std::string& account) const { return drive + "/Velmor/" + account + "/LDB"; }
  // The ASSERT macros return from this helper alone: a failed insert marks the test as failed, but
  // the caller still goes on.
  void insert(const std::string& account, const std::vector<std::string>& paths) {
    std::vector<LocalVDDatabaseWrapper::Values> records;
    // Only the path varies, because a listing answer holds nothing but the item's type and name.
    for (const auto& path : paths) records.push_back({path, "2024/01/02 10:00:00", 10, "NA", "", 0, "NA", "NA", 1, "fid", "mpc", "enc"});
    LocalVDDatabaseWrapper wrapper;
    // An empty pause keeps any wait the wrapper asks for from costing real time.
    wrapper.setPause([](std::chrono::milliseconds) {});
    ASSERT_TRUE(wrapper.initializeDatabaseAtPath(indexFolder(account), account, true));
    std::string error;
    ASSERT_TRUE(wrapper.updateMasterDatabaseTable(indexFolder(account), account, &error, records, "Insert")) << error;
  }
  std::string listing(const std::string& root) {
    // A new controller for each call carries no state from one listing to the next.
    ZTSListingController controller(pageChannel()->context(), [](std::chrono::milliseconds) {});
    controller.setPathRoot(root);
    return controller.listing();
  }
  std::string drive;
};

TEST_F(ZTSListingControllerTest, ARootPathLosesDoubledAndOuterSlashes) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"/Users/user1/", "Users/user1"}, {"/Users//user1/", "Users/user1"}, {"///", ""}, {"", ""}, {"a", "a"}};
  for (const auto& [root, reduced] : rows) {
    SCOPED_TRACE(root);
    EXPECT_EQ(ZTSListingController::removeLeadTrailSlash(root), reduced);
  }
}

TEST_F(ZTSListingControllerTest, AFolderListsItsSubFoldersThenItsFilesWithNamesEscaped) {
  // No folder is inserted as a record of its own. "/Users/user1/Empty/deeper/c.txt" alone must
  // make Empty appear as a folder under user1.
  insert("acct", {"/top.txt", "/Users/user1/Documents/a.txt", "/Users/user1/Music/b.mp3", "/Users/user1/it's \"q\".txt",
                  "/Users/user1/Empty/deeper/c.txt"});
  struct Row {
    std::string root, answer;
  };
  const std::vector<Row> rows = {
      {"root", "<item type=\"d\" name=\"Users\"/>\r\n<item type=\"f\" name=\"top.txt\"/>\r\n"},
      {"", "<item type=\"d\" name=\"Users\"/>\r\n<item type=\"f\" name=\"top.txt\"/>\r\n"},
      {"/Users//user1/",
       "<item type=\"d\" name=\"Documents\"/>\r\n<item type=\"d\" name=\"Empty\"/>\r\n<item type=\"d\" name=\"Music\"/>\r\n"
       "<item type=\"f\" name=\"it&apos;s &quot;q&quot;.txt\"/>\r\n"},
      {"/Users/user1/Empty/deeper/", "<item type=\"f\" name=\"c.txt\"/>\r\n"},
      {"/Users/nobody/", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root);
    EXPECT_EQ(listing(row.root), row.answer);
  }
}

TEST_F(ZTSListingControllerTest, TheLastSignInNamesTheAccountAndADatabaseThatCannotOpenAnswersHashes) {
  insert("signedin", {"/mine.txt"});
  fs::create_directories(home + "/.config/velmor");
  ASSERT_TRUE(platform::PropertyList::writeFile(home + "/.config/velmor/LastLoginDetails.plist",
                                                platform::PlistValue(platform::PlistDict{{"Username", "signedin"}}), 0600));
  EXPECT_EQ(listing("root"), "<item type=\"f\" name=\"mine.txt\"/>\r\n");
  // A damaged database file.
  dir.write("media/USB1/Velmor/signedin/LDB/signedin.dkenc", std::string(4096, 'x'));
  // The same failure reads "###" from the controller and "ERROR" through the channel.
  EXPECT_EQ(listing("root"), "###");
  EXPECT_EQ(pageChannel()->parseWebSockData("<item channel=\"treeview\" type=\"restore\" name=\"root\"/>"), "ERROR");
}

TEST_F(ZTSListingControllerTest, AnIndexReachedThroughALinkIsNotReadAndAMissingOneIsNotMade) {
  // The index of another place, reached through a link planted on the drive: not read.
  const std::string elsewhere = dir.file("elsewhere");
  // insert builds its path from drive, so pointing the member elsewhere puts the index there. It
  // is set back before the link is made, since listing must start from the mounted drive.
  const std::string realDrive = drive;
  drive = elsewhere;
  insert("acct", {"/secret.txt"});
  drive = realDrive;
  fs::create_directories(drive);
  fs::create_symlink(elsewhere + "/Velmor", drive + "/Velmor");
  EXPECT_EQ(listing("root"), "");
  // No index at all: an empty listing, and nothing made on the drive.
  fs::remove(drive + "/Velmor");
  // The remove above took away the link and not its target, so the drive now has no Velmor entry.
  EXPECT_EQ(listing("root"), "");
  EXPECT_FALSE(fs::exists(drive + "/Velmor"));
}

TEST_F(ZTSListingControllerTest, ADriveNotMountedNowIsNotRead) {
  insert("acct", {"/top.txt"});
  EXPECT_EQ(pageChannel()->parseWebSockData("<item channel=\"treeview\" type=\"restore\" name=\"root\"/>"),
            "<item type=\"f\" name=\"top.txt\"/>\r\n");
  // The index stays on the disk; the changed answer comes from the emptied mount list alone.
  mounted.clear();
  EXPECT_EQ(listing("root"), "###");
}

}  // namespace
}  // namespace velmor::daemon::channel_test
