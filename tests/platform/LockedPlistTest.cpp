#include "platform/LockedPlist.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

// Adds count keys "<prefix><n>", each in its own locked read-modify-write.
bool addKeys(const std::string& path, const std::string& prefix, int count) {
  for (int n = 0; n < count; ++n)
    if (!LockedPlist::update(path, [&](PlistDict& root) { root[prefix + std::to_string(n)] = n; })) return false;
  return true;
}

TEST(LockedPlistTest, UpdateKeepsOtherKeysAndAThrowingChangeWritesNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("shared.plist");
  ASSERT_TRUE(PropertyList::writeFile(path, PlistDict{{"Users", PlistArray{"a"}}, {"a", PlistDict{{"OpCode", "bckp"}}}}));

  ASSERT_TRUE(LockedPlist::update(path, [](PlistDict& root) { root["Users"] = PlistArray{"a", "b"}; }));
  EXPECT_EQ(LockedPlist::read(path),
            (PlistDict{{"Users", PlistArray{"a", "b"}}, {"a", PlistDict{{"OpCode", "bckp"}}}}));

  const std::string before = testsupport::TempDir::read(path);
  EXPECT_FALSE(LockedPlist::update(path, [](PlistDict& root) {
    root.clear();
    throw std::runtime_error("bad");
  }));
  EXPECT_EQ(testsupport::TempDir::read(path), before);
}

TEST(LockedPlistTest, MissingAndDamagedFilesFollowTheOptions) {
  testsupport::TempDir dir;
  const std::string missing = dir.file("missing.plist");
  bool asked = false;
  // A file that may not be created stays missing, and the change is not asked for.
  EXPECT_TRUE(LockedPlist::update(missing, [&](PlistDict&) { asked = true; }, {.createWhenMissing = false}));
  EXPECT_FALSE(asked);
  EXPECT_FALSE(testsupport::TempDir::exists(missing));
  // Nor is a lock file left beside it, or a folder it lacks asked for.
  EXPECT_FALSE(testsupport::TempDir::exists(missing + ".lock"));
  EXPECT_TRUE(LockedPlist::update(dir.file("no-folder/missing.plist"), [&](PlistDict&) { asked = true; },
                                  {.createWhenMissing = false}));
  EXPECT_FALSE(asked);

  // Created empty when the change adds nothing, with the mode asked for.
  ASSERT_TRUE(LockedPlist::update(missing, [](PlistDict&) {}, {.mode = 0640}));
  EXPECT_EQ(LockedPlist::read(missing), PlistDict{});
  struct stat st {};
  ASSERT_EQ(::stat(missing.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  const std::string damagedText = "<?xml version=\"1.0\"?><plist><dict><key>Us";
  const std::string damaged = dir.write("damaged.plist", damagedText);
  EXPECT_FALSE(LockedPlist::update(damaged, [](PlistDict& root) { root["x"] = 1; }, {.createWhenMissing = false}));
  EXPECT_EQ(testsupport::TempDir::read(damaged), damagedText);
  ASSERT_TRUE(LockedPlist::update(damaged, [](PlistDict& root) {
    EXPECT_TRUE(root.empty());
    root["x"] = 1;
  }));
  EXPECT_EQ(LockedPlist::read(damaged), (PlistDict{{"x", 1}}));
  EXPECT_EQ(testsupport::TempDir::read(damaged + ".damaged"), damagedText);
}

TEST(LockedPlistTest, ConcurrentUpdatesFromThreadsAndProcessesLoseNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("shared.plist");
  constexpr int kPerWriter = 15;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(addKeys(path, "process" + std::to_string(c) + "-", kPerWriter) ? 0 : 1);
    children.push_back(pid);
  }
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&, t] {
      if (!addKeys(path, "thread" + std::to_string(t) + "-", kPerWriter)) ++failures;
    });
  for (auto& t : threads) t.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);
  const auto root = LockedPlist::read(path);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size(), 4u * kPerWriter);
}

}  // namespace
}  // namespace platform
