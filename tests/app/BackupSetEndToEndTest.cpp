// The backup set chosen in the real VelmorApp reaches the real VelmorDaemon: signed in with no online set
// yet, the tree of the computer's files walks to the person's home and ticks its default folders, writes
// them as the set file the daemon reads, and "Backup now" then backs up exactly those folders' files.
// Needs root (the daemon and the throwaway user), Xvfb and xdotool; skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

using platform::PlistValue;

class BackupSetEndToEnd : public testsupport::SignedInAppSession {
 protected:
  // Backups go through the storage-utility stand-in; the home holds two default folders and one other, and
  // the account has no online set yet.
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    for (const auto& [name, text] : {std::pair<std::string, std::string>{"Documents/report.txt", "report"},
                                     {"Music/song.ogg", "song"},
                                     {"Projects/plan.txt", "not chosen"}}) {
      std::filesystem::create_directories(std::filesystem::path(home() + "/" + name).parent_path());
      std::ofstream(home() + "/" + name) << text;
    }
    std::filesystem::remove(setFile());
    // The home lies below the temporary folder, which the fixed exclusion list leaves out, and its path holds
    // the application's name ("velmor-profile-..."): the account's stored lists have those off.
    platform::PlistDict partial;
    for (const char* name : {"Velmor", "VelmorLocal", "Velmor Ruderazid", "Backups.backupdb"}) partial[name] = 0;
    ASSERT_TRUE(platform::PropertyList::writeFile(
        settingsFile(),
        PlistValue(platform::PlistDict{
            {kAccount, platform::PlistDict{{"Default Exclusion", platform::PlistDict{{"/usr", 1}, {"/tmp", 0}}},
                                           {"Partial File Exclusion", partial}}}}),
        0600));
    ASSERT_NO_FATAL_FAILURE(signInOnLocalHostWithDefaultKey());
    std::filesystem::create_directories(home() + "/.local");
    const std::string owned = "'" + home() + "/Documents' '" + home() + "/Music' '" + home() + "/Projects' '" +
                              home() + "/.config' '" + home() + "/.local'";
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": " + owned).c_str()), 0);
  }

  std::string setFile() const { return home() + "/.local/share/velmor/" + kAccount + "/BackupSet.plist"; }

  std::vector<std::string> setPaths() const {
    std::vector<std::string> paths;
    const auto value = platform::PropertyList::readFile(setFile());
    if (const auto* list = value ? value->asArray() : nullptr)
      for (const auto& item : *list) paths.push_back(item.stringValue());
    return paths;
  }

  // What the stand-in's server holds of the home, by path inside it.
  std::vector<std::string> storedFiles() const { return storedFilesOf(standIn_.server(), home()); }

  testsupport::StandInUtility standIn_;
};

TEST_F(BackupSetEndToEnd, TheDefaultSetChosenInTheTreeIsWhatTheDaemonBacksUp) {
  // The default set comes 5 s after the sign-in, once the walk to the home has read its folders.
  const std::vector<std::string> chosen = {home() + "/Documents", home() + "/Music"};
  ASSERT_TRUE(waitFor([&] { return setPaths() == chosen; }, std::chrono::seconds(60)))
      << "set file: " << testsupport::TempDir::read(setFile()) << "\n" << appTrace();
  struct stat file {};
  ASSERT_EQ(::stat(setFile().c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(file.st_uid, profile_->uid());

  // The set stays as chosen.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(setPaths(), chosen) << appTrace();
  // "Backup now" on the backup screen: the daemon backs up the two folders and leaves the other out.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", std::to_string(window_), "60", "94", "click", "1"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(display_->xdotool({"key", "--delay", "60", "alt+b"}), 0);
  EXPECT_TRUE(waitFor([&] { return daemonTraces().find("Operation: Backup Completed") != std::string::npos; },
                      std::chrono::seconds(90)))
      << daemonTraces();
  EXPECT_EQ(storedFiles(), (std::vector<std::string>{"Documents/report.txt", "Music/song.ogg"})) << daemonTraces();
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
