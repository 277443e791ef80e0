// The record databases through the real VelmorDaemon: an account named in the pending-update file is
// updated at the next poll (its change files merged, its details marks lowered, its machine details sent
// through the storage-utility stand-in), and a "DeleteFilesFromDB" request over the client link removes
// rows from the account's local destination database. The daemon is a child on a temporary resource; the
// profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/db/Database.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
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
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class RecordDatabaseEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    // A returned reason means the daemon cannot be run here. GTEST_SKIP leaves SetUp at once, and
    // the test body is then not run either.
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    const std::string resource = dir_.file("bundle/Localizable.plist");
    // The resource is read back, changed and written whole, so the entries that prepareDaemonRun
    // put there stay as they are.
    auto values = platform::PropertyList::readDictionary(resource);
    ASSERT_TRUE(values);
    for (const char* key : {"ExecuterPathZTS", "SchedulerExecuterPath"})
      (*values)[key] = testsupport::StandInUtility::program();
    (*values)["VolumesRoot"] = dir_.file("media");
    (*values)["MountTablePath"] = dir_.file("mountinfo");
    ASSERT_TRUE(platform::PropertyList::writeFile(resource, PlistValue(*values), 0644));
    // Two mounts are listed: the root as 22, and the drive as 40 with 22 as its parent. The second
    // line makes media/Disk count as a mounted drive, which the local destination in the first
    // test lies on.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                " rw,relatime - ext4 /dev/sdb1 rw\n");
    // Polls a second apart, so the test need not wait half a minute for the first.
    writePlist(state("etc/velmor/settings.plist"), {{"RecordDatabasePollSeconds", "1"}});
    writePlist(state("var/lib/velmor/users/acct/UserInfo.plist"), {{"dedup", "off"}});
    writePlist(state("var/lib/velmor/users/acct/ZtsUserDetails.plist"), {{"UserName", "acct"}});
    // TestMac is the folder name that recurs in the seeded SessionUpload files, the record paths
    // and the upload target. Changing it here means changing it in all of them.
    writePlist(state("var/lib/velmor/MultiplePCState.plist"),
               {{"acct", PlistDict{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "TestMac"}}}});
    // This text comes back word for word as LastBackup in the uploaded machine details.
    writeText(state("var/lib/velmor/users/acct/SessionUpload/TestMac/BackupTime.txt"), "2026-12-17 08:00:00");
    writePlist(state("var/lib/velmor/users/acct/SessionUpload/TestMac/FileCountInfo.plist"),
               {{"FileCount", "3"}, {"SuccessCount", "3"}});
    // The file starts without isLDBOperationInProgress. The waits below rely on that: once the key
    // is there and false, the daemon has been through the account.
    writePlist(state("var/lib/velmor/users/acct/LDB/LDBDetails.plist"),
               {{"User Name", "acct"}, {"Password", velmor::encryptedString("pw")}, {"Server IP", "127.0.0.1"},
                {"Account Type", true}, {"Login Date", "2026/12/17 07:00:00"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistDict{{"VelmorUsername", "acct"}});
  }

  std::string state(const std::string& rest) const { return dir_.file(rest); }
  std::string ldb() const { return state("var/lib/velmor/users/acct/LDB"); }
  std::string drive() const { return dir_.file("media/Disk"); }

  static void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // The fatal assertion needs a void function and returns only from this helper, so after a failed
  // write the caller still runs on.
  static void writePlist(const std::string& path, const PlistDict& values) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0644));
  }

  // The pause is replaced by one that returns at once, so waits the wrapper makes through it cost
  // the test no time.
  std::unique_ptr<VDDatabaseWrapper> wrapper() {
    auto w = std::make_unique<VDDatabaseWrapper>();
    w->setPause([](std::chrono::milliseconds) {});
    return w;
  }
  // Opens the database with the third argument false, where the tests pass true to make the record
  // database itself, so the records land in a change file for the daemon to merge. Inserts go in
  // before deletes, and every insert is given a size of 1024.
  void changeFile(const std::vector<std::string>& inserts, const std::vector<std::string>& deletes) {
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(ldb(), "acct", false, nullptr));
    for (const auto& path : inserts) ASSERT_TRUE(w->insertRecord({path, "d", 1024, "NA", "NA", 0, "bk", "NA"}, false, false));
    for (const auto& path : deletes) ASSERT_TRUE(w->deleteRecord(path, false, false));
    w->unInitializeDatabase();
  }
  // Opens the database anew on each call, so it sees what the daemon has written since. A file
  // that cannot be opened gives an empty list, the same as an empty table.
  std::vector<std::string> recorded() {
    std::vector<std::string> paths;
    Database db(ldb() + "/acct.dk");
    if (!db.openWithOutKey()) return paths;
    auto rs = db.executeQuery("SELECT FILEPATH FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next()) paths.push_back(rs->stringForColumnIndex(0));
    return paths;
  }
  // Waits for the condition within a bound that only keeps a broken run from hanging the test.
  bool eventually(const std::function<bool()>& condition) {
    // 1200 rounds of 25 ms make about 30 seconds, plus the time the condition itself takes. One
    // last check follows the final sleep.
    for (int i = 0; i < 1200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }
  std::string uploadedDetails() const {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server(), ec))
      if (entry.path().filename() == "TestMac.xml" &&
          entry.path().parent_path().filename() == "TestMac" &&
          entry.path().parent_path().parent_path().filename() == "backup_restore_logs_do_not_delete")
        return TempDir::read(entry.path().string());
    return {};
  }

  // A path of the daemon's resource, filled with the account.
  std::string resourcePath(const std::string& key) const {
    // Only the first %@ is filled, so a value "a/%@/b" gives "a/acct/b". A missing key gives an
    // empty path.
    const auto values = platform::PropertyList::readDictionary(dir_.file("bundle/Localizable.plist"));
    std::string value = values && values->count(key) ? values->at(key).stringValue() : "";
    if (const auto at = value.find("%@"); at != std::string::npos) value.replace(at, 2, "acct");
    return value;
  }
  void keyFile(const std::string& kind) {
    // writePlist creates the file with mode 0644, so the mode is narrowed to the owner afterwards.
    writePlist(resourcePath("DefaultKeyPath"), {{"acct", kind}});
    ::chmod(resourcePath("DefaultKeyPath").c_str(), 0600);
  }
  // Runs the daemon until the poll has sent (or skipped) the account's machine details.
  void runOnePoll() {
    // The account is queued before the daemon starts, so its first poll already finds work.
    writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});
    pid_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
    ASSERT_NE(testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist")), 0)
        << TempDir::read(dir_.file("daemon.out"));
    // Both signs are needed: the marker present and false, and the account gone from Users. The
    // count checks come first because the marker is absent until the daemon writes it, and at
    // would throw on a missing key.
    ASSERT_TRUE(eventually([&] {
      const auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
      const auto pending = platform::PropertyList::readDictionary(state("var/lib/velmor/BG.plist"));
      return details && details->count("isLDBOperationInProgress") &&
             details->at("isLDBOperationInProgress") == PlistValue(false) && pending &&
             pending->count("Users") && pending->at("Users") == PlistValue(PlistArray{});
    })) << TempDir::read(state("var/log/velmor/DaemonTrace.log"));
  }
  // The utility run that uploaded the machine details.
  std::optional<testsupport::StandInUtility::Call> detailsUpload() const {
    // Calls are numbered from 1. The folder name in an argument tells the details' upload from
    // other runs of the utility, and the first match is returned.
    for (int n = 1; n <= standIn_.callCount(); ++n)
      if (const auto call = standIn_.call(n))
        for (const auto& argument : call->arguments)
          if (argument.find("backup_restore_logs_do_not_delete/TestMac") != std::string::npos) return call;
    return std::nullopt;
  }

  // Holds the recorded calls and the server folder that detailsUpload and uploadedDetails read.
  // GoogleTest builds a new fixture for each test, so each starts with its own object.
  testsupport::StandInUtility standIn_;
};

