#include <gtest/gtest.h>

#include <fstream>

#include "daemon/remote/BackupSetRecords.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"
#include "tests/support/MountTableStandIn.h"

namespace velmor::daemon {
namespace backup_set_records_test {

using Json = nlohmann::json;
using platform::PlistDict;

class BackupSetRecordsTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  BackupSetRecordsTest() {
    folder = tempPath("set/Photos");
    file = tempPath("set/notes.txt");
    std::filesystem::create_directories(folder);
    std::ofstream(file) << "x";
  }
  Json sizes(const std::string& type, bool volumeForm = false) {
    return store->getBackupSetSizeDetailsForBackupType(type, "p", "acct", volumeForm);
  }
  std::string folder, file;
};

TEST_F(BackupSetRecordsTest, TheSetsPathsAreLinesWithASlashAfterEachFolder) {
  EXPECT_EQ(store->getBackupsetChanges("OnlineBackupSet", "p", "acct"), "");
  writePlist(support() + "/acct/BackupSet.plist", platform::PlistArray{folder, file});
  writePlist(support() + "/acct/LocalBackupSet.plist", platform::PlistArray{file});
  EXPECT_EQ(store->getBackupsetChanges("OnlineBackupSet", "p", "acct"), folder + "/\r\n" + file + "\r\n");
  EXPECT_EQ(store->getBackupsetChanges("LocalBackupSet", "p", "acct"), file + "\r\n");
}

TEST_F(BackupSetRecordsTest, SizeEntriesSayWhatIsKnownOfEachPath) {
  const std::string gone = tempPath("set/gone"), goneFile = tempPath("set/gone.txt");
  // A dedup account's online set: sizes and counts from the dedup size file, in its key order.
  host->setTypeOfUser(2);
  writePlist(support() + "/acct/DedupBackupsetSize.plist",
             PlistDict{{folder, PlistDict{{"IsFile", "0"}}},
                       {file, PlistDict{{"fileSize", "1 KB"}, {"fileCount", 1}, {"IsFile", "1"}}},
                       {gone, PlistDict{{"IsFile", "0"}}},
                       {goneFile, PlistDict{{"IsFile", "1"}}}});
  EXPECT_EQ(sizes("OnlineBackupSet"), Json::parse(R"([
      {"path": ")" + folder + R"(/", "size": "scanning", "count": "scanning"},
      {"path": ")" + gone + R"(", "size": "Folder is missing", "count": "Folder is missing"},
      {"path": ")" + goneFile + R"(", "size": "File is missing", "count": "File is missing"},
      {"path": ")" + file + R"(", "size": "1 KB", "count": "1"}])"));

  // Other accounts and the local set: the size calculators' file.
  host->setTypeOfUser(0);
  writePlist(home + "/.local/share/velmor/acct/BackupSetFolderSizes.plist",
             PlistDict{{folder, "--"}, {file, "2 KB"}, {gone, "3 KB"}, {goneFile, 5}});
  EXPECT_EQ(sizes("OnlineBackupSet"), Json::parse(R"([
      {"path": ")" + folder + R"(/", "size": "", "count": ""},
      {"path": ")" + gone + R"(", "size": "File/Folder is missing", "count": "File/Folder is missing"},
      {"path": ")" + goneFile + R"(", "size": "", "count": ""},
      {"path": ")" + file + R"(", "size": "2 KB", "count": ""}])"));
  EXPECT_EQ(sizes("LocalBackupSet"), Json::array());
  // The local set reads its own file, also for a dedup account.
  host->setTypeOfUser(2);
  writePlist(home + "/.local/share/velmor/acct/LocalBackupSetFolderSizes.plist", PlistDict{{file, "--"}});
  EXPECT_EQ(sizes("LocalBackupSet"), Json::parse(R"([{"path": ")" + file + R"(", "size": "", "count": ""}])"));
}

TEST_F(BackupSetRecordsTest, SystemVolumePathsTakeTheVolumesRootFormWhenThatPathExists) {
  testsupport::MountTableStandIn table(tempPath("mountinfo"),
                                       "22 1 253:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                                       "30 22 0:26 / /proc rw - proc proc rw\n");
  std::filesystem::create_directories(tempPath("media/vda1/opt/tools"));
  const auto& sets = store->backupSets();
  const platform::ProfileFiles::Profile profile{home, ::getuid(), ::getgid()};
  EXPECT_EQ(sets.addCurrentVolumePathComponent("/opt/tools/", profile), tempPath("media/vda1/opt/tools/"));
  for (const std::string& unchanged : std::vector<std::string>{"/home/a/x", "/opt/other", "/Documents/a",
                                                               tempPath("media") + "/usb/a", "/"}) {
    SCOPED_TRACE(unchanged);
    EXPECT_EQ(sets.addCurrentVolumePathComponent(unchanged, profile), unchanged);
  }
}

}  // namespace backup_set_records_test
}  // namespace velmor::daemon
