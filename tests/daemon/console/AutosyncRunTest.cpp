/*
 * Runs AutosyncRun from end to end against a temporary home, a real record database and a made-up
 * mount table. SetUp builds that world, run() wires the services to lambdas that record what they
 * get, and each test compares the result with the records left, the requests sent and the session
 * file written. The lambdas read reply_, the presence and the clock when they are called, while
 * settings reach a run through the property list on disk. A test must therefore change its files,
 * account and reply before it calls run(). Two transports are covered: the delete script reached
 * by HTTP and the storage service, chosen by the account's details and type.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/DKUtilityFiles.h"
#include "daemon/console/AutosyncRun.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerDeletionForms.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/VolumeMonitor.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using velmor::HttpRequest;
using velmor::LocalPathPresence;
using velmor::VDDatabaseWrapper;
using velmor::daemon::AutosyncPass;
using velmor::daemon::AutosyncRun;
using velmor::daemon::RecordPathForms;
using namespace std::chrono_literals;

// The static directory is created on the first call and lives until the process ends, so the
// resource built in the constructor and the paths built in SetUp and in the tests share one
// volumes root, whichever test runs.
std::string runTestRoot() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// A profile whose home holds the settings, the backup set (Docs and a folder of the unplugged volume Gone)
// and the session logs; a stand-in for the delete script that answers "unlink" for every path it is sent
// (or what the test sets); the record database of the account "ann" in its folder.
class AutosyncRunTest : public ::testing::Test {
 protected:
  // The path templates must agree with the files SetUp writes: filled with the home folder and
  // then the account name, "%@/sets/%@.plist" gives home/sets/ann.plist. Changing one side alone
  // leaves the run without its settings or backup set.
  AutosyncRunTest()
      : resource_(PlistDict{
            {"VolumesRoot", PlistValue(runTestRoot() + "/media")},
            {"ApplicationUserDefault", PlistValue("%@/settings.plist")},
            {"BackupsetPath", PlistValue("%@/sets/%@.plist")},
            {"SessionLogsFolderPath", PlistValue("%@/SessionLogs")},
        }) {}

  void SetUp() override {
    const std::string root = runTestRoot();
    platform::VolumeMonitorOptions options;
    // Only the root file system is listed as mounted. A path below media/Gone therefore belongs to
    // a volume that is not plugged in, although SetUp creates that folder on disk.
    options.mountInfoPath = dir_.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    options.volumesRoot = root + "/media";
    options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    // The same options go to the process-wide utility and to the presence object below, so both
    // judge paths by the same mount table.
    velmor::DKUtility::setVolumeMonitorOptionsForTesting(options);
    presence_ = std::make_shared<LocalPathPresence>(std::make_shared<platform::VolumeMonitor>(options));
    home_ = dir_.path() + "/home";
    // Of the three recorded files only this one is written to disk. gone.txt and p.jpg are both
    // absent, and the tests depend on the run telling a deleted file from one on an absent volume.
    dir_.write("home/Docs/kept.txt", "x");
    // The folder exists even though its volume is not mounted. Finding p.jpg missing inside an
    // existing folder must not be enough to choose it for deletion.
    std::filesystem::create_directories(root + "/media/Gone/Pics");
    writePlist("home/settings.plist",
               PlistValue(PlistDict{
                   {"ann", PlistValue(PlistDict{{"mNumberOfDays", PlistValue(std::int64_t{3})},
                                                {"mPercentageOfFiles", PlistValue(percentage_)}})}}));
    writePlist("home/sets/ann.plist",
               PlistValue(PlistArray{PlistValue(home_ + "/Docs"), PlistValue(root + "/media/Gone/Pics")}));
    account_.name = "ann";
    account_.profile = {home_, ::getuid(), ::getgid()};
    account_.details = {{"WebDAVServer", PlistValue("web1.example")},
                        {"User Name", PlistValue("ann")},
                        {"BKPTimestamp", PlistValue("latest")}};
    account_.password = "s3cr&t=pw";
    account_.recordFolder = dir_.file("ldb");
    VDDatabaseWrapper db;
    // Replaces the wrapper's pause with one that returns at once, so that setting up the database
    // costs no waiting time.
    db.setPause([](auto) {});
    // A fatal failure here ends SetUp, and googletest then skips the test body. A test that calls
    // SetUp itself gets only the early return and carries on.
    ASSERT_TRUE(db.initializeDatabaseAtPath(account_.recordFolder, "ann", true));
    db.closeDatabase();
    // Ten days back from the manual clock is beyond the three days in the settings, so a missing
    // file with this date is old enough to be chosen. With the limit of 30 days used in a later
    // test it is not.
    const std::string old = AutosyncPass::dateText(clock_.systemNow() - 10 * 24h);
    addRecord(home_ + "/Docs/gone.txt", old);
    addRecord(home_ + "/Docs/kept.txt", "NA");
    addRecord(root + "/media/Gone/Pics/p.jpg", old);
  }
  // The options are process-wide and name a mount file inside this fixture's own directory. Left
  // in place, they would point the next test at another fixture's file.
  void TearDown() override { velmor::DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }

  void writePlist(const std::string& name, const PlistValue& value) {
    dir_.write(name, platform::PropertyList::toXml(value));
  }

  // Stores the path in record form, the same conversion recordPaths() undoes, with the sync date
  // as the last value. The assertion returns from this helper only, so a caller goes on after a
  // failed insert.
  void addRecord(const std::string& path, const std::string& syncDate) {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(account_.recordFolder, std::string("ann.dk"));
    ASSERT_TRUE(db.insertValues(
        {RecordPathForms::recordForm(path, false), "lmd", 1, "NA", "NA", 0, "old", syncDate}, "FILE_TABLE"));
  }

  // Rows are sorted by their stored form and converted afterwards, so the order of the returned
  // paths is not a promise: callers sort, count or compare sets. A query that gives no result set
  // yields an empty list.
  std::vector<std::string> recordPaths() {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(account_.recordFolder, std::string("ann.dk"));
    std::vector<std::string> out;
    if (auto rows = db.performQuery("SELECT FILEPATH FROM FILE_TABLE ORDER BY FILEPATH"))
      while (rows->next()) out.push_back(RecordPathForms::serverForm(rows->stringForColumnIndex(0), false));
    return out;
  }

  // Installs the default services first, then lets the test add or replace some through adjust,
  // and only then builds the run. Each call makes a new AutosyncRun, so what carries over between
  // calls is the fixture's state, the files and the database.
  AutosyncRun::Result run(std::function<void(AutosyncRun::Services&)> adjust = {}) {
    AutosyncRun::Services services;
    services.presence = [this](std::string_view p) { return presence_->stateOfPath(p); };
    services.now = [this] { return clock_.systemNow(); };
    services.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      // Recorded before any reply is chosen, so a test can count and inspect requests that were
      // refused too.
      requests_.push_back(request);
      if (reply_) return *reply_;
      // Confirm the first path of the request, as the server reports it.
      const auto at = request.body.find("&path1=");
      if (at == std::string::npos) return std::string();
      // Seven is the length of "&path1=". The value runs up to the next '&', which is unambiguous
      // because an '&' inside a value is sent as %26.
      std::string encoded = request.body.substr(at + 7);
      encoded = encoded.substr(0, encoded.find('&'));
      std::string path;
      for (std::size_t i = 0; i < encoded.size(); ++i) {
        // Undoes the form encoding: "%2F" is read as hexadecimal 2F and becomes '/'. The index
        // moves two further here and one more in the loop header, which passes all three
        // characters.
        if (encoded[i] == '%') {
          path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          path += encoded[i];
        }
      }
      // The decoded path starts with its own slash, so the reply has a double slash after the
      // account's folder, as in "/srv/home/ann//tmp/x". The run has to turn this back into the
      // local path that the tests expect in result.deleted.
      return "unlink /srv/home/ann/" + path + "\n";
    };
    if (adjust) adjust(services);
    return AutosyncRun(services).run(account_);
  }

  testsupport::TestResource resource_;
  testsupport::TempDir dir_;
  std::shared_ptr<LocalPathPresence> presence_;
  // Time stands still unless a test moves it, so the ages of the records cannot drift across the
  // limit while a test runs.
  platform::ManualClock clock_;
  std::string home_;
  // Takes effect only when it is written to settings.plist. SetUp does that once, so a test that
  // assigns it later must write the file again.
  std::int64_t percentage_ = 50;
  AutosyncRun::Account account_;
  // Grows with each request and is not cleared by run(); a test with several runs clears it
  // itself.
  std::vector<HttpRequest> requests_;
  // Unset, the sender confirms the first path it was sent. Set, the text is returned as it is, and
  // an empty text counts as set.
  std::optional<std::string> reply_;
};

// Follows one confirmed path through the request, the record database, the session file and the
// day's index. gone.txt is the only candidate: kept.txt still exists and p.jpg lies on the
// unplugged volume.
TEST_F(AutosyncRunTest, ConfirmedDeletionsLeaveTheRecordsAndTheUnpluggedVolumeIsUntouched) {
  const auto result = run();
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_EQ(requests_[0].url, "https://web1.example/cgi-bin/delete_mac_long_1206.cgi");
  EXPECT_EQ(requests_[0].url.find("s3cr"), std::string::npos);
  // The password travels in the body, form-encoded: '&' as %26 and '=' as %3D. Sent raw, those two
  // characters would split the field.
  EXPECT_NE(requests_[0].body.find("&password=s3cr%26t%3Dpw&"), std::string::npos);
  EXPECT_NE(requests_[0].body.find("&path1=" +
                                   velmor::daemon::ServerDeletionForms::formValue(home_ + "/Docs/gone.txt")),
            std::string::npos);
  // A second path would mean that kept.txt or the file of the unplugged volume had been chosen as
  // well.
  EXPECT_EQ(requests_[0].body.find("path2"), std::string::npos);
  EXPECT_EQ(result.status, "Success");
  EXPECT_EQ(result.deleted, std::vector<std::string>{home_ + "/Docs/gone.txt"});
  std::vector<std::string> left = recordPaths(),
                           expected = {home_ + "/Docs/kept.txt", runTestRoot() + "/media/Gone/Pics/p.jpg"};
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  ASSERT_TRUE(result.sessionFile);
  const std::string session = testsupport::TempDir::read(*result.sessionFile);
  EXPECT_NE(session.find("Deleted the file: " + home_ + "/Docs/gone.txt\n"), std::string::npos);
  EXPECT_NE(session.find("\nOperation completed successfully"), std::string::npos);
  EXPECT_EQ(session.find("s3cr"), std::string::npos);
  // The day's index holds one record of code 10 pointing at the session file.
  std::vector<std::string> indexes;
  for (const auto& item : std::filesystem::directory_iterator(home_ + "/SessionLogs/LOGXML"))
    if (item.path().extension() == ".xml") indexes.push_back(item.path());
  ASSERT_EQ(indexes.size(), 1u);
  const std::string index = testsupport::TempDir::read(indexes[0]);
  // The first and the last match being at the same place rules out a second record; the checks
  // after it show that the one record is there.
  EXPECT_EQ(index.find("<record>"), index.rfind("<record>"));
  EXPECT_NE(index.find("<optype>10</optype>"), std::string::npos);
  EXPECT_NE(index.find("<files>1</files>"), std::string::npos);
  EXPECT_NE(index.find("<logfile>" + *result.sessionFile + "</logfile>"), std::string::npos);
}

// Covers replies that confirm nothing and runs that never get as far as sending. All cases share
// one database, which works because each of them must leave the three records in place.
TEST_F(AutosyncRunTest, NothingConfirmedIsAFailureWithoutDeletedLines) {
  struct Case {
    const char* what;
    std::optional<std::string> reply;
    std::optional<std::string> password;
    bool gateOpen = true;
    bool sent = true;
  };
  // A password that alone brings the script's URL and the form's head to the request limit.
  const std::string filling(velmor::daemon::ServerDeletionForms::kRequestLimit, 'p');
  const std::vector<Case> cases = {
      {"refused", std::string("Invalid path.\n"), std::string("pw")},
      {"empty reply", std::string(), std::string("pw")},
      {"no password", std::nullopt, std::nullopt, true, false},
      {"the proxy gate closed", std::nullopt, std::string("pw"), false, false},
      {"no room for a path beside the password", std::nullopt, filling, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    requests_.clear();
    // Cases that expect no request still get a reply that would confirm a deletion. If a request
    // did go out, the run would be handed an "unlink" line instead of failing for want of an
    // answer.
    reply_ = c.reply ? c.reply : std::optional<std::string>("unlink /x//y\n");
    account_.password = c.password;
    std::vector<std::string> interface;
    const auto result = run([&](AutosyncRun::Services& services) {
      services.domainIsValid = [&] { return c.gateOpen; };
      services.interfaceTrace = [&](const std::string& line) { interface.push_back(line); };
    });
    EXPECT_EQ(result.status, "Failure");
    EXPECT_TRUE(result.deleted.empty());
    EXPECT_EQ(recordPaths().size(), 3u);
    EXPECT_EQ(requests_.empty(), !c.sent);
    // Only the closed gate is reported to the interface; a refusal, an empty reply, a missing
    // password or one that is too long leaves this trace empty.
    EXPECT_EQ(interface, c.gateOpen ? std::vector<std::string>{}
                                    : std::vector<std::string>{"Proxy Failure: delete script failed."});
    ASSERT_TRUE(result.sessionFile);
    const std::string session = testsupport::TempDir::read(*result.sessionFile);
    EXPECT_EQ(session.find("Deleted"), std::string::npos);
    EXPECT_NE(session.find("\nOperation failed"), std::string::npos);
  }
}

TEST_F(AutosyncRunTest, TheAccountsPendingChangesAreMergedAfterADeletionThatRemovedNothing) {
  {
    // A change file another writer left: the record of kept.txt goes.
    VDDatabaseWrapper changes;
    ASSERT_TRUE(changes.initializeDatabaseAtPath(account_.recordFolder, "ann", false));
    ASSERT_TRUE(changes.deleteRecord(RecordPathForms::recordForm(home_ + "/Docs/kept.txt", false), false, false));
    changes.unInitializeDatabase();
  }
  // The refusal keeps gone.txt in the database, so the only record that can disappear is the one
  // named in the change file. That shows the merge does not depend on a successful deletion.
  reply_ = "Invalid path.\n";
  const auto result = run();
  EXPECT_EQ(result.status, "Failure");
  EXPECT_TRUE(result.deleted.empty());
  const auto paths = recordPaths();
  EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
            (std::set<std::string>{runTestRoot() + "/media/Gone/Pics/p.jpg", home_ + "/Docs/gone.txt"}));
}

TEST_F(AutosyncRunTest, ARefusalBesideADeletionFailsTheRunAndEveryLineReachesTheDaemonSessionLog) {
  // Now two of four records are chosen, which is exactly the configured 50 %. The request is still
  // sent, so a share equal to the limit passes and only a greater one stops the run.
  addRecord(home_ + "/Docs/refused.txt", AutosyncPass::dateText(clock_.systemNow() - 10 * 24h));
  // One reply answers both paths, a line each. The run must take the confirmed path and still
  // remember the refusal for its status.
  reply_ = "unlink /srv/home/ann/" + home_ + "/Docs/gone.txt\nInvalid path.\n";
  std::vector<std::pair<std::string, bool>> daemonLog;
  const auto result = run([&](AutosyncRun::Services& services) {
    services.sessionLog = [&](const std::string& line, bool flush) { daemonLog.emplace_back(line, flush); };
  });
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(result.deleted, std::vector<std::string>{home_ + "/Docs/gone.txt"}) << "what was deleted still counts";
  // Four records less the confirmed one; refused.txt keeps its record.
  EXPECT_EQ(recordPaths().size(), 3u);
  ASSERT_TRUE(result.sessionFile);
  const std::string session = testsupport::TempDir::read(*result.sessionFile);
  EXPECT_NE(session.find("Deleted the file: " + home_ + "/Docs/gone.txt\n"), std::string::npos);
  EXPECT_NE(session.find("Invalid path.\n"), std::string::npos);
  EXPECT_NE(session.find("\nOperation failed"), std::string::npos);
  ASSERT_EQ(daemonLog.size(), 3u);
  // Calling rfind with position 0 tests for a prefix, so the text that follows the first folder is
  // left open here.
  EXPECT_EQ(daemonLog[0].first.rfind("Starting Periodic cleanup for the Backup set:   \n" + home_ + "/Docs", 0), 0u)
      << daemonLog[0].first;
  EXPECT_NE(daemonLog[0].first.find("\nUser name: ann  \n"), std::string::npos) << daemonLog[0].first;
  // The opening is compared with itself because its text is checked above, which leaves the other
  // two entries to be matched exactly. The flush flag is set on the last line alone, and the
  // opening's own flag is checked separately below.
  const std::vector<std::pair<std::string, bool>> expected = {
      daemonLog[0], {"Deleted the1 file : " + home_ + "/Docs/gone.txt", false}, {"Invalid path.", true}};
  EXPECT_EQ(daemonLog, expected);
  EXPECT_FALSE(daemonLog[0].second);
}

TEST_F(AutosyncRunTest, AboveTheLimitNothingIsSentAndTheChoiceIsListed) {
  percentage_ = 33;  // one of three records is 33.3 %
  // SetUp has already written the limit of 50, so the file is replaced before the run reads it.
  // 33.3 is greater than 33, which is enough to stop the deletion.
  writePlist(
      "home/settings.plist",
      PlistValue(PlistDict{{"ann", PlistValue(PlistDict{{"mNumberOfDays", PlistValue(std::int64_t{3})},
                                                        {"mPercentageOfFiles", PlistValue(percentage_)}})}}));
  std::vector<std::pair<std::string, bool>> daemonLog;
  const auto result = run([&](AutosyncRun::Services& services) {
    services.sessionLog = [&](const std::string& line, bool flush) { daemonLog.emplace_back(line, flush); };
  });
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(recordPaths().size(), 3u);
  ASSERT_TRUE(result.sessionFile);
  const std::string session = testsupport::TempDir::read(*result.sessionFile);
  // The note quotes the configured limit, 33, and not the computed share.
  EXPECT_NE(session.find("greater than 33 % of the total content"), std::string::npos);
  EXPECT_NE(session.find(home_ + "/Docs/gone.txt\n"), std::string::npos);
  // The daemon's session log: the opening, the note, then the chosen file, written out with it.
  ASSERT_EQ(daemonLog.size(), 3u);
  EXPECT_EQ(daemonLog[0].first.rfind("Starting Periodic cleanup", 0), 0u);
  EXPECT_NE(daemonLog[1].first.find("greater than 33 % of the total content"), std::string::npos);
  EXPECT_EQ(daemonLog[2], (std::pair<std::string, bool>{home_ + "/Docs/gone.txt", true}));
}

// The name in the settings counts only while its flag is true; otherwise the second argument is
// used, even when it is empty. In the replies, one or two leading slashes both become two
// backslashes, and each later slash becomes one.
TEST_F(AutosyncRunTest, MachineFolderComesFromOneSourceAndRepliesMapToRecords) {
  EXPECT_EQ(
      AutosyncRun::machineFolder(
          {{"ISMultiplePCEnabled", PlistValue(true)}, {"MultiplePCName", PlistValue("MyMac")}}, "Other"),
      "MyMac");
  EXPECT_EQ(
      AutosyncRun::machineFolder(
          {{"ISMultiplePCEnabled", PlistValue(false)}, {"MultiplePCName", PlistValue("MyMac")}}, "Other"),
      "Other");
  EXPECT_EQ(AutosyncRun::machineFolder({}, ""), "");
  EXPECT_EQ(AutosyncRun::recordPathOfReply("//Users/ann/x.txt"), "\\\\Users\\ann\\x.txt");
  EXPECT_EQ(AutosyncRun::recordPathOfReply("/MyMac/a"), "\\\\MyMac\\a");
}

// The type decides what follows a confirmed deletion: type 0 drops the records and cleans the
// tables, type 2 only cleans the tables, and type 3 only drops the records.
TEST_F(AutosyncRunTest, StorageServiceDeletionsLeaveTheRecordsOrTheCleanupTablesByAccountType) {
  struct Case {
    const char* what;
    int type;
    std::optional<std::string> failure;
    bool recordsDropped;
    bool tablesCleaned;
    const char* status;
  };
  const std::vector<Case> cases = {
      {"plain storage service", 0, std::nullopt, true, true, "Success"},
      {"deduplicating", 2, std::nullopt, false, true, "Success"},
      {"older kind with the storage flag", 3, std::nullopt, true, false, "Success"},
      {"error text: the confirmed path still leaves", 0, std::string("IOERROR [/x] Reason: denied"), true, true,
       "Failure"},
  };
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture has already prepared the first case. Later ones need gone.txt back in the
    // database, and SetUp also resets the account's details, so the storage flag has to be set
    // after it.
    if (!first) {
      // A fresh record database and home for each account type.
      std::filesystem::remove_all(account_.recordFolder);
      std::filesystem::remove_all(home_);
      SetUp();
    }
    first = false;
    account_.details["Account Type"] = PlistValue(true);
    account_.type = c.type;
    std::vector<std::string> handed, cleaned;
    const auto result = run([&](AutosyncRun::Services& services) {
      services.storageDelete = [&](const std::vector<std::string>& paths) {
        handed = paths;
        velmor::daemon::StorageUtilityDeletion::Outcome outcome;
        outcome.ran = true;
        // Every path is reported as deleted, even in the case that also carries an error text.
        // That case shows that a failure changes the status but does not take back confirmed
        // deletions.
        outcome.deleted = paths;
        outcome.failure = c.failure;
        return outcome;
      };
      services.cleanupTableRemoval = [&](const std::vector<std::string>& deleted) { cleaned = deleted; };
    });
    // With the storage flag set, the paths go to storageDelete and nothing goes through the HTTP
    // sender.
    EXPECT_TRUE(requests_.empty());
    EXPECT_EQ(handed, std::vector<std::string>{home_ + "/Docs/gone.txt"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.deleted, handed);
    const auto left = recordPaths();
    EXPECT_EQ(std::count(left.begin(), left.end(), home_ + "/Docs/gone.txt"), c.recordsDropped ? 0 : 1);
    EXPECT_EQ(cleaned, c.tablesCleaned ? handed : std::vector<std::string>{});
    ASSERT_TRUE(result.sessionFile);
    const std::string session = testsupport::TempDir::read(*result.sessionFile);
    EXPECT_NE(session.find("] File: " + home_ + "/Docs/gone.txt\n"), std::string::npos);
    EXPECT_EQ(session.find("Unable to delete the files Reason: ") != std::string::npos, c.failure.has_value());
    // The uploaded session log's messages: the deletion, then the failure when there was one.
    ASSERT_EQ(result.operationMessages.size(), c.failure ? 2u : 1u);
    // Only the end of the message is compared; whatever stands before the bracket is left open.
    EXPECT_TRUE(result.operationMessages[0].ends_with("] File: " + home_ + "/Docs/gone.txt"));
    if (c.failure) {
      EXPECT_EQ(result.operationMessages[1], "Unable to delete the files Reason: " + *c.failure);
    }
  }
}

TEST_F(AutosyncRunTest, StorageServiceRunThatConfirmsNothingIsAFailure) {
  account_.details["Account Type"] = PlistValue(true);
  account_.type = 0;
  std::vector<std::string> traces;
  std::vector<std::pair<std::string, bool>> daemonLog;
  const auto result = run([&](AutosyncRun::Services& services) {
    services.storageDelete = [](const std::vector<std::string>&) {
      velmor::daemon::StorageUtilityDeletion::Outcome outcome;
      // The service ran but lists no deleted path, so the run has an error text and nothing to
      // remove from the database.
      outcome.ran = true;
      outcome.failure = "connection refused";
      return outcome;
    };
    services.trace = [&](const std::string& line) { traces.push_back(line); };
    services.sessionLog = [&](const std::string& line, bool flush) { daemonLog.emplace_back(line, flush); };
  });
  // The cleaning's share in the trace: one of three records chosen; its opening written out at once.
  EXPECT_NE(std::find(traces.begin(), traces.end(), "Percentage details : 1: 3: 33.333333:"), traces.end());
  ASSERT_FALSE(daemonLog.empty());
  EXPECT_EQ(daemonLog[0].first.rfind("Starting Periodic cleanup", 0), 0u);
  // Here the opening is flushed at once, unlike in the delete script run above, where the flag is
  // set only on the last line.
  EXPECT_TRUE(daemonLog[0].second);
  EXPECT_EQ(result.status, "Failure");
  EXPECT_TRUE(result.deleted.empty());
  EXPECT_EQ(recordPaths().size(), 3u);
  ASSERT_TRUE(result.sessionFile);
  const std::string session = testsupport::TempDir::read(*result.sessionFile);
  EXPECT_EQ(session.find("Deleted"), std::string::npos);
  EXPECT_NE(session.find("Unable to delete the files Reason: connection refused"), std::string::npos);
}

// One missing file of three is 33.3 %: above a limit of 10 it is listed and uploaded as a failure,
// below 50 it is deleted and uploaded as a success. With 30 days the ten-day-old file is not
// chosen, and no upload follows.
TEST_F(AutosyncRunTest, EveryRunThatChoseFilesUploadsOneRecordWithItsStatus) {
  struct Case {
    const char* what;
    std::int64_t days;
    std::int64_t percentage;
    std::vector<std::string> uploads;  // status of each upload
  };
  const std::vector<Case> cases = {
      // In this order: only the last run deletes the old file.
      {"above the limit", 3, 10, {"Failure"}},
      {"nothing old enough", 30, 50, {}},
      {"deleted", 3, 50, {"Success"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writePlist("home/settings.plist",
               PlistValue(PlistDict{{"ann", PlistValue(PlistDict{{"mNumberOfDays", PlistValue(c.days)},
                                                                 {"mPercentageOfFiles", PlistValue(c.percentage)}})}}));
    std::vector<std::string> uploads;
    const auto result = run([&](AutosyncRun::Services& services) {
      services.uploadLog = [&](const velmor::daemon::CleanupLogIndex::Entry& entry, auto, auto) {
        EXPECT_EQ(entry.operation, "Automatic Sync");
        EXPECT_TRUE(entry.sessionFile);
        uploads.push_back(entry.status);
      };
    });
    // Comparing whole lists checks the number of uploads as well as their status, so a second
    // upload in one run would fail too.
    EXPECT_EQ(uploads, c.uploads);
  }
}

}  // namespace
