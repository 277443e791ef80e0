// The attributes of backup databases after an older restore: which database folders a restored item leads
// to (depth below the location, hidden entries, links, names that climb out), and one database's saved
// lists applied to the restored files as the profile's user.
#include "daemon/legacy/LegacyXattrRestore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/foundation/VDXattrWrapper.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

class LegacyXattrRestoreSearch : public ::testing::Test {
 protected:
  std::string make(const std::string& rest) {
    const std::string path = location_ + "/" + rest;
    fs::create_directories(path);
    return path;
  }
  std::vector<std::string> searched(const std::vector<std::string>& items) {
    std::vector<std::string> reset;
    LegacyXattrRestore restore("", location_, [&](const std::string& folder) { reset.push_back(folder); });
    restore.searchXattributesIn(items);
    std::sort(reset.begin(), reset.end());
    return reset;
  }

  TempDir dir_;
  // The location's name begins the name of an item inside it.
  std::string location_ = dir_.file("Photos");
};

TEST_F(LegacyXattrRestoreSearch, DatabasesAreFoundDownToSixLevelsBelowTheLocationAndNoFurther) {
  const std::string top = make("Backups.backupdb");
  const std::string deepest = make("Photos2019/b/c/d/e/Backups.backupdb");
  make("Photos2019/b/c/d/e/f/Backups.backupdb");      // seven levels down: beyond the search
  make("Photos2019/.hidden/Backups.backupdb");         // inside a hidden folder
  make("Photos2019/Backups.backupdb/inner/Backups.backupdb");  // a database is not searched inside
  const std::string linked = make("elsewhere/Backups.backupdb");
  fs::create_directory_symlink(location_ + "/elsewhere", location_ + "/Photos2019/link");
  make("untouched/Backups.backupdb");                  // an item the restore did not bring

  EXPECT_EQ(searched({"Backups.backupdb", "Photos2019", "missing", "../Photos", "Photos2019/b", ""}),
            (std::vector<std::string>{top, location_ + "/Photos2019/Backups.backupdb", deepest}));
  EXPECT_TRUE(TempDir::exists(linked));
}

TEST_F(LegacyXattrRestoreSearch, OneFolderIsResetWhenItIsADatabaseAndSearchedOtherwise) {
  const std::string database = make("a/Backups.backupdb");
  std::vector<std::string> reset;
  LegacyXattrRestore restore("", location_, [&](const std::string& folder) { reset.push_back(folder); });
  restore.restoreXattributes(database);
  restore.restoreXattributes(location_ + "/a");
  EXPECT_EQ(reset, (std::vector<std::string>{database, database}));
  // Without a location nothing but a database itself is touched.
  reset.clear();
  LegacyXattrRestore none("", "", [&](const std::string& folder) { reset.push_back(folder); });
  none.restoreXattributes(location_ + "/a");
  none.searchXattributesIn({"a"});
  EXPECT_TRUE(reset.empty());
  // A profile whose user cannot be found is refused, never searched with the daemon's rights.
  if (::geteuid() == 0) {
    LegacyXattrRestore unknown("velmor-no-such-user", location_, [&](const std::string& f) { reset.push_back(f); });
    unknown.searchXattributesIn({"a"});
    unknown.restoreXattributes(database);
    EXPECT_TRUE(reset.empty());
  }
}

TEST(LegacyXattrRestore, TheSavedListsAreAppliedToTheRestoredFilesAsTheProfilesUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "acts as a profile user";
  std::string whyNot;
  const auto profile = testsupport::TestProfile::create(&whyNot);
  if (!profile) GTEST_SKIP() << whyNot;
  const std::string location = profile->home() + "/Restored";
  const std::string database = location + "/Mac/Backups.backupdb";
  fs::create_directories(database + "/2026-12-01");
  std::ofstream(database + "/2026-12-01/notes.txt") << "n";
  if (!VDXattrWrapper::setData("probe", "user.probe", database, false))
    GTEST_SKIP() << "the home's file system refuses user attributes";
  const auto data = [](const std::string& text) {
    return platform::PlistValue(platform::PlistData{std::vector<std::uint8_t>(text.begin(), text.end())});
  };
  const std::string list = database + "/.__2026-12-01.idxlist";
  ASSERT_TRUE(platform::PropertyList::writeFile(
      list, platform::PlistValue(platform::PlistDict{
                {"2026-12-01", platform::PlistDict{{"user.when", data("morning")}}},
                {"notes.txt", platform::PlistDict{{"user.tag", data("red")}, {"security.label", data("x")}}}})));
  for (const auto& entry : fs::recursive_directory_iterator(location))
    ASSERT_EQ(::lchown(entry.path().c_str(), profile->uid(), profile->gid()), 0);
  ASSERT_EQ(::chown(location.c_str(), profile->uid(), profile->gid()), 0);
  // A file of root's beside them, which the user may not change, with a list of root's the user may read.
  std::ofstream(database + "/root.txt") << "r";
  ASSERT_TRUE(platform::PropertyList::writeFile(
      database + "/.__root.txt.idxlist",
      platform::PlistValue(platform::PlistDict{{"root.txt", platform::PlistDict{{"user.x", data("1")}}}})));
  ::chmod((database + "/.__root.txt.idxlist").c_str(), 0644);

  LegacyXattrRestore(profile->name(), location).searchXattributesIn({"Mac"});
  EXPECT_EQ(VDXattrWrapper::allXattributes(database + "/2026-12-01", false),
            (VDXattrWrapper::AttributeSet{{"user.when", "morning"}}));
  EXPECT_EQ(VDXattrWrapper::allXattributes(database + "/2026-12-01/notes.txt", false),
            (VDXattrWrapper::AttributeSet{{"user.tag", "red"}}));
  EXPECT_FALSE(TempDir::exists(list));
  // The user may not change root's file: nothing of its list was applied.
  EXPECT_TRUE(VDXattrWrapper::allKeysAtPath(database + "/root.txt", false).empty());
}

}  // namespace
}  // namespace velmor::daemon
