// The automatic sync through the real VelmorDaemon: an account of the older kind whose details say a
// scheduled backup ran with automatic sync on, named in the pending-update file, has at the next poll the
// file missing from this machine for longer than the set days deleted through the delete script (an HTTPS
// stand-in the daemon trusts through the extra trust anchor of its settings), that file's record dropped,
// the record of a file on an unplugged volume left as it was, and one record of code 10 in the profile's
// index of the day; and an account of the storage service signed in at the console, whose last-login details
// name it, its server and a keychain item, has its cleanup log uploaded through the storage-utility stand-in
// with those credentials. An unlimited-plan account's cleanup, when due, deletes a file gone from the
// computer at once. The daemon is a child on a temporary resource; the profile is a throwaway local user
// (so the test runs only as root).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/console/AutosyncPass.h"
#include "daemon/console/RecordPathForms.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/HttpsStandIn.h"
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
using testsupport::TempDir;

// A form value as the delete script reads it: percent-decoded.
std::string formValueText(const std::string& encoded) {
  std::string text;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      text += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      text += encoded[i];
    }
  }
  return text;
}

// The "pathN" values of a delete-script form, in order.
std::vector<std::string> formPaths(const std::string& body) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string field = body.substr(start, end - start);
    if (field.rfind("path", 0) == 0 && field.find('=') != std::string::npos)
      paths.push_back(formValueText(field.substr(field.find('=') + 1)));
    start = end + 1;
  }
  return paths;
}

class AutosyncEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    ASSERT_TRUE(setResourceValues({{"VolumesRoot", PlistValue(dir_.file("media"))},
                                   {"MountTablePath", PlistValue(dir_.file("mountinfo"))}}));
    // Only the root file system is mounted: the folder of the volume "Gone" below the volumes root is
    // what an unplugged drive leaves behind.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    fs::create_directories(dir_.file("media/Gone/Pics"));
    const std::string anchor = dir_.write("etc/velmor/test-ca.pem", HttpsStandIn::certificates().caCertificatePem);
    ASSERT_EQ(::chmod(anchor.c_str(), 0644), 0);
    writePlist(state("etc/velmor/settings.plist"),
               {{"RecordDatabasePollSeconds", "1"}, {"ExtraTrustAnchorFile", PlistValue(anchor)}});
    // An account of the older kind.
    writePlist(state("var/lib/velmor/users/acct/UserInfo.plist"), {{"isZTS", false}});
    writePlist(ldb() + "/LDBDetails.plist",
               {{"User Name", "acct"},
                {"Password", velmor::encryptedString("pw&=1")},
                {"WebDAVServer", PlistValue("127.0.0.1:" + std::to_string(server_.port()))},
                {"ISAutosyncEnabled", true},
                {"IsScheduleBackupRun", true},
                {"BKPTimestamp", "latest"},
                // A listing was made lately: this update does not rebuild the records from the server.
                {"Is listing done for recalculate", true},
                {"Login Date", "2026/12/17 07:00:00"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistValue(PlistDict{{"VelmorUsername", "acct"}}));
    ownedPlist(".config/velmor/Velmor.plist",
               PlistValue(PlistDict{{"acct", PlistValue(PlistDict{{"mNumberOfDays", PlistValue(std::int64_t{3})},
                                                                  {"mPercentageOfFiles", PlistValue(std::int64_t{50})}})}}));
    ownedFile("Docs/kept.txt", "still here");
    ownedPlist(".local/share/velmor/acct/BackupSet.plist",
               PlistValue(PlistArray{PlistValue(home("Docs")), PlistValue(dir_.file("media/Gone/Pics"))}));
    server_.handle("/cgi-bin/delete_mac_long_1206.cgi", [this](const HttpsStandIn::Recorded& request) {
      std::string reply;
      std::lock_guard lock(mutex_);
      for (const auto& path : formPaths(request.body)) {
        sent_.push_back(path);
        reply += "unlink /srv/acct/" + path + "\n";
      }
      return HttpsStandIn::Reply(200, reply);
    });
  }

  std::string state(const std::string& rest) const { return dir_.file(rest); }
  std::string ldb() const { return state("var/lib/velmor/users/acct/LDB"); }

  static void writePlist(const std::string& path, const PlistDict& values) {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0644));
  }

  // FILEPATH and SYNC_DATE of every record.
  std::vector<std::pair<std::string, std::string>> records() {
    std::vector<std::pair<std::string, std::string>> rows;
    Database db(ldb() + "/acct.dk");
    if (!db.openWithOutKey()) return rows;
    auto rs = db.executeQuery("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next()) rows.emplace_back(rs->stringForColumnIndex(0), rs->stringForColumnIndex(1));
    return rows;
  }

  // Waits for the condition within a bound that only keeps a broken run from hanging the test.
  bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(25ms);
    }
    return condition();
  }

  // The update has ended when the account has left the pending list and the operation mark is down; the
  // records are read only then, never while the daemon merges.
  bool updateEnded() {
    const auto root = platform::PropertyList::readDictionary(state("var/lib/velmor/BG.plist"));
    const auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
    return root && root->count("Users") && root->at("Users") == PlistValue(PlistArray{}) && details &&
           details->count("isLDBOperationInProgress") && details->at("isLDBOperationInProgress") == PlistValue(false);
  }

  std::vector<std::string> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::string diagnostics() const {
    return TempDir::read(state("var/log/velmor/DaemonTrace.log")) + TempDir::read(dir_.file("daemon.out"));
  }

  // Rows of the record database: path and SYNC_DATE, in the account kind's record form.
  void recordRows(const std::vector<std::pair<std::string, std::string>>& rows, bool storageService) const {
    VDDatabaseWrapper w;
    w.setPause([](std::chrono::milliseconds) {});
    ASSERT_TRUE(w.initializeDatabaseAtPath(ldb(), "acct", true, nullptr));
    w.closeDatabase();
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(ldb(), std::string("acct.dk"));
    for (const auto& [path, date] : rows)
      ASSERT_TRUE(db.insertValues(
          {RecordPathForms::recordForm(path, storageService), "lmd", 1, "NA", "NA", 0, "old", date}, "FILE_TABLE"));
  }

  HttpsStandIn server_;
  std::mutex mutex_;
  std::vector<std::string> sent_;
};

