#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/AsUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace platform::as_user_test {
namespace {

std::string ownUserName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry ? entry->pw_name : "";
}

TEST(AsUserTest, TheFunctionsValueReachesTheCaller) {
  const int values[] = {0, 1, 7, EACCES, 255, 256, 100000, -3};
  for (const int value : values) {
    const auto result = AsUser::run(ownUserName(), [value] { return value; });
    ASSERT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(result.status, value);
    EXPECT_EQ(result.succeeded(), value == 0);
  }
}

TEST(AsUserTest, FailuresBeforeOrInsideTheFunctionAreErrorsOfTheCall) {
  testsupport::TempDir dir;
  const std::string marker = dir.file("ran");
  const auto leaveMarker = [&marker] {
    const int fd = ::open(marker.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return 0;
  };
  const auto unknown = AsUser::run("no-such-user-velmor", leaveMarker);
  EXPECT_EQ(unknown.error, std::errc::invalid_argument);
  EXPECT_FALSE(testsupport::TempDir::exists(marker)) << "the function ran for an unknown user";
  EXPECT_TRUE(AsUser::run("", leaveMarker).error);
  EXPECT_TRUE(AsUser::run(ownUserName(), std::function<int()>()).error);

  const auto threw = AsUser::run(ownUserName(), []() -> int { throw std::runtime_error("no"); });
  EXPECT_EQ(threw.error, std::errc::operation_canceled);
  EXPECT_FALSE(threw.succeeded());

  const auto died = AsUser::run(ownUserName(), [] {
    ::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(died.error, std::errc::no_child_process);
}

TEST(AsUserTest, TheChildHasTheUsersIdsAndGroupsAndNoneOfRoots) {
  std::vector<std::string> extra;
  const group* users = ::getgrnam("users");
  if (users) extra.push_back("users");
  VELMOR_TEST_PROFILE_OR_SKIP(profile, extra);

  std::vector<gid_t> expected{profile->gid()};
  if (users) expected.push_back(users->gr_gid);
  std::sort(expected.begin(), expected.end());
  const uid_t uid = profile->uid();
  const gid_t gid = profile->gid();
  // Each mismatch is a bit of the answer, so a failure says which ids are wrong.
  const auto result = AsUser::run(profile->name(), [&] {
    int wrong = 0;
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    ::getresuid(&ruid, &euid, &suid);
    ::getresgid(&rgid, &egid, &sgid);
    if (ruid != uid || euid != uid || suid != uid) wrong |= 1;
    if (rgid != gid || egid != gid || sgid != gid) wrong |= 2;
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    if (count < 0) return wrong | 4;
    std::sort(groups, groups + count);
    if (!std::equal(groups, groups + count, expected.begin(), expected.end())) wrong |= 4;
    return wrong;
  });
  ASSERT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(result.status, 0) << "bit 1 uid, bit 2 gid, bit 4 supplementary groups";
  EXPECT_EQ(::geteuid(), 0u) << "the caller kept its own identity";
}

TEST(AsUserTest, FilesAreMadeWithTheUsersRightsAndOwner) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  const std::string mine = profile->home() + "/made";
  const auto made =
      AsUser::run(profile->name(), [&] { return ::mkdir(mine.c_str(), 0700) == 0 ? 0 : errno; });
  ASSERT_TRUE(made.succeeded()) << made.error.message() << " / " << made.status;
  struct stat st {};
  ASSERT_EQ(::stat(mine.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile->uid());
  EXPECT_EQ(st.st_gid, profile->gid());

  // A folder only root may write stays out of reach.
  testsupport::TempDir rootOnly;
  ::chmod(rootOnly.path().c_str(), 0755);
  const std::string theirs = rootOnly.file("made");
  const auto refused =
      AsUser::run(profile->name(), [&] { return ::mkdir(theirs.c_str(), 0700) == 0 ? 0 : errno; });
  ASSERT_FALSE(refused.error);
  EXPECT_EQ(refused.status, EACCES);
  EXPECT_FALSE(testsupport::TempDir::exists(theirs));
}

TEST(AsUserTest, RunsFromManyThreadsWhileOthersAllocate) {
  // Children forked while other threads hold the allocator's locks must still finish.
  std::atomic<bool> stop{false};
  std::vector<std::thread> allocators;
  for (int i = 0; i < 2; ++i) {
    allocators.emplace_back([&stop] {
      while (!stop) {
        std::vector<std::unique_ptr<std::string>> held;
        for (int k = 0; k < 64; ++k) held.push_back(std::make_unique<std::string>(100 + k, 'x'));
      }
    });
  }
  const std::string user = ownUserName();
  std::atomic<int> failures{0};
  std::vector<std::thread> runners;
  for (int i = 0; i < 4; ++i) {
    runners.emplace_back([&, i] {
      for (int k = 0; k < 25; ++k) {
        const auto result = AsUser::run(user, [i, k] {
          std::vector<std::string> scratch(16, std::string(64, 'y'));  // allocates in the child
          return static_cast<int>(scratch.size()) + i * 100 + k - 16;
        });
        if (result.error || result.status != i * 100 + k) ++failures;
      }
    });
  }
  for (auto& runner : runners) runner.join();
  stop = true;
  for (auto& allocator : allocators) allocator.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(AsUserTest, AChildWhoseCallerDiedEndsThoughItChangedUser) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  // Orphans come to this process, which can then see how they ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t caller = ::fork();
  ASSERT_GE(caller, 0);
  if (caller == 0) {
    // The daemon: its as-user child reports its pid and waits; the daemon then waits for it.
    ::close(report[0]);
    const int fd = report[1];
    AsUser::run(profile->name(), [fd] {
      const pid_t self = ::getpid();
      [[maybe_unused]] const auto written = ::write(fd, &self, sizeof self);
      for (;;) ::pause();
      return 0;
    });
    ::_exit(0);
  }
  ::close(report[1]);
  pid_t child = 0;
  pollfd ready{report[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
  ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  ::close(report[0]);
  struct stat owner {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(child)).c_str(), &owner), 0);
  ASSERT_EQ(owner.st_uid, profile->uid()) << "the child had not taken the user's identity";

  ::kill(caller, SIGKILL);
  ASSERT_EQ(::waitpid(caller, nullptr, 0), caller);
  // A bound against a hanging test, not a measure of speed.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  pid_t ended = 0;
  while (std::chrono::steady_clock::now() < end && (ended = ::waitpid(child, &status, WNOHANG)) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    FAIL() << "the as-user child " << child << " outlived the process that started it";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
}  // namespace platform::as_user_test
