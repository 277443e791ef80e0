// The Local backup tab of the real VelmorApp against the real VelmorDaemon and the storage utility's
// stand-in, as a throwaway user on a private X display: two drives are mounted below the volumes root (a
// mount-table fixture both programs read), the person opens the Local backup tab, picks TestDrive in the
// destinations pop-up by keyboard and presses Backup Now. The daemon is asked for a local backup to that
// drive, the tab shows the progress and the summary, and the drive then holds the local set's files byte
// for byte, and nothing of the folder left out of the set. A drive ejected mid-run ends the run with the
// daemon's ejection text and stays the destination. Needs root, Xvfb and xdotool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class LocalBackupTabEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    // Each file takes a moment, so the progress can be seen before the summary.
    standIn_.setScript("slow 400\n");
    const PlistDict volumes{{"VolumesRoot", dir_.file("media")}, {"MountTablePath", dir_.file("mountinfo")}};
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues(volumes));
    ASSERT_NO_FATAL_FAILURE(setDaemonResourceValues(volumes, true));
    std::string table = "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    int minor = 17;
    for (const char* name : {"OtherDrive", "TestDrive"}) {
      const std::string mount = dir_.file(std::string("media/") + name);
      fs::create_directories(mount);
      ASSERT_EQ(::chown(mount.c_str(), profile_->uid(), profile_->gid()), 0);
      table += std::to_string(minor + 23) + " 22 8:" + std::to_string(minor) + " / " + mount +
               " rw,relatime - ext4 /dev/sd" + std::string(1, static_cast<char>('b' + (minor - 17) / 16)) +
               "1 rw\n";
      minor += 16;
    }
    ::chmod(dir_.file("media").c_str(), 0755);
    ::chmod(dir_.write("mountinfo", table).c_str(), 0644);
    // The account keeps a computer folder of its own, and no destination is remembered yet.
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

    // The local set: two folders of the tree; the third stays out.
    for (int i = 0; i < 30; ++i) {
      const std::string name = std::string(i < 20 ? "docs/" : "photos/") + "file-" + std::to_string(i) + ".txt";
      expected_[name] = "local copy " + std::to_string(i) + "\n" + std::string(i % 5, 'y');
      writeTreeFile(name, expected_[name]);
    }
    expected_["docs/deeper/raw.bin"] = std::string("\0\1\2\3local", 9);
    writeTreeFile("docs/deeper/raw.bin", expected_["docs/deeper/raw.bin"]);
    writeTreeFile("other/not-chosen.txt", "left out of the set");
    const std::string sets = home() + "/.local/share/velmor/" + kAccount;
    fs::create_directories(sets);
    ASSERT_TRUE(platform::PropertyList::writeFile(
        sets + "/LocalBackupSet.plist", PlistValue(PlistArray{home() + "/tree/docs", home() + "/tree/photos"}),
        0600));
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
    const std::string owned = "'" + home() + "/tree' '" + home() + "/.local' '" + home() + "/.config'";
    ASSERT_EQ(std::system(("chown -R " + profile_->name() + ": " + owned).c_str()), 0);
  }

  void writeTreeFile(const std::string& rest, const std::string& text) const {
    const fs::path path = home() + "/tree/" + rest;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::string drive() const { return dir_.file("media/TestDrive"); }

  // What a drive holds of the tree, by the path inside the tree.
  std::map<std::string, std::string> storedOn(const std::string& folder) const {
    std::map<std::string, std::string> found;
    const std::string marker = home() + "/tree/";
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::string path = entry.path().string();
      if (const auto at = path.find(marker); at != std::string::npos)
        found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }

  // The first core-operation request the daemon received, as it traced it.
  nlohmann::json firstCoreRequest() const {
    const std::string traces = daemonTraces();
    const std::string lead = "Received Message related top core operation from client With details ";
    const auto at = traces.find(lead);
    if (at == std::string::npos) return nullptr;
    const auto start = at + lead.size();
    return nlohmann::json::parse(traces.substr(start, traces.find('\n', start) - start), nullptr, false);
  }

  void picture(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  void key(const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window_)});
    ASSERT_EQ(display_->xdotool({"key", "--delay", "80", keys}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  unsigned long summaryWindow(std::chrono::seconds limit) {
    unsigned long found = 0;
    waitFor(
        [&] {
          for (unsigned long window : display_->findWindowsByName("^Backup Summary$"))
            if (window != window_) found = window;
          return found != 0 || ended_;
        },
        limit);
    return found;
  }

  std::string completion() const {
    const std::string trace = appTrace();
    const auto at = trace.find("received version local backup completion with data");
    return at == std::string::npos ? std::string() : trace.substr(at, trace.find('\n', at) - at);
  }

  testsupport::StandInUtility standIn_;
  std::map<std::string, std::string> expected_;
};

TEST_F(LocalBackupTabEndToEnd, TheDestinationPickedInThePopUpReceivesTheLocalSet) {
  key("alt+k");  // the Local backup tab
  picture("local-e2e-tab", window_);
  // The pop-up by its label's mnemonic; the second drive is TestDrive.
  key("alt+d");
  key("Down");
  key("Down");
  const std::string destinationFile = home() + "/.local/share/velmor/" + std::string(kAccount) + "/DestinationDrive.plist";
  const bool chosen = waitFor([&] { return TempDir::read(destinationFile) == drive() || ended_; }, std::chrono::seconds(20));
  picture("local-e2e-destination", window_);
  ASSERT_TRUE(chosen) << "destination file: " << TempDir::read(destinationFile) << "\nvolumes: "
                      << TempDir::read(home() + "/.local/share/velmor/DrivePermissions.plist") << "\n" << appTrace();

  key("alt+b");  // Backup Now
  ASSERT_TRUE(waitFor([&] { return firstCoreRequest().is_object() || ended_; }, std::chrono::seconds(30)))
      << appTrace();
  const nlohmann::json request = firstCoreRequest();
  EXPECT_EQ(request.value("operationType", -1), 1) << request.dump();
  EXPECT_EQ(request.value("operationDetailedType", -1), 8) << request.dump();
  EXPECT_EQ(request.value("actionType", -1), 0) << request.dump();
  ASSERT_TRUE(request.contains("operationData")) << request.dump();
  EXPECT_EQ(request["operationData"].value("localBackupDestination", ""), drive()) << request.dump();

  // Mid-run the progress box is unfolded from the circular progress (shown from the first percentage on)
  // by its shortcut.
  ASSERT_TRUE(waitFor([&] { return storedOn(drive()).size() >= 14 || !completion().empty() || ended_; },
                      std::chrono::seconds(120)))
      << daemonTraces();
  EXPECT_LT(storedOn(drive()).size(), expected_.size()) << "the run ended before the middle could be seen";
  key("alt+p");
  picture("local-e2e-running", window_);

  ASSERT_TRUE(waitFor([&] { return !completion().empty() || ended_; }, std::chrono::seconds(180)))
      << appTrace() << daemonTraces();
  const unsigned long summary = summaryWindow(std::chrono::seconds(30));
  ASSERT_NE(summary, 0u) << appTrace();
  picture("local-e2e-summary", summary);
  const std::string done = completion();
  const std::string files = std::to_string(expected_.size());
  EXPECT_NE(done.find("\"completionStatus\":0"), std::string::npos) << done.substr(0, 2000);
  EXPECT_NE(done.find("\"fileCountConsideredForEngine\":\"" + files + "\""), std::string::npos)
      << done.substr(0, 2000);
  EXPECT_NE(done.find("\"fileCountSuccessForEngine\":\"" + files + "\""), std::string::npos) << done.substr(0, 2000);
  EXPECT_EQ(storedOn(drive()), expected_);
  EXPECT_TRUE(storedOn(dir_.file("media/OtherDrive")).empty());
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close
  picture("local-e2e-at-rest", window_);
  EXPECT_FALSE(ended_) << errors_;
}

TEST_F(LocalBackupTabEndToEnd, AnEjectedDestinationEndsTheRunWithTheDaemonsTextAndStaysChosen) {
  key("alt+k");
  key("alt+d");
  key("Down");
  key("Down");
  const std::string destinationFile = home() + "/.local/share/velmor/" + std::string(kAccount) + "/DestinationDrive.plist";
  ASSERT_TRUE(waitFor([&] { return TempDir::read(destinationFile) == drive() || ended_; }, std::chrono::seconds(20)))
      << appTrace();
  key("alt+b");
  ASSERT_TRUE(waitFor([&] { return storedOn(drive()).size() >= 3 || !completion().empty() || ended_; },
                      std::chrono::seconds(120)))
      << daemonTraces();
  ASSERT_TRUE(completion().empty()) << "the run ended before the drive could be ejected";

  // The drive goes away mid-run: the fixture's table no longer lists it.
  const std::string table = TempDir::read(dir_.file("mountinfo"));
  std::string without;
  for (std::size_t at = 0; at < table.size();) {
    const std::size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    if (line.find(drive()) == std::string::npos) without += line;
    at = end == std::string::npos ? table.size() : end + 1;
  }
  const std::string fresh = dir_.write("mountinfo.new", without);
  ::chmod(fresh.c_str(), 0644);
  ASSERT_EQ(std::rename(fresh.c_str(), dir_.file("mountinfo").c_str()), 0);

  ASSERT_TRUE(waitFor([&] { return !completion().empty() || ended_; }, std::chrono::seconds(120)))
      << appTrace() << daemonTraces();
  const std::string done = completion();
  EXPECT_EQ(done.find("\"completionStatus\":0"), std::string::npos) << done.substr(0, 2000);
  EXPECT_NE(done.find("selected disk for local backup was ejected"), std::string::npos) << done.substr(0, 2000);
  const unsigned long summary = summaryWindow(std::chrono::seconds(30));
  ASSERT_NE(summary, 0u) << appTrace();
  picture("local-e2e-ejected-summary", summary);
  EXPECT_LT(storedOn(drive()).size(), expected_.size());
  display_->xdotool({"windowfocus", "--sync", std::to_string(summary)});
  ASSERT_EQ(display_->xdotool({"key", "alt+c"}), 0);  // Close
  // The tab is at rest with the ejected drive still its destination.
  picture("local-e2e-ejected-at-rest", window_);
  EXPECT_EQ(TempDir::read(destinationFile), drive());
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
