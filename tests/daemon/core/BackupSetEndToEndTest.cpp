// A backup started over the client link runs for real in the VelmorDaemon program: the backup set is
// walked with the profile user's rights, filtered by the account's exclusion rules, written into lists and
// sent through the storage-utility stand-in, online and to a local drive, and the local backup is restored
// from the drive. The daemon is a child on a
// temporary resource; the profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

void writeText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class BackupSetEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({
            {"ExecuterPathZTS", testsupport::StandInUtility::program()},
            {"VolumesRoot", dir_.file("media")},
            {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                " rw,relatime - ext4 /dev/sdb1 rw\n");
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    // Each file takes a moment, so the daemon's paced progress messages have files to tell of.
    standIn_.setScript("slow 300\n");
    makeAccount();
    makeTree();
  }

  std::string drive() const { return dir_.file("media/Disk"); }

  void makeAccount() {
    ownedPlist(
        ".config/velmor/acct/LoginDetails.plist",
        platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    const std::string tree = home("tree");
    const platform::PlistDict rules{
        {"User specified Exclusion", platform::PlistDict{{tree + "/skipped", true}}},
        {"Partial File Exclusion", platform::PlistDict{{"draft", true}}},
    };
    ownedPlist(".config/velmor/Velmor.plist", platform::PlistValue(platform::PlistDict{{"acct", rules}}));
    for (const char* set : {"BackupSet.plist", "LocalBackupSet.plist"})
      ownedPlist(std::string(".local/share/velmor/acct/") + set,
                 platform::PlistValue(platform::PlistArray{tree}));
    // The local destination: a volume below the volumes root, the profile's, named in its file.
    fs::create_directories(drive());
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    ownedFile(".local/share/velmor/acct/DestinationDrive.plist", drive());
    ownedFile(".local/share/velmor/acct/DestinationDrivePermissionCheck", "");
  }

  void makeTree() {
    expected_ = {
        {"a.txt", "alpha"}, {"sub/b.txt", "bravo bravo"}, {"sub/deeper/c.bin", std::string("\0\1\2c", 4)}};
    for (const auto& [name, text] : expected_) ownedFile("tree/" + name, text);
    ownedFile("tree/skipped/inside.txt", "excluded folder");
    ownedFile("tree/my-draft-notes.txt", "partial name");
    ownedFile("tree/.hidden.txt", "hidden");
    ownedFile("tree/.config/settings.txt", "inside a hidden folder");
    ownedFile("tree/two\nlines.txt", "a name no list can carry");
    fs::create_symlink(home("tree/a.txt"), home("tree/link-to-a"));
    own(home("tree/link-to-a"));
    // Root's own folder in the tree: the profile's user may not read it.
    writeText(home("tree/locked/secret.txt"), "root's");
    ::chmod(home("tree/locked").c_str(), 0700);
  }

  // Sends the request and reads the account's progress up to the completion message.
  struct Run {
    std::set<int> progressTypes;
    Json completion;
  };
  Run backUp(testsupport::DaemonClient& app, const Json& request) {
    Run run;
    EXPECT_TRUE(app.sendMessage("clientCoreOperation", request));
    while (true) {
      const auto message = app.read(60s);
      if (!message) {
        ADD_FAILURE() << "no completion; trace:\n"
                      << TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
        return run;
      }
      if ((*message)["type"] != "operationProgress") continue;
      const int type = (*message)["progressType"].get<int>();
      run.progressTypes.insert(type);
      if (type == 6) {
        run.completion = *message;
        return run;
      }
    }
  }

  // The coordinator lets the account's slot go just after the completion message: waits for the n-th time.
  void waitUntilSlotFree(std::size_t n) const {
    const std::string removed = "Completed and removed from controller for user: acct";
    for (int i = 0; i < 2400; ++i) {
      const std::string trace = TempDir::read(dir_.file("var/log/velmor/InteractiveTrace.log"));
      std::size_t count = 0;
      for (auto at = trace.find(removed); at != std::string::npos; at = trace.find(removed, at + 1)) ++count;
      if (count >= n) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the slot was not freed";
  }

  // What the stored files below folder hold, by their path inside the tree.
  std::map<std::string, std::string> storedTree(const std::string& folder) const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/");
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const auto at = path.find(marker);
      if (at != std::string::npos) found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }

  void expectCounts(const Run& run) {
    EXPECT_EQ(run.progressTypes, (std::set<int>{0, 1, 2, 6}));
    ASSERT_TRUE(run.completion.is_object());
    const Json& data = run.completion["operationData"];
    const Json& stats = data["statsData"];
    // The three files and the name no list can carry, which counts as failed.
    EXPECT_EQ(stats.value("fileCountConsideredForEngine", ""), "4") << data.dump();
    EXPECT_EQ(stats.value("fileCountSuccessForEngine", ""), "3") << data.dump();
    EXPECT_EQ(stats.value("fileCountFailureForEngine", ""), "1") << data.dump();
    EXPECT_EQ(data["completionStatus"], 0) << data.dump();
  }

  // An interactive core operation of the account "acct" for the profile.
  Json operation(int type, int detailedType) const {
    return {{"userName", "acct"},       {"profileName", profile_->name()}, {"operationStartType", 0},
            {"serverType", 0},          {"actionType", 0},                 {"operationType", type},
            {"operationDetailedType", detailedType}};
  }

  testsupport::StandInUtility standIn_;
  std::map<std::string, std::string> expected_;
};

TEST_F(BackupSetEndToEndTest, OnlineAndLocalBackupsStoreTheSetLessWhatTheRulesAndTheUsersRightsKeepOut) {
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;

  const Run first = backUp(app, operation(0, 0));
  expectCounts(first);
  waitUntilSlotFree(1);
  EXPECT_EQ(storedTree(standIn_.server() + "/acct"), expected_);
  // The folder the profile's user may not read is reported as refused, and nothing of it went up.
  const auto refused =
      platform::PropertyList::load(home(".local/share/velmor/acct/PermissionDeniedFolders.plist"));
  ASSERT_TRUE(refused.value);
  EXPECT_EQ(*refused.value, platform::PlistValue(platform::PlistArray{home("tree/locked")}));

  const Run second = backUp(app, operation(1, 8));
  expectCounts(second);
  EXPECT_EQ(storedTree(drive()), expected_);
  const auto refusedLocal =
      platform::PropertyList::load(home(".local/share/velmor/acct/PermissionDeniedLocalFolders.plist"));
  ASSERT_TRUE(refusedLocal.value);
  EXPECT_EQ(*refusedLocal.value, platform::PlistValue(platform::PlistArray{home("tree/locked")}));
  // Every run of the utility over the backup's lists ran as the profile's user.
  const std::string lists = "--files-from=" + home(".local/share/velmor/acct/Operation/Backup/");
  int engineRuns = 0;
  for (int n = 1; n <= standIn_.callCount(); ++n) {
    const auto call = standIn_.call(n);
    const bool overLists = std::any_of(call->arguments.begin(), call->arguments.end(),
                                       [&](const std::string& a) { return a.starts_with(lists); });
    if (!overLists) continue;
    ++engineRuns;
    EXPECT_EQ(call->uid, profile_->uid()) << "run " << n;
  }
  EXPECT_GE(engineRuns, 2);
}


// A local backup comes back from its drive: a file chosen by itself and a folder with its sub-folders, each
// found in the drive's index by the computer's folder it was stored in, restored into a new folder byte for
// byte and owned by the profile's user, by a restore started as soon as the backup has ended.
TEST_F(BackupSetEndToEndTest, ALocalBackupComesBackFromItsDriveByteForByte) {
  const auto client = startAndGreet();
  ASSERT_TRUE(client);
  testsupport::DaemonClient& app = *client;
  expectCounts(backUp(app, operation(1, 8)));
  waitUntilSlotFree(1);
  std::error_code error;
  Json restore = operation(3, 10);
  restore.update({{"operationData",
                   {{"restoreLocation", home("restored-local")},
                    {"localBackupDestination", drive()},
                    {"restoreSetSize",
                     Json::array({{{"FileName", "/TestMac" + home("tree/a.txt")}, {"FileType", "File"}, {"fileSize", 5}},
                                  {{"FileName", "/TestMac" + home("tree/sub")}, {"FileType", "Folder"}}})}}}});
  // The backup's end comes after its files are in the drive's index: a restore started on it finds them all.
  const Run restored = backUp(app, restore);
  const Json& data = restored.completion["operationData"];
  EXPECT_EQ(data["completionStatus"], 0) << data.dump();
  // Each file comes back below the location by the path it was backed up from.
  EXPECT_EQ(storedTree(home("restored-local")),
            (std::map<std::string, std::string>{{"a.txt", "alpha"},
                                                {"sub/b.txt", "bravo bravo"},
                                                {"sub/deeper/c.bin", std::string("\0\1\2c", 4)}}))
      << interactiveTrace();
  for (const auto& entry : fs::recursive_directory_iterator(home("restored-local"), error)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, profile_->uid()) << entry.path();
  }
}

}  // namespace
}  // namespace velmor::daemon
