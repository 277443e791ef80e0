#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/DKUtilityFiles.h"
#include "daemon/console/CleanupRunLock.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/UnlimitedPlanCleanup.h"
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
using velmor::daemon::CleanupRunLock;
using velmor::daemon::RecordPathForms;
using velmor::daemon::UnlimitedPlanCleanup;

std::string cleanupRoot() {
  static const testsupport::TempDir dir;
  return dir.path();
}

// A home with Docs (kept.txt present, gone.txt and Docs/sub/old.txt missing) and the folder of an unplugged
// volume; the delete script confirms every path it is sent.
class UnlimitedPlanCleanupTest : public ::testing::Test {
 protected:
  UnlimitedPlanCleanupTest()
      : resource_(PlistDict{{"VolumesRoot", PlistValue(cleanupRoot() + "/media")},
                            {"BackupsetPath", PlistValue("%@/sets/%@.plist")},
                            {"SessionLogsFolderPath", PlistValue("%@/SessionLogs")}}) {}

  void SetUp() override {
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n");
    options.volumesRoot = cleanupRoot() + "/media";
    options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    presence_ = std::make_shared<LocalPathPresence>(std::make_shared<platform::VolumeMonitor>(options));
    home_ = dir_.path() + "/home";
    dir_.write("home/Docs/kept.txt", "x");
    std::filesystem::create_directories(cleanupRoot() + "/media/Gone/Pics");
    setBackupSet({home_ + "/Docs", cleanupRoot() + "/media/Gone/Pics"});
    account_.name = "ann";
    account_.profile = {home_, ::getuid(), ::getgid()};
    account_.details = PlistDict{{"WebDAVServer", PlistValue("web1.example")}, {"User Name", PlistValue("ann-user")}};
    account_.password = "own-pw";
    account_.recordFolder = dir_.file("ldb");
    VDDatabaseWrapper db;
    db.setPause([](auto) {});
    ASSERT_TRUE(db.initializeDatabaseAtPath(account_.recordFolder, "ann", true));
    db.closeDatabase();
  }

  void setBackupSet(const std::vector<std::string>& entries) {
    PlistArray set;
    for (const auto& e : entries) set.push_back(PlistValue(e));
    dir_.write("home/sets/ann.plist", platform::PropertyList::toXml(PlistValue(set)));
  }
  void addRecords(const std::vector<std::string>& serverPaths) {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(account_.recordFolder, std::string("ann.dk"));
    for (const auto& path : serverPaths)
      ASSERT_TRUE(db.insertValues({RecordPathForms::recordForm(path, false), "lmd", 1, "NA", "NA", 0, "bk", "NA"},
                                  "FILE_TABLE"));
  }
  std::vector<std::string> recordPaths() {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(account_.recordFolder, std::string("ann.dk"));
    std::vector<std::string> out;
    if (auto rows = db.performQuery("SELECT FILEPATH FROM FILE_TABLE ORDER BY FILEPATH"))
      while (rows->next()) out.push_back(RecordPathForms::serverForm(rows->stringForColumnIndex(0), false));
    return out;
  }

  UnlimitedPlanCleanup::Result run() {
    UnlimitedPlanCleanup::Services services;
    services.presence = [this](std::string_view p) { return presence_->stateOfPath(p); };
    services.now = [] { return std::chrono::system_clock::now(); };
    services.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      requests_.push_back(request);
      std::string reply;
      for (std::size_t at = request.body.find("&path"); at != std::string::npos; at = request.body.find("&path", at + 1)) {
        std::string value = request.body.substr(request.body.find('=', at) + 1);
        value = value.substr(0, value.find('&'));
        std::string path;
        for (std::size_t i = 0; i < value.size(); ++i) {
          if (value[i] == '%') {
            path += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
          } else {
            path += value[i];
          }
        }
        sent_.push_back(path);
        reply += sent_.size() > confirmed_ ? std::string("Invalid path.\n") : "unlink /srv/ann/" + path + "\n";
      }
      return reply;
    };
    services.uploadLog = [this](const velmor::daemon::CleanupLogIndex::Entry& entry,
                                const std::vector<std::string>& messages, auto) {
      uploads_.push_back(entry.operation + " " + entry.status);
      uploadedMessages_ = messages;
    };
    services.sessionLog = [this](const std::string& line, bool flush) { daemonLog_.emplace_back(line, flush); };
    return UnlimitedPlanCleanup(services).run(account_);
  }

  testsupport::TestResource resource_;
  testsupport::TempDir dir_;
  std::shared_ptr<LocalPathPresence> presence_;
  std::string home_;
  UnlimitedPlanCleanup::Account account_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> sent_;
  std::vector<std::string> uploads_;
  std::vector<std::string> uploadedMessages_;
  std::vector<std::pair<std::string, bool>> daemonLog_;
  std::size_t confirmed_ = SIZE_MAX;  // the server refuses every path sent after this many
};

