// The daily cleanup of server files through the real VelmorDaemon: a deduplicating account with the
// cleanup on (7 days, 100 %) and a cleanup table holding a file missing for ten days, a present file and
// a file of a volume that is not mounted. The first run, soon after start, deletes the long-missing file's
// server copy through the storage-utility stand-in and drops its row, leaves the unmounted volume's row
// and server copy alone, adds one record of code 10 to the profile's index of the day and uploads its log.
// Then the application's "DeleteFilesFromDB" for the restore view's deletions takes the listed rows out
// of the table and removes the list. The daemon is a child on a temporary resource; the profile is a
// throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/db/FileDatabaseCleanup.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/RemoteFolderName.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/console/AutosyncPass.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "tests/common/db/FileDatabaseFixture.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class PeriodicCleanupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    // Only the root file system is mounted: "Gone" below the volumes root is what an unplugged drive leaves.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    fs::create_directories(dir_.file("media/Gone/Pics"));
    writeRootFile("etc/velmor/settings.plist", {{"PeriodicCleanupFirstRunSeconds", "1"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
    // A storage-service account: its log goes up through the storage utility.
    writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", {{"isZTS", true}});
    // The account uses the service's default key (as its login details say), so its runs name no key file.
    writeRootFile("var/lib/velmor/users/acct/DefaultKey", {{"acct", "DEFAULT"}});
    writeRootFile("var/lib/velmor/users/acct/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-1"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               PlistValue(PlistDict{{"Username", "acct"},
                                    {"VelmorUsername", "acct"},
                                    {"isZTS", true},
                                    {"EPassword", encryptedString("pw-e2e")},
                                    {"EncType", "DEFAULT"},
                                    {"acct", "127.0.0.1"},
                                    {"serverName", "127.0.0.1"}}));
    ownedPlist(".config/velmor/Velmor.plist",
               PlistValue(PlistDict{{"acct", PlistValue(PlistDict{{"AutomaticSync", true},
                                                                  {"mNumberOfDays", PlistValue(std::int64_t{7})},
                                                                  {"mPercentageOfFiles", PlistValue(std::int64_t{100})}})}}));
    ownedPlist(".local/share/velmor/acct/DedupBackupsetSize.plist",
               PlistValue(PlistDict{{home("tree"), PlistValue(PlistDict{{"IsFile", "0"}})},
                                    {dir_.file("media/Gone/Pics"), PlistValue(PlistDict{{"IsFile", "0"}})}}));
    ownedFile("tree/kept.txt", "here");
    for (const std::string& path : {gone(), kept(), unplugged()}) storeOnServer(path);
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
  }

  std::string gone() const { return home("tree/gone.txt"); }
  std::string kept() const { return home("tree/kept.txt"); }
  std::string unplugged() const { return dir_.file("media/Gone/Pics/p.txt"); }

  void storeOnServer(const std::string& path) const {
    const std::string stored = standIn_.stored("acct", path);
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored) << "x";
  }

  // The cleanup table as the daemon's file database keeps it, made in this process through the daemon's
  // resource before the daemon starts: every row dated as given.
  void seedCleanupTable(const std::vector<std::pair<std::string, std::string>>& rows) {
    ::setenv("VELMOR_BUNDLE_DIR", dir_.file("bundle").c_str(), 1);
    platform::Bundle::main().reloadForTesting();
    velmor::Settings::shared().reloadForTesting();
    {
      testsupport::FakeDaemonServices::Scoped services;
      services->setTypeOfUser("acct", 2);
      velmor::DataBaseController db("acct", profile_->name());
      ASSERT_TRUE(db.initializeMainDataBase(true));
      std::vector<std::string> paths;
      std::vector<velmor::SyncDateEntry> dates;
      for (const auto& [path, date] : rows) {
        paths.push_back(path);
        dates.push_back({path, date});
      }
      ASSERT_TRUE(db.cleanup().updateCleanupTableWithFilePaths(paths, profile_->name(), "Online"));
      db.cleanup().updateSyncDateInDkfilescleanupForFiles(dates, profile_->name(), "Online");
      db.store().writeAndWait(velmor::FileDatabaseStore::Side::cleanup, false, [] { return true; });
    }
    ::unsetenv("VELMOR_BUNDLE_DIR");
    platform::Bundle::main().reloadForTesting();
  }

  std::set<std::string> cleanupRows() const {
    return testsupport::cleanupTablePaths(dir_.file("var/lib/velmor/filedb" + profile_->home() + "/acct/acct_ac.dk"));
  }

  // Waits for the condition within a bound that only keeps a broken run from hanging the test.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2400; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }

  std::string index() const {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/LOGXML"), ec))
      if (item.path().extension() == ".xml") return TempDir::read(item.path().string());
    return {};
  }

  std::string diagnostics() const {
    return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) + TempDir::read(dir_.file("daemon.out"));
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(PeriodicCleanupEndToEndTest, TheFirstRunDeletesTheLongMissingFileAndTheRestoreViewsDeletionsLeaveTheTable) {
  const std::string old = AutosyncPass::dateText(std::chrono::system_clock::now() - 10 * 24h);
  seedCleanupTable({{gone(), old}, {kept(), "NA"}, {unplugged(), old}});
  ASSERT_EQ(cleanupRows(), (std::set<std::string>{gone(), kept(), unplugged()}));

  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(eventually([&] { return index().find("<optype>10</optype>") != std::string::npos; })) << diagnostics();
  EXPECT_FALSE(fs::exists(standIn_.stored("acct", gone()))) << diagnostics();
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", kept())));
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", unplugged())));
  EXPECT_TRUE(eventually([&] { return cleanupRows() == std::set<std::string>{kept(), unplugged()}; }))
      << diagnostics();
  const std::string day = index();
  EXPECT_EQ(day.find("<record>"), day.rfind("<record>")) << day;
  EXPECT_NE(day.find("<status>Success</status>"), std::string::npos) << day;
  // The daemon's session log tells the run's set and account and the file it deleted, and nothing of the
  // files it kept.
  const std::string sessionLog = TempDir::read(dir_.file("var/log/velmor/ScheduledBackup.log"));
  EXPECT_NE(sessionLog.find("Starting Periodic cleanup for the Backup set:"), std::string::npos) << sessionLog;
  EXPECT_NE(sessionLog.find("User name: acct"), std::string::npos) << sessionLog;
  EXPECT_NE(sessionLog.find("] File: " + gone()), std::string::npos) << sessionLog;
  EXPECT_EQ(sessionLog.find(kept()), std::string::npos) << sessionLog;

  // One delete run, signed in with the password as a file and the device's id.
  std::optional<testsupport::StandInUtility::Call> deletion;
  for (int n = 1; auto call = standIn_.call(n); ++n)
    if (call->command == "delete") deletion = call;
  ASSERT_TRUE(deletion) << diagnostics();
  EXPECT_EQ(deletion->inputList, gone());
  for (const std::string& argument : deletion->arguments) EXPECT_EQ(argument.find("pw-e2e"), std::string::npos);
  // The session log reached the stand-in's server through the upload of the log folder, from this computer's
  // folder: the account names none, so the folder is made from the computer's name.
  const std::string folder = velmor::getRemoteFolderName(velmor::DKUtility::currentMachineName());
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(eventually([&] {
    for (int n = 1; auto call = standIn_.call(n); ++n) {
      bool toLogs = false, fromFolder = false;
      for (const std::string& argument : call->arguments) {
        toLogs = toLogs || argument.ends_with("::home/backup_restore_logs_do_not_delete/");
        fromFolder = fromFolder || argument.find("/SessionUpload/" + folder + "/") != std::string::npos;
      }
      if (toLogs && fromFolder) return true;
    }
    return false;
  })) << diagnostics();

  // The restore view deleted the kept file on the server: its row leaves with the list.
  const std::string list = ownedFile(".local/share/velmor/acct/RestoreDeletedFilesList.txt", kept() + "\n");
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  ASSERT_TRUE(app.sendMessage("DeleteFilesFromDB",
                              {{"UserName", "acct"}, {"Profile", profile_->name()}, {"Location", "Online"}}));
  EXPECT_TRUE(eventually([&] { return cleanupRows() == std::set<std::string>{unplugged()}; })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return !fs::exists(list); }));
}

}  // namespace
}  // namespace velmor::daemon
