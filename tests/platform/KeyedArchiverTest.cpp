/*
 * Tests arrays stored under keys in a property list file, where writers take turns through a lock
 * file named after the archive with .lock added. An update reads the archive, hands the array to a
 * callback and writes the result back, all under that lock. Readers need no access to the lock,
 * which has mode 0600 while the archive itself has 0644. The tests cover damaged files, failing
 * callbacks, a lock held elsewhere, a planted link, and several threads and processes writing at
 * once.
 */
#include "platform/KeyedArchiver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

PlistValue item(const std::string& id) { return PlistDict{{"identifier", id}, {"frequency", 1}}; }

// Entries without an identifier are skipped and repeated ones collapse, so the size of the set is
// the number of distinct items.
std::set<std::string> identifiers(const PlistArray& items) {
  std::set<std::string> ids;
  for (const auto& i : items)
    if (const auto* id = i.find("identifier")) ids.insert(id->stringValue());
  return ids;
}

// Appends count items named "<prefix>-<n>", each in its own locked read-modify-write.
bool appendItems(const std::string& path, const std::string& prefix, int count) {
  // One update per item, not one for the whole batch, so that writers interleave as often as
  // possible. The first failure ends the run.
  for (int n = 0; n < count; ++n)
    if (!KeyedArchiver::update(path, "Schedules", [&](PlistArray& items) {
          items.push_back(item(prefix + "-" + std::to_string(n)));
        }))
      return false;
  return true;
}

