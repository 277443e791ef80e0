// The server listing rebuilds an account's record database through the real VelmorDaemon. An account of
// the older kind: the listing scripts are an HTTPS stand-in the daemon trusts through the extra trust
// anchor of its settings, and the listing file comes from Debian's rsync daemon through the daemon's own
// restore tunnel, which checks the far end's certificate. A storage-service account: the storage-utility
// stand-in's search over the account's machine folder. A listing that refuses the account, or a search
// that fails, leaves the record database as it was. The daemon is a child on a temporary resource; the
// profile is a throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/console/RecordPathForms.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::HttpsStandIn;
using testsupport::RsyncServerStandIn;
using testsupport::TempDir;

// FILEPATH, FILE_SIZE, BKSET_LMD and SYNC_DATE of a record.
using Record = std::tuple<std::string, long long, std::string, std::string>;

class ServerListingEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  std::string state(const std::string& rest) const { return dir_.file(rest); }
  std::string ldb() const { return state("var/lib/velmor/users/acct/LDB"); }
  std::string recordDatabase() const { return ldb() + "/acct.dk"; }

  void writeSettings(PlistDict values) {
    const std::string anchor = dir_.write("etc/velmor/test-ca.pem", HttpsStandIn::certificates().caCertificatePem);
    ASSERT_EQ(::chmod(anchor.c_str(), 0644), 0);
    values.emplace("RecordDatabasePollSeconds", "1");
    values.emplace("ExtraTrustAnchorFile", PlistValue(anchor));
    writeRootFile("etc/velmor/settings.plist", values);
  }

  void seedRecords(const std::vector<Record>& records, bool storageService) const {
    VDDatabaseWrapper made;
    made.setPause([](std::chrono::milliseconds) {});
    ASSERT_TRUE(made.initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
    made.closeDatabase();
    VDDatabaseWrapper rows;
    rows.openDatabaseAtPath(ldb(), std::string("acct.dk"));
    for (const auto& [path, size, backup, sync] : records)
      ASSERT_TRUE(rows.insertValues(
          {RecordPathForms::recordForm(path, storageService), "lmd", size, "NA", "NA", 0, backup, sync},
          "FILE_TABLE"));
  }

  std::vector<Record> records() const {
    std::vector<Record> rows;
    Database db(recordDatabase());
    if (!db.openWithOutKey()) return rows;
    auto rs = db.executeQuery("SELECT FILEPATH, FILE_SIZE, BKSET_LMD, SYNC_DATE FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next())
      rows.emplace_back(rs->stringForColumnIndex(0), rs->longLongIntForColumnIndex(1), rs->stringForColumnIndex(2),
                        rs->stringForColumnIndex(3));
    return rows;
  }

  // Names the account in the pending-update file and waits until the daemon's update of it has ended: the
  // account has left the list and the operation mark is down (a bound against a hang, not a measure).
  bool update() {
    writeRootFile("var/lib/velmor/BG.plist", {{"Users", PlistArray{"acct"}}});
    const auto ended = [&] {
      const auto pending = platform::PropertyList::readDictionary(state("var/lib/velmor/BG.plist"));
      const auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
      return pending && pending->count("Users") && pending->at("Users") == PlistValue(PlistArray{}) && details &&
             details->count("isLDBOperationInProgress") &&
             details->at("isLDBOperationInProgress") == PlistValue(false);
    };
    for (int i = 0; i < 2400 && !ended(); ++i) std::this_thread::sleep_for(25ms);
    return ended();
  }

  bool listingDone() const {
    const auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
    return details && details->count("Is listing done for recalculate") &&
           details->at("Is listing done for recalculate") == PlistValue(true);
  }

  std::string diagnostics() const {
    return TempDir::read(state("var/log/velmor/DaemonTrace.log")) + TempDir::read(dir_.file("daemon.out"));
  }
};

// The older kind: its listing file is a recursive long listing the service leaves at the account's root.
class OlderAccountListingTest : public ServerListingEndToEndTest {
 protected:
  static constexpr const char* kPassword = "pw &=1";

  void SetUp() override {
    if (!RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync and stunnel4";
    // The rsync side, run through a wrapper that notes the rsync cancel flag as the download found it.
    if (const auto why = prepareDaemonRun({{"ExecuterPath", dir_.file("rsync-side")}})) GTEST_SKIP() << *why;
    const std::string wrapper = dir_.write("rsync-side", "#!/bin/sh\ncat '" + dir_.file("run/velmor/RSyncCancel") +
                                                             "' > '" + dir_.file("cancel-seen") + "'\nexec '" +
                                                             RsyncServerStandIn::sideProgram() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(rsync_.start(error)) << error;
    // The download goes through the older driver's tunnel.
    writeSettings({{"LegacyTunnelAcceptPort", std::to_string(RsyncServerStandIn::freePort())},
                   {"LegacyTunnelServerPort", std::to_string(rsync_.tlsPort())},
                   {"STunnelCAFile", HttpsStandIn::certificates().caCertificatePath}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"isZTS", false}});
    writeRootFile("var/lib/velmor/users/acct/LDB/LDBDetails.plist",
                  {{"User Name", "acct"},
                   {"Password", encryptedString(kPassword)},
                   {"WebDAVServer", PlistValue("127.0.0.1:" + std::to_string(web_.port()))},
                   {"Server IP", "localhost"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistValue(PlistDict{{"VelmorUsername", "acct"}}));
    web_.script("/cgi-bin/ldb_file_present.cgi", {HttpsStandIn::Reply(200, " acct:yes:2\n")});
    web_.script("/cgi-bin/localdb_list_files_server_long.cgi", {HttpsStandIn::Reply(200, "Listing started")});
  }

  static std::string fileLine(const std::string& name, int size) {
    return "-rw-r--r-- 1 owner group " + std::to_string(size) + " 2024-03-05 21:04 12:34" + name;
  }
  void serverListing(const std::string& text) const {
    std::ofstream(rsync_.moduleFolder() + "/filelist_final.ldb", std::ios::binary | std::ios::trunc) << text;
  }

  RsyncServerStandIn rsync_{"acct", kPassword};
  HttpsStandIn web_;
};

TEST_F(OlderAccountListingTest, TheListingDownloadedThroughTheTunnelReplacesTheRecordsOnlyWhenItIsTheAccounts) {
  const std::vector<Record> before{{RecordPathForms::recordForm("/TestMac/Docs/a.txt", false), 1, "bk-1", "2026/12/01"},
                                   {RecordPathForms::recordForm("/TestMac/Docs/gone.txt", false), 3, "NA", "NA"}};
  seedRecords({{"/TestMac/Docs/a.txt", 1, "bk-1", "2026/12/01"}, {"/TestMac/Docs/gone.txt", 3, "NA", "NA"}}, false);
  ASSERT_EQ(records(), before);
  serverListing("Invalid account.\n");
  ASSERT_NE(start(), 0);
  const std::string cancel = dir_.file("run/velmor/RSyncCancel");
  for (int i = 0; i < 400 && TempDir::read(cancel) != "3"; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(TempDir::read(cancel), "3") << "the start-up stops leftover transfers";

  // The service refuses the account in its listing file: nothing of it is a listing.
  ASSERT_TRUE(update()) << diagnostics();
  EXPECT_EQ(records(), before) << diagnostics();
  EXPECT_FALSE(listingDone());
  ASSERT_GE(rsync_.connections(), 1) << "the listing file came through the tunnel\n" << rsync_.log();
  // The download found the flag clear; the tunnel's stop set it again and left no configuration behind.
  ASSERT_TRUE(TempDir::exists(dir_.file("cancel-seen")));
  EXPECT_EQ(TempDir::read(dir_.file("cancel-seen")), "");
  EXPECT_EQ(TempDir::read(cancel), "3");
  EXPECT_FALSE(TempDir::exists(dir_.file("run/velmor/tunnel/Restore-=controller.conf")));

  // The account's own listing: the files it names are the records, the backup stamp and first-missing date
  // of a file still listed are kept, and a file no longer listed has no record.
  const std::string header = "/srv/vol/acct/dunmeer/TestMac/Docs";
  serverListing(header + ":\n" + fileLine("a.txt", 5) + "\n" + fileLine("it's b.txt", 7) +
                "\ndrwxr-xr-x 2 owner group 4096 2024-03-05 21:04 12:34sub\n\n" + header + "/sub:\n" +
                fileLine("c.txt", 9) + "\n");
  ASSERT_TRUE(update()) << diagnostics();
  EXPECT_EQ(records(), (std::vector<Record>{{RecordPathForms::recordForm("/TestMac/Docs/a.txt", false), 1, "bk-1", "2026/12/01"},
                                            {RecordPathForms::recordForm("/TestMac/Docs/it's b.txt", false), 7, "NA", "NA"},
                                            {RecordPathForms::recordForm("/TestMac/Docs/sub/c.txt", false), 9, "NA", "NA"}}))
      << diagnostics();
  EXPECT_TRUE(listingDone());

  // The scripts got the account's name and password as form values, never in an address; the download's
  // local files are gone.
  const auto requests = web_.requests();
  int listingRequests = 0;
  for (const auto& request : requests) {
    EXPECT_EQ(request.target.find("pw"), std::string::npos) << request.target;
    if (request.path != "/cgi-bin/localdb_list_files_server_long.cgi") continue;
    ++listingRequests;
    EXPECT_EQ(request.body, "user=acct&passwd=pw%20%26%3D1");
  }
  EXPECT_EQ(listingRequests, 2);
  EXPECT_GE(web_.requestCount("/cgi-bin/delete_mac_long_1206.cgi"), 4);
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(ldb(), ec))
    EXPECT_NE(entry.path().filename(), "filelist_final.ldb") << entry.path();
}

// A storage-service account backing up under a machine folder: its search covers that folder only.
class StorageServiceListingTest : public ServerListingEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeSettings({});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  {{"acct", PlistDict{{"EnableMultipleMacBackupKey", PlistValue(std::int64_t{2})},
                                      {"MultipleMacFolderName", "TestMac"}}}});
    writeRootFile("var/lib/velmor/users/acct/LDB/LDBDetails.plist",
                  {{"User Name", "acct"}, {"Password", encryptedString("pw-e2e")}, {"Account Type", true}});
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "acct"},
                                    {"acct", "127.0.0.1"},
                                    {"EPassword", encryptedString("pw-e2e")}}));
    for (const char* path : {"/TestMac/Docs/a.txt", "/TestMac/Docs/sub/b b.txt", "/OtherMac/Docs/x.txt"}) {
      const std::string stored = standIn_.stored("acct", path);
      fs::create_directories(fs::path(stored).parent_path());
      std::ofstream(stored) << "abc";
    }
    standIn_.shareWith(profile_->uid(), profile_->gid());
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(StorageServiceListingTest, ASearchOfTheMachineFolderMakesTheRecordsAndAFailedOneMakesNone) {
  // The daemon's runs read the script file named now; it is rewritten below.
  standIn_.setScript("exit 3\n");
  ASSERT_NE(start(), 0);
  ASSERT_TRUE(update()) << diagnostics();
  EXPECT_FALSE(TempDir::exists(recordDatabase())) << diagnostics();
  EXPECT_FALSE(listingDone());

  standIn_.setScript("");
  ASSERT_TRUE(update()) << diagnostics();
  EXPECT_EQ(records(), (std::vector<Record>{{RecordPathForms::recordForm("/TestMac/Docs/a.txt", true), 3, "NA", "NA"},
                                            {RecordPathForms::recordForm("/TestMac/Docs/sub/b b.txt", true), 3, "NA", "NA"}}))
      << diagnostics();
  EXPECT_TRUE(listingDone());
  // Both searches ran as the profile's user over the machine folder, with the secrets in files.
  for (int n = 1; n <= 2; ++n) {
    const auto call = standIn_.call(n);
    ASSERT_TRUE(call) << n << diagnostics();
    EXPECT_EQ(call->command, "search");
    EXPECT_EQ(call->uid, std::optional<uid_t>(profile_->uid()));
    EXPECT_EQ(call->arguments.back(), "acct@127.0.0.1::home//TestMac");
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("pw-e2e"), std::string::npos) << argument;
  }
}

}  // namespace
}  // namespace velmor::daemon
