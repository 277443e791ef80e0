#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/VDDatabaseWrapper.h"
#include "daemon/console/AutosyncPass.h"
#include "daemon/console/RecordPathForms.h"
#include "platform/Clock.h"
#include "platform/VolumeMonitor.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::LocalPathPresence;
using velmor::VDDatabaseWrapper;
using velmor::daemon::AutosyncPass;
using velmor::daemon::AutosyncPassInput;
using velmor::daemon::AutosyncPassOutcome;
using velmor::daemon::RecordPathForms;
using Mode = AutosyncPassInput::Mode;
using namespace std::chrono_literals;

// A machine whose root file system holds the backed-up folders, with the volume Disk mounted below the
// volumes root and the folder of the unplugged volume Gone still standing there.
class AutosyncPassTest : public ::testing::Test {
 protected:
  AutosyncPassTest()
      : resource_(platform::PlistDict{{"VolumesRoot", platform::PlistValue(root() + "/media")}}) {}

  static const std::string& root() {
    static const testsupport::TempDir dir;
    return dir.path();
  }

  void SetUp() override {
    platform::VolumeMonitorOptions options;
    options.mountInfoPath = dir_.write("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n30 22 8:17 / " +
                                                        root() + "/media/Disk rw - ext4 /dev/sdb1 rw\n");
    options.volumesRoot = root() + "/media";
    options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    presence_ = std::make_shared<LocalPathPresence>(std::make_shared<platform::VolumeMonitor>(options));
    home_ = dir_.path() + "/home";
    dir_.write("home/Docs/.keep", "");
    dir_.write("media/Gone/Docs/.keep", "");
    dir_.write("db/.keep", "");
    VDDatabaseWrapper db;
    db.setPause([](auto) {});
    ASSERT_TRUE(db.initializeDatabaseAtPath(dir_.file("db"), "acct", true));
    db.closeDatabase();
  }

  std::string database() const { return dir_.file("db/acct.dk"); }

  void addRecord(const std::string& serverPath, const std::string& syncDate, const std::string& stamp = "old",
                 bool storageService = false) {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(dir_.file("db"), std::string("acct.dk"));
    ASSERT_TRUE(db.insertValues(
        {RecordPathForms::recordForm(serverPath, storageService), "lmd", 1, "NA", "NA", 0, stamp, syncDate},
        "FILE_TABLE"));
    db.closeDatabase();
  }

  std::optional<std::string> syncDateOf(const std::string& serverPath, bool storageService = false) {
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(dir_.file("db"), std::string("acct.dk"));
    auto rows = db.performQuery("SELECT SYNC_DATE FROM FILE_TABLE WHERE FILEPATH=?",
                                {RecordPathForms::recordForm(serverPath, storageService)});
    std::optional<std::string> value;
    if (rows && rows->next()) value = rows->stringForColumnIndex(0);
    return value;
  }

  AutosyncPassOutcome run(AutosyncPassInput input) {
    input.recordDatabase = database();
    AutosyncPass pass([this](std::string_view p) { return presence_->stateOfPath(p); },
                      [this] { return clock_.systemNow(); });
    return pass.run(input);
  }

  AutosyncPassInput docs(long long days = 3, long long percentage = 100) {
    AutosyncPassInput input;
    input.backupSet = {home_ + "/Docs"};
    input.backupTimestamp = "latest";
    input.numberOfDays = days;
    input.percentage = percentage;
    return input;
  }

  std::string daysAgo(int days) const { return AutosyncPass::dateText(clock_.systemNow() - days * 24h); }

  testsupport::TestResource resource_;
  testsupport::TempDir dir_;
  std::shared_ptr<LocalPathPresence> presence_;
  platform::ManualClock clock_;
  std::string home_;
};

