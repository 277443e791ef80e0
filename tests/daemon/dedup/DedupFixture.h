// A dedup enumeration over a real file database: a throwaway profile user (shared by a suite) whose home
// holds the backup set, a resource whose machine-wide places lie in a temporary folder, the storage
// utility stand-in, a recording host, a ManualClock and no waits. Root only (the suite skips otherwise).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/db/DataBaseController.h"
#include "common/db/Database.h"
#include "common/foundation/Settings.h"
#include "daemon/dedup/DedupChecksumPass.h"
#include "daemon/dedup/DedupFileEnumeration.h"
#include "platform/Bundle.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/RecordingDedupHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {

// A test seeds the home through file(), plist(), order() and dedupStatus(), builds an enumeration
// with makeEnumeration(), runs it, and reads the databases back with the row helpers. Only the
// profile is shared by the suite. The other members are built anew for each test, so what must not
// leak between tests is either a member or is reset in SetUp().
class DedupFixture : public ::testing::Test {
 protected:
  // order() and dedupStatus() spell this name out in their paths, so it can't be changed here
  // alone.
  static constexpr const char* kUser = "acct";
  using Json = nlohmann::json;

  // Without root the profile stays null, and SetUp() takes that null as its sign to skip.
  static void SetUpTestSuite() {
    std::string whyNot;
    if (::geteuid() == 0) profile_ = testsupport::TestProfile::create(&whyNot);
  }
  static void TearDownTestSuite() { profile_.reset(); }

  // The resource is written first, so that its paths already point into the temporary folder when
  // the database controller is made. A failed ASSERT_TRUE leaves SetUp() early, and GoogleTest
  // then doesn't run the test body.
  void SetUp() override {
    // The skip returns from SetUp() with db_ still null. GoogleTest calls TearDown() even then, so
    // TearDown() must cope with the null pointer.
    if (!profile_) GTEST_SKIP() << "needs root and a throwaway local user";
    ::chmod(dir_.path().c_str(), 0755);
    // The home outlives each test, so files left by the previous one would show up in the next
    // enumeration. The error code keeps a home that can't be listed from throwing; the loop then
    // simply has nothing to do.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(profile_->home(), error))
      std::filesystem::remove_all(entry.path(), error);
    writeResource();
    services_->setTypeOfUser(kUser, 2);
    standIn_.shareWith(profile_->uid(), profile_->gid());
    db_ = std::make_shared<velmor::DataBaseController>(kUser, profile_->name());
    db_->initializeMainDataBase(true);
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    host_->setDatabase(db_);
    // The same type as services_ was given for this account; change both together.
    host_->setType(2);
  }
  // The enumerations go before the controller. The temporary folder, the services and the host are
  // members, so they're still there while both are let go.
  void TearDown() override {
    enumerations_.clear();
    db_.reset();
  }

