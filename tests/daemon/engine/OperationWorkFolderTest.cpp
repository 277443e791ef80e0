#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace work_folder_test {

using platform::SecureFile;
using testsupport::TempDir;

// The profile's user in these tests: a user other than the one running them when that is root.
SecureFile::Owner profileOwner() {
  if (::geteuid() == 0) return {65534, 65534};
  return {::geteuid(), ::getegid()};
}

struct stat lstatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class OperationWorkFolderTest : public ::testing::Test {
 protected:
  // The user folder lies in a home that exists, below folders that do not yet.
  void SetUp() override {
    std::filesystem::create_directories(home_);
    ::chmod(home_.c_str(), 0755);
  }

  TempDir dir_;
  const std::string home_ = dir_.file("home/jdoe");
  const std::string userFolder_ = home_ + "/.local/share/velmor/jdoe";
};

TEST_F(OperationWorkFolderTest, MakesTheMissingFoldersForTheProfileAndLeavesExistingOnesAlone) {
  OperationWorkFolder backup(userFolder_, 0, profileOwner());
  std::string error;
  ASSERT_TRUE(backup.createOperationSupportPaths(error)) << error;
  EXPECT_EQ(backup.path(), userFolder_ + "/Operation/Backup/");
  EXPECT_TRUE(backup.searchFolderPath().empty());
  for (const std::string& folder : {home_ + "/.local", userFolder_, userFolder_ + "/Operation/Backup"}) {
    const struct stat st = lstatOf(folder);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    EXPECT_EQ(st.st_uid, profileOwner().uid) << folder;
  }
  // The home was there: neither its mode nor its owner changes.
  EXPECT_EQ(lstatOf(home_).st_mode & 07777, 0755u);
  EXPECT_EQ(lstatOf(home_).st_uid, ::geteuid());

  OperationWorkFolder restore(userFolder_, 2, profileOwner());
  ASSERT_TRUE(restore.createOperationSupportPaths(error)) << error;
  EXPECT_EQ(restore.path(), userFolder_ + "/Operation/Restore/");
  EXPECT_EQ(restore.searchFolderPath(), userFolder_ + "/Operation/RestoreSearch/");
  EXPECT_TRUE(S_ISDIR(lstatOf(userFolder_ + "/Operation/RestoreSearch").st_mode));
}

TEST_F(OperationWorkFolderTest, RecreationEmptiesTheFolder) {
  OperationWorkFolder folder(userFolder_, 0, profileOwner());
  std::string error;
  ASSERT_TRUE(folder.createOperationSupportPaths(error)) << error;
  dir_.write("home/jdoe/.local/share/velmor/jdoe/Operation/Backup/File_0", "/a");
  dir_.write("home/jdoe/.local/share/velmor/jdoe/Operation/Backup/sub/OutData_0.txt", "x");
  ASSERT_TRUE(folder.createOperationSupportPaths(error)) << error;
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(OperationWorkFolderTest, ALinkPlantedAtTheWorkFolderIsRemovedAndItsTargetLeftAlone) {
  const std::string target = dir_.write("elsewhere/keep.txt", "kept");
  std::filesystem::create_directories(userFolder_ + "/Operation");
  std::filesystem::create_directory_symlink(dir_.file("elsewhere"), userFolder_ + "/Operation/Backup");

  OperationWorkFolder folder(userFolder_, 0, profileOwner());
  std::string error;
  ASSERT_TRUE(folder.createOperationSupportPaths(error)) << error;
  EXPECT_TRUE(S_ISDIR(lstatOf(userFolder_ + "/Operation/Backup").st_mode));
  EXPECT_EQ(TempDir::read(target), "kept");
}

TEST_F(OperationWorkFolderTest, AUsersLinkAboveTheWorkFolderIsNeitherFollowedNorUsedForRemoval) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  const std::string target = dir_.write("elsewhere/Backup/keep.txt", "kept");
  std::filesystem::create_directories(userFolder_);
  const std::string link = userFolder_ + "/Operation";
  std::filesystem::create_directory_symlink(dir_.file("elsewhere"), link);
  ASSERT_EQ(::lchown(link.c_str(), profileOwner().uid, profileOwner().gid), 0);

  OperationWorkFolder folder(userFolder_, 0, profileOwner());
  std::string error;
  EXPECT_FALSE(folder.createOperationSupportPaths(error));
  EXPECT_NE(error.find(folder.path()), std::string::npos) << error;
  folder.remove();
  EXPECT_EQ(TempDir::read(target), "kept");
  EXPECT_TRUE(S_ISLNK(lstatOf(link).st_mode));
}

TEST_F(OperationWorkFolderTest, TheCancelFileGoesFromOneToThreeAndComesBackWhenDeleted) {
  OperationWorkFolder folder(userFolder_, 0, profileOwner());
  std::string error;
  ASSERT_TRUE(folder.createOperationSupportPaths(error)) << error;
  ASSERT_TRUE(folder.writeCancelStatusInPlist(false));
  EXPECT_EQ(TempDir::read(folder.cancelFilePath()), "1");
  const struct stat st = lstatOf(folder.cancelFilePath());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, profileOwner().uid);

  ASSERT_TRUE(folder.writeCancelStatusInPlist(true));
  EXPECT_EQ(TempDir::read(folder.cancelFilePath()), "3");
  ASSERT_EQ(::unlink(folder.cancelFilePath().c_str()), 0);
  ASSERT_TRUE(folder.writeCancelStatusInPlist(true));
  EXPECT_EQ(TempDir::read(folder.cancelFilePath()), "3");
}