TEST_F(AutosyncEndToEndTest, TheNextPollDeletesTheLongMissingFileAndLeavesTheUnpluggedVolumeAlone) {
  const std::string gone = home("Docs/gone.txt");
  const std::string unplugged = dir_.file("media/Gone/Pics/p.jpg");
  const std::string old = AutosyncPass::dateText(std::chrono::system_clock::now() - 10 * 24h);
  recordRows({{gone, old}, {home("Docs/kept.txt"), "NA"}, {unplugged, old}}, false);
  writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});

  ASSERT_NE(start(), 0);
  ASSERT_TRUE(eventually([&] { return updateEnded(); })) << diagnostics();
  EXPECT_EQ(sent(), std::vector<std::string>{gone});
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.target.find("pw"), std::string::npos) << "the password travels in the body only";
  // The row of the deleted file left with the merge of the change file; the unplugged volume's stays dated.
  EXPECT_EQ(records(), (std::vector<std::pair<std::string, std::string>>{
                           {RecordPathForms::recordForm(home("Docs/kept.txt"), false), "NA"},
                           {RecordPathForms::recordForm(unplugged, false), old}}))
      << diagnostics();

  const std::string logs = home(".local/share/velmor/SessionLogs/LOGXML");
  std::string index;
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(logs, ec))
      if (item.path().extension() == ".xml") index = TempDir::read(item.path().string());
    return !index.empty();
  })) << diagnostics();
  EXPECT_EQ(index.find("<record>"), index.rfind("<record>")) << index;
  EXPECT_NE(index.find("<optype>10</optype>"), std::string::npos) << index;
  struct stat st {};
  ASSERT_EQ(::stat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid()) << "the index folder is the profile user's";
}

// An account on the unlimited plan with full access, the console user's account of the older product: when
// its cleanup comes due (every 48 hours; here every second), a file gone from the computer is deleted on
// the server at once, whatever its date, its record goes, and the day's index gets a record of code 18.
TEST_F(AutosyncEndToEndTest, AnUnlimitedPlansFileGoneFromTheComputerIsDeletedWhenItsCleanupComesDue) {
  const std::string anchor = dir_.file("etc/velmor/test-ca.pem");
  writePlist(state("etc/velmor/settings.plist"),
             {{"RecordDatabasePollSeconds", "1"}, {"ExtraTrustAnchorFile", PlistValue(anchor)},
              {"UnlimitedCleanupIntervalSeconds", "1"}});
  writePlist(state("var/lib/velmor/users/acct/UserInfo.plist"),
             {{"isZTS", false}, {"plan_type", "Unlimited"}, {"access_type", "ReadWrite"}});
  ownedPlist(".config/velmor/LastLoginDetails.plist",
             PlistValue(PlistDict{{"VelmorUsername", "acct"}, {"DunmeerUserName", "acct"}}));
  ownedFile("Docs/also-kept.txt", "here too");
  const std::string gone = home("Docs/gone.txt");
  recordRows({{gone, "NA"}, {home("Docs/kept.txt"), "NA"}, {home("Docs/also-kept.txt"), "NA"}}, false);

  ASSERT_NE(start(), 0);
  ASSERT_TRUE(eventually([&] {
    return diagnostics().find("Unlimited-plan cleanup of acct: Success, 1 deleted of 1 gone") != std::string::npos;
  })) << diagnostics();
  EXPECT_EQ(sent(), std::vector<std::string>{gone});
  EXPECT_TRUE(eventually([&] {
    return records() == std::vector<std::pair<std::string, std::string>>{
                            {RecordPathForms::recordForm(home("Docs/also-kept.txt"), false), "NA"},
                            {RecordPathForms::recordForm(home("Docs/kept.txt"), false), "NA"}};
  })) << diagnostics();
  std::string index;
  ASSERT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/LOGXML"), ec))
      if (item.path().extension() == ".xml") index = TempDir::read(item.path().string());
    return !index.empty();
  })) << diagnostics();
  EXPECT_NE(index.find("<optype>18</optype>"), std::string::npos) << index;
  EXPECT_NE(index.find("<status>Success</status>"), std::string::npos) << index;
}

