#include <gtest/gtest.h>

#include <set>

#include "daemon/remote/ConsoleBackupSets.h"
#include "platform/Paths.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace console_sets_test {

using platform::PlistArray;
using platform::PlistDict;

std::set<std::string> asSet(const std::vector<std::string>& list) { return {list.begin(), list.end()}; }

TEST(ConsoleBackupSetMerge, FlagsFoldersAndAncestorsDecideTheNewSet) {
  const std::set<std::string> folders = {"/data", "/data/sub", "/new"};
  auto isDirectory = [&](const std::string& path) { return folders.count(path) > 0; };
  struct Case {
    const char* name;
    std::map<std::string, char> changes;
    std::vector<std::string> existing;
    std::set<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"flag 0 removes a listed path", {{"/a", '0'}}, {"/a", "/b"}, {"/b"}},
      {"flag 0 of an absent path changes nothing", {{"/zz", '0'}}, {"/a"}, {"/a"}},
      {"a folder replaces its children", {{"/data", '1'}}, {"/data/x", "/data/sub/y", "/b"}, {"/data", "/b"}},
      {"a file under a listed folder changes nothing", {{"/data/f.txt", '1'}}, {"/data"}, {"/data"}},
      {"a folder under a listed folder changes nothing", {{"/data/sub", '1'}}, {"/data"}, {"/data"}},
      {"a new folder is added", {{"/new", '1'}}, {"/b"}, {"/b", "/new"}},
      {"a missing path is added", {{"/gone", '1'}}, {}, {"/gone"}},
      {"a listed path stays once", {{"/b", '1'}}, {"/b", "/b"}, {"/b"}},
      {"a sibling with the same prefix is no child", {{"/data", '1'}}, {"/database"}, {"/data", "/database"}},
  };
  for (const auto& c : cases) {
    const auto result = ConsoleBackupSets::addToBackupset(c.changes, c.existing, isDirectory);
    EXPECT_EQ(asSet(result), c.expected) << c.name;
    EXPECT_EQ(result.size(), c.expected.size()) << c.name;
  }
}

TEST(ConsoleBackupSetText, LinesBecomeStandardAbsolutePathsAndDotDotIsRefused) {
  const auto parsed = ConsoleBackupSets::parsePropagatedText(
      "Documents\\\\1\\nopt//data/\\\\1\\n/srv/x\\\\0\\n../etc\\\\1\\n/a/../b\\\\1\\nLibrary\\\\1\\n/plain1", "/home/u",
      false);
  EXPECT_EQ(parsed, (std::map<std::string, char>{{"/home/u/Documents", '1'},
                                                 {"/opt/data", '1'},
                                                 {"/srv/x", '0'},
                                                 {"/Library", '1'},  // home-relative for the online set only
                                                 {"/plain", '1'}}));
  EXPECT_EQ(ConsoleBackupSets::parsePropagatedText("Library\\1", "/home/u", true).count("/home/u/Library"), 1u);
}

class ConsoleBackupSetsTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ConsoleBackupSetsTest() {
    ConsoleBackupSets::Hooks hooks;
    hooks.rootVolumeName = [] { return std::string("System Disk"); };
    hooks.saveOnlineSizes = [this](const std::vector<std::string>& paths, const std::string&, const std::string&) {
      savedOnline.push_back(paths);
    };
    hooks.saveLocalSizes = [this](const std::vector<std::string>& paths, const std::string&, const std::string&) {
      savedLocal.push_back(paths);
    };
    sets = std::make_unique<ConsoleBackupSets>(*host, mutex, std::move(hooks));
  }
  std::string file(const std::string& name) const { return support() + "/acct/" + name; }
  std::vector<std::string> list(const std::string& name) const {
    std::vector<std::string> out;
    const auto value = platform::PropertyList::readFile(file(name));
    if (value && value->asArray())
      for (const auto& entry : *value->asArray()) out.push_back(entry.stringValue());
    return out;
  }

  std::recursive_mutex mutex;
  std::unique_ptr<ConsoleBackupSets> sets;
  std::vector<std::vector<std::string>> savedOnline, savedLocal;
};

