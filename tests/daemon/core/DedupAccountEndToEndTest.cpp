// A deduplicating account through the real VelmorDaemon: a backup started over the client link walks the
// set into the file database and sends it through the storage-utility stand-in for the account's device,
// and a restore of a file chosen by itself and of a folder brings them back byte for byte. The daemon runs on
// a temporary resource with a throwaway profile user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

class DedupAccountEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
    writeRootFile("var/lib/velmor/users/acct/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-1"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
    ownedPlist(".local/share/velmor/acct/DedupBackupsetOrder.plist", platform::PlistDict{{"0", home("tree")}});
    keepTestHomesIncluded();
    for (const auto& [name, text] : expected_) ownedFile("tree/" + name, text);
  }

  // The regular files below a folder whose path holds the tree's, by their path inside the tree.
  std::map<std::string, std::string> treeFilesBelow(const std::string& folder) const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/");
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      if (const auto at = path.find(marker); at != std::string::npos)
        found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }

  testsupport::StandInUtility standIn_;
  const std::map<std::string, std::string> expected_{
      {"a.txt", "alpha"}, {"sub/b.txt", "bravo bravo"}, {"sub/deeper/c.bin", std::string("\0\1\2c", 4)}};
};

TEST_F(DedupAccountEndToEndTest, ABackupAndARestoreOfAFileAndAFolderGoThroughTheDedupUtility) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  const Json backup =
      runOperation(app, {{"operationType", 0}, {"operationDetailedType", 0}, {"serverType", 1}}, 120s);
  const Json& backed = backup["operationData"];
  EXPECT_EQ(backed["operationResult"]["status"], "Success") << backed.dump() << interactiveTrace();
  EXPECT_EQ(backed["statsData"].value("fileCountSuccessForEngine", ""), "3") << backed.dump();
  EXPECT_EQ(treeFilesBelow(standIn_.server() + "/acct"), expected_) << interactiveTrace();

  // The stand-in keeps a dedup device's uploads below the account, by the paths the daemon's runs name.
  const std::string tree = home("tree");
  const Json restore = runOperation(
      app, {{"operationType", 2},
            {"operationDetailedType", 2},
            {"serverType", 1},
            {"operationData",
             {{"restoreLocation", home("restored")},
              {"deviceID", "dev-1"},
              {"restoreSetSize", Json::array({{{"FileName", tree + "/a.txt"}, {"FileType", "File"}, {"fileSize", 5}},
                                               {{"FileName", tree + "/sub"}, {"FileType", "Folder"}}})}}}},
      120s);
  const Json& restored = restore["operationData"];
  EXPECT_EQ(restored["operationResult"]["status"], "Success") << restored.dump() << interactiveTrace();
  std::map<std::string, std::string> found;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(home("restored"), error)) {
    if (!entry.is_regular_file()) continue;
    found[entry.path().lexically_relative(home("restored")).string()] = TempDir::read(entry.path());
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile_->uid()) << entry.path();
  }
  EXPECT_EQ(found, (std::map<std::string, std::string>{{"a.txt", "alpha"},
                                                       {"sub/b.txt", "bravo bravo"},
                                                       {"sub/deeper/c.bin", std::string("\0\1\2c", 4)}}))
      << interactiveTrace();
  // The dedup utility's runs name the device; the backup's runs, started by hand, also ask for seek ids.
  int deviceRuns = 0, seekIdRuns = 0;
  for (int n = 1; n <= standIn_.callCount(); ++n)
    if (const auto call = standIn_.call(n)) {
      for (const auto& argument : call->arguments) deviceRuns += argument == "--device-id=dev-1";
      if (call->command == "upload" && call->uid == profile_->uid())
        for (const auto& argument : call->arguments) seekIdRuns += argument == "--seekid";
    }
  EXPECT_GE(deviceRuns, 5);
  EXPECT_GT(seekIdRuns, 0);
}

}  // namespace
}  // namespace velmor::daemon
