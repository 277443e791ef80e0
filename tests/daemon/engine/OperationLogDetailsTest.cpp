/*
 * Checks the detail name, label, code and item list that OperationLogDetails::forOperation derives
 * from an operation's type, detailed type, start type and restore settings. The first test puts
 * different paths in each set file it writes, so the content that comes back tells which source
 * was used. The second covers a set file that is a link, and the third runs through start types
 * without any set file. Each test begins with the fresh folders and profile of its fixture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "daemon/engine/OperationLogDetails.h"
#include "tests/daemon/engine/OperationLogsFixture.h"

namespace velmor::daemon::enginetest {
namespace {

class OperationLogDetailsTest : public OperationLogsFixture {
 protected:
  // Writes a set in dictionary form, where the keys are the item paths. Each value is the same 1,
  // so only the keys carry information, and a path listed twice ends up as one entry.
  void writeSetDictionary(const std::string& fileName, const std::vector<std::string>& keys) const {
    platform::PlistDict dict;
    for (const auto& key : keys) dict[key] = platform::PlistValue(1);
    writeHomePlist(std::string(".local/share/velmor/") + kAccount + "/" + fileName,
                   platform::PlistValue(dict));
  }
};

TEST_F(OperationLogDetailsTest, EachKindOfOperationShowsItsOwnSet) {
  writeBackupSet("BackupSet.plist", {"/online"});
  writeBackupSet("LocalBackupSet.plist", {"/local"});
  writeBackupSet("NetworkBackupSet.plist", {"/network"});
  // The second key has no leading slash, yet the row for this file expects
  // "/restore/a\n/restore/b": the slash is supplied while the content is built, and the items are
  // joined by newlines.
  writeSetDictionary("RestoreSet.plist", {"/restore/a", "restore/b"});
  writeSetDictionary("LocalRestoreSet.plist", {"/local-restore"});
  writeSetDictionary("RestoreSetTS.plist", {"/trash"});
  writeSetDictionary("RestoreSetSnapshot.plist", {"/snapshot"});
  // This path is in none of the set files, so "/handed/in" in a result can only come from this
  // list.
  const std::vector<std::string> handedIn = {"handed/in"};

  struct Row {
    std::string name;
    int type, detailed, serverType, trashType, versionType;
    bool withSet;
    std::string detailName;
    std::string content;
  };
  // Among the restores, the detailed type picks the file: 2 reads RestoreSet.plist, 3 and 4 read
  // RestoreSetTS.plist, and 5 reads RestoreSetSnapshot.plist. Server type and trash type vary in
  // the trash rows to show that they do not change that choice.
  const std::vector<Row> rows = {
      {"online backup", 0, 0, 0, 0, 0, false, "Backup", "/online"},
      {"network-drive backup", 0, 1, 0, 0, 0, false, "Network and External drive backup", "/network"},
      {"local backup", 1, 8, 0, 0, 0, false, "Local backup", "/local"},
      {"Wi-Fi local backup", 1, 9, 0, 0, 0, false, "Local backup", "/local"},
      {"restore of the set file", 2, 2, 0, 0, 0, false, "Restore", "/restore/a\n/restore/b"},
      {"restore of a set handed in", 2, 2, 0, 0, 0, true, "Restore", "/handed/in"},
      // Every trash restore runs from the trash's set file, never the Restore tab's.
      {"trash restore, older trash", 2, 3, 0, 0, 0, false, "Restore", "/trash"},
      {"trash restore, newer trash", 2, 3, 0, 1, 0, false, "Restore", "/trash"},
      {"trash restore, dedup account", 2, 3, 1, 0, 0, false, "Restore", "/trash"},
      {"trash restore of a set handed in", 2, 3, 1, 0, 0, true, "Restore", "/handed/in"},
      {"search restore", 2, 4, 0, 0, 0, false, "Restore", "/trash"},
      {"snapshot restore", 2, 5, 0, 0, 0, false, "Restore", "/snapshot"},
      // A console's snapshot restore hands in its own set: the shared file is another restore's.
      {"snapshot restore of a set handed in", 2, 5, 0, 0, 0, true, "Restore", "/handed/in"},
      {"one-file version restore", 2, 6, 0, 0, 1, true, "Restore", "/versioned/file.txt"},
      {"version restore of items", 2, 7, 0, 0, 0, true, "Restore", "/handed/in"},
      {"local restore", 3, 10, 0, 0, 0, false, "Local restore", "/local-restore"},
      {"local restore of a set handed in", 3, 10, 0, 0, 0, true, "Local restore", "/handed/in"},
  };
  for (const auto& row : rows) {
    auto m = model(row.type, row.detailed, 0, row.serverType);
    m->setTrashRestoreType(row.trashType);
    m->versionModel().setVersionRestoreType(row.versionType);
    // The name is set for each row, but only the row with version type 1 expects it. That row also
    // hands in a set, so it proves that the single file's name comes before the list.
    m->versionModel().setFileName("versioned/file.txt");
    const auto details = OperationLogDetails::forOperation(
        *m, account(), profile_, row.withSet ? std::optional(handedIn) : std::nullopt);
    EXPECT_EQ(details.operationDetailName, row.detailName) << row.name;
    EXPECT_EQ(details.dataSetcontent, row.content) << row.name;
  }
}

// The target is a valid, readable list holding "/secret", so the empty content can only mean that
// the link itself was refused, not that the file was missing or malformed.
TEST_F(OperationLogDetailsTest, ASetFileThatIsALinkIsNotRead) {
  const std::string elsewhere = dir_.file("elsewhere.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(elsewhere,
                                                platform::PlistValue(platform::PlistArray{"/secret"}), 0644));
  const std::string folder = profile_.home + "/.local/share/velmor/" + kAccount;
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(elsewhere, folder + "/BackupSet.plist");
  auto m = model(0, 0, 0);
  EXPECT_EQ(OperationLogDetails::forOperation(*m, account(), profile_, std::nullopt).dataSetcontent, "");
}

TEST_F(OperationLogDetailsTest, LabelsAndCodesByStartType) {
  struct Row {
    int type, detailed, startType;
    std::string label;
    std::int64_t code;
  };
  // Start type matters beyond the label: 2 and 3 share one label but give codes 7 and 1. A network
  // drive backup has a label of its own while its code 2 is that of a scheduled online backup, so
  // neither value can be derived from the other.
  const std::vector<Row> rows = {
      {0, 0, 0, "Interactive backup", 1},
      {0, 0, 1, "Scheduled backup", 2},
      {0, 0, 2, "Continuous data protection", 7},
      {0, 0, 3, "Continuous data protection", 1},
      {1, 8, 0, "Interactive local backup", 13},
      {1, 8, 1, "Scheduled local backup", 14},
      {0, 1, 1, "Scheduled network and external drive backup", 2},
      {2, 2, 0, "Restore", 3},
      {2, 2, 1, "Restore", 11},
      {3, 10, 0, "Local restore", 15},
      {3, 10, 1, "Local restore", 12},
  };
  for (const auto& row : rows) {
    auto m = model(row.type, row.detailed, row.startType);
    const auto details = OperationLogDetails::forOperation(*m, account(), profile_, std::nullopt);
    EXPECT_EQ(details.label, row.label) << row.type << "/" << row.startType;
    EXPECT_EQ(details.opCode, row.code) << row.type << "/" << row.startType;
  }
}

}  // namespace
}  // namespace velmor::daemon::enginetest