TEST(KeyedArchiverTest, WrittenArrayReadsBackForAllAndOnlyTheWriterHoldsTheLock) {
  testsupport::TempDir dir;
  const std::string path = dir.file("schedules.plist");
  const PlistArray items{item("a"), item("b")};
  ASSERT_TRUE(KeyedArchiver::write(path, "Schedules", items));
  EXPECT_EQ(KeyedArchiver::readArray(path, "Schedules"), items);
  // Reads the whole file to show that the array sits under its key in a dictionary and that
  // nothing else was added.
  EXPECT_EQ(KeyedArchiver::read(path), (PlistDict{{"Schedules", items}}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The writer's own group, whatever groups the machine has.
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_gid, ::getegid());
  ASSERT_EQ(::stat((path + ".lock").c_str(), &st), 0);
  // Nobody but the owner can open the lock file, so another ordinary user cannot hold it and block
  // the writer.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_gid, ::getegid());
}

TEST(KeyedArchiverTest, AClaimTakesTheArchiveFromAnotherProgramThatHoldsItsOldLock) {
  testsupport::TempDir dir;
  const std::string path = dir.file("schedules.plist");
  ASSERT_TRUE(KeyedArchiver::write(path, "Schedules", PlistArray{item("a")}));
  // As an earlier install left them: both open to the group, and another program holds the lock for good.
  ASSERT_EQ(::chmod(path.c_str(), 0660), 0);
  ASSERT_EQ(::chmod((path + ".lock").c_str(), 0666), 0);
  // The child sends one byte once it has the lock. Reading that byte makes the parent wait exactly
  // long enough, with no sleep to guess at.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Read access is enough for flock, even for an exclusive lock, so the open modes set above let
    // other users block the writer.
    const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(held[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  bool timedOut = false;
  // The result alone does not say why the update failed. The extra flag separates a lock that
  // stayed busy from other errors.
  EXPECT_FALSE(KeyedArchiver::updateWithin(
      path, "Schedules", [](PlistArray&) { return true; }, std::chrono::milliseconds(100), &timedOut));
  EXPECT_TRUE(timedOut);

  // A flock belongs to the opened file and not to its name. The holder is still alive and keeps
  // its lock, so the update below gets through only if the path now leads to another lock file.
  ASSERT_TRUE(KeyedArchiver::claim(path));
  EXPECT_TRUE(KeyedArchiver::updateWithin(
      path, "Schedules",
      [](PlistArray& items) {
        items.push_back(item("b"));
        return true;
      },
      std::chrono::milliseconds(100)));
  // Finding "a" beside "b" shows that the claim kept the contents of the archive.
  EXPECT_EQ(identifiers(*KeyedArchiver::readArray(path, "Schedules")), (std::set<std::string>{"a", "b"}));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::lstat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(held[0]);
  ::close(held[1]);
}

TEST(KeyedArchiverTest, ReadersGetNothingFromMissingOrDamagedArchives) {
  testsupport::TempDir dir;
  const std::string good = dir.file("good.plist");
  ASSERT_TRUE(PropertyList::writeFile(good, PlistDict{{"Schedules", PlistArray{item("a")}}, {"Other", "text"}}));
  // Cut off in the middle of a key, as a write that broke off would leave it.
  const std::string damaged = dir.write("damaged.plist", "<?xml version=\"1.0\"?><plist><dict><key>Sch");
  const std::string arrayRoot = dir.file("array.plist");
  ASSERT_TRUE(PropertyList::writeFile(arrayRoot, PlistArray{item("a")}));

  EXPECT_TRUE(KeyedArchiver::readArray(good, "Schedules"));
  // The key exists but holds text, and a value of another type is not turned into an array.
  EXPECT_FALSE(KeyedArchiver::readArray(good, "Other"));
  EXPECT_FALSE(KeyedArchiver::readArray(good, "Missing"));
  EXPECT_FALSE(KeyedArchiver::readArray(damaged, "Schedules"));
  EXPECT_FALSE(KeyedArchiver::readArray(arrayRoot, "Schedules"));
  EXPECT_FALSE(KeyedArchiver::readArray(dir.file("none.plist"), "Schedules"));
  EXPECT_FALSE(KeyedArchiver::readArray("", "Schedules"));
}

TEST(KeyedArchiverTest, UpdateKeepsOtherKeysAndAFailedChangeWritesNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("schedules.plist");
  ASSERT_TRUE(PropertyList::writeFile(path, PlistDict{{"Schedules", PlistArray{item("a")}}, {"Version", "2"}}));

  ASSERT_TRUE(KeyedArchiver::update(path, "Schedules", [](PlistArray& items) { items.push_back(item("b")); }));
  // The key is not in the file yet, so the callback starts with an empty array and the key is
  // added.
  ASSERT_TRUE(KeyedArchiver::update(path, "Devices", [](PlistArray& items) { items.push_back("disk"); }));
  const auto after = PropertyList::readDictionary(path);
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, (PlistDict{{"Schedules", PlistArray{item("a"), item("b")}},
                               {"Devices", PlistArray{"disk"}},
                               {"Version", "2"}}));

  const std::string before = testsupport::TempDir::read(path);
  // The callback empties the array before it throws. The exception must come back as false, and
  // the half-made change must not reach the file.
  EXPECT_FALSE(KeyedArchiver::update(path, "Schedules", [](PlistArray& items) {
    items.clear();
    throw std::runtime_error("bad item");
  }));
  EXPECT_EQ(testsupport::TempDir::read(path), before);
}

TEST(KeyedArchiverTest, UpdateOfADamagedArchiveStartsAfreshAndKeepsTheDamagedFile) {
  testsupport::TempDir dir;
  const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>Sch";
  const std::string path = dir.write("schedules.plist", damaged);
  ASSERT_TRUE(KeyedArchiver::update(path, "Schedules", [](PlistArray& items) {
    // Nothing can be recovered from the cut-off file, so the callback gets an empty array instead
    // of an error.
    EXPECT_TRUE(items.empty());
    items.push_back(item("new"));
  }));
  EXPECT_EQ(KeyedArchiver::readArray(path, "Schedules"), PlistArray{item("new")});
  // The old bytes are kept beside the archive under .damaged, so starting afresh does not destroy
  // what was there.
  EXPECT_EQ(testsupport::TempDir::read(path + ".damaged"), damaged);
}

TEST(KeyedArchiverTest, ConcurrentUpdatesFromThreadsAndProcessesLoseNothing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("schedules.plist");
  constexpr int kPerWriter = 15;

  // The children are forked before any thread of this test starts. A fork copies only the calling
  // thread, so a mutex held by another one would stay locked in the child.
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(appendItems(path, "process" + std::to_string(c), kPerWriter) ? 0 : 1);
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Threads of one process need the lock as much as processes do, and a lock owned by the process
  // would not keep them apart. Each thread copies t, because the loop goes on changing it.
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      if (!appendItems(path, "thread" + std::to_string(t), kPerWriter)) ++failures;
    });
  for (auto& t : threads) t.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failures.load(), 0);

  const auto items = KeyedArchiver::readArray(path, "Schedules");
  ASSERT_TRUE(items);
  // Two processes and three threads make 5 writers with 15 items each, so 75 in all. Two updates
  // starting from the same old contents would leave fewer.
  EXPECT_EQ(items->size(), 5u * kPerWriter);
  // The same count of distinct names shows that no item was written twice in place of a lost one.
  EXPECT_EQ(identifiers(*items).size(), 5u * kPerWriter);
}

TEST(KeyedArchiverTest, APlantedLockLinkIsRefused) {
  testsupport::TempDir dir;
  const std::string path = dir.file("schedules.plist");
  const std::string victim = dir.write("victim", "precious");
  // Following this link would lock the victim, or even change its mode or contents, so the write
  // has to fail before it touches the target.
  ASSERT_EQ(::symlink(victim.c_str(), (path + ".lock").c_str()), 0);
  EXPECT_FALSE(KeyedArchiver::write(path, "Schedules", PlistArray{item("a")}));
  EXPECT_EQ(testsupport::TempDir::read(victim), "precious");
  // The refused write must not have left an archive behind either.
  EXPECT_FALSE(KeyedArchiver::readArray(path, "Schedules"));
}

}  // namespace
}  // namespace platform
