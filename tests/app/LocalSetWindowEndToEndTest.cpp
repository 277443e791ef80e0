// The local set window of the real VelmorApp against the real VelmorDaemon, as a throwaway user on a private
// X display with a drive mounted below the volumes root (a mount-table fixture both programs read): from the
// Local backup tab the person opens the window, ticks two of the home's folders by keyboard, excludes a
// folder inside one of them through the row's context menu and presses Save. The local set file then holds
// exactly the two folders, the account's settings the exclusion, and the next local backup leaves on the
// drive the two folders' files without the excluded one. Needs root, Xvfb and xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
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

// Places in the set window: the name column of its second row, and the Save button.
constexpr int kNameX = 120;
constexpr int kSecondRowY = 58;
constexpr int kSaveX = 588;
constexpr int kSaveY = 437;

class LocalSetWindowEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    const PlistDict volumes{{"VolumesRoot", dir_.file("media")}, {"MountTablePath", dir_.file("mountinfo")}};
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues(volumes));
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues(volumes, true));
    fs::create_directories(drive());
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    ::chmod(dir_.file("media").c_str(), 0755);
    const std::string table = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                              " rw,relatime - ext4 /dev/sdb1 rw\n";
    ::chmod(dir_.write("mountinfo", table).c_str(), 0644);
    const std::string state = dir_.file("var/lib/velmor/MultiplePCState.plist");
    fs::create_directories(fs::path(state).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        state,
        PlistValue(PlistDict{{kAccount, PlistValue(PlistDict{{"EnableMultipleMacBackupKey", "1"},
                                                             {"MultipleMacFolderName", "TestMac"}})}}),
        0644));
    const std::string userInfo = dir_.file(std::string("var/lib/velmor/users/") + kAccount + "/UserInfo.plist");
    fs::create_directories(fs::path(userInfo).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(PlistDict{{"dedup", "off"}}), 0644));

    for (const auto& [name, text] : std::map<std::string, std::string>{{"Documents/report.txt", "report"},
                                                                       {"Documents/Private/secret.txt", "secret"},
                                                                       {"Music/song.ogg", "song"},
                                                                       {"Pictures/cat.png", "not chosen"}}) {
      fs::create_directories(fs::path(home() + "/" + name).parent_path());
      std::ofstream(home() + "/" + name, std::ios::binary | std::ios::trunc) << text;
    }
    const std::string sets = home() + "/.local/share/velmor/" + kAccount;
    fs::create_directories(sets);
    ASSERT_TRUE(platform::PropertyList::writeFile(localSetFile(), PlistValue(PlistArray{}), 0600));
    // The home lies below the temporary folder and its path holds the application's name: the account's
    // stored exclusion lists have both off.
    PlistDict partial;
    for (const char* name : {"Velmor", "VelmorLocal", "Velmor Ruderazid", "Backups.backupdb"}) partial[name] = 0;
    ASSERT_FALSE(settingsFile().empty());
    fs::create_directories(fs::path(settingsFile()).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        settingsFile(),
        PlistValue(PlistDict{{kAccount, PlistDict{{"Default Exclusion", PlistDict{{"/usr", 1}, {"/tmp", 0}}},
                                                  {"Partial File Exclusion", partial}}}}),
        0600));
    ASSERT_NO_FATAL_FAILURE(signInOnLocalHostWithDefaultKey());
    const std::string owned = "'" + home() + "/Documents' '" + home() + "/Music' '" + home() + "/Pictures' '" +
                              home() + "/.local' '" + home() + "/.config'";
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": " + owned).c_str()), 0);
  }

  std::string drive() const { return dir_.file("media/TestDrive"); }
  std::string localSetFile() const {
    return home() + "/.local/share/velmor/" + kAccount + "/LocalBackupSet.plist";
  }

  std::vector<std::string> localSet() const {
    std::vector<std::string> paths;
    const auto value = platform::PropertyList::readFile(localSetFile());
    if (const auto* list = value ? value->asArray() : nullptr)
      for (const auto& item : *list) paths.push_back(item.stringValue());
    return paths;
  }

  // What the drive holds of the home, by the path inside it.
  std::vector<std::string> storedOnDrive() const { return storedFilesOf(drive(), home()); }

  void picture(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  void key(unsigned long window, const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window)});
    ASSERT_EQ(display_->xdotool({"key", "--delay", "80", keys}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  void click(unsigned long window, int x, int y, int button = 1) {
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window), std::to_string(x),
                                 std::to_string(y), "click", std::to_string(button)}),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // How many times the local set's tree has shown the entries of the home's folder below (empty: the home
  // itself). The application's traces may spell the temporary folder above the home otherwise: the
  // folders are told by their path from the home's own name on.
  std::size_t openedCount(const std::string& below = {}) const {
    const std::string tail = "/" + fs::path(home()).filename().string() + below;
    const std::string text = appTrace();
    const std::string lead = "The local set's tree shows the folder ";
    std::size_t count = 0;
    for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + lead.size())) {
      const std::size_t end = text.find(" opened", at + lead.size());
      if (end != std::string::npos && text.substr(at + lead.size(), end - at - lead.size()).ends_with(tail)) ++count;
    }
    return count;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(LocalSetWindowEndToEnd, TwoFoldersTickedWithAnExclusionAreWhatTheNextLocalBackupStores) {
  key(window_, "alt+k");  // the Local backup tab
  // The window's tree starts again from the top and walks down to the home, whose folders it then shows
  // at its top: keys sent before reach rows that are replaced.
  const std::size_t homeShown = openedCount();
  click(window_, 630, 528);  // its change-set button
  const unsigned long setWindow = otherWindow(".", std::chrono::seconds(20));
  ASSERT_NE(setWindow, 0u) << appTrace();
  const bool loaded = waitFor([&] { return openedCount() > homeShown || ended_; },
                              std::chrono::seconds(30));
  if (!loaded) picture("local-set-e2e-not-loaded", setWindow);
  ASSERT_TRUE(loaded) << appTrace();
  // The home's folders head the tree: Documents, Music, Pictures, then the volumes. Documents and Music
  // are ticked by keyboard, and Documents opened; the keys are handled in order.
  const std::size_t documentsShown = openedCount("/Documents");
  key(setWindow, "Home");
  key(setWindow, "space");
  key(setWindow, "Down");
  key(setWindow, "space");
  key(setWindow, "Home");
  key(setWindow, "Right");
  // Its first entry, the folder Private, once listed, is excluded through its row's menu (the last item):
  // the menu takes the keys once the click has opened it, and the exclusion is stored at once.
  ASSERT_TRUE(waitFor([&] { return openedCount("/Documents") > documentsShown || ended_; },
                      std::chrono::seconds(30)))
      << appTrace();
  click(setWindow, kNameX, kSecondRowY, 3);
  ASSERT_EQ(display_->xdotool({"key", "--delay", "120", "Down", "Down", "Down", "Return"}), 0);
  ASSERT_TRUE(waitFor(
      [&] { return TempDir::read(settingsFile()).find(home() + "/Documents/Private") != std::string::npos || ended_; },
      std::chrono::seconds(30)))
      << TempDir::read(settingsFile()) << appTrace();
  picture("local-set-e2e-before-save", setWindow);
  click(setWindow, kSaveX, kSaveY);

  const std::vector<std::string> chosen{home() + "/Documents", home() + "/Music"};
  ASSERT_TRUE(waitFor([&] { return localSet() == chosen || ended_; }, std::chrono::seconds(20)))
      << TempDir::read(localSetFile()) << appTrace();
  EXPECT_NE(TempDir::read(settingsFile()).find(home() + "/Documents/Private"), std::string::npos)
      << TempDir::read(settingsFile());

  // The next local backup, to the drive picked in the destinations pop-up.
  key(window_, "alt+d");
  key(window_, "Down");
  const std::string destinationFile = home() + "/.local/share/velmor/" + std::string(kAccount) + "/DestinationDrive.plist";
  ASSERT_TRUE(waitFor([&] { return TempDir::read(destinationFile) == drive() || ended_; }, std::chrono::seconds(20)))
      << TempDir::read(destinationFile) << appTrace();
  key(window_, "alt+b");
  ASSERT_TRUE(waitFor(
      [&] { return appTrace().find("received version local backup completion with data") != std::string::npos || ended_; },
      std::chrono::seconds(120)))
      << appTrace() << daemonTraces();
  EXPECT_EQ(storedOnDrive(), (std::vector<std::string>{"Documents/report.txt", "Music/song.ogg"})) << daemonTraces();
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
