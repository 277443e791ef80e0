/*
 * Checks the repair of access rights after a restore, in which a restored tree gains the owner
 * bits its user needs. The fixture makes a throwaway user and helpers that build trees with chosen
 * modes. Each test then walks such a tree and compares the modes inside and outside it. The limits
 * matter as much as the repair: links are not followed, a file of root keeps its mode, and the
 * profile's own standard folders are left alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "daemon/engine/RestoredTreePermissions.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::restored_tree_test {
namespace {

namespace fs = std::filesystem;

// lstat gives the mode of the path itself, not of a link's target. The mask 07777 drops the file
// type but keeps the set-id and sticky bits, so a stray one would show up in a comparison.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(RestoredTreePermissionsTest, TopFolderAndProtectedFolders) {
  // The top is the destination plus the name. With an empty name the account takes its place, and
  // a closing slash on the destination is not doubled.
  EXPECT_EQ(RestoredTreePermissions::restoredTopFolder("/home/a/To/", "Office Mac", "acct"),
            "/home/a/To/Office Mac");
  EXPECT_EQ(RestoredTreePermissions::restoredTopFolder("/home/a/To", "", "acct"), "/home/a/To/acct");

  const OperationProfile profile{"a", "/home/a", 1000, 1000};
  for (const char* folder :
       {"/home/a/Desktop", "/home/a/Documents/", "/home/a/Pictures", "/home/a/Music", "/home/a/./Library"}) {
    EXPECT_TRUE(RestoredTreePermissions::isProtectedProfileFolder(folder, profile)) << folder;
  }
  // Protection covers the folder itself and not what lies in it, and letter case counts:
  // "/home/a/documents" is an ordinary folder.
  for (const char* folder :
       {"/home/a", "/home/a/Documents/Mac", "/home/b/Documents", "/home/a/Downloads", "/home/a/documents"}) {
    EXPECT_FALSE(RestoredTreePermissions::isProtectedProfileFolder(folder, profile)) << folder;
  }
}

class RestoredTreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string whyNot;
    user_ = testsupport::TestProfile::create(&whyNot);
    // A skip in SetUp keeps the test body from running, so the bodies can use user_ and profile_
    // without checking them.
    if (!user_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    profile_ = OperationProfile::forName(user_->name());
    ASSERT_TRUE(profile_);
  }
  // Makes a path as the profile's user would have it after a restore.
  void own(const std::string& path) {
    ASSERT_EQ(::lchown(path.c_str(), user_->uid(), user_->gid()), 0) << path;
  }
  // Gives just the last folder to the user. Parents made on the way stay with the test process at
  // their default mode, as "/To" does, whose 0755 is checked later.
  std::string folder(const std::string& path, mode_t mode) {
    fs::create_directories(path);
    own(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::string file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "restored";
    own(path);
    ::chmod(path.c_str(), mode);
    return path;
  }
  // The account is fixed as "acct", so an empty mpcName makes destination + "/acct" the top of the
  // walk.
  RestoredTreePermissions::Result walk(const std::string& destination, const std::string& mpcName) {
    return RestoredTreePermissions::changePermissionForRestoreLocationRecursively(*profile_, destination,
                                                                                  mpcName, "acct", 3);
  }

  std::unique_ptr<testsupport::TestProfile> user_;
  std::optional<OperationProfile> profile_;
};

TEST_F(RestoredTreeWalkTest, OwnerBitsAreAddedThroughTheWholeTreeAndNothingElse) {
  const std::string home = user_->home();
  const std::string top = folder(home + "/To/Office Mac", 0500);
  const std::string closed = folder(top + "/closed", 0000);  // its owner could not even list it
  // This file can be reached as the user only if "closed" gets its bits before its contents are
  // listed. Listing first would miss the file and leave it at 0000.
  const std::string inClosed = file(closed + "/inner.txt", 0000);
  const std::string deep = folder(top + "/a/b/c", 0100);
  const std::string deepFile = file(deep + "/d.txt", 0044);
  const std::string fine = file(top + "/fine.txt", 0640);

  const auto result = walk(home + "/To", "Office Mac");
  EXPECT_TRUE(result.walked);
  EXPECT_EQ(result.error, 0);
  // Bits are added, not set: a folder gains 0700 and a file 0600. So 0500 becomes 0700 for a
  // folder, and 0044 becomes 0644 for a file.
  EXPECT_EQ(modeOf(top), 0700u);
  EXPECT_EQ(modeOf(closed), 0700u);
  EXPECT_EQ(modeOf(inClosed), 0600u);
  EXPECT_EQ(modeOf(deep), 0700u);
  EXPECT_EQ(modeOf(deepFile), 0644u);  // group and others keep what they had, and gain nothing
  EXPECT_EQ(modeOf(fine), 0640u);
  // Above the restored top nothing changes.
  EXPECT_EQ(modeOf(home + "/To"), 0755u);
}

TEST_F(RestoredTreeWalkTest, LinksInTheTreeAreNotFollowedAndOthersFilesAreOutOfReach) {
  const std::string home = user_->home();
  // The user's own file outside the tree, and root's file inside it.
  const std::string outside = file(home + "/elsewhere.txt", 0400);
  const std::string outsideFolder = folder(home + "/elsewhere", 0500);
  const std::string top = folder(home + "/To/acct", 0700);
  fs::create_symlink(outside, top + "/link-to-file");
  fs::create_symlink(outsideFolder, top + "/link-to-folder");
  // Not passed to own(), so this file stays with root although it lies in the user's tree.
  std::ofstream(top + "/roots.txt") << "root's";
  ::chmod((top + "/roots.txt").c_str(), 0400);

  const auto result = walk(home + "/To", "");
  // A file that could not be changed is reported in error, yet the walk still counts as done.
  EXPECT_TRUE(result.walked);
  EXPECT_EQ(result.error, EPERM);  // root's file: the user may not change it
  EXPECT_EQ(modeOf(outside), 0400u);
  EXPECT_EQ(modeOf(outsideFolder), 0500u);
  EXPECT_EQ(modeOf(top + "/roots.txt"), 0400u);

  // A restored top that is itself a link is not followed either.
  fs::remove_all(top);
  fs::create_directory_symlink(outsideFolder, top);
  // The result is ignored here; what counts is that the link's target keeps 0500 and does not
  // become 0700.
  walk(home + "/To", "");
  EXPECT_EQ(modeOf(outsideFolder), 0500u);
}

TEST_F(RestoredTreeWalkTest, TheProfilesDocumentsFolderItselfIsLeftAlone) {
  const std::string home = user_->home();
  const std::string documents = folder(home + "/Documents", 0500);
  const std::string kept = file(documents + "/kept.txt", 0400);

  // Restored as the Documents folder itself: nothing in it is touched.
  const auto skipped = walk(home, "Documents");
  EXPECT_FALSE(skipped.walked);
  EXPECT_EQ(modeOf(documents), 0500u);
  EXPECT_EQ(modeOf(kept), 0400u);

  // Restored into it: the restored folder is fixed, Documents is not.
  ::chmod(documents.c_str(), 0700);
  const std::string restored = file(folder(documents + "/Office Mac", 0500) + "/r.txt", 0400);
  ::chmod(documents.c_str(), 0500);
  // Documents is back at 0500 before this walk, so a change to it would show as 0700.
  const auto fixed = walk(documents, "Office Mac");
  EXPECT_TRUE(fixed.walked);
  EXPECT_EQ(modeOf(documents), 0500u);
  EXPECT_EQ(modeOf(kept), 0400u);
  EXPECT_EQ(modeOf(documents + "/Office Mac"), 0700u);
  EXPECT_EQ(modeOf(restored), 0600u);
}

TEST_F(RestoredTreeWalkTest, ADestinationFolderIsWalkedItselfUnlessItIsTheDesktop) {
  const std::string home = user_->home();
  const std::string desktop = folder(home + "/Desktop", 0500);
  const std::string kept = file(desktop + "/kept.txt", 0400);
  // This call takes the folder to walk as it is and adds no name to it, so the protection has to
  // be checked for the given folder itself.
  EXPECT_FALSE(RestoredTreePermissions::changePermissionForFolderRecursively(*profile_, desktop).walked);
  EXPECT_EQ(modeOf(desktop), 0500u);
  EXPECT_EQ(modeOf(kept), 0400u);

  ::chmod(desktop.c_str(), 0700);
  const std::string inside = folder(desktop + "/Restored", 0500);
  const std::string restored = file(inside + "/r.txt", 0400);
  fs::create_symlink(kept, inside + "/link");
  ::chmod(desktop.c_str(), 0500);
  const auto fixed = RestoredTreePermissions::changePermissionForFolderRecursively(*profile_, inside);
  EXPECT_TRUE(fixed.walked);
  EXPECT_EQ(modeOf(inside), 0700u);
  EXPECT_EQ(modeOf(restored), 0600u);
  EXPECT_EQ(modeOf(desktop), 0500u);
  EXPECT_EQ(modeOf(kept), 0400u);  // a link in the tree leaves its target alone
}

}  // namespace
}  // namespace velmor::daemon::restored_tree_test
