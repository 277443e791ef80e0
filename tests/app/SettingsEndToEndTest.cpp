// The settings tab of the real VelmorApp, driven from outside as a user would, against the real VelmorDaemon:
// the changes saved by the tab's Save button land in the settings files (those in the machine's folders
// stored by the daemon, the folders staying root's) and each reaches the daemon as its own message. Needs root (the daemon and the throwaway user), Xvfb and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistValue;

class SettingsEndToEnd : public testsupport::SignedInAppSession {
 protected:
  // Backups go through the storage-utility stand-in. The backup set is one folder of the profile's with a
  // file to keep and a "drafts" folder. It lies below the temporary folder, which the fixed exclusion list
  // leaves out, so the account's stored list has that off; and its path holds no partial name of the
  // default list (the test homes' does).
  void beforeDaemonStarts() override {
    char folder[] = "/tmp/settings-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    tree_ = std::string(folder) + "/tree";
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    const std::string& tree = tree_;
    for (const auto& [name, text] :
         {std::pair<std::string, std::string>{"keep.txt", "kept"}, {"drafts/note.txt", "left out"}}) {
      std::filesystem::create_directories(std::filesystem::path(tree + "/" + name).parent_path());
      std::ofstream(tree + "/" + name) << text;
    }
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(tree, folder));
  }

  // What the stand-in's server holds of the backup set's folder, by path inside it.
  std::vector<std::string> storedFiles() const { return storedFilesOf(standIn_.server(), tree_); }

  void TearDown() override {
    SignedInAppSession::TearDown();
    if (!tree_.empty()) std::filesystem::remove_all(std::filesystem::path(tree_).parent_path());
  }

  testsupport::StandInUtility standIn_;
  std::string tree_;  // the backup set's folder

  // The machine's settings folders shared with the user's programs: the profile's group may write there,
  // and every file made there (by the daemon too) takes that group. The daemon gives its folders to root
  // alone at its start and at the sign-in; here they are shared with the profile's group afterwards, as a
  // deployment that lets the users' programs change the machine's settings files must share them.
  void shareSettingsFolders() {
    for (const std::string& folder : {dir_.file("var/lib/velmor"), dir_.file("var/lib/velmor/users"),
                                      dir_.file("var/lib/velmor/users/") + kAccount}) {
      std::filesystem::create_directories(folder);
      ASSERT_EQ(::chown(folder.c_str(), 0, profile_->gid()), 0);
      ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
    }
  }

  // The account's entry of a settings file, empty when the file or the entry is missing.
  static PlistValue entryOf(const std::string& path, const std::string& account) {
    const auto file = platform::PropertyList::readDictionary(path);
    if (!file) return {};
    const auto found = file->find(account);
    return found == file->end() ? PlistValue() : found->second;
  }

  // A member's value as text (numbers and booleans as digits), empty when missing.
  static std::string textOf(const PlistValue& dict, const std::string& key) {
    const PlistValue* value = dict.find(key);
    if (!value) return {};
    if (value->isBool()) return value->boolValue() ? "1" : "0";
    return value->stringValue();
  }

  // How many "Settings" management messages from this profile's account the daemon received so far.
  std::size_t settingsMessages() const {
    const std::string traces = daemonTraces();
    const std::string profile = "\"Profile\":\"" + profile_->name() + "\"";
    std::size_t count = 0;
    for (std::size_t at = traces.find("RemoteManage Received"); at != std::string::npos;
         at = traces.find("RemoteManage Received", at + 1)) {
      const std::string line = traces.substr(at, traces.find('\n', at) - at);
      if (line.find("\"ChannelType\":\"Settings\"") != std::string::npos && line.find(profile) != std::string::npos)
        ++count;
    }
    return count;
  }

  void key(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"key", "--delay", "60"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    ASSERT_EQ(display_->xdotool(arguments), 0);
  }

  // The tab list's Settings row, once the application has entered the tab: keys sent before would reach
  // the screen it showed until then.
  void showSettingsTab() {
    const std::size_t before = countOf(appTrace(), kSettingsShown);
    ASSERT_EQ(
        display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "205", "click", "1"}), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(appTrace(), kSettingsShown) > before || ended_; },
                        std::chrono::seconds(30)))
        << appTrace() << errors_;
    ASSERT_FALSE(ended_) << errors_;
  }

  // A new partial name through the tab's Partial name list: its "+" (Alt+N) adds a row with its editor open,
  // the name is typed there once it is, and Return takes it (keys are handled in order: the Save that
  // follows finds it). A button's key clicks it only a moment later, so Alt+N reaches nothing until the
  // Partial name list (Alt+P) shows: it is pressed again until the editor is open, after which the "+" is
  // disabled.
  void addPartialName(const std::string& name) {
    key({"alt+p"});
    const std::size_t before = countOf(appTrace(), kEditorOpen);
    bool open = false;
    for (int attempt = 0; attempt < 10 && !open && !ended_; ++attempt) {
      key({"alt+n"});
      open = waitFor([&] { return countOf(appTrace(), kEditorOpen) > before || ended_; },
                     std::chrono::seconds(3));
    }
    ASSERT_TRUE(open && !ended_) << appTrace() << errors_;
    ASSERT_EQ(display_->xdotool({"type", "--delay", "60", name}), 0);
    key({"Return"});
  }

  // The continuous-protection check box (Alt+C), once the application has taken it: its help panel, a
  // window of its own, shows.
  void turnContinuousProtectionOn() {
    const std::vector<unsigned long> before = otherAppWindows();
    key({"alt+c"});
    ASSERT_TRUE(waitFor(
        [&] {
          for (unsigned long window : otherAppWindows())
            if (std::find(before.begin(), before.end(), window) == before.end()) return true;
          return ended_.load();
        },
        std::chrono::seconds(30)))
        << appTrace() << errors_;
    ASSERT_FALSE(ended_) << errors_;
  }
  std::vector<unsigned long> otherAppWindows() const {
    std::vector<unsigned long> found;
    for (unsigned long window : display_->findWindowsByClass(kAppClass))
      if (window != window_) found.push_back(window);
    return found;
  }

  static std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
      ++count;
    return count;
  }

  static constexpr const char* kSettingsShown = "Settings tab shown";
  static constexpr const char* kEditorOpen = "Partial name row added, its editor open";
  static constexpr const char* kAppClass = "VelmorApp";
};