TEST(UnlimitedPlanCleanupEligibility, OnlyUnlimitedPlansWithFullAccess) {
  struct Case {
    const char* plan;
    const char* access;
    bool eligible;
  };
  for (const Case& c : std::vector<Case>{{"Unlimited", "ReadWrite", true},
                                         {"Unlimited", "ReadOnly", false},
                                         {"Basic", "ReadWrite", false},
                                         {"unlimited", "ReadWrite", false}}) {
    SCOPED_TRACE(std::string(c.plan) + " " + c.access);
    EXPECT_EQ(UnlimitedPlanCleanup::isEligible({{"plan_type", PlistValue(c.plan)}, {"access_type", PlistValue(c.access)}}),
              c.eligible);
  }
  EXPECT_FALSE(UnlimitedPlanCleanup::isEligible({}));
}

TEST_F(UnlimitedPlanCleanupTest, GoneFilesAreDeletedAtOnceWithTheAccountsOwnCredentials) {
  const std::string unplugged = cleanupRoot() + "/media/Gone/Pics/p.jpg";
  dir_.write("home/Docs/a.txt", "a");
  dir_.write("home/Docs/b.txt", "b");
  addRecords({home_ + "/Docs/gone.txt", home_ + "/Docs/kept.txt", home_ + "/Docs/sub/old.txt", home_ + "/Docs/a.txt",
              home_ + "/Docs/b.txt", home_ + "/Docs2/x.txt", home_ + "/docs/y.txt", unplugged});
  const auto result = run();
  ASSERT_TRUE(result.ran);
  // Docs2 and docs are other folders; the unplugged volume's entry is not examined.
  EXPECT_EQ(result.examined, 5u);
  std::vector<std::string> sent = sent_;
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{home_ + "/Docs/gone.txt", home_ + "/Docs/sub/old.txt"}));
  ASSERT_FALSE(requests_.empty());
  EXPECT_NE(requests_[0].body.find("user=ann-user&password=own-pw&"), std::string::npos);
  EXPECT_EQ(result.status, "Success");
  std::vector<std::string> left = recordPaths(),
                           expected = {home_ + "/Docs/a.txt", home_ + "/Docs/b.txt", home_ + "/Docs/kept.txt",
                                       home_ + "/Docs2/x.txt", home_ + "/docs/y.txt", unplugged};
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  EXPECT_EQ(uploads_, std::vector<std::string>{"Delete Success"});
  // The uploaded session log tells the deletions.
  std::sort(uploadedMessages_.begin(), uploadedMessages_.end());
  EXPECT_EQ(uploadedMessages_, (std::vector<std::string>{"Deleted: " + home_ + "/Docs/gone.txt",
                                                         "Deleted: " + home_ + "/Docs/sub/old.txt"}));
  ASSERT_TRUE(result.sessionFile);
  EXPECT_NE(testsupport::TempDir::read(*result.sessionFile).find("Deleted: " + home_ + "/Docs/gone.txt\n"),
            std::string::npos);
  std::string index;
  for (const auto& item : std::filesystem::directory_iterator(home_ + "/SessionLogs/LOGXML"))
    if (item.path().extension() == ".xml") index = testsupport::TempDir::read(item.path());
  EXPECT_NE(index.find("<optype>18</optype>"), std::string::npos) << index;
}