TEST_F(AutosyncPassTest, RecordStatesFollowWhatThePresenceTestCanSee) {
  // Each record sits in the backed-up folder Docs (or a folder the test can only fail to read); "dated"
  // records carry the date the given number of days ago.
  struct Case {
    const char* what;
    const char* name;        // file below Docs
    bool present;            // the file exists
    std::optional<int> age;  // nullopt: "NA"
    long long days;          // N
    const char* expected;    // "NA", "now", "same"
    bool chosen;
  };
  const std::vector<Case> cases = {
      {"NA and present stays NA", "a.txt", true, std::nullopt, 3, "NA", false},
      {"NA and missing is dated, not chosen", "b.txt", false, std::nullopt, 3, "now", false},
      {"NA and missing with N = 0 is only dated", "c.txt", false, std::nullopt, 0, "now", false},
      {"dated and present returns to NA", "d.txt", true, 10, 3, "NA", false},
      {"fewer than N days stays", "e.txt", false, 2, 3, "same", false},
      {"exactly N days is chosen", "f.txt", false, 3, 3, "same", true},
      {"more than N days is chosen", "g.txt", false, 30, 3, "same", true},
      {"N = 0 chooses a dated file at once", "h.txt", false, 0, 0, "same", true},
      {".idxlist is never touched", "i.idxlist", false, 30, 0, "same", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = home_ + "/Docs/" + c.name;
    if (c.present) dir_.write(std::string("home/Docs/") + c.name, "x");
    const std::string before = c.age ? daysAgo(*c.age) : "NA";
    addRecord(path, before);
    const auto outcome = run(docs(c.days));
    const std::string expected = std::string(c.expected) == "same" ? before
                                 : std::string(c.expected) == "now"
                                     ? AutosyncPass::dateText(clock_.systemNow())
                                     : "NA";
    EXPECT_EQ(syncDateOf(path), expected);
    const bool chosen = std::find(outcome.chosen.begin(), outcome.chosen.end(), path) != outcome.chosen.end();
    EXPECT_EQ(chosen, c.chosen);
    // Leave the table as the next case expects: one record per case.
    VDDatabaseWrapper db;
    db.openDatabaseAtPath(dir_.file("db"), std::string("acct.dk"));
    db.performUpdate("DELETE FROM FILE_TABLE");
    db.closeDatabase();
  }
}

TEST_F(AutosyncPassTest, AFileMissingAcrossRunsIsDatedThenChosenAfterTheDays) {
  const std::string path = home_ + "/Docs/gone.txt";
  addRecord(path, "NA");
  addRecord(home_ + "/Docs/kept.txt", "NA");
  dir_.write("home/Docs/kept.txt", "x");
  EXPECT_TRUE(run(docs(2)).chosen.empty());
  const auto dated = syncDateOf(path);
  clock_.advance(47h);
  EXPECT_TRUE(run(docs(2)).chosen.empty());
  EXPECT_EQ(syncDateOf(path), dated);
  clock_.advance(1h);
  const auto outcome = run(docs(2, 50));
  EXPECT_EQ(outcome.chosen, std::vector<std::string>{path});
  EXPECT_EQ(outcome.recordCount, 2);
  EXPECT_DOUBLE_EQ(outcome.share, 50.0);
  EXPECT_TRUE(outcome.withinLimit);  // equal to the limit deletes
  EXPECT_EQ(outcome.deletable, outcome.chosen);
  EXPECT_FALSE(run(docs(2, 49)).withinLimit);
  EXPECT_FALSE(run(docs(2, 0)).withinLimit);
}

TEST_F(AutosyncPassTest, WhatCannotBeSeenIsNeverChanged) {
  // A volume that is not mounted (its folder still there) and a folder that cannot be read (a link loop).
  const std::string unmounted = root() + "/media/Gone/Docs/old.txt";
  ASSERT_EQ(::symlink("loop", dir_.file("home/Docs/loop").c_str()), 0);
  const std::string unreadable = home_ + "/Docs/loop/x.txt";
  const std::string dated = daysAgo(40);
  addRecord(unmounted, dated);
  addRecord(unreadable, dated);
  addRecord(root() + "/media/Gone/Docs/new.txt", "NA");
  AutosyncPassInput input = docs(1);
  input.backupSet.push_back(root() + "/media/Gone/Docs");
  const auto outcome = run(input);
  EXPECT_TRUE(outcome.chosen.empty());
  EXPECT_EQ(syncDateOf(unmounted), dated);
  EXPECT_EQ(syncDateOf(unreadable), dated);
  EXPECT_EQ(syncDateOf(root() + "/media/Gone/Docs/new.txt"), "NA");
}

TEST_F(AutosyncPassTest, SelectionsTakeExactlyTheEntryAndWhatLiesBelowIt) {
  // Folders whose names a pattern would confuse: "_" and "%" as wildcards, a longer sibling, other case.
  for (const char* folder : {"a_b", "axb", "p%q", "pzzq", "Docs2", "docs"})
    dir_.write(std::string("home/") + folder + "/.keep", "");
  const std::string old = daysAgo(10);
  for (const char* folder : {"a_b", "axb", "p%q", "pzzq", "Docs", "Docs2", "docs"})
    addRecord(home_ + "/" + folder + "/f.txt", old);
  addRecord(home_ + "/Docs/new.txt", old, "latest");  // touched by the latest backup
  addRecord(home_ + "/Docs", old);                    // the folder's own record
  for (Mode mode : {Mode::autosync, Mode::cleaning}) {
    SCOPED_TRACE(mode == Mode::autosync ? "autosync" : "cleaning");
    AutosyncPassInput input = docs(1);
    input.mode = mode;
    input.backupSet = {home_ + "/a_b", home_ + "/p%q", home_ + "/Docs"};
    const auto outcome = run(input);
    std::vector<std::string> expected = {home_ + "/a_b/f.txt", home_ + "/p%q/f.txt", home_ + "/Docs/f.txt"};
    EXPECT_EQ(outcome.chosen, expected);  // the folder Docs is present: its own record is not chosen
  }
  // Cleaning also takes a file entry itself.
  AutosyncPassInput input = docs(1);
  input.mode = Mode::cleaning;
  dir_.write("home/Docs/here.txt", "x");
  addRecord(home_ + "/Docs/here.txt", old);
  addRecord(home_ + "/Docs/here.txt2", old);
  input.backupSet = {home_ + "/Docs/here.txt"};
  EXPECT_TRUE(run(input).chosen.empty());
  EXPECT_EQ(syncDateOf(home_ + "/Docs/here.txt"), "NA");
  EXPECT_EQ(syncDateOf(home_ + "/Docs/here.txt2"), old);
}

TEST_F(AutosyncPassTest, AMachineFolderAccountDeletesAMissingFolderOnce) {
  // Records carry the machine folder; the local test drops it; a vanished folder is chosen once, not
  // file by file, and never above the backed-up entry.
  const std::string old = daysAgo(10);
  for (const char* name :
       {"/Docs/sub/deep/a.txt", "/Docs/sub/deep/b.txt", "/Docs/sub/c.txt", "/Docs/top.txt"})
    addRecord("/MyMac" + home_ + name, old);
  addRecord("/MyMac" + home_ + "/Docs/i.idxlist", old);
  AutosyncPassInput input = docs(1);
  input.machineFolder = "MyMac";
  const auto outcome = run(input);
  EXPECT_EQ(outcome.chosen,
            (std::vector<std::string>{"/MyMac" + home_ + "/Docs/sub", "/MyMac" + home_ + "/Docs/top.txt"}));
  EXPECT_EQ(outcome.chosenCount, 4);
}

TEST_F(AutosyncPassTest, TheRootEntryLeavesOutTheVolumesAndStorageServiceNamesKeepTheirBackslash) {
  const std::string old = daysAgo(10);
  addRecord(root() + "/media/Gone/x.txt", old, "old", true);
  addRecord(home_ + "/Docs/back\\slash.txt", old, "old", true);
  AutosyncPassInput input = docs(1);
  input.mode = Mode::cleaning;
  input.storageService = true;
  input.backupSet = {"/"};
  const auto outcome = run(input);
  EXPECT_EQ(outcome.chosen, std::vector<std::string>{home_ + "/Docs/back\\slash.txt"});
  EXPECT_EQ(syncDateOf(root() + "/media/Gone/x.txt", true), old);
}

TEST_F(AutosyncPassTest, CleaningTreatsIdxlistRecordsLikeAnyOther) {
  const std::string path = home_ + "/Docs/i.idxlist";
  addRecord(path, daysAgo(10));
  AutosyncPassInput input = docs(1);
  input.mode = Mode::cleaning;
  EXPECT_EQ(run(input).chosen, std::vector<std::string>{path});
  input.mode = Mode::autosync;
  EXPECT_TRUE(run(input).chosen.empty());
}

TEST_F(AutosyncPassTest, UndeletablePathsAreChosenButNeverHandedOn) {
  const std::string old = daysAgo(10);
  addRecord(home_ + "/Docs/a;b", old);
  addRecord(home_ + "/Docs/k=v", old);
  addRecord(home_ + "/Docs/plain", old);
  const auto outcome = run(docs(1));
  EXPECT_EQ(outcome.chosen.size(), 3u);
  EXPECT_EQ(outcome.deletable, std::vector<std::string>{home_ + "/Docs/plain"});
}

TEST_F(AutosyncPassTest, AnUnreadableDateStartsTheClockAgain) {
  addRecord(home_ + "/Docs/odd.txt", "yesterday");
  EXPECT_TRUE(run(docs(0)).chosen.empty());
  EXPECT_EQ(syncDateOf(home_ + "/Docs/odd.txt"), AutosyncPass::dateText(clock_.systemNow()));
}

TEST_F(AutosyncPassTest, AMissingDatabaseGivesAnEmptyPass) {
  ASSERT_EQ(::unlink(database().c_str()), 0);
  const auto outcome = run(docs());
  EXPECT_FALSE(outcome.opened);
  EXPECT_TRUE(outcome.chosen.empty());
  EXPECT_FALSE(testsupport::TempDir::exists(database()));
}

TEST(AutosyncPassDates, StoredDateTextsRoundTripAndBadOnesAreRefused) {
  const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1709672647));
  EXPECT_EQ(AutosyncPass::dateText(time), "2024-03-05 21:04:07 +0000");
  EXPECT_EQ(AutosyncPass::parseDateText("2024-03-05 21:04:07 +0000"), time);
  EXPECT_EQ(AutosyncPass::parseDateText("2024-03-05 22:04:07 +0100"), time);
  for (const char* bad : {"NA", "", "2024-13-05 21:04:07 +0000", "2024-02-30 21:04:07 +0000",
                          "2024-03-05T21:04:07 +0000", "2024-03-05 21:04:07 +00000"})
    EXPECT_FALSE(AutosyncPass::parseDateText(bad)) << bad;
}

}  // namespace