TEST_F(SettingsEndToEnd, SavedChangesLandInTheSettingsFilesAndReachTheDaemon) {
  // The machine's folders stay root's: the daemon stores the settings whose files are there.
  std::string error;
  // The tab list's Settings row, then the tab's controls by their mnemonics.
  ASSERT_NO_FATAL_FAILURE(showSettingsTab());
  EXPECT_FALSE(display_->screenshot("settings-tab-before", window_, error).empty()) << error;

  ASSERT_NO_FATAL_FAILURE(turnContinuousProtectionOn());
  key({"alt+v", "Down"});          // every 10 minutes (the list is enabled once protection is on)
  key({"alt+t"});                  // the throttle slider, from 100 % ...
  ASSERT_EQ(display_->xdotool({"key", "--delay", "20", "--repeat", "40", "Left"}), 0);  // ... to 60 %
  ASSERT_NO_FATAL_FAILURE(addPartialName("drafts"));
  EXPECT_FALSE(display_->screenshot("settings-tab-edited", window_, error).empty()) << error;
  const std::size_t settingsBefore = settingsMessages();
  key({"alt+s"});

  const std::string cdpFile = dir_.file("var/lib/velmor/users/") + kAccount + "/CDP.plist";
  const bool saved = waitFor(
      [&] {
        const std::string traces = daemonTraces();
        const std::string saved = "AccountSettingChange saved: the ";
        const std::string of = " setting of account " + std::string(kAccount) + " for profile " + profile_->name();
        return traces.find(saved + "continuousProtection" + of) != std::string::npos &&
               traces.find(saved + "bandwidth" + of) != std::string::npos &&
               traces.find("ExcludeChanged Received") != std::string::npos &&
               settingsMessages() > settingsBefore;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(saved) << daemonTraces() << appTrace() << errors_;
  ASSERT_FALSE(ended_) << errors_;
  // The person is told the save landed, and the words are still there a moment later.
  EXPECT_NE(appTrace().find("Told the person: Changes saved"), std::string::npos) << appTrace();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(display_->screenshot("settings-tab-saved", window_, error).empty()) << error;

  const auto cdp = platform::PropertyList::readDictionary(cdpFile);
  ASSERT_TRUE(cdp) << cdpFile;
  const PlistValue cdpValue(*cdp);
  EXPECT_EQ(textOf(cdpValue, "Enabled"), "1");
  EXPECT_EQ(textOf(cdpValue, "Frequency"), "10");
  EXPECT_EQ(textOf(cdpValue, "Username"), kAccount);

  const PlistValue bandwidth = entryOf(dir_.file("var/lib/velmor/DaemonPreferences.plist"), kAccount);
  EXPECT_EQ(textOf(bandwidth, "BandwidthThrottleKey"), "60");
  // Both written by the daemon, as root's.
  for (const std::string& file : {cdpFile, dir_.file("var/lib/velmor/DaemonPreferences.plist")}) {
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_uid, 0u) << file;
  }

  // The exclusions are in the settings file where the daemon reads them when it backs up.
  const std::string settingsFile = this->settingsFile();
  ASSERT_FALSE(settingsFile.empty());
  const PlistValue settings = entryOf(settingsFile, kAccount);
  const PlistValue* partial = settings.find("Partial File Exclusion");
  ASSERT_NE(partial, nullptr) << settingsFile << ": " << testsupport::TempDir::read(settingsFile);
  EXPECT_EQ(textOf(*partial, "drafts"), "1");

  // The settings' own message, from this profile, once more than before the save.
  EXPECT_GT(settingsMessages(), settingsBefore) << daemonTraces();

  // The next backup's progress view shows the limit the settings saved: one value in both places.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  key({"alt+b"});
  EXPECT_TRUE(waitFor([&] { return appTrace().find("The progress view's bandwidth: ") != std::string::npos || ended_; },
                      std::chrono::seconds(60)))
      << appTrace();
  EXPECT_NE(appTrace().find("The progress view's bandwidth: 60 %"), std::string::npos) << appTrace();
  EXPECT_FALSE(ended_) << errors_;
}

// Each file takes the stand-in a long while: a backup runs while the settings change.
class SettingsDuringABackupEndToEnd : public SettingsEndToEnd {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(SettingsEndToEnd::beforeDaemonStarts());
    standIn_.setScript("slow 60000\n");
  }
};