TEST_F(UnlimitedPlanCleanupTest, ARefusalBesideADeletionFailsTheRunAndTheDaemonSessionLogTellsWhatWent) {
  dir_.write("home/Docs/a.txt", "a");
  dir_.write("home/Docs/b.txt", "b");
  dir_.write("home/Docs/c.txt", "c");
  addRecords({home_ + "/Docs/gone.txt", home_ + "/Docs/sub/old.txt", home_ + "/Docs/a.txt", home_ + "/Docs/b.txt",
              home_ + "/Docs/c.txt"});
  confirmed_ = 1;
  const auto result = run();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(result.deleted, std::vector<std::string>{sent_[0]}) << "what was deleted still counts";
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(uploads_, std::vector<std::string>{"Delete Failure"});
  // The opening, then the one deletion, written out with it.
  ASSERT_EQ(daemonLog_.size(), 2u);
  EXPECT_EQ(daemonLog_[0].first.rfind("Automatic Delete Operation - for file(s) / folder(s) that no longer exist", 0),
            0u);
  EXPECT_FALSE(daemonLog_[0].second);
  EXPECT_EQ(daemonLog_[1], (std::pair<std::string, bool>{"Deleted: " + sent_[0], true}));
}

TEST_F(UnlimitedPlanCleanupTest, TheAccountsPendingChangesAreMergedAfterADeletionThatRemovedNothing) {
  dir_.write("home/Docs/a.txt", "a");
  dir_.write("home/Docs/b.txt", "b");
  addRecords({home_ + "/Docs/gone.txt", home_ + "/Docs/a.txt", home_ + "/Docs/b.txt"});
  {
    // A change file another writer left: the record of b.txt goes.
    VDDatabaseWrapper changes;
    ASSERT_TRUE(changes.initializeDatabaseAtPath(account_.recordFolder, "ann", false));
    ASSERT_TRUE(changes.deleteRecord(RecordPathForms::recordForm(home_ + "/Docs/b.txt", false), false, false));
    changes.unInitializeDatabase();
  }
  confirmed_ = 0;
  const auto result = run();
  EXPECT_EQ(sent_, std::vector<std::string>{home_ + "/Docs/gone.txt"});
  EXPECT_TRUE(result.deleted.empty());
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(recordPaths(), (std::vector<std::string>{home_ + "/Docs/a.txt", home_ + "/Docs/gone.txt"}));
}

TEST_F(UnlimitedPlanCleanupTest, AboveTheCeilingNothingIsDeleted) {
  addRecords({home_ + "/Docs/gone.txt", home_ + "/Docs/sub/old.txt", home_ + "/Docs/kept.txt"});
  const auto result = run();  // two of three gone: above half
  EXPECT_TRUE(result.skipped);
  EXPECT_TRUE(requests_.empty());
  EXPECT_EQ(result.status, "Failure");
  EXPECT_EQ(recordPaths().size(), 3u);
  EXPECT_EQ(uploads_, std::vector<std::string>{"Delete Failure"});
  account_.ceilingPercent = 70;
  EXPECT_FALSE(run().skipped);
  EXPECT_EQ(recordPaths(), std::vector<std::string>{home_ + "/Docs/kept.txt"});
}

TEST_F(UnlimitedPlanCleanupTest, TheRootEntryUnderAMachineFolderLeavesTheVolumesOut) {
  account_.machineFolder = "MyMac";
  setBackupSet({"/"});
  addRecords({"/MyMac" + home_ + "/Docs/gone.txt", "/MyMac" + home_ + "/Docs/kept.txt",
              "/MyMac" + cleanupRoot() + "/media/Disk/x.txt", "/Other" + home_ + "/Docs/gone.txt"});
  const auto result = run();
  EXPECT_EQ(result.examined, 2u);
  EXPECT_EQ(sent_, std::vector<std::string>{"/MyMac" + home_ + "/Docs/gone.txt"});
  std::vector<std::string> left = recordPaths(),
                           expected = {"/MyMac" + home_ + "/Docs/kept.txt", "/MyMac" + cleanupRoot() + "/media/Disk/x.txt",
                                       "/Other" + home_ + "/Docs/gone.txt"};
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST_F(UnlimitedPlanCleanupTest, NoRunWithoutTheAccountsDetailsOrWhileAnotherCleanupRuns) {
  addRecords({home_ + "/Docs/gone.txt", home_ + "/Docs/kept.txt", home_ + "/Docs/a.txt", home_ + "/Docs/b.txt"});
  dir_.write("home/Docs/a.txt", "a");
  dir_.write("home/Docs/b.txt", "b");
  {
    auto other = CleanupRunLock::acquire("Automatic Sync");
    EXPECT_FALSE(run().ran);
  }
  account_.details.reset();
  EXPECT_FALSE(run().ran);
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(uploads_.empty());
  EXPECT_EQ(recordPaths().size(), 4u);
}

}  // namespace
