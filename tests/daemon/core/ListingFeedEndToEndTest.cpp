// Backups through the real VelmorDaemon record what they stored: an online backup of a storage-service
// account fills the cleanup table of the profile's file database, a local backup the destination's index,
// also once the application has rebuilt that index and put it in place of the one the daemon had open, and
// root never opens that index through a link the user swaps in for its folder.
// The daemon is a child on a temporary resource with the storage-utility stand-in; the profile is a
// throwaway local user (so the test runs only as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/db/Database.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/foundation/Settings.h"
#include "platform/Bundle.h"
#include "platform/LockedPlist.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/DaemonSettingsView.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

// Folder and file names as the tables keep them, joined, without their stored quotes.
std::string joinedName(const std::string& folder, const std::string& name) {
  std::string path = folder + name;
  std::erase(path, '\'');
  return path;
}

using testsupport::DaemonSettingsView;

// Another process of a user swapping two entries of one folder (renameat2 with RENAME_EXCHANGE) as fast as
// it can, from its start until it is stopped, so that each of the two names is by turns the one and the
// other. It ends with the test process, and after a minute at the latest.
class EntrySwapper {
 public:
  EntrySwapper(uid_t uid, gid_t gid, const std::string& one, const std::string& other) {
    const std::string a = one, b = other;
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end)
      if (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) ::_exit(3);
    ::_exit(0);
  }
  ~EntrySwapper() { stop(); }
  EntrySwapper(const EntrySwapper&) = delete;
  EntrySwapper& operator=(const EntrySwapper&) = delete;
  bool started() const { return pid_ > 0; }
  // Whether it was still swapping when stopped.
  bool stop() {
    if (pid_ <= 0) return false;
    int status = 0;
    const bool running = ::waitpid(pid_, &status, WNOHANG) == 0;
    if (running) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
    return running;
  }

 private:
  pid_t pid_ = 0;
};

class ListingFeedEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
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
    standIn_.setScript("");
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    for (const char* set : {"BackupSet.plist", "LocalBackupSet.plist"})
      ownedPlist(std::string(".local/share/velmor/acct/") + set, platform::PlistValue(platform::PlistArray{home("tree")}));
    fs::create_directories(drive());
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    ownedFile(".local/share/velmor/acct/DestinationDrive.plist", drive());
    ownedFile(".local/share/velmor/acct/DestinationDrivePermissionCheck", "");
    for (const char* name : {"tree/a.txt", "tree/sub/b.txt", "tree/sub/deeper/c.bin"})
      expected_.insert(ownedFile(name, std::string("content of ") + name));
  }

  std::string drive() const { return dir_.file("media/Disk"); }

  std::set<std::string> cleanupRows() const {
    std::set<std::string> out;
    std::string file;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.file("var/lib/velmor"), error))
      if (entry.path().filename() == "acct_ac.dk") file = entry.path().string();
    if (file.empty()) return out;
    Database db(file);
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery(
        "SELECT dkfolder.NAME, dkfile_cleanup.NAME FROM dkfile_cleanup JOIN dkfolder ON "
        "dkfile_cleanup.DIRID = dkfolder.DIRID");
    while (rs && rs->next()) out.insert(joinedName(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1)));
    return out;
  }
  // The indexed names that end with a path of the tree, with their sizes.
  std::set<std::string> indexedTreeFiles(const std::string& index) const {
    std::set<std::string> out;
    if (!TempDir::exists(index)) return out;
    // The index is keyed with the daemon's shipped database key.
    DaemonSettingsView settings(dir_.file("bundle"));
    LocalDBQueueWrapper wrapper(index, false);
    // Not readable while the daemon still makes it.
    const auto queue = wrapper.dbQueue();
    if (!queue) return out;
    queue->inDatabase([&](Database& db) {
      auto rs = db.executeQuery(
          "SELECT dkfolder.NAME, dkfile.NAME, dkfile.FILE_SIZE FROM dkfile JOIN dkfolder ON dkfile.DIRID = "
          "dkfolder.DIRID");
      while (rs && rs->next()) {
        const std::string name = joinedName(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1));
        for (const auto& path : expected_)
          if (name.ends_with(path)) out.insert(path + " " + rs->stringForColumnIndex(2));
      }
    });
    return out;
  }
  // Polls the index until it holds every expected file (its last batch is written behind the completion);
  // what it holds at the deadline.
  std::set<std::string> indexedOnceComplete(const std::string& index) const {
    std::set<std::string> indexed;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((indexed = indexedTreeFiles(index)).size() < expected_.size() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(25ms);
    return indexed;
  }
  // The application's re-index as it leaves the drive: a new index beside the old one holding the files it
  // found there, the old one's journal folded into its file and removed, and the new one renamed onto it.
  // The index folder is the profile user's, as the re-index needs it to be (an installation shares the
  // daemon's folder with the users through the program's group, which this machine need not have).
  void rebuildIndex(const std::string& index) const {
    DaemonSettingsView settings(dir_.file("bundle"));
    std::vector<LocalIndexEntry> found;
    {
      LocalDBQueueWrapper old(index, false);
      const auto queue = old.dbQueue();
      ASSERT_TRUE(queue) << index;
      queue->inDatabase([&](Database& db) {
        auto rs = db.executeQuery(
            "SELECT dkfolder.NAME, dkfile.NAME, dkfile.FILE_SIZE FROM dkfile JOIN dkfolder ON dkfile.DIRID = "
            "dkfolder.DIRID");
        while (rs && rs->next())
          found.push_back({joinedName(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1)), "",
                           "2026/01/01", rs->stringForColumnIndex(2), "1", "fid", "TestMac", "enc"});
        db.executeQuery("PRAGMA wal_checkpoint(TRUNCATE)");
      });
    }
    ASSERT_FALSE(found.empty());
    const std::string rebuilt = fs::path(index).replace_filename("acct_reindex.dkenc").string();
    {
      LocalDBQueueWrapper made(rebuilt, false);
      ASSERT_TRUE(made.localDBInsertOperation(found));
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) fs::remove(index + suffix);
    fs::rename(rebuilt, index);
    ASSERT_NO_FATAL_FAILURE(ownTree(fs::path(index).parent_path().string(), *profile_));
  }
  std::string daemonTrace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::set<std::string> expectedWithSizes() const {
    std::set<std::string> out;
    for (const auto& path : expected_) out.insert(path + " " + std::to_string(fs::file_size(path)));
    return out;
  }
  void expectDetailsWithoutPassword(const std::string& file) const {
    const auto details = platform::LockedPlist::read(dir_.file(file));
    ASSERT_TRUE(details) << file;
    EXPECT_FALSE(details->contains("Password"));
    EXPECT_EQ(details->at("User Name").stringValue(), "acct");
  }

  testsupport::StandInUtility standIn_;
  std::set<std::string> expected_;
};

