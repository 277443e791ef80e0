// Continuous protection through the real VelmorDaemon: the start-up sets protection up for the last-login
// account and the console user, files written in the watched backup-set folder become one
// continuous-protection backup of the changed path within the 30-second period, against the
// storage-utility stand-in; for a dedup account the file database follows the same changes; another user's
// logins leave the protection that runs alone; a folder fanotify cannot mark is read through inotify. The
// daemon runs on a temporary resource with a throwaway profile user (root only). These tests wait on the
// real periods.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "common/db/Database.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

class ContinuousProtectionEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  // Everything but the account's kind; dedup accounts also get their ordered set.
  bool prepare(bool dedup) {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}})) {
      skipped_ = *why;
      return false;
    }
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", dedup ? "on" : "off"}});
    writeRootFile("var/lib/velmor/users/acct/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-1"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  platform::PlistDict{{"acct", platform::PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    writeRootFile("var/lib/velmor/users/acct/CDP.plist", {{"Enabled", 1}, {"Frequency", 1}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}, {"isZTS", true},
                                   {"serverName", "127.0.0.1"}});
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
    if (dedup)
      ownedPlist(".local/share/velmor/acct/DedupBackupsetOrder.plist", platform::PlistDict{{"0", home("tree")}});
    ownedFile("tree/kept.txt", "kept");
    return true;
  }

  std::string daemonTrace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  std::string dedupTrace() const { return TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log")); }

  // Waits until the daemon trace holds the line n times.
  bool waitForTrace(const std::string& line, std::size_t n, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string trace = daemonTrace();
      std::size_t count = 0;
      for (auto at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) ++count;
      if (count >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The watch starts 2 seconds after protection was set up.
  void waitForWatch() {
    ASSERT_TRUE(waitForTrace("Initialize CDPController for user:acct and profile: " + profile_->name(), 1, 30s))
        << daemonTrace();
    std::this_thread::sleep_for(3s);
  }

  // Creates, rewrites and renames one file, then creates and deletes another, as the user's programs do.
  void changeTheTree() {
    const std::string first = home("tree/draft.txt");
    { std::ofstream(first, std::ios::binary) << "first words"; }
    own(first);
    { std::ofstream(first, std::ios::binary | std::ios::app) << " and more"; }
    fs::rename(first, home("tree/final.txt"));
    const std::string scratch = home("tree/scratch.txt");
    { std::ofstream(scratch, std::ios::binary) << "gone soon"; }
    own(scratch);
    fs::remove(scratch);
  }

  // What the stand-in's server holds below the tree, by name.
  std::map<std::string, std::string> storedTree() const {
    std::map<std::string, std::string> found;
    const std::string marker = home("tree/");
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server(), error)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = entry.path().string();
      const auto at = path.find(marker);
      if (at != std::string::npos) found[path.substr(at + marker.size())] = TempDir::read(path);
    }
    return found;
  }
  bool waitForStored(const std::string& name, std::chrono::seconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (storedTree().count(name)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // Waits for the n-th walk of the account's backup set to have ended.
  void waitForWalkEnd(std::size_t n) const {
    // Another test's daemon may walk its own throwaway user's "acct" at the same time: only this profile counts.
    const std::string ended = "Walk of the backup set ended for user: acct profile: " + profile_->name() + " ";
    for (int i = 0; i < 2400; ++i) {
      const std::string trace = dedupTrace();
      std::size_t count = 0;
      for (auto at = trace.find(ended); at != std::string::npos; at = trace.find(ended, at + 1)) ++count;
      if (count >= n) return;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the walk did not end; dedup trace:\n" << dedupTrace();
  }
  // The file database's rows: name → size.
  std::map<std::string, std::string> fileRows() const {
    std::map<std::string, std::string> out;
    Database db(dir_.file("var/lib/velmor/filedb" + profile_->home() + "/acct/acct.dk"));
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery("SELECT NAME, FILE_SIZE FROM dkfile");
    while (rs && rs->next()) out[rs->stringForColumnIndex(0)] = rs->stringForColumnIndex(1);
    return out;
  }

  testsupport::StandInUtility standIn_;
  std::string skipped_;
};

TEST_F(ContinuousProtectionEndToEndTest, AStorageAccountBacksUpTheChangedFileWithinThePeriod) {
  if (!prepare(false)) GTEST_SKIP() << skipped_;
  ASSERT_NE(start(), 0);
  waitForWatch();
  changeTheTree();

  ASSERT_TRUE(waitForStored("final.txt", 45s)) << "daemon trace:\n" << daemonTrace() << "\ninteractive trace:\n"
                                               << interactiveTrace();
  const auto stored = storedTree();
  EXPECT_EQ(stored.at("final.txt"), "first words and more");
  EXPECT_EQ(stored.count("draft.txt"), 0u);
  EXPECT_EQ(stored.count("scratch.txt"), 0u);
  EXPECT_EQ(stored.count("kept.txt"), 0u) << "only the changed path is backed up";
  const std::string trace = daemonTrace();
  const auto first = trace.find("Starting ZTS CDP backup: (");
  ASSERT_NE(first, std::string::npos) << trace;
  EXPECT_EQ(trace.find("Starting ZTS CDP backup: (", first + 1), std::string::npos) << "one backup: " << trace;
  EXPECT_NE(trace.find(home("tree/final.txt"), first), std::string::npos);
}

// The backup set's folder on a file system that fanotify cannot mark (ramfs keeps no file handles): its
// changes are read through inotify, and back up as on any other.
TEST_F(ContinuousProtectionEndToEndTest, ChangesOnAFileSystemFanotifyCannotMarkAreReadThroughInotify) {
  if (!prepare(false)) GTEST_SKIP() << skipped_;
  struct Mount {
    std::string at;
    ~Mount() {
      if (!at.empty()) ::umount2(at.c_str(), MNT_DETACH);
    }
  } ramfs;
  if (::mount("none", home("tree").c_str(), "ramfs", 0, "mode=0700") != 0)
    GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
  ramfs.at = home("tree");
  own(home("tree"));
  ownedFile("tree/kept.txt", "kept");
  ASSERT_NE(start(), 0);
  waitForWatch();
  // The daemon reads the folder through an inotify watch.
  bool inotifyWatch = false;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fdinfo", error))
    inotifyWatch = inotifyWatch || TempDir::read(entry.path().string()).find("inotify wd:") != std::string::npos;
  EXPECT_TRUE(inotifyWatch) << daemonTrace();
  changeTheTree();

  ASSERT_TRUE(waitForStored("final.txt", 45s)) << "daemon trace:\n" << daemonTrace() << "\ninteractive trace:\n"
                                               << interactiveTrace();
  EXPECT_EQ(storedTree().at("final.txt"), "first words and more");
  EXPECT_EQ(storedTree().count("kept.txt"), 0u) << "only the changed path is backed up";
  stopDaemon();
}

TEST_F(ContinuousProtectionEndToEndTest, AnotherUsersLoginLeavesTheProtectionThatRunsAlone) {
  if (!prepare(false)) GTEST_SKIP() << skipped_;
  std::string whyNot;
  const auto other = testsupport::TestProfile::create(&whyNot);
  if (!other) GTEST_SKIP() << "needs a second throwaway user: " << whyNot;
  // The other user's own account, and its own details naming the protected account too.
  for (const char* account : {"theirs", "acct"}) {
    const std::string details = other->home() + "/.config/velmor/" + account + "/LoginDetails.plist";
    fs::create_directories(fs::path(details).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(details, platform::PlistDict{{"VelmorUsername", account}}, 0600));
    for (fs::path p = details; p.string().size() > other->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), other->uid(), other->gid()), 0) << p;
  }
  writeRootFile("var/lib/velmor/users/theirs/CDP.plist", {{"Enabled", 1}, {"Frequency", 1}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  waitForWatch();

  const auto client = testsupport::connectAsUser(other->uid(), other->gid(), port);
  ASSERT_TRUE(client);
  for (const char* account : {"theirs", "acct"}) {
    ASSERT_TRUE(client->sendMessage("NormalLogin", {{"velmorUserName", account}, {"profileName", other->name()}}));
    ASSERT_TRUE(client->sendMessage("AutoLogin", {{"velmorUserName", account}, {"profileName", other->name()}}));
  }
  const std::string kept = "Continuous protection stays with profile " + profile_->name() + ": the login of profile " +
                           other->name() + " does not take it over";
  ASSERT_TRUE(waitForTrace(kept, 4, 20s)) << daemonTrace();

  // The owner's protection goes on past the logins' delay: its change is backed up, and nothing was set up
  // for the other profile.
  changeTheTree();
  ASSERT_TRUE(waitForStored("final.txt", 45s)) << daemonTrace() << "\ninteractive trace:\n" << interactiveTrace();
  const std::string trace = daemonTrace();
  EXPECT_EQ(trace.find("and profile: " + other->name()), std::string::npos) << trace;
}

TEST_F(ContinuousProtectionEndToEndTest, ADedupAccountBacksUpTheChangeAndItsFileDatabaseFollows) {
  if (!prepare(true)) GTEST_SKIP() << skipped_;
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  waitForWalkEnd(1);  // the walk of start-up
  ASSERT_TRUE(app.sendMessage("Enumeration", {{"type", "NormalEnumeration"},
                                              {"UserName", "acct"},
                                              {"Profile", profile_->name()},
                                              {"BackupsetType", "Online"}}));
  waitForWalkEnd(2);
  waitForWatch();
  changeTheTree();

  ASSERT_TRUE(waitForStored("final.txt", 45s)) << "daemon trace:\n" << daemonTrace() << "\ndedup trace:\n"
                                               << dedupTrace();
  EXPECT_EQ(storedTree().at("final.txt"), "first words and more");
  // The protection's runs of the dedup utility name the device, and no seek ids: their lists are paths.
  int uploads = 0;
  for (int n = 1; n <= standIn_.callCount(); ++n) {
    const auto call = standIn_.call(n);
    if (!call || call->command != "upload" || call->uid != profile_->uid()) continue;
    ++uploads;
    const auto& a = call->arguments;
    EXPECT_NE(std::find(a.begin(), a.end(), "--device-id=dev-1"), a.end()) << testing::PrintToString(a);
    EXPECT_EQ(std::find(a.begin(), a.end(), "--seekid"), a.end()) << testing::PrintToString(a);
  }
  EXPECT_GT(uploads, 0);
  // The enumeration takes the changes in once the backup has ended.
  std::map<std::string, std::string> rows;
  for (int i = 0; i < 400; ++i) {
    rows = fileRows();
    if (rows.count("'final.txt'") && !rows.count("'draft.txt'")) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(rows["'final.txt'"], "20") << "one row at the new name with the new size";
  EXPECT_EQ(rows.count("'draft.txt'"), 0u);
  EXPECT_EQ(rows.count("'scratch.txt'"), 0u);
  EXPECT_EQ(rows.count("'kept.txt'"), 1u);
  // At the backup's end the files of the account's database still without a checksum are counted, from
  // the account's own file database (how many depends on how far the enumeration has gone).
  const std::string counted = "get EmptyChecksum total file count for profile after backup ";
  for (int i = 0; i < 400 && interactiveTrace().find(counted) == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(interactiveTrace().find(counted), std::string::npos) << interactiveTrace();
}

}  // namespace
}  // namespace velmor::daemon
