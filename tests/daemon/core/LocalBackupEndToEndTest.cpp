// A local backup and a local restore of the core engine through the client link of the real VelmorDaemon:
// the storage-utility stand-in's portable runs copy the account's local set to a drive the mount table
// shows mounted below the volumes root, below "<drive>/VelmorLocal/acct/<computer folder>", and bring it
// back below the restore location. Each run, as the profile's user, names its files first and its target
// (and a restore's location) last, carries the portable options and no cancel file, and keeps
// "--def-local" only while the account's offline checksum files agree. The daemon is a child on a
// temporary resource; the profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::TempDir;

class LocalBackupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                " rw,relatime - ext4 /dev/sdb1 rw\n");
    fs::create_directories(drive());
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
    writeOnlineTreeAccount();
    ownedPlist(".local/share/velmor/acct/LocalBackupSet.plist",
               platform::PlistValue(platform::PlistArray{home("tree")}));
    ownedFile(".local/share/velmor/acct/DestinationDrive.plist", drive());
    // The application leaves this marker once the profile's user may write the chosen drive.
    ownedFile(".local/share/velmor/acct/DestinationDrivePermissionCheck", "");
    for (const auto& [name, text] : files_) ownedFile("tree/" + name, text);
  }

  std::string drive() const { return dir_.file("media/USB"); }
  // The offline checksum files that the sign-in leaves: of the account's key file and of its name.
  void writeAgreeingChecksumFiles() const {
    const std::string folder = dir_.file("var/lib/velmor/users/acct/");
    dir_.write("var/lib/velmor/users/acct/EncKeyENCL", "the key");
    dir_.write("var/lib/velmor/users/acct/EncKeyENCL.chk",
               DKUtility::md5HashOfFilePath(folder + "EncKeyENCL"));
    dir_.write("var/lib/velmor/users/acct/acct.chk", DKUtility::md5HashOfString("acct"));
  }
  // The regular files below a folder whose path holds the tree's, by their path inside the tree.
  std::map<std::string, std::string> treeFilesBelow(const std::string& folder) const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/");
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      const std::string path = entry.path().string();
      if (const auto at = path.find(marker); entry.is_regular_file() && at != std::string::npos)
        found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }
  static bool has(const std::vector<std::string>& arguments, const std::string& argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
  }
  static bool hasPrefix(const std::vector<std::string>& arguments, const std::string& prefix) {
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const std::string& a) { return a.rfind(prefix, 0) == 0; });
  }

  testsupport::StandInUtility standIn_;
  const std::map<std::string, std::string> files_{{"a.txt", "alpha"}, {"sub/b.txt", "bravo bravo"}};
};

TEST_F(LocalBackupEndToEndTest, ABackupToTheDriveAndARestoreFromItRunThePortableUtilityBothWays) {
  struct Case {
    bool checksumsAgree;
    bool defLocal;  // the runs carry "--def-local=1" (a default-key account)
  };
  const auto app = startAndGreet();
  ASSERT_TRUE(app);
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.checksumsAgree ? "checksum files agree" : "no checksum files");
    if (c.checksumsAgree) writeAgreeingChecksumFiles();
    const int callsBefore = standIn_.callCount();
    const Json backup = runOperation(*app, {{"operationType", 1}, {"operationDetailedType", 8}});
    ASSERT_EQ(backup["operationData"]["operationResult"]["status"], "Success")
        << backup.dump() << interactiveTrace();
    const std::string destination = drive() + "/VelmorLocal/acct/TestMac";
    EXPECT_EQ(treeFilesBelow(destination), files_);

    const Json restore = runOperation(
        *app, {{"operationType", 3},
               {"operationDetailedType", 10},
               {"operationData",
                {{"restoreLocation", home("restored")},
                 {"restoreSetSize",
                  Json::array(
                      {{{"FileName", "/TestMac" + home("tree/a.txt")}, {"FileType", "File"}, {"fileSize", 5}},
                       {{"FileName", "/TestMac" + home("tree/sub")}, {"FileType", "Folder"}}})}}}});
    ASSERT_EQ(restore["operationData"]["operationResult"]["status"], "Success")
        << restore.dump() << interactiveTrace();
    EXPECT_EQ(treeFilesBelow(home("restored")), files_);

    int backups = 0, restores = 0;
    for (int n = callsBefore + 1; n <= standIn_.callCount(); ++n) {
      const auto call = standIn_.call(n);
      ASSERT_TRUE(call);
      if (call->command != "upload" && call->command != "restore") continue;
      const auto& a = call->arguments;
      ASSERT_GE(a.size(), 5u);
      SCOPED_TRACE(testing::PrintToString(a));
      EXPECT_EQ(call->uid, profile_->uid());
      EXPECT_EQ(a[0].rfind("--files-from=", 0), 0u);
      EXPECT_EQ(a[1].rfind("--o=", 0), 0u);
      EXPECT_EQ(a[2].rfind("--e=", 0), 0u);
      for (const char* option : {"--portable", "--no-versions", "--enc-opt", "--xml-output"})
        EXPECT_TRUE(has(a, option)) << option;
      EXPECT_EQ(has(a, "--def-local=1"), c.defLocal);
      EXPECT_FALSE(hasPrefix(a, "--chk-cancel=") || hasPrefix(a, "--timeout="));
      if (call->command == "upload") {
        ++backups;
        EXPECT_TRUE(has(a, "--portable-dest=" + destination + "/"));
        EXPECT_EQ(a.back(), "acct@127.0.0.1::home" + destination);
      } else {
        ++restores;
        EXPECT_TRUE(has(a, "--portable-dest=" + drive() + "/VelmorLocal/acct/"));
        EXPECT_EQ(a[a.size() - 2].rfind("acct@127.0.0.1::home" + drive() + "/VelmorLocal/acct/", 0), 0u);
        EXPECT_EQ(a.back(), home("restored"));
      }
    }
    EXPECT_GT(backups, 0);
    EXPECT_GT(restores, 0);
    fs::remove_all(home("restored"));
  }
}

}  // namespace
}  // namespace velmor::daemon