// An account of the older web hosts (its server in the last-login details begins with "www.") is sent the
// short script, whatever its web server's name; the script deletes one file and refuses the other, and the run
// is a failure that keeps the deletion, with both lines in the daemon's session log.
TEST_F(AutosyncEndToEndTest, AnOlderHostsAccountGetsTheShortScriptAndARefusalBesideADeletionFailsTheRun) {
  ownedPlist(".config/velmor/LastLoginDetails.plist",
             PlistValue(PlistDict{{"VelmorUsername", "acct"}, {"acct", "www.older.example.test"}}));
  ownedPlist(".config/velmor/Velmor.plist",
             PlistValue(PlistDict{{"acct", PlistValue(PlistDict{{"mNumberOfDays", PlistValue(std::int64_t{3})},
                                                                {"mPercentageOfFiles", PlistValue(std::int64_t{100})}})}}));
  const std::string gone = home("Docs/gone.txt");
  const std::string refused = home("Docs/refused.txt");
  server_.handle("/cgi-bin/delete_mac_1206.cgi", [this, gone](const HttpsStandIn::Recorded& request) {
    std::string reply;
    std::lock_guard lock(mutex_);
    for (const auto& path : formPaths(request.body)) {
      sent_.push_back(path);
      reply += path == gone ? "unlink /srv/acct/" + path + "\n" : std::string("Invalid path.\n");
    }
    return HttpsStandIn::Reply(200, reply);
  });
  const std::string old = AutosyncPass::dateText(std::chrono::system_clock::now() - 10 * 24h);
  recordRows({{gone, old}, {refused, old}, {home("Docs/kept.txt"), "NA"}}, false);
  writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});

  ASSERT_NE(start(), 0);
  ASSERT_TRUE(eventually([&] { return updateEnded(); })) << diagnostics();
  auto paths = sent();
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{gone, refused})) << diagnostics();
  for (const auto& request : server_.requests())
    EXPECT_EQ(request.target.find("delete_mac_long"), std::string::npos) << request.target;
  EXPECT_EQ(records(), (std::vector<std::pair<std::string, std::string>>{
                           {RecordPathForms::recordForm(home("Docs/kept.txt"), false), "NA"},
                           {RecordPathForms::recordForm(refused, false), old}}))
      << diagnostics();
  ASSERT_TRUE(eventually([&] {
    return diagnostics().find("Automatic sync of acct: Failure, 1 deleted of 2 chosen") != std::string::npos;
  })) << diagnostics();
  const std::string sessionLog = TempDir::read(state("var/log/velmor/ScheduledBackup.log"));
  EXPECT_NE(sessionLog.find("Deleted the1 file : " + gone), std::string::npos) << sessionLog;
  EXPECT_NE(sessionLog.find("Invalid path."), std::string::npos) << sessionLog;
}

// A user name and password that alone fill a delete request leave no room for a path: the run ends at once
// as a failure and sends nothing, so the update ends and the cleanup lock is let go.
TEST_F(AutosyncEndToEndTest, APasswordThatFillsTheRequestEndsTheRunWithoutSendingAnything) {
  auto details = platform::PropertyList::readDictionary(ldb() + "/LDBDetails.plist");
  ASSERT_TRUE(details);
  (*details)["Password"] = PlistValue(velmor::encryptedString(std::string(8000, 'p')));
  writePlist(ldb() + "/LDBDetails.plist", *details);
  const std::string old = AutosyncPass::dateText(std::chrono::system_clock::now() - 10 * 24h);
  recordRows({{home("Docs/gone.txt"), old}, {home("Docs/kept.txt"), "NA"}}, false);
  writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});

  ASSERT_NE(start(), 0);
  ASSERT_TRUE(eventually([&] { return updateEnded(); })) << diagnostics();
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(eventually([&] {
    return diagnostics().find("Automatic sync of acct: Failure, 0 deleted of 1 chosen") != std::string::npos;
  })) << diagnostics();
  EXPECT_NE(diagnostics().find("leave no room for a path"), std::string::npos);
}

