// The archive cleanup of the real VelmorApp against the real VelmorDaemon and the storage utility's stand-in,
// as a throwaway user on a private X display: a tree is backed up, three of its files are then removed from
// the disk, and the tab's Cleanup Now, the cleanup window's Cleanup Now and the delete list's Delete, all
// pressed by their mnemonics, take exactly those three off the stand-in's server; the daemon's cleanup table
// then holds only the files still on the disk, the cleanup's session log ends with its success and the day's
// log index holds the run. Needs root, Xvfb and xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/PropertyList.h"
#include "tests/app/SignedInAppSession.h"
#include "tests/common/db/FileDatabaseFixture.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

constexpr int kCleanupTreeFiles = 20;  // three of them gone stays below the cleanup's default limit of a quarter

class ArchiveCleanupEndToEnd : public testsupport::SignedInAppSession {
 protected:
  void beforeDaemonStarts() override {
    ASSERT_NO_FATAL_FAILURE(backUpThroughStandIn(standIn_));
    // The delete is the application's own run of the storage utility.
    ASSERT_NO_FATAL_FAILURE(
        setDaemonResourceValues({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}, true));
    standIn_.setScript("");
    // The tree lies below the temporary folder, outside the test home, whose path holds a name the default
    // partial exclusions leave out.
    char folder[] = "/tmp/cleanup-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    const std::string userInfo = dir_.file(std::string("var/lib/velmor/users/") + kAccount + "/UserInfo.plist");
    fs::create_directories(fs::path(userInfo).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(userInfo, PlistValue(PlistDict{{"dedup", "off"}}), 0644));
    for (int i = 0; i < kCleanupTreeFiles; ++i) {
      const fs::path path = tree(std::string(i % 2 ? "sub/" : "") + "file-" + std::to_string(i) + ".txt");
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << "content " << i << "\n";
      all_.insert(path.string());
    }
    ASSERT_NO_FATAL_FAILURE(storeBackupSetOf(folder_ + "/tree", folder_));
  }

  ~ArchiveCleanupEndToEnd() override {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }

  std::string tree(const std::string& rest) const { return folder_ + "/tree/" + rest; }

  std::set<std::string> cleanupRows() const {
    return testsupport::cleanupTablePaths(
        dir_.file("var/lib/velmor/filedb-production" + home() + "/" + kAccount + "/" + kAccount + "_ac.dk"));
  }

  // Whether a folder of the stand-in's server holds a copy of the local file, whatever the module.
  static bool holds(const std::string& folder, const std::string& path) {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      const std::string stored = entry.path().string();
      if (stored.size() > path.size() && stored.compare(stored.size() - path.size(), path.size(), path) == 0 &&
          entry.is_regular_file(error))
        return true;
    }
    return false;
  }
  std::string serverListing() const {
    std::string lines;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server(), error)) lines += entry.path().string() + "\n";
    return lines;
  }
  bool onServer(const std::string& path) const { return holds(standIn_.server() + "/" + kAccount, path); }
  bool inTrash(const std::string& path) const { return holds(standIn_.server() + "/.trash", path); }

  void picture(const std::string& name, unsigned long window) {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::string error;
    EXPECT_FALSE(display_->screenshot(name, window, error).empty()) << error;
  }

  void keyOn(unsigned long window, const std::string& keys) {
    display_->xdotool({"windowfocus", "--sync", std::to_string(window)});
    ASSERT_EQ(display_->xdotool({"key", keys}), 0);
  }

  // The first window of that title, 0 when none came in time.
  unsigned long windowNamed(const std::string& title, std::chrono::seconds limit) {
    std::vector<unsigned long> found;
    waitFor(
        [&] {
          found = display_->findWindowsByName(title);
          return !found.empty() || ended_;
        },
        limit);
    return found.empty() ? 0 : found.front();
  }

  // The text of the user's files below the folder that hold part, one text.
  std::string filesHolding(const std::string& folder, const std::string& part) const {
    std::string found;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
      if (!entry.is_regular_file(error)) continue;
      const std::string text = TempDir::read(entry.path().string());
      if (text.find(part) != std::string::npos) found += text;
    }
    return found;
  }

  testsupport::StandInUtility standIn_;
  std::string folder_;
  std::set<std::string> all_;
};

