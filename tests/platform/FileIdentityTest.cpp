/*
 * Checks that a FileIdentity object gives the current thread another user's file rights for as
 * long as it lives, and that its destructor brings back the identity held before. The root tests
 * switch to a throwaway user and let the kernel judge by opening and creating files. The
 * unprivileged case runs in a forked child, since dropping root for good would spoil the process
 * for later tests. Comparing FileIdentity::current() before and after shows whether anything was
 * left changed.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/FileIdentity.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowawayIdentity.h"

namespace platform {
namespace {

using testsupport::ThrowawayIdentity;

// errno of opening the file for reading, 0 when it opens.
int openError(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

// Needs root both to give files to other owners and to switch users, so the tests are skipped
// without it.
class FileIdentityAsRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ThrowawayIdentity::available()) GTEST_SKIP() << "needs root";
    // The other user must be able to pass through the folder. Otherwise opens would fail with
    // EACCES whatever the mode of the file, and the checks would prove nothing.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    user_ = ThrowawayIdentity::user();
  }

  std::string file(const std::string& name, unsigned mode, uid_t uid, gid_t gid) {
    const std::string path = dir_.write(name, "text");
    EXPECT_EQ(::chown(path.c_str(), uid, gid), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  }

  testsupport::TempDir dir_;
  FileIdentity::User user_;
};

TEST_F(FileIdentityAsRootTest, TheThreadOpensAndCreatesWithTheUsersRightsUntilTheIdentityGoes) {
  const std::string rootOnly = file("root-only", 0600, 0, 0);
  const std::string usersOwn = file("users-own", 0600, user_.uid, user_.gid);
  // Mode 0040 grants nothing to the owner or to others, so the user can read this file only
  // through the supplementary group. A switch that set just uid and gid would fail here.
  const std::string forGroup = file("for-group", 0040, 0, user_.groups.at(0));
  const std::string created = dir_.file("created");
  const FileIdentity::User before = FileIdentity::current();
  {
    FileIdentity identity(user_);
    ASSERT_TRUE(identity.ok()) << identity.error();
    EXPECT_EQ(FileIdentity::current().uid, user_.uid);
    // As root this open succeeds, as the last line of the test shows, so EACCES proves that root's
    // override of file modes is gone too.
    EXPECT_EQ(openError(rootOnly), EACCES);
    EXPECT_EQ(openError(usersOwn), 0);
    EXPECT_EQ(openError(forGroup), 0) << "supplementary group";
    // The folder is root's and not writable by others: the user cannot create in it.
    EXPECT_LT(::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    EXPECT_EQ(errno, EACCES);
  }
  EXPECT_EQ(FileIdentity::current(), before);
  EXPECT_EQ(openError(rootOnly), 0);
}

TEST_F(FileIdentityAsRootTest, FilesMadeUnderTheIdentityBelongToTheUser) {
  // Opens the folder to everyone, so that the user can create a file in it.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string made = dir_.file("made");
  {
    FileIdentity identity(user_);
    ASSERT_TRUE(identity.ok());
    const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user_.uid);
  EXPECT_EQ(st.st_gid, user_.gid);
}

// Linux keeps credentials per thread, while the usual C library calls change them for the whole
// process. The second thread reports its identity while this one holds another, which would expose
// a switch that spread.
TEST_F(FileIdentityAsRootTest, OtherThreadsKeepTheirOwnIdentity) {
  std::mutex mutex;
  std::condition_variable changed;
  bool asked = false;
  std::optional<FileIdentity::User> seen;
  // Started before the identity is taken: a thread started while it is held would inherit it.
  std::thread other([&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked; });
    seen = FileIdentity::current();
    changed.notify_all();
  });
  const FileIdentity::User before = FileIdentity::current();
  {
    FileIdentity identity(user_);
    ASSERT_TRUE(identity.ok());
    std::unique_lock lock(mutex);
    asked = true;
    changed.notify_all();
    // Waiting releases the mutex, so the other thread can take its reading. The identity stays in
    // force until that reading exists, because its scope ends after this line.
    changed.wait(lock, [&] { return seen.has_value(); });
  }
  other.join();
  EXPECT_EQ(*seen, before);
}

TEST_F(FileIdentityAsRootTest, NestedIdentitiesUnwindInOrder) {
  FileIdentity::User second = user_;
  // Any uid different from both root and the first user will do; no account needs to exist for it.
  second.uid += 7;
  const FileIdentity::User before = FileIdentity::current();
  {
    FileIdentity outer(user_);
    ASSERT_TRUE(outer.ok());
    {
      // The second switch happens without root's file capabilities, which the first one dropped.
      FileIdentity inner(second);
      ASSERT_TRUE(inner.ok());
      EXPECT_EQ(FileIdentity::current().uid, second.uid);
    }
    // The inner object must go back to the outer user, not straight to root.
    EXPECT_EQ(FileIdentity::current(), user_);
  }
  EXPECT_EQ(FileIdentity::current(), before);
}

// Runs in a child process: drops to an unprivileged user first when the test runs as root, then tries to
// switch. Exit codes name the failed check.
int unprivilegedChecks() {
  if (::geteuid() == 0) {
    const FileIdentity::User self = ThrowawayIdentity::user();
    // Groups go first, then gid, then uid, because giving up root's uid takes away the right to
    // change the other two. Setting real, effective and saved ids together leaves no way back to
    // root.
    if (::setgroups(self.groups.size(), self.groups.data()) != 0) return 10;
    if (::setresgid(self.gid, self.gid, self.gid) != 0) return 11;
    if (::setresuid(self.uid, self.uid, self.uid) != 0) return 12;
  }
  const FileIdentity::User self = FileIdentity::current();
  FileIdentity::User other = self;
  // Differs in the uid alone, so the refusal comes from changing the user and not from the groups.
  other.uid += 1;
  {
    FileIdentity refused(other);
    if (refused.error() != EPERM) return 1;
    if (!(FileIdentity::current() == self)) return 2;
  }
  FileIdentity::User otherGroups = self;
  // Same uid and gid with one more group, which takes privilege as well. A version that ignored a
  // failed group change would be caught here.
  otherGroups.groups.push_back(self.gid + 100);
  {
    FileIdentity refused(otherGroups);
    if (refused.error() != EPERM) return 3;
    if (!(FileIdentity::current() == self)) return 4;
  }
  {
    // Asking for the identity already held must succeed without any privilege.
    FileIdentity same(self);
    if (!same.ok()) return 5;
  }
  return FileIdentity::current() == self ? 0 : 6;
}

TEST(FileIdentityTest, WithoutPrivilegeOnlyTheThreadsOwnIdentityIsTakenAndNothingChanges) {
  // In a child process, so that dropping root there leaves this process as it is.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit ends the child at once, so it neither runs the remaining tests nor the parent's exit
  // handlers.
  if (child == 0) ::_exit(unprivilegedChecks());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code, so this comes before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check " << WEXITSTATUS(status);
}

TEST(FileIdentityTest, UsersComeFromThePasswordDatabase) {
  const auto root = FileIdentity::User::forName("root");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->uid, 0u);
  EXPECT_EQ(root->gid, 0u);
  // The group list includes the primary group, not just the supplementary ones.
  EXPECT_NE(std::find(root->groups.begin(), root->groups.end(), 0u), root->groups.end());
  EXPECT_FALSE(FileIdentity::User::forName("no-such-user-velmor").has_value());
  EXPECT_FALSE(FileIdentity::User::forName("").has_value());
}

}  // namespace
}  // namespace platform