TEST_F(ListingFeedEndToEndTest, BackupsFillTheCleanupTableAndTheDestinationIndex) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  const Json online = runOperation(app, {{"operationType", 0}, {"operationDetailedType", 0}});
  ASSERT_EQ(online["operationData"]["completionStatus"], 0) << online.dump();
  // The completion flush has stored every backed-up file before the completion was sent.
  EXPECT_EQ(cleanupRows(), expected_);
  expectDetailsWithoutPassword("var/lib/velmor/users/acct/LDB/LDBDetails.plist");

  const Json local = runOperation(app, {{"operationType", 1}, {"operationDetailedType", 8}});
  ASSERT_EQ(local["operationData"]["completionStatus"], 0) << local.dump();
  EXPECT_EQ(indexedOnceComplete(drive() + "/Velmor/acct/LDB/acct.dkenc"), expectedWithSizes());
  expectDetailsWithoutPassword("var/lib/velmor/users/acct/LDBLocal/LDBDetails.plist");
}

// The daemon keeps its handle on a destination's index open between backups. Once the application has
// rebuilt the index and told the daemon so, the next local backup's files are in the rebuilt index, where
// the application's restore view reads them; a handle left on the replaced file would write them nowhere
// anyone reads.
TEST_F(ListingFeedEndToEndTest, ALocalBackupAfterTheIndexWasRebuiltRecordsItsFilesInTheRebuiltIndex) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  // The application is the profile user's program; one connection carries its messages in order, so the
  // daemon has acted on the re-index notice before it reads the backup request that follows it.
  const auto app = testsupport::connectAsUser(profile_->uid(), profile_->gid(), port);
  ASSERT_TRUE(app && app->connected());
  ASSERT_TRUE(app->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  const std::string index = drive() + "/Velmor/acct/LDB/acct.dkenc";
  const Json first = runOperation(*app, {{"operationType", 1}, {"operationDetailedType", 8}});
  ASSERT_EQ(first["operationData"]["completionStatus"], 0) << first.dump();
  ASSERT_EQ(indexedOnceComplete(index), expectedWithSizes());

  ASSERT_NO_FATAL_FAILURE(rebuildIndex(index));
  ASSERT_TRUE(app->sendMessage("LocalReIndexing", {{"Profile", profile_->name()},
                                                   {"mpcName", "/TestMac"},
                                                   {"UserName", "acct"},
                                                   {"DBPath", index}}));
  expected_.insert(ownedFile("tree/sub/after.txt", "backed up after the re-index"));
  const Json second = runOperation(*app, {{"operationType", 1}, {"operationDetailedType", 8}});
  ASSERT_EQ(second["operationData"]["completionStatus"], 0) << second.dump();
  EXPECT_EQ(indexedOnceComplete(index), expectedWithSizes()) << daemonTrace();
}