TEST_F(ConsoleBackupSetsTest, APropagatedChangeMergesResetsTheSizesAndFlagsThem) {
  std::filesystem::create_directories(home + "/Documents/old");
  writePlist(file("BackupSet.plist"), PlistArray{home + "/Documents/old", "/srv/a"});
  writePlist(file("BackupSetSize.plist"), PlistDict{{"/srv/a", "10 MB"}});
  sets->updateBackupsetFromPropagation("Documents\\\\1\\n/srv/a\\\\0", "OnlineBackupSet", "p", "acct");
  EXPECT_EQ(list("BackupSet.plist"), (std::vector<std::string>{home + "/Documents"}));
  EXPECT_EQ(readPlist(file("BackupSetSize.plist")), (PlistDict{{home + "/Documents", "--"}}));
  EXPECT_EQ(readPlist(file("BackupSetFolderSizes.plist")), (PlistDict{{home + "/Documents", "--"}}));
  EXPECT_EQ(testsupport::TempDir::read(support() + "/BackupSetSizeFlag.txt"), "acct");
  EXPECT_EQ(savedOnline.size(), 1u);
  EXPECT_TRUE(host->calls().empty());  // a storage-service account restarts nothing; the caller tells the app

  // The local set writes both reference files.
  sets->updateBackupsetFromPropagation("/srv/b\\\\1", "LocalBackupSet", "p", "acct");
  EXPECT_EQ(list("LocalBackupSet.plist"), (std::vector<std::string>{"/srv/b"}));
  EXPECT_EQ(list("TempLocalBackupSet.plist"), (std::vector<std::string>{"/srv/b"}));
}

TEST_F(ConsoleBackupSetsTest, AReplacedSetTakesTheBootVolumeAsRootAndKeepsKnownSizes) {
  writePlist(file("LocalBackupSetSize.plist"), PlistDict{{"/srv/a", "5 MB"}});
  const std::string boot = platform::Paths::volumesRoot() + "/System Disk";
  sets->updateBackupset({boot, "/srv/a", "srv//c/", "/x/../etc"}, "LocalBackupSet", "p", "acct");
  EXPECT_EQ(list("LocalBackupSet.plist"), (std::vector<std::string>{"/", "/srv/a", "/srv/c"}));
  EXPECT_EQ(readPlist(file("LocalBackupSetSize.plist")),
            (PlistDict{{"/", "--"}, {"/srv/a", "5 MB"}, {"/srv/c", "--"}}));
  EXPECT_EQ(savedLocal.size(), 1u);
  const auto calls = host->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].details["message"]["data"],
            (nlohmann::json{{"profile", "p"}, {"UserName", "acct"}, {"ChannelType", "LocalBackupSet"}}));
}

TEST_F(ConsoleBackupSetsTest, ADedupAccountsOnlineSetHasNoSizeFilesAndRestarts) {
  host->setTypeOfUser(2);
  sets->updateBackupset({"/srv/a"}, "OnlineBackupSet", "p", "acct");
  sets->updateBackupsetFromPropagation("/srv/b\\\\1", "OnlineBackupSet", "p", "acct");
  EXPECT_EQ(asSet(list("BackupSet.plist")), (std::set<std::string>{"/srv/a", "/srv/b"}));
  EXPECT_FALSE(std::filesystem::exists(file("BackupSetSize.plist")));
  EXPECT_FALSE(std::filesystem::exists(file("BackupSetFolderSizes.plist")));
  EXPECT_FALSE(std::filesystem::exists(support() + "/BackupSetSizeFlag.txt"));
  EXPECT_EQ(savedOnline.size(), 2u);
  EXPECT_EQ(host->callNames(), (std::vector<std::string>{"sendForUser", "backupSetRestart", "backupSetRestart"}));
  EXPECT_EQ(host->calls()[1].details,
            (nlohmann::json{{"userName", "acct"}, {"profileName", "p"}, {"cancelType", 5}}));
}

}  // namespace console_sets_test
}  // namespace velmor::daemon