  // Entries that start with the temporary folder keep machine-wide places off the real system.
  // Those that start with "%@/" keep their placeholders: with the home and "acct" filled in,
  // DedupBackupsetOrder becomes the very path that order() writes. A changed pattern here must be
  // matched there.
  void writeResource() {
    const std::map<std::string, std::string> entries = {
        {"LDB_NEW_Folder", dir_.path() + "/filedb%@/%@"},
        {"LDB_PROD_Folder", dir_.path() + "/prod%@/%@"},
        {"UserStatusForDedup", "%@/.local/share/velmor/%@/UserStatusForDedup.plist"},
        {"DedupBackupsetOrder", "%@/.local/share/velmor/%@/DedupBackupsetOrder.plist"},
        {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
        {"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
        {"DedupBackupsetSize", "%@/.local/share/velmor/%@/DedupBackupsetSize.plist"},
        {"BackupsetSizePath", "%@/.local/share/velmor/%@/BackupSetSize.plist"},
        {"PermissionDeniedFolderFilePath", "%@/.local/share/velmor/%@/PermissionDeniedFolders.plist"},
        {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
        {"RootUserFolder", dir_.path() + "/users/%@"},
        {"DeviceInfoPath", dir_.path() + "/users/%@/DeviceInfo.plist"},
        {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
        {"ExecuterPathZTS", testsupport::StandInUtility::program()},
        {"ProxySetting", dir_.path() + "/ProxySettings.plist"},
        {"VolumesRoot", dir_.path() + "/media"},
        {"MountTablePath", dir_.path() + "/mountinfo"},
        {"UserInfoPath", dir_.path() + "/users/%@/UserInfo.plist"},
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
        {"NotificationDetailsFilePath", "%@/.config/velmor/%@/NotificationDetails.plist"},
        {"ArchiveCleanupFileList", "%@/.local/share/velmor/%@/ArchiveCleanupFileList.txt"},
        {"ArchiveCleanupNewDBDeletedFileList", "%@/.local/share/velmor/%@/ArchiveCleanupDeletedFileList.txt"},
        {"ArchiveCleanupNewDbThumbnailList", "%@/.local/share/velmor/%@/ArchiveCleanupThumbnailList.txt"},
        {"systemDiskPartitionDetails", dir_.path() + "/SystemPartitions.plist"},
    };
    // Keys and values go into the XML unescaped, so no entry may contain an ampersand or an angle
    // bracket.
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : entries) plist += "<key>" + key + "</key><string>" + value + "</string>\n";
    plist += "</dict>\n</plist>\n";
    dir_.write("bundle/Localizable.plist", plist);
    // A mount table with the root file system alone, in the form of Linux's mountinfo, so nothing
    // counts as mounted below the media folder.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    // The variable and both singletons outlive a test, so each SetUp() points them at its own
    // folder. The variable has to be set before the reloads, or they would read the previous
    // test's bundle.
    setenv("VELMOR_BUNDLE_DIR", dir_.file("bundle").c_str(), 1);
    platform::Bundle::main().reloadForTesting();
    velmor::Settings::shared().reloadForTesting();
  }

  std::string home(const std::string& rest = "") const { return profile_->home() + (rest.empty() ? "" : "/" + rest); }
  // Every folder from the home down to the path belongs to the profile's user.
  void own(const std::string& path) const {
    // The walk compares lengths, so the path must lie below the home. With the home "/home/u" and
    // the path "/home/u/a/f" it changes "/home/u/a/f" and "/home/u/a" and stops at "/home/u".
    // lchown changes a link itself and not its target.
    for (std::filesystem::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      [[maybe_unused]] const int result = ::lchown(p.c_str(), profile_->uid(), profile_->gid());
  }
  // The tests run as root, so a new file and its folders would belong to root without the own()
  // call. An existing file is overwritten.
  std::string file(const std::string& rest, const std::string& text = "x") const {
    const std::string path = home(rest);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    own(path);
    return path;
  }
  void plist(const std::string& rest, const platform::PlistValue& value) const {
    const std::string path = home(rest);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A failed assertion leaves only this helper; the calling test goes on. Mode 0600 makes the
    // following own() necessary, since otherwise the profile's user couldn't read the file.
    ASSERT_TRUE(platform::PropertyList::writeFile(path, value, 0600));
    own(path);
  }
  void order(const std::map<std::string, std::string>& keys) const {
    platform::PlistDict dict;
    for (const auto& [key, path] : keys) dict[key] = path;
    plist(".local/share/velmor/acct/DedupBackupsetOrder.plist", platform::PlistValue(dict));
  }
  void dedupStatus(const std::string& value) const {
    plist(".local/share/velmor/acct/UserStatusForDedup.plist",
          platform::PlistValue(platform::PlistDict{{"EnumerationStatus", value}}));
  }

  // A test that needs other settings changes the returned copy and passes it to makeEnumeration().
  // The clock is shared, so moving clock_ moves the time for all enumerations built from these
  // options.
  DedupEnumerationOptions options() const {
    DedupEnumerationOptions o;
    o.clock = clock_;
    o.walkerFolderPause = 0;
    o.walkerFilePause = 0;
    o.pacedFolderPause = 0;
    o.pacedFilePause = 0;
    o.orderFileRetryWait = std::chrono::milliseconds(0);
    o.emptySetRetryWait = std::chrono::milliseconds(0);
    o.backupTimerWait = std::chrono::milliseconds(0);
    o.excludePageWait = std::chrono::milliseconds(0);
    return o;
  }
  std::shared_ptr<DedupFileEnumeration> makeEnumeration(DedupEnumerationOptions o) {
    auto e = DedupFileEnumeration::create(std::move(o));
    e->setBackupType("Online");
    e->setMainController(host_);
    e->setUserName(kUser);
    e->setProfileName(profile_->name());
    // The fixture keeps a reference, so the enumeration lives until TearDown() even if the test
    // drops its own.
    enumerations_.push_back(e);
    return e;
  }
  std::shared_ptr<DedupFileEnumeration> makeEnumeration() { return makeEnumeration(options()); }

  // Waits for the enumeration's checksum pass to end (a bound against a hang, not a measure).
  static void waitForPass(DedupFileEnumeration& e) {
    // A stopped pass keeps its running status for good.
    for (int i = 0; i < 6000 && e.checksumCreationStatus() == DedupChecksumPass::kRunning && !e.stopEnum(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Full path -> "size|checksum|backup status|excluded" of every file row.
  std::map<std::string, std::string> rows() const {
    std::map<std::string, std::string> out;
    // Reads through a connection of its own on the controller's file. A database that can't be
    // opened gives an empty map, just like one without rows, so a test that expects no rows should
    // also check something else.
    Database db(db_->dbPath());
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery(
        "SELECT dkfolder.NAME, dkfile.NAME, dkfile.FILE_SIZE, dkfile.HASH_VALUE, dkfile.BACKUP_STATUS, dkfile.EXCLUDED "
        "FROM dkfile "
        "JOIN dkfolder ON dkfile.DIRID = dkfolder.DIRID");
    while (rs && rs->next()) {
      std::string folder = rs->stringForColumnIndex(0);
      std::string name = rs->stringForColumnIndex(1);
      folder = folder.substr(1, folder.size() - 2);  // "'/a/'" -> "/a/"
      name = name.substr(1, name.size() - 2);
      // The folder name keeps its closing slash, so joining needs none: "/a/" and "f.txt" give
      // "/a/f.txt".
      out[folder + name] = rs->stringForColumnIndex(2) + "|" + rs->stringForColumnIndex(3) + "|" +
                           rs->stringForColumnIndex(4) + "|" + rs->stringForColumnIndex(5);
    }
    return out;
  }
  // Full path -> thumbnail mark of every row of the cleanup database in place.
  std::map<std::string, int> cleanupRowThumbs() const {
    std::map<std::string, int> out;
    Database db(db_->cleanupDBPath());
    if (!db.openWithOutKey()) return out;
    // The inner join drops rows whose DIRID has no folder row, so such rows don't show up in the
    // result.
    auto rs = db.executeQuery(
        "SELECT dkfolder.NAME, dkfile_cleanup.NAME, dkfile_cleanup.THUMB FROM dkfile_cleanup JOIN dkfolder ON "
        "dkfile_cleanup.DIRID = dkfolder.DIRID");
    while (rs && rs->next()) {
      const std::string folder = rs->stringForColumnIndex(0);
      const std::string name = rs->stringForColumnIndex(1);
      out[folder.substr(1, folder.size() - 2) + name.substr(1, name.size() - 2)] = rs->intForColumnIndex(2);
    }
    return out;
  }
  std::set<std::string> cleanupRows() const {
    std::set<std::string> out;
    for (const auto& [path, thumb] : cleanupRowThumbs()) out.insert(path);
    return out;
  }

  // The row keys and stored values of every row, to tell a rewritten row from a kept one.
  std::vector<std::string> rawRows() const {
    // The order by FILEID makes two snapshots comparable as whole vectors. A row that was deleted
    // and inserted again under a new FILEID differs even if all its other values are equal.
    std::vector<std::string> out;
    Database db(db_->dbPath());
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery("SELECT FILEID, NAME, FILE_LMD, FILE_SIZE, HASH_VALUE, BACKUP_STATUS FROM dkfile ORDER BY FILEID");
    while (rs && rs->next()) {
      std::string row;
      // The bound must match the number of columns in the query.
      for (int i = 0; i < 6; ++i) row += rs->stringForColumnIndex(i) + "|";
      out.push_back(row);
    }
    return out;
  }

  // Null unless the suite runs as root and the profile could be created.
  static inline std::unique_ptr<testsupport::TestProfile> profile_;
  // Declared before the other instance members, so it's destroyed after them and the folder
  // outlasts whatever still uses files in it.
  testsupport::TempDir dir_;
  testsupport::FakeDaemonServices::Scoped services_;
  testsupport::StandInUtility standIn_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<testsupport::RecordingDedupHost> host_ = std::make_shared<testsupport::RecordingDedupHost>();
  std::shared_ptr<velmor::DataBaseController> db_;
  std::vector<std::shared_ptr<DedupFileEnumeration>> enumerations_;
};

}  // namespace velmor::daemon