TEST_F(RecordDatabaseEndToEndTest, ThePollMergesAPendingAccountAndALocalDeleteReachesTheDestination) {
  // The record database, and two change files waiting for it.
  {
    // The wrapper lives only in this block, so it is destroyed before the change files are made
    // and the daemon starts.
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
    ASSERT_TRUE(w->insertRecord({"\\\\TestMac\\old.txt", "d", 10, "NA", "NA", 0, "NA", "NA"}, false, true));
    // This row exists so that the delete in the second change file has something to remove.
    ASSERT_TRUE(w->insertRecord({"\\\\TestMac\\gone.txt", "d", 20, "NA", "NA", 0, "NA", "NA"}, false, true));
  }
  // The doubled quote is part of the path as it is stored, and the merged table is expected to
  // return it doubled too.
  changeFile({"\\\\TestMac\\it''s.txt", "\\\\TestMac\\sub\\b.txt"}, {});
  changeFile({"\\\\TestMac\\c.txt"}, {"\\\\TestMac\\gone.txt"});
  writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});

  // The local destination's database of the account, with three files.
  fs::create_directories(drive());
  const std::string destination = drive() + "/Velmor/acct/LDB/acct.dkenc";
  fs::create_directories(fs::path(destination).parent_path());
  {
    // The block ends the test's own use of the index before the daemon is started on the same
    // file.
    LocalDBQueueWrapper index(destination, false);
    std::vector<LocalIndexEntry> entries;
    // The files sit at three depths, so the request further down can show that a folder takes
    // everything below it.
    for (const char* path : {"/home/x/tree/a.txt", "/home/x/tree/sub/b.txt", "/home/x/tree/sub/deep/c.txt"})
      entries.push_back({path, "", "2026/01/01", "5", "1", "fid", "TestMac", "enc"});
    ASSERT_TRUE(index.localDBInsertOperation(entries));
  }
  // The drive's folders and index are the profile's, as its local backup leaves them.
  ownTree(drive(), *profile_);
  // Despite its extension, this file holds the bare drive path as plain text and not a property
  // list.
  writeText(home(".local/share/velmor/acct/DestinationDrive.plist"), drive());
  own(home(".local/share/velmor/acct/DestinationDrive.plist"));
  // The account has a key of its own: its key file is there for the machine details' upload.
  writeText(resourcePath("EncryptionKeyPath"), "KEY-TEXT");
  ::chmod(resourcePath("EncryptionKeyPath").c_str(), 0600);

  pid_ = testsupport::spawnDaemon(dir_.file("bundle"), dir_.file("daemon.out"), std::nullopt, profile_->name());
  const std::uint16_t port = testsupport::waitForDaemonPort(dir_.file("run/velmor/ClientLinkPort.plist"));
  ASSERT_NE(port, 0) << TempDir::read(dir_.file("daemon.out"));

  const auto pending = [&] {
    const auto root = platform::PropertyList::readDictionary(state("var/lib/velmor/BG.plist"));
    return root && root->count("Users") ? root->at("Users") : PlistValue();
  };
  // Users must become an empty list, not vanish: the account is taken out and the key stays.
  ASSERT_TRUE(eventually([&] { return pending() == PlistValue(PlistArray{}); }))
      << TempDir::read(state("var/log/velmor/DaemonTrace.log"));
  ASSERT_TRUE(eventually([&] {
    const auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
    return details && details->count("isLDBOperationInProgress") &&
           details->at("isLDBOperationInProgress") == PlistValue(false);
  }));
  // Two rows at first, plus it''s.txt and b.txt from the first change file, plus c.txt and minus
  // gone.txt from the second, leave four.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"\\\\TestMac\\c.txt", "\\\\TestMac\\it''s.txt",
                                                  "\\\\TestMac\\old.txt", "\\\\TestMac\\sub\\b.txt"}));
  // No .dkt file may be left once the change files are merged.
  for (const auto& entry : fs::directory_iterator(ldb())) EXPECT_NE(entry.path().extension(), ".dkt");
  ASSERT_TRUE(eventually([&] { return !uploadedDetails().empty(); }))
      << TempDir::read(state("var/log/velmor/DaemonTrace.log")) << TempDir::read(dir_.file("daemon.out"))
      << (standIn_.call(1) ? testing::PrintToString(standIn_.call(1)->arguments) : std::string("no utility run"));
  // FileCount and SuccessCount are the 3 from FileCountInfo.plist, not the number of rows in the
  // record database, which is 4 by now.
  EXPECT_EQ(uploadedDetails(),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>3.09 KB</QuotaSize> "
            "<LastBackup>2026-12-17 08:00:00</LastBackup> <FileCount>3</FileCount><SuccessCount>3</SuccessCount>"
            "</machinedetails>");

  const auto files = [&] {
    std::vector<std::string> names;
    Database db(destination);
    if (!db.open()) return names;
    auto rs = db.executeQuery("SELECT NAME FROM dkfile ORDER BY NAME");
    while (rs && rs->next()) names.push_back(rs->stringForColumnIndex(0));
    return names;
  };
  // Checked before the request, because files also returns an empty list when the database cannot
  // be opened. The quotes are part of the stored names.
  ASSERT_EQ(files(), (std::vector<std::string>{"'a.txt'", "'b.txt'", "'c.txt'"}));
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  // The entry ending in a slash stands for a folder and has to take b.txt and deep/c.txt with it,
  // while a.txt is named by itself. Together they empty the table.
  ASSERT_TRUE(app.sendMessage("DeleteFilesFromDB", {{"deleteArray", {"/home/x/tree/sub/", "/home/x/tree/a.txt"}},
                                                    {"UserName", "acct"},
                                                    {"Profile", profile_->name()},
                                                    {"Location", "Local"},
                                                    {"mpcName", "TestMac"},
                                                    {"JobType", "IntBackup"}}));
  EXPECT_TRUE(eventually([&] { return files().empty(); })) << testing::PrintToString(files());
}