TEST_F(ArchiveCleanupEndToEnd, FilesGoneFromTheDiskAreDeletedFromTheServerAndFromTheCleanupTable) {
  // The backup fills the server and the daemon's cleanup table.
  keyOn(window_, "alt+b");
  ASSERT_TRUE(waitFor(
      [&] {
        return appTrace().find("received online backup completion with data") != std::string::npos || ended_;
      },
      std::chrono::seconds(180)))
      << daemonTraces() << appTrace();
  for (const std::string& path : all_) ASSERT_TRUE(onServer(path)) << path << "\n" << serverListing() << appTrace();
  ASSERT_TRUE(waitFor([&] { return cleanupRows() == all_ || ended_; }, std::chrono::seconds(60)))
      << "cleanup table holds " << cleanupRows().size() << " rows\n"
      << daemonTraces();
  for (unsigned long window : display_->findWindowsByName("^Backup Summary$"))
    keyOn(window, "alt+c");  // the summary's Close

  const std::set<std::string> gone{tree("file-0.txt"), tree("sub/file-3.txt"), tree("sub/file-7.txt")};
  std::set<std::string> kept = all_;
  for (const std::string& path : gone) {
    ASSERT_TRUE(fs::remove(path)) << path;
    kept.erase(path);
  }

  keyOn(window_, "alt+l");
  const unsigned long cleanup = windowNamed("^Archive Cleanup$", std::chrono::seconds(30));
  ASSERT_NE(cleanup, 0u) << appTrace();
  keyOn(cleanup, "alt+c");
  const unsigned long deleteList = windowNamed("^Files to delete$", std::chrono::seconds(90));
  ASSERT_NE(deleteList, 0u) << appTrace() << daemonTraces();
  picture("archive-cleanup-e2e-delete-list", deleteList);
  // Nothing has gone from the server before Delete.
  for (const std::string& path : gone) EXPECT_TRUE(onServer(path)) << path;

  keyOn(deleteList, "alt+d");
  ASSERT_TRUE(waitFor(
      [&] {
        for (const std::string& path : gone)
          if (onServer(path)) return ended_.load();
        return true;
      },
      std::chrono::seconds(90)))
      << appTrace();
  for (const std::string& path : gone) EXPECT_TRUE(inTrash(path)) << path;
  for (const std::string& path : kept) EXPECT_TRUE(onServer(path)) << path;
  // The daemon took the report of the deleted files and their rows went; the rest stay.
  EXPECT_TRUE(waitFor([&] { return cleanupRows() == kept || ended_; }, std::chrono::seconds(60)))
      << "cleanup table holds " << cleanupRows().size() << " rows\n"
      << daemonTraces();
  const std::string log = filesHolding(home(), "Deleted successfully");
  EXPECT_FALSE(log.empty()) << appTrace();
  // The utility reports the remote paths, without the leading slash.
  for (const std::string& path : gone) EXPECT_NE(log.find("File: " + path.substr(1) + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(tree("file-1.txt").substr(1)), std::string::npos) << log;
  EXPECT_GT(log.rfind("Deleted successfully"), log.rfind("File: ")) << log;
  // The day's log index, which the log viewer lists, holds the run with its outcome and its count.
  const std::string considered = "Files considered for Archive Cleanup: 3";
  const std::string index = filesHolding(home(), considered);
  const std::size_t at = index.find(considered);
  ASSERT_NE(at, std::string::npos) << appTrace();
  const std::size_t begin = index.rfind("<record>", at);
  ASSERT_NE(begin, std::string::npos) << index;
  const std::string record = index.substr(begin, index.find("</record>", at) - begin);
  for (const char* part : {"<status>Success</status>", "<files>3</files>", "<duration>"})
    EXPECT_NE(record.find(part), std::string::npos) << part << "\n" << record;
  EXPECT_FALSE(ended_) << errors_;
}

}  // namespace
