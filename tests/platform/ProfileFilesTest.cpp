/*
 * Exercises file access that root does on behalf of a user inside that user's home: reading,
 * atomic writing and locking. The fixture makes a home owned by a throwaway user, and the tests
 * plant links, foreign files and fifos in it. Refusals are told apart by errno: ELOOP for a
 * symbolic link, EPERM for a wrong owner, EINVAL for a path outside the home or something that is
 * no plain file. Files next to the home are checked afterwards to show that nothing reached them.
 */
#include "platform/ProfileFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "platform/LockedPlist.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowawayIdentity.h"

namespace platform {
namespace {

struct ProfileFilesTest : ::testing::Test {
  void SetUp() override {
    // Giving files to another user takes root. A skip in SetUp also keeps the test body from
    // running, so the profile is never used unset.
    if (!testsupport::ThrowawayIdentity::available()) GTEST_SKIP() << "needs root to own files for a user";
    const auto user = testsupport::ThrowawayIdentity::user();
    profile = ProfileFiles::Profile{dir.path() + "/home", user.uid, user.gid};
    // Root creates these folders, so both are handed to the user next; left as root's they would
    // count as foreign.
    std::filesystem::create_directories(profile.home + "/.config");
    ::chown(profile.home.c_str(), profile.uid, profile.gid);
    ::chown((profile.home + "/.config").c_str(), profile.uid, profile.gid);
  }
  // Writes a file below the home and gives it to the uid, which may differ from the profile's to
  // make a foreign file.
  std::string own(const std::string& relative, const std::string& text, uid_t uid) {
    const std::string path = dir.write("home/" + relative, text);
    ::chown(path.c_str(), uid, profile.gid);
    return path;
  }
  testsupport::TempDir dir;
  ProfileFiles::Profile profile;
};

TEST_F(ProfileFilesTest, ReadsOnlyPlainFilesOfTheUserBelowTheHome) {
  const std::string good = own(".config/dest.txt", "/media/disk\n", profile.uid);
  EXPECT_EQ(ProfileFiles::readText(profile, good), "/media/disk\n");

  // An owner 7 above the profile's uid is simply somebody else; no such account needs to exist.
  const std::string foreign = own(".config/foreign.txt", "x", profile.uid + 7);
  const std::string outside = dir.write("outside.txt", "secret");
  std::filesystem::create_symlink(outside, profile.home + "/.config/link.txt");
  std::filesystem::create_directory_symlink(dir.path(), profile.home + "/linkdir");
  ::link(outside.c_str(), (profile.home + "/.config/hard.txt").c_str());
  ::mkfifo((profile.home + "/.config/fifo").c_str(), 0600);

  // link.txt is a link itself, while linkdir/outside.txt reaches a plain file through a linked
  // folder; both give ELOOP. The hard link shares the inode of outside.txt and so has its owner,
  // not the user. The fifo has no writer, so an ordinary blocking open would hang here instead of
  // failing. The path with ".." starts with the home yet leaves it.
  const struct {
    std::string path;
    int error;
  } refused[] = {
      {foreign, EPERM},
      {profile.home + "/.config/link.txt", ELOOP},
      {profile.home + "/linkdir/outside.txt", ELOOP},
      {profile.home + "/.config/hard.txt", EPERM},
      {profile.home + "/.config/fifo", EINVAL},
      {profile.home + "/.config/none.txt", ENOENT},
      {outside, EINVAL},
      {profile.home + "/../outside.txt", EINVAL},
  };
  for (const auto& c : refused) {
    int error = 0;
    EXPECT_FALSE(ProfileFiles::readText(profile, c.path, &error)) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
}

TEST_F(ProfileFilesTest, WriteMakesTheUsersFoldersAndFileAndNeverFollowsALink) {
  const std::string path = profile.home + "/.local/share/velmor/state.plist";
  ASSERT_EQ(ProfileFiles::writeAtomically(profile, path, "one"), 0);
  // The second write has to replace an existing file, whereas the first also had to make .local,
  // share and velmor.
  ASSERT_EQ(ProfileFiles::writeAtomically(profile, path, "two"), 0);
  EXPECT_EQ(testsupport::TempDir::read(path), "two");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile.uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((profile.home + "/.local/share").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile.uid);
  // Folders made on the way are the user's and private, 0700, just as the file is 0600.
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const std::string target = dir.write("target.txt", "keep");
  std::filesystem::create_symlink(target, profile.home + "/.config/planted");
  // The link is refused rather than replaced, and its target still reads "keep" below. The next
  // case has the link in the middle of the path, where checking the last name alone would miss it.
  EXPECT_EQ(ProfileFiles::writeAtomically(profile, profile.home + "/.config/planted", "x"), ELOOP);
  std::filesystem::create_directory_symlink(dir.path(), profile.home + "/.config/dirlink");
  EXPECT_EQ(ProfileFiles::writeAtomically(profile, profile.home + "/.config/dirlink/target.txt", "x"), ELOOP);
  EXPECT_EQ(testsupport::TempDir::read(target), "keep");

  std::filesystem::create_directories(profile.home + "/other");
  ::chown((profile.home + "/other").c_str(), profile.uid + 7, profile.gid);
  // The folder belongs to another user, so a new file may not be put there even though root could.
  EXPECT_EQ(ProfileFiles::writeAtomically(profile, profile.home + "/other/file", "x"), EPERM);
  EXPECT_EQ(ProfileFiles::writeAtomically(profile, dir.file("outside.txt"), "x"), EINVAL);
}

// The lock the user's programs take around their changes (LockedPlist's "<path>.lock"): root waits for it a
// bounded time, makes it the user's when it is missing, and takes no link or foreign file for it.
TEST_F(ProfileFilesTest, LockTakesTheUsersLockFileWaitingABoundedTime) {
  // The velmor folder does not exist yet, so taking the lock must create it as well.
  const std::string path = profile.home + "/.config/velmor/settings.plist";
  {
    const auto lock = ProfileFiles::lock(profile, path, std::chrono::milliseconds(0));
    ASSERT_TRUE(lock.held()) << lock.error();
    struct stat st {};
    ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile.uid);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The user's program cannot have it meanwhile.
    EXPECT_FALSE(LockedPlist::Lock(path, 0600, std::chrono::milliseconds(0)).held());
  }
  {
    const LockedPlist::Lock users(path, 0600);
    ASSERT_TRUE(users.held());
    const auto start = std::chrono::steady_clock::now();
    // The lock is held by the other side for the whole scope, so the call must use up its 100 ms
    // and then report EWOULDBLOCK. Returning sooner would mean that it did not wait.
    const auto lock = ProfileFiles::lock(profile, path, std::chrono::milliseconds(100));
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(lock.error(), EWOULDBLOCK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  }
  // Both earlier holders have gone out of scope, so the lock is free again without any waiting.
  EXPECT_TRUE(ProfileFiles::lock(profile, path, std::chrono::milliseconds(0)).held());

  const std::string target = dir.write("target.lock", "keep");
  std::filesystem::create_symlink(target, profile.home + "/.config/planted.plist.lock");
  own(".config/foreign.plist.lock", "", profile.uid + 7);
  ::mkfifo((profile.home + "/.config/fifo.plist.lock").c_str(), 0600);
  const struct {
    const char* name;
    int error;
  } refused[] = {{"planted.plist", ELOOP}, {"foreign.plist", EPERM}, {"fifo.plist", EINVAL}};
  for (const auto& c : refused) {
    // The path passed is that of the list, and ".lock" is added to it: "planted.plist" meets the
    // planted link "planted.plist.lock". With a wait of 0 ms a refusal cannot be mistaken for a
    // timeout.
    const auto lock = ProfileFiles::lock(profile, profile.home + "/.config/" + c.name, std::chrono::milliseconds(0));
    EXPECT_FALSE(lock.held()) << c.name;
    EXPECT_EQ(lock.error(), c.error) << c.name;
  }
  EXPECT_EQ(testsupport::TempDir::read(target), "keep");
}

}  // namespace
}  // namespace platform