TEST_F(AutosyncEndToEndTest, TheCleanupLogGoesUpWithTheSignedInAccountsServerAndKeychainPassword) {
  testsupport::StandInUtility standIn;
  ASSERT_TRUE(setResourceValues({{"ExecuterPathZTS", PlistValue(testsupport::StandInUtility::program())},
                                 {"SchedulerExecuterPath", PlistValue(testsupport::StandInUtility::program())}}));
  // The account's records are cleaned through the storage service's utility.
  writePlist(ldb() + "/LDBDetails.plist", {{"User Name", "acct"},
                                           {"ISAutosyncEnabled", true},
                                           {"IsScheduleBackupRun", true},
                                           {"Account Type", true},
                                           {"BKPTimestamp", "latest"},
                                           {"Is listing done for recalculate", true},
                                           {"Login Date", "2026/12/17 07:00:00"}});
  // The default key, kept in its encoded form: the utility is given the password as a file.
  writePlist(state("var/lib/velmor/users/acct/DefaultKey"), {{"acct", "DEFAULT"}});
  ASSERT_EQ(::chmod(state("var/lib/velmor/users/acct/DefaultKey").c_str(), 0600), 0);
  dir_.write("var/lib/velmor/acct/VELMORPRIVATEKEYENCL", "");
  // The console user's last login: the account, its server and its password in the keychain only.
  const std::string secret = "kc&secret=1";
  ownedPlist(".config/velmor/LastLoginDetails.plist",
             PlistValue(PlistDict{{"VelmorUsername", "acct"}, {"DunmeerUserName", "acct"},
                                  {"serverName", "store.example.test"}, {"UserAtServer", "acct@store.example.test"}}));
  ASSERT_FALSE(velmor::LoginSecrets().store(profile_->name(), "acct", "VelmorPassword", secret));
  const std::string old = AutosyncPass::dateText(std::chrono::system_clock::now() - 10 * 24h);
  recordRows({{home("Docs/gone.txt"), old}, {home("Docs/kept.txt"), "NA"}}, true);
  writePlist(state("var/lib/velmor/BG.plist"), {{"Users", PlistArray{"acct"}}});

  ASSERT_NE(start(), 0);
  const auto upload = [&]() -> std::optional<testsupport::StandInUtility::Call> {
    for (int n = 1; n <= standIn.callCount(); ++n)
      if (const auto call = standIn.call(n))
        for (const auto& argument : call->arguments)
          if (argument.find("::home/backup_restore_logs_do_not_delete/") != std::string::npos) return call;
    return std::nullopt;
  };
  ASSERT_TRUE(eventually([&] { return upload().has_value(); })) << diagnostics();
  const auto call = *upload();
  bool toServer = false;
  for (const auto& argument : call.arguments) {
    EXPECT_EQ(argument.find("kc&secret"), std::string::npos) << argument;
    toServer = toServer || argument.rfind("acct@store.example.test::home/backup_restore_logs_do_not_delete/", 0) == 0;
  }
  EXPECT_TRUE(toServer) << testing::PrintToString(call.arguments);
  EXPECT_EQ(call.secrets, std::vector<std::string>{"--password-file=mode:600 content:" + secret})
      << testing::PrintToString(call.secrets);
  // The record it carried is the automatic sync's (the call is recorded as it starts, so its copy may
  // still be landing on the server).
  std::error_code ec;
  EXPECT_TRUE(eventually([&] {
    for (const auto& file : fs::recursive_directory_iterator(standIn.server() + "/acct", ec))
      if (TempDir::read(file.path().string()).find("<optype>Automatic Sync</optype>") != std::string::npos) return true;
    return false;
  }));
  stopDaemon();
  std::string traces = TempDir::read(dir_.file("daemon.out"));
  for (const auto& file : fs::recursive_directory_iterator(state("var/log/velmor"), ec))
    traces += TempDir::read(file.path().string());
  EXPECT_EQ(traces.find("kc&secret"), std::string::npos) << "no trace holds the password";
}

}  // namespace
}  // namespace velmor::daemon