// The re-index notice names a database in the user's own drive, whose folders the user owns, and the daemon
// has a handle on that index open. While the notices arrive, another process of the user swaps the index
// folder with a link to a folder of root's outside the drive. Each notice is refused or served, and root
// never makes a database, a journal or a folder through the link; the index stays the one later backups
// write.
TEST_F(ListingFeedEndToEndTest, AFolderSwappedForALinkWhileReIndexNoticesArriveLeadsRootNowhereElse) {
  const std::string folder = drive() + "/Velmor/acct/LDB";
  const std::string index = folder + "/acct.dkenc";
  fs::create_directories(folder);
  ASSERT_NO_FATAL_FAILURE(ownTree(drive(), *profile_));
  const std::string victim = dir_.file("var/lib/velmor/victim");
  fs::create_directories(victim);
  ASSERT_EQ(::chmod(victim.c_str(), 0755), 0);
  const std::string link = drive() + "/Velmor/acct/LDBx";
  fs::create_directory_symlink(victim, link);
  ASSERT_EQ(::lchown(link.c_str(), profile_->uid(), profile_->gid()), 0);

  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const auto app = testsupport::connectAsUser(profile_->uid(), profile_->gid(), port);
  ASSERT_TRUE(app && app->connected());
  ASSERT_TRUE(app->sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  // The first backup leaves the daemon's handle on the index; the user's rebuilt index takes its place.
  const Json first = runOperation(*app, {{"operationType", 1}, {"operationDetailedType", 8}});
  ASSERT_EQ(first["operationData"]["completionStatus"], 0) << first.dump();
  ASSERT_EQ(indexedOnceComplete(index), expectedWithSizes());
  ASSERT_NO_FATAL_FAILURE(rebuildIndex(index));

  const Json notice{{"Profile", profile_->name()}, {"mpcName", "/TestMac"}, {"UserName", "acct"}, {"DBPath", index}};
  const std::string refused = "Refused LocalReIndexing message";
  const std::string served = "LocalReIndexing: ";
  constexpr std::size_t kNotices = 60;
  {
    EntrySwapper swapper(profile_->uid(), profile_->gid(), folder, link);
    ASSERT_TRUE(swapper.started());
    for (std::size_t i = 0; i < kNotices; ++i) {
      ASSERT_TRUE(app->sendMessage("LocalReIndexing", notice));
      std::this_thread::sleep_for(10ms);
    }
    // The link reaches one messages after another: once all are answered, none is still at work.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (count(daemonTrace(), refused) + count(daemonTrace(), served) < kNotices &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(25ms);
    EXPECT_TRUE(swapper.stop()) << "the swapping stopped early";
  }
  EXPECT_EQ(count(daemonTrace(), refused) + count(daemonTrace(), served), kNotices) << daemonTrace();
  // Root made nothing where the link led, and nothing but the index's own files is in its folder.
  EXPECT_TRUE(fs::is_empty(victim)) << daemonTrace();
  if (fs::is_symlink(folder)) {
    ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  }
  ASSERT_TRUE(fs::is_directory(folder) && !fs::is_symlink(folder));
  for (const auto& entry : fs::directory_iterator(folder))
    EXPECT_TRUE(entry.path().filename().string().starts_with("acct.dkenc")) << entry.path();

  // Told once more with the folder in place, the daemon serves the rebuilt index to the next backup.
  ASSERT_TRUE(app->sendMessage("LocalReIndexing", notice));
  expected_.insert(ownedFile("tree/sub/after.txt", "backed up after the re-index"));
  const Json second = runOperation(*app, {{"operationType", 1}, {"operationDetailedType", 8}});
  ASSERT_EQ(second["operationData"]["completionStatus"], 0) << second.dump();
  EXPECT_EQ(indexedOnceComplete(index), expectedWithSizes()) << daemonTrace();
  EXPECT_TRUE(fs::is_empty(victim));
}

}  // namespace
}  // namespace velmor::daemon
