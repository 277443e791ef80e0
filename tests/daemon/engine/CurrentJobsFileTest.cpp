// The CurrentJobs file as the application and the monitor read it: entries added and removed per account,
// the older layout left to its own writer, a damaged file read as empty, and every write whole, atomic and
// root's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "daemon/engine/CurrentJobsFile.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

PlistValue entry(const std::string& profile, std::int64_t detailed, std::int64_t start = 0,
                 std::int64_t type = 0) {
  return CurrentJobEntry{profile, detailed, start, type}.toPlist();
}

TEST(CurrentJobsFileTest, AddingAndRemovingKeepEachAccountsEntries) {
  const PlistValue olderLayout = PlistDict{{"IntBackup", "alice"}};
  const struct Case {
    const char* what;
    std::optional<std::string> before;  // file text; nullopt: no file
    bool add;
    CurrentJobEntry added;     // when adding
    std::int64_t removedType;  // when removing
    PlistDict after;
  } cases[] = {
      {"add to a missing file",
       std::nullopt,
       true,
       {"alice", 0, 1, 0},
       0,
       {{"acct", PlistArray{entry("alice", 0, 1)}}}},
      {"add to a garbage file",
       std::string("garbage\x01"),
       true,
       {"alice", 2, 0, 2},
       0,
       {{"acct", PlistArray{entry("alice", 2, 0, 2)}}}},
      {"add after another entry",
       platform::PropertyList::toXml(PlistDict{{"acct", PlistArray{entry("alice", 0)}}}),
       true,
       {"bob", 10, 0, 3},
       0,
       {{"acct", PlistArray{entry("alice", 0), entry("bob", 10, 0, 3)}}}},
      {"add over the older layout",
       platform::PropertyList::toXml(PlistDict{{"acct", olderLayout}, {"other", olderLayout}}),
       true,
       {"alice", 8, 0, 1},
       0,
       {{"acct", PlistArray{entry("alice", 8, 0, 1)}}, {"other", olderLayout}}},
      {"remove leaves the older layout",
       platform::PropertyList::toXml(PlistDict{{"acct", olderLayout}}),
       false,
       {},
       0,
       {{"acct", olderLayout}}},
      {"remove 9 takes the entry of 8",
       platform::PropertyList::toXml(PlistDict{{"acct", PlistArray{entry("alice", 8, 0, 1)}}}),
       false,
       {},
       9,
       {}},
      {"remove takes the first match whatever its profile",
       platform::PropertyList::toXml(
           PlistDict{{"acct", PlistArray{entry("bob", 0), entry("alice", 0), entry("alice", 2)}}}),
       false,
       {},
       0,
       {{"acct", PlistArray{entry("alice", 0), entry("alice", 2)}}}},
      {"remove takes the match with its copies only",
       platform::PropertyList::toXml(
           PlistDict{{"acct", PlistArray{entry("alice", 0), entry("alice", 0, 1), entry("alice", 0)}},
                     {"acct2", PlistArray{entry("alice", 0)}}}),
       false,
       {},
       0,
       {{"acct", PlistArray{entry("alice", 0, 1)}}, {"acct2", PlistArray{entry("alice", 0)}}}},
      {"remove of the last entry drops the account",
       platform::PropertyList::toXml(
           PlistDict{{"acct", PlistArray{entry("alice", 2, 0, 2)}}, {"acct2", PlistArray{entry("bob", 0)}}}),
       false,
       {},
       2,
       {{"acct2", PlistArray{entry("bob", 0)}}}},
      {"remove without a match changes nothing",
       platform::PropertyList::toXml(PlistDict{{"acct", PlistArray{entry("alice", 0)}}}),
       false,
       {},
       8,
       {{"acct", PlistArray{entry("alice", 0)}}}},
      {"remove from a missing file", std::nullopt, false, {}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempDir dir;
    const std::string path = dir.file("CurrentJobs.plist");
    if (c.before) dir.write("CurrentJobs.plist", *c.before);
    CurrentJobsFile file(path);
    EXPECT_TRUE(c.add ? file.addJob("acct", c.added) : file.removeJob("acct", c.removedType));
    EXPECT_EQ(platform::PropertyList::readDictionary(path), std::optional<PlistDict>(c.after));
  }
}

TEST(CurrentJobsFileTest, AMissingOrDamagedFileReadsAsEmpty) {
  testsupport::TempDir dir;
  EXPECT_TRUE(CurrentJobsFile(dir.file("missing.plist")).read().empty());
  EXPECT_TRUE(
      CurrentJobsFile(dir.write("array.plist", platform::PropertyList::toXml(PlistArray{1}))).read().empty());
  EXPECT_TRUE(
      CurrentJobsFile(dir.write("cut.plist", "<?xml version=\"1.0\"?><plist><dict><key>a")).read().empty());
  EXPECT_TRUE(CurrentJobsFile("").read().empty());
  EXPECT_FALSE(CurrentJobsFile("").addJob("acct", {"alice", 0, 0, 0}));
}

// On a disk that takes no writes (full): a job's end that changes nothing is not written, so its failed
// start is the one failure; and the end of the last job removes the file rather than leaving that job in
// it, to be taken at the next start for one that was interrupted.
TEST(CurrentJobsFileTest, OnADiskThatTakesNoWritesNoFinishedJobStaysInTheFile) {
  testsupport::TempDir dir;
  const std::string path = dir.file("CurrentJobs.plist");
  CurrentJobsFile file(path);
  ASSERT_TRUE(file.addJob("acct", {"alice", 0, 0, 0}));
  int writes = 0;
  platform::SecureFile::setWriteFaultForTesting([&](std::size_t) {
    ++writes;
    return false;
  });
  EXPECT_FALSE(file.addJob("acct", {"alice", 1, 0, 2}));
  const int failedStart = writes;
  EXPECT_GT(failedStart, 0);
  // The end of the job that never got in: nothing to change, nothing written.
  EXPECT_TRUE(file.removeJob("acct", 1));
  EXPECT_EQ(writes, failedStart);
  // The end of the one that did: no job is left, and the file goes.
  EXPECT_TRUE(file.removeJob("acct", 0));
  platform::SecureFile::setWriteFaultForTesting(nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(file.read().empty());
}

TEST(CurrentJobsFileTest, TheFileIsReplacedWholeReadableByAllAndNeverWrittenThroughALink) {
  testsupport::TempDir dir;
  const std::string path = dir.file("CurrentJobs.plist");
  CurrentJobsFile file(path);
  ASSERT_TRUE(file.addJob("acct", {"alice", 0, 0, 0}));
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());  // root's, in the daemon
  // Only the file is left: no temporary beside it.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()),
      1);

  // A link planted at the path is not followed: its target stays as it was.
  const std::string target = dir.write("target", "untouched");
  std::filesystem::remove(path);
  std::filesystem::create_symlink(target, path);
  EXPECT_FALSE(file.addJob("acct", {"alice", 0, 0, 0}));
  EXPECT_EQ(testsupport::TempDir::read(target), "untouched");
}

TEST(CurrentJobsFileTest, ConcurrentWritersLoseNoEntry) {
  testsupport::TempDir dir;
  const std::string path = dir.file("CurrentJobs.plist");
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      CurrentJobsFile file(path);
      for (int i = 0; i < kEach; ++i) file.addJob("acct" + std::to_string(t), {"alice", i, 0, 0});
    });
  }
  // The older job map's writer goes through the same lock.
  writers.emplace_back([&] {
    CurrentJobsFile file(path);
    for (int i = 0; i < kEach; ++i)
      file.update([i](PlistDict& jobs) {
        jobs["older" + std::to_string(i)] = PlistDict{{"IntBackup", "alice"}};
      });
  });
  for (auto& w : writers) w.join();
  const PlistDict jobs = CurrentJobsFile(path).read();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_TRUE(jobs.count("acct" + std::to_string(t)));
    EXPECT_EQ(jobs.at("acct" + std::to_string(t)).asArray()->size(), static_cast<std::size_t>(kEach));
  }
  for (int i = 0; i < kEach; ++i) EXPECT_TRUE(jobs.count("older" + std::to_string(i)));
}

}  // namespace
}  // namespace velmor::daemon
