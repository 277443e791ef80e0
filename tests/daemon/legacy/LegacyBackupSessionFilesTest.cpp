// The session files of an older online backup: a second run in the same second takes the next second's name,
// lines reach the three files in order, the files are the profile's own (0600), and a link planted at the
// folder's name leaves the run without files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "platform/Clock.h"
#include "tests/daemon/legacy/LegacyFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;

class LegacyBackupSessionFilesTest : public LegacyFixture {
 protected:
  std::string logs() const { return homeFile(".local/share/velmor/SessionLogs"); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  platform::ManualClock clock_;
};

TEST_F(LegacyBackupSessionFilesTest, ASecondRunOfTheSameSecondTakesTheNextNameAndLinesKeepTheirFiles) {
  fs::create_directories(homeFile(".local/share/velmor"));
  LegacyBackupSessionFiles first, second;
  ASSERT_TRUE(first.create(profile_, logs(), clock_));
  ASSERT_TRUE(second.create(profile_, logs(), clock_));
  EXPECT_NE(first.sessionLogPath(), second.sessionLogPath());
  EXPECT_EQ(fs::path(first.sessionLogPath()).parent_path(), fs::path(logs() + "/Backup"));

  first.sessionLine("one");
  first.errorsLine("Reason: Path not Found");
  first.summaryLine("Files considered for backup: 2");
  first.sessionLine("two");
  // The lines wait for a block or a flush.
  EXPECT_EQ(read(first.sessionLogPath()), "");
  first.flush();
  EXPECT_EQ(read(first.sessionLogPath()), "one\ntwo\n");
  EXPECT_EQ(read(first.errorsPath()), "Reason: Path not Found\n");
  EXPECT_EQ(read(first.summaryPath()), "Files considered for backup: 2\n");
  EXPECT_EQ(read(second.sessionLogPath()), "");
  for (const auto& path : {first.sessionLogPath(), first.errorsPath(), first.summaryPath()}) {
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
    EXPECT_EQ(st.st_uid, profile_.uid) << path;
  }
  // A full block goes out by itself, whole lines only.
  const std::string line(1023, 'x');
  for (std::size_t i = 0; i < LegacyBackupSessionFiles::kBlock / 1024; ++i) second.sessionLine(line);
  EXPECT_EQ(read(second.sessionLogPath()).size(), LegacyBackupSessionFiles::kBlock);
}

TEST_F(LegacyBackupSessionFilesTest, ALinkAtTheFolderOrNoParentLeavesTheRunWithoutFiles) {
  LegacyBackupSessionFiles none;
  EXPECT_FALSE(none.create(profile_, homeFile("missing/parent/SessionLogs"), clock_));
  EXPECT_FALSE(none.create(profile_, "", clock_));
  none.sessionLine("lost");
  EXPECT_EQ(none.sessionLogPath(), "");

  fs::create_directories(logs());
  fs::create_directories(dir_.file("elsewhere"));
  fs::create_directory_symlink(dir_.file("elsewhere"), logs() + "/Backup");
  LegacyBackupSessionFiles linked;
  EXPECT_FALSE(linked.create(profile_, logs(), clock_));
  EXPECT_TRUE(fs::is_empty(dir_.file("elsewhere")));
}

}  // namespace
}  // namespace velmor::daemon::legacytest