TEST_F(RecordDatabaseEndToEndTest, APrivateKeyGoesWithTheMachineDetailsAsAFile) {
  {
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
  }
  keyFile("PRIVATE");
  // A text that is easy to recognise, so that finding it in any argument proves the key itself was
  // passed on the command line.
  const std::string keyText = "KEY-TEXT-never-on-argv";
  writeText(resourcePath("EncryptionKeyPath"), keyText);
  ::chmod(resourcePath("EncryptionKeyPath").c_str(), 0600);
  runOnePoll();
  ASSERT_TRUE(eventually([&] { return detailsUpload().has_value(); }))
      << TempDir::read(state("var/log/velmor/DaemonTrace.log"));
  const auto upload = *detailsUpload();
  bool named = false;
  for (const auto& argument : upload.arguments) {
    EXPECT_EQ(argument.find(keyText), std::string::npos) << argument;
    // rfind with position 0 matches only at the start of the argument, so this is a prefix test.
    named = named || argument.rfind("--pvt-key=", 0) == 0;
  }
  EXPECT_TRUE(named) << testing::PrintToString(upload.arguments);
  bool keyFileSeen = false;
  for (const auto& file : upload.secretFiles)
    if (file.option == "--pvt-key") {
      keyFileSeen = !file.missing;
      // The mask keeps the permission bits and drops the file type: only the owner may read or
      // write the key file.
      EXPECT_EQ(file.mode & 0777, 0600u);
    }
  EXPECT_TRUE(keyFileSeen);
}