TEST_F(OperationWorkFolderTest, ALinkPlantedAtTheBandwidthFileIsReplacedAndItsTargetLeftAlone) {
  OperationWorkFolder folder(userFolder_, 0, profileOwner());
  std::string error;
  ASSERT_TRUE(folder.createOperationSupportPaths(error)) << error;
  const std::string target = dir_.write("shadow", "secret");
  std::filesystem::create_symlink(target, folder.bandwidthFilePath());

  ASSERT_TRUE(folder.writeBandwidthThrottleValue("-1"));
  EXPECT_TRUE(S_ISREG(lstatOf(folder.bandwidthFilePath()).st_mode));
  EXPECT_EQ(TempDir::read(folder.bandwidthFilePath()), "-1");
  EXPECT_EQ(TempDir::read(target), "secret");
  EXPECT_EQ(folder.readBandwidthThrottleValue(), -1.0);

  ASSERT_TRUE(folder.writeBandwidthThrottleValue("not a number"));
  EXPECT_FALSE(folder.readBandwidthThrottleValue());
  // Something else in its place is not read as a number.
  ASSERT_EQ(::unlink(folder.bandwidthFilePath().c_str()), 0);
  ASSERT_EQ(::mkfifo(folder.bandwidthFilePath().c_str(), 0600), 0);
  EXPECT_FALSE(folder.readBandwidthThrottleValue());
}

TEST_F(OperationWorkFolderTest, RemovalTakesTheWorkAndSearchFoldersAway) {
  OperationWorkFolder folder(userFolder_, 3, profileOwner());
  std::string error;
  ASSERT_TRUE(folder.createOperationSupportPaths(error)) << error;
  dir_.write("home/jdoe/.local/share/velmor/jdoe/Operation/Restore/File_0", "/");
  folder.remove();
  EXPECT_FALSE(TempDir::exists(userFolder_ + "/Operation/Restore"));
  EXPECT_FALSE(TempDir::exists(userFolder_ + "/Operation/RestoreSearch"));
  EXPECT_TRUE(TempDir::exists(userFolder_ + "/Operation"));
}

// --- The bandwidth value ---

platform::PlistDict throttlePreferences(bool enabled) {
  return {{"EnableBandwidthThrottleKey", enabled},
          {"BandwidthThrottleKey", std::int64_t{70}},
          {"BandwidthThrottleForIdleKey", std::int64_t{90}},
          {"BandwidthThrottleAutoPauseKey", std::int64_t{20}}};
}

TEST(BandwidthThrottleSettingTest, TheKeyFollowsTheSwitchTheIdleFileAndTheAccountsOwnDictionary) {
  struct Case {
    const char* name;
    std::optional<bool> accountEnabled;  // nullopt: no dictionary for the account
    bool topEnabled;
    bool idle;
    std::string key;
    std::string value;
  } cases[] = {
      {"top level, off", std::nullopt, false, false, "BandwidthThrottleKey", "50"},
      {"top level, off, idle", std::nullopt, false, true, "BandwidthThrottleKey", "50"},
      {"top level, on, busy", std::nullopt, true, false, "BandwidthThrottleAutoPauseKey", "10"},
      {"top level, on, idle", std::nullopt, true, true, "BandwidthThrottleForIdleKey", "100"},
      {"account, off", false, true, true, "BandwidthThrottleKey", "70"},
      {"account, on, busy", true, false, false, "BandwidthThrottleAutoPauseKey", "20"},
      {"account, on, idle", true, false, true, "BandwidthThrottleForIdleKey", "90"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    platform::PlistDict list{{"EnableBandwidthThrottleKey", c.topEnabled},
                             {"BandwidthThrottleKey", std::int64_t{50}},
                             {"BandwidthThrottleAutoPauseKey", std::int64_t{10}}};
    if (c.accountEnabled) list["jdoe"] = throttlePreferences(*c.accountEnabled);
    list["someone"] = throttlePreferences(true);
    const std::string path = dir.file("DaemonPreferences.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(list)));
    const std::string idleFile = dir.file("SystemIdle");
    if (c.idle) dir.write("SystemIdle", "");

    const auto choice = BandwidthThrottleSetting::currentChoice(path, "jdoe", idleFile);
    EXPECT_EQ(choice.key, c.key) << c.name;
    EXPECT_EQ(choice.value, c.value) << c.name;
  }
}

TEST(BandwidthThrottleSettingTest, WithoutAReadableListOfItsOwnerTheValueIsFullSpeed) {
  TempDir dir;
  EXPECT_EQ(BandwidthThrottleSetting::currentChoice(dir.file("missing.plist"), "jdoe", ""),
            (BandwidthThrottleSetting::Choice{"BandwidthThrottleKey", "100"}));

  const std::string path = dir.file("DaemonPreferences.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(path, platform::PlistValue(throttlePreferences(false))));
  EXPECT_EQ(BandwidthThrottleSetting::currentChoice(path, "jdoe", "").value, "70");
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the list to another user";
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(BandwidthThrottleSetting::currentChoice(path, "jdoe", "").value, "100");
}

}  // namespace work_folder_test
}  // namespace velmor::daemon