// A limit saved in the settings while a backup runs is the one the backup's progress view shows when the
// person opens it: one value in both places.
TEST_F(SettingsDuringABackupEndToEnd, ALimitSavedWhileABackupRunsIsTheOneItsProgressViewShows) {
  const auto shownBandwidths = [&](const std::string& value) {
    return countOf(appTrace(), "The progress view's bandwidth: " + value + " %");
  };
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  key({"alt+b"});
  ASSERT_TRUE(waitFor([&] { return shownBandwidths("100") > 0 || ended_; }, std::chrono::seconds(60))) << appTrace();

  ASSERT_NO_FATAL_FAILURE(showSettingsTab());
  key({"alt+t"});
  ASSERT_EQ(display_->xdotool({"key", "--delay", "20", "--repeat", "40", "Left"}), 0);  // 100 % to 60 %
  const std::string saved = "AccountSettingChange saved: the bandwidth setting of account " + std::string(kAccount);
  const std::size_t savesBefore = countOf(daemonTraces(), saved);
  key({"alt+s"});
  ASSERT_TRUE(waitFor([&] { return countOf(daemonTraces(), saved) > savesBefore || ended_; }, std::chrono::seconds(30)))
      << daemonTraces();

  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  key({"alt+p"});
  EXPECT_TRUE(waitFor([&] { return shownBandwidths("60") > 0 || ended_; }, std::chrono::seconds(30))) << appTrace();
  std::string error;
  EXPECT_FALSE(display_->screenshot("settings-limit-in-progress-view", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

// The daemon cannot store the continuous-protection setting (a folder stands where its file's lock goes):
// the person who saved it is told so with the daemon's reason where "Changes saved" shows, and it stays
// after that notice would have gone.
TEST_F(SettingsEndToEnd, ASettingTheDaemonCouldNotStoreIsToldToThePerson) {
  const std::string cdpFile = dir_.file("var/lib/velmor/users/") + kAccount + "/CDP.plist";
  std::filesystem::create_directories(cdpFile + ".lock");
  ASSERT_NO_FATAL_FAILURE(showSettingsTab());
  ASSERT_NO_FATAL_FAILURE(turnContinuousProtectionOn());
  key({"alt+s"});

  const std::string told =
      "Told the person: Your change to the settings was not saved. The backup service could not save the setting.";
  EXPECT_TRUE(waitFor([&] { return appTrace().find(told) != std::string::npos || ended_; },
                      std::chrono::seconds(30)))
      << daemonTraces() << appTrace() << errors_;
  // Past the second "Changes saved" shows for.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::string error;
  EXPECT_FALSE(display_->screenshot("settings-not-stored", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

// The account's settings file, the person's own, cannot be written (a folder stands where its lock goes):
// the save tells the person so where "Changes saved" would show, and the daemon is not told of an
// exclusion change the file does not hold.
TEST_F(SettingsEndToEnd, ASettingsFileTheApplicationCouldNotWriteIsToldAndNoChangeReachesTheDaemon) {
  ASSERT_NO_FATAL_FAILURE(showSettingsTab());
  ASSERT_NO_FATAL_FAILURE(addPartialName("drafts"));
  const std::string settingsFile = this->settingsFile();
  ASSERT_FALSE(settingsFile.empty());
  std::filesystem::remove(settingsFile + ".lock");
  std::filesystem::create_directory(settingsFile + ".lock");
  const std::size_t excludeBefore = countOf(daemonTraces(), "ExcludeChanged Received");
  const std::size_t settingsBefore = settingsMessages();
  key({"alt+s"});

  // The save's settings message follows where the exclusions' would have gone: once the daemon has it,
  // an exclusion change sent by the save would be in too.
  const std::string told = "Told the person: Your change to the settings was not saved. The settings file could not "
                           "be written.";
  EXPECT_TRUE(waitFor(
      [&] { return (appTrace().find(told) != std::string::npos && settingsMessages() > settingsBefore) || ended_; },
      std::chrono::seconds(30)))
      << appTrace() << daemonTraces() << errors_;
  EXPECT_EQ(countOf(daemonTraces(), "ExcludeChanged Received"), excludeBefore) << daemonTraces();
  const PlistValue entry = entryOf(settingsFile, kAccount);
  const PlistValue* partial = entry.find("Partial File Exclusion");
  EXPECT_TRUE(!partial || !partial->find("drafts")) << testsupport::TempDir::read(settingsFile);
  std::string error;
  EXPECT_FALSE(display_->screenshot("settings-file-not-written", window_, error).empty()) << error;
  EXPECT_FALSE(ended_) << errors_;
}

// Another program (the monitor's preferences) turns a fixed exclusion off while the application runs: the
// Settings tab shows the list as the file holds it, and its Save keeps it so.
TEST_F(SettingsEndToEnd, AFixedExclusionTurnedOffBehindTheApplicationStaysOffAfterTheSave) {
  ASSERT_NO_FATAL_FAILURE(shareSettingsFolders());
  const std::string file = settingsFile();
  // The application read the lists at the sign-in: it seeded the profile's own defaults then.
  ASSERT_TRUE(waitFor([&] { return entryOf(file, kAccount).find("User Profile Default Exclusion") != nullptr; },
                      std::chrono::seconds(30)))
      << testsupport::TempDir::read(file);
  auto root = platform::PropertyList::readDictionary(file);
  ASSERT_TRUE(root);
  platform::PlistDict entry = *(*root)[kAccount].asDict();
  platform::PlistDict fixed = *entry["Default Exclusion"].asDict();
  fixed["/usr"] = PlistValue(std::int64_t{0});
  entry["Default Exclusion"] = PlistValue(fixed);
  (*root)[kAccount] = PlistValue(entry);
  ASSERT_TRUE(platform::PropertyList::writeFile(file, PlistValue(*root), 0600));
  ASSERT_EQ(::chown(file.c_str(), profile_->uid(), profile_->gid()), 0);

  ASSERT_NO_FATAL_FAILURE(showSettingsTab());
  const std::size_t settingsBefore = settingsMessages();
  key({"alt+s"});
  ASSERT_TRUE(waitFor([&] { return settingsMessages() > settingsBefore; }, std::chrono::seconds(30)))
      << daemonTraces() << errors_;
  std::string error;
  EXPECT_FALSE(display_->screenshot("settings-tab-fixed-exclusion-off", window_, error).empty()) << error;
  const PlistValue stored = entryOf(file, kAccount);
  const PlistValue* saved = stored.find("Default Exclusion");
  ASSERT_NE(saved, nullptr) << testsupport::TempDir::read(file);
  ASSERT_TRUE(saved->asDict() && saved->asDict()->count("/usr")) << testsupport::TempDir::read(file);
  EXPECT_EQ(saved->asDict()->at("/usr").intValue(-1), 0) << "the Save wrote the row read at the sign-in back";
  EXPECT_FALSE(ended_) << errors_;
}

TEST_F(SettingsEndToEnd, ABackupAfterTheSaveLeavesThePartialNameOut) {
  ASSERT_NO_FATAL_FAILURE(shareSettingsFolders());
  ASSERT_NO_FATAL_FAILURE(showSettingsTab());
  ASSERT_NO_FATAL_FAILURE(addPartialName("drafts"));
  key({"alt+s"});
  ASSERT_TRUE(waitFor([&] { return daemonTraces().find("ExcludeChanged Received") != std::string::npos; },
                      std::chrono::seconds(30)))
      << daemonTraces() << errors_;

  // "Backup now" on the backup screen: the daemon backs up the set less the partial name's folder.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  key({"alt+b"});
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("Operation: Backup Completed") != std::string::npos; },
                      std::chrono::seconds(60)))
      << daemonTraces();
  EXPECT_EQ(storedFiles(), std::vector<std::string>{"keep.txt"}) << daemonTraces();
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