TEST_F(RecordDatabaseEndToEndTest, TheDefaultKeySendsTheMachineDetailsWithoutAKeyFile) {
  {
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
  }
  keyFile("DEFAULT");
  runOnePoll();
  // Sent before the poll ends, so the marker's test below can look right after the poll.
  const auto upload = detailsUpload();
  ASSERT_TRUE(upload) << TempDir::read(state("var/log/velmor/DaemonTrace.log"));
  // The prefix test turned round: an argument passes if the option is not at its start, which
  // includes not being found at all.
  for (const auto& argument : upload->arguments) EXPECT_NE(argument.rfind("--pvt-key=", 0), 0u) << argument;
}

TEST_F(RecordDatabaseEndToEndTest, TheInternalSupportMarkerKeepsTheMachineDetailsHome) {
  {
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
  }
  keyFile("DEFAULT");
  // A folder is enough as the marker, and it must be there before the daemon's first poll.
  fs::create_directories(resourcePath("MagicFile"));
  runOnePoll();
  // The details were made here but never sent.
  EXPECT_TRUE(TempDir::exists(state("var/lib/velmor/users/acct/SessionUpload/TestMac/TestMac.xml")));
  // An empty result means that no recorded call named the details' folder, although the file above
  // shows that the details were built.
  EXPECT_FALSE(detailsUpload());
}

}  // namespace
}  // namespace velmor::daemon
