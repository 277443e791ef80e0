// The network-drive set of a dedup account in the real VelmorApp against the real VelmorDaemon, as a
// throwaway user on a private X display whose mount table holds a network share: the sign-in moves the
// share's folder out of the online set into the network-drive set, whose pane shows in the Backup tab's
// mapped-drive section; its Backup Now, pressed by its mnemonic, has the daemon back that set up through
// the storage utility's stand-in, and its Collapse folds the section and remembers it. Needs root, Xvfb and
// xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class NetworkDriveSetEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    // A dedup account's backups run the dedup form of the utility: the stand-in too.
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues({{"ExecuterPathDedupZTS", testsupport::StandInUtility::program()}}));
    // A dedup account.
    auto account = testsupport::storageAccount(kAccount, kPassword);
    account.extra["dedup"] = "on";
    service_.addAccount(kAccount, account);
    const std::string userInfo = dir_.file(std::string("var/lib/velmor/users/") + kAccount + "/UserInfo.plist");
    fs::create_directories(fs::path(userInfo).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(PlistDict{{"dedup", "on"}}), 0644));

    // The share, mounted below the application's volumes root as its mount table says; a folder of the
    // computer beside it.
    char folder[] = "/tmp/network-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    ::chmod(folder_.c_str(), 0755);
    share_ = folder_ + "/vol/Share";
    fs::create_directories(share_ + "/docs");
    for (int i = 0; i < 3; ++i)
      std::ofstream(share_ + "/docs/report-" + std::to_string(i) + ".txt", std::ios::binary) << "report " << i << "\n";
    fs::create_directories(folder_ + "/tree");
    std::ofstream(folder_ + "/tree/local.txt", std::ios::binary) << "local\n";
    const std::string mounts = dir_.write("app-mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                           "2 1 0:50 / " + share_ + " rw - cifs //server/share rw\n");
    ::chmod(mounts.c_str(), 0644);
    ASSERT_NO_FATAL_FAILURE(
        setDaemonResourceValues({{"MountTablePath", mounts}, {"VolumesRoot", folder_ + "/vol"}}, true));
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(folder_ + "/tree", folder_));
    // The stored set holds both folders; the sign-in sorts them.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        setFile("BackupSet.plist"), PlistValue(PlistArray{PlistValue(folder_ + "/tree"), PlistValue(share_ + "/docs")}),
        0600));
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": '" + folder_ + "' '" + home() + "/.local'").c_str()), 0);
  }

  ~NetworkDriveSetEndToEnd() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  std::string setFile(const std::string& name) const {
    return home() + "/.local/share/velmor/" + kAccount + "/" + name;
  }
  std::vector<std::string> setOf(const std::string& name) const {
    std::vector<std::string> paths;
    if (const auto stored = platform::PropertyList::readFile(setFile(name)); stored && stored->asArray())
      for (const PlistValue& entry : *stored->asArray()) paths.push_back(entry.stringValue());
    return paths;
  }

  void picture(const std::string& name) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window_, error).empty()) << error;
  }
  void key(const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    ASSERT_EQ(display_->xdotool({"key", keys}), 0);
  }

  testsupport::StandInUtility standIn_;
  std::string folder_;
  std::string share_;
};

TEST_F(NetworkDriveSetEndToEnd, TheSharesFolderIsTheNetworkDriveSetWhoseBackupNowTheDaemonRuns) {
  ASSERT_TRUE(waitFor([&] { return setOf("NetworkDriveBackupSet.plist") == std::vector<std::string>{share_ + "/docs"} || ended_; },
                      std::chrono::seconds(60)))
      << appTrace();
  EXPECT_EQ(setOf("BackupSet.plist"), std::vector<std::string>{folder_ + "/tree"});
  picture("network-drive-set-e2e");

  key("alt+d");  // Back Up Drives
  const auto onServer = [&](const std::string& name) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server(), error))
      if (entry.is_regular_file(error) && entry.path().string().ends_with("/docs/" + name)) return true;
    return false;
  };
  ASSERT_TRUE(waitFor(
      [&] {
        return (onServer("report-0.txt") && onServer("report-1.txt") && onServer("report-2.txt")) || ended_;
      },
      std::chrono::seconds(120)))
      << daemonTraces() << appTrace();
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(standIn_.server(), error))
    EXPECT_FALSE(entry.path().string().ends_with("/local.txt")) << "the online set's file went with the drives";
  // The run ends with its summary, of the three files of the set.
  ASSERT_TRUE(waitFor([&] { return appTrace().find("received online backup completion") != std::string::npos || ended_; },
                      std::chrono::seconds(60)));
  const std::string trace = appTrace();
  const std::string completion = trace.substr(trace.find("received online backup completion"));
  EXPECT_NE(completion.find("\"operationDetailedType\":1"), std::string::npos) << completion;
  EXPECT_NE(completion.find("\"fileCountSuccessForEngine\":\"3\""), std::string::npos) << completion;
  unsigned long summary = 0;
  waitFor(
      [&] {
        for (unsigned long window : display_->findWindowsByName("^Backup Summary$")) summary = window;
        return summary != 0 || ended_;
      },
      std::chrono::seconds(30));
  ASSERT_NE(summary, 0u) << "no summary panel";
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  std::string shot;
  EXPECT_FALSE(display_->screenshot("network-drive-set-e2e-summary", summary, shot).empty()) << shot;
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close
  picture("network-drive-set-e2e-backed-up");

  key("alt+p");  // Collapse
  ASSERT_TRUE(waitFor(
      [&] {
        const auto layout = platform::PropertyList::readDictionary(home() + "/.config/velmor/" + kAccount +
                                                                   "/ExpandCollapse.plist");
        return (layout && layout->count("IsExpanded") && layout->at("IsExpanded").stringValue() == "YES") || ended_;
      },
      std::chrono::seconds(30)));
  picture("network-drive-set-e2e-collapsed");
}

}  // namespace
