// Continuous-protection changes in a dedup account's file database: merged at once or parked, parked ones
// merged after the work that parked them, renames, the backups they ask for, exclusions under renamed
// folders, removed items, and a merge that fails.
#include <filesystem>

#include "common/db/DataBaseController.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

// Changes are queued with updateCDP and handled by tick, which either merges them into the file
// table or parks them in a table of their own. Tests read the first through rows() and the second
// through parked(), after settle() where writes are still queued.
class DedupCdpMergeTest : public DedupFixture {
 protected:
  // A walked set whose checksum pass has ended: changes now merge at once.
  std::shared_ptr<DedupFileEnumeration> walked(const std::vector<std::string>& excluded = {}) {
    // Exclusions are the keys of a dictionary in the settings file, which is written before the
    // enumeration is made.
    platform::PlistDict rules;
    for (const auto& path : excluded) rules[path] = true;
    plist(".config/velmor/Velmor.plist",
          platform::PlistValue(platform::PlistDict{
              {"acct", platform::PlistDict{{"User specified Exclusion", platform::PlistValue(rules)}}}}));
    file("tree/a.txt", "alpha");
    order({{"0", home("tree")}});
    auto e = makeEnumeration();
    e->startEnumeration();
    waitForPass(*e);
    // The walk's own request for the next backup comes after its checksum pass, on another thread: it is let
    // in before the record is cleared, so it is not counted as the test's.
    for (int i = 0; i < 500 && host_->timerRequests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // From here on, the host's timer requests are those caused by the test's own changes.
    host_->clear();
    return e;
  }
  static CDPChangeRecord change(const std::string& type, const std::string& path, const std::string& newPath = "",
                                bool folder = false) {
    CDPChangeRecord record;
    record.type = type;
    record.filePath = path;
    // Left unset when there is no new path, so that only renames carry one.
    if (!newPath.empty()) record.newPath = newPath;
    record.lmd = "01-02-2026 10:00:00";
    record.fileSize = 5;
    record.isFolder = folder;
    return record;
  }
  // Counts the parked changes of one kind; the tests here use 0 for a creation and 3 for changed
  // content.
  std::size_t parked(int type) const {
    return db_->cdpChanges().fetchCdp_tempDataForUpdateType(type, profile_->name(), "Online").size();
  }
  // Waits for the main write queue: the queued merges and updates before it have run.
  void settle() const { db_->fileRecords().addFilestoDBWithFilePathDetails({}, profile_->name(), "Online"); }
};

TEST_F(DedupCdpMergeTest, ARenameInTheSameFolderIsKindOneAndAnyMoveKindTwo) {
  EXPECT_EQ(DedupCdpMerge::renameKind("/a/x.txt", "/a/y.txt"), 1);
  // The folder decides, not the name: "x.txt" keeps its name here, but it moves from "/a" to "/b",
  // which is kind 2.
  EXPECT_EQ(DedupCdpMerge::renameKind("/a/x.txt", "/b/x.txt"), 2);
  EXPECT_EQ(DedupCdpMerge::renameKind("/a/x.txt", "/b/y.txt"), 2);
}

TEST_F(DedupCdpMergeTest, TheRenameMapRenamesOnlyTheLeadingFolderOfTheOriginalPath) {
  // The second rename starts where the first one ends, so a chained lookup would show: "/a/d" must
  // become "/b/d" and not go on to "/c/d". Whole folder names are matched, which leaves "/ab/d"
  // alone, and a later "a" inside the path is not touched.
  const std::vector<std::pair<std::string, std::string>> renames = {{"/a", "/b"}, {"/b", "/c"}};
  const std::pair<const char*, const char*> cases[] = {
      {"/a", "/b"}, {"/a/d", "/b/d"}, {"/a/b/a/c", "/b/b/a/c"}, {"/ab/d", "/ab/d"}, {"/b/x", "/c/x"}};
  for (const auto& [path, mapped] : cases) EXPECT_EQ(DedupCdpMerge::mapThroughRenames(path, renames), mapped) << path;
}

TEST_F(DedupCdpMergeTest, ChangesParkWhileABackupRunsOrNoPassRanAndMergeAtOnceOtherwise) {
  struct Case {
    const char* name;
    std::optional<int> backupKind;  // the detailed type of the backup holding the slot
    bool freshEnumerator;
    bool parks;
  };
  // A running backup parks changes only when its detailed type is 0; with type 1 they merge at
  // once. The fresh enumerator has had no checksum pass, which parks them even though nothing
  // runs.
  for (const Case& c : {Case{"nothing runs", std::nullopt, false, false}, Case{"an online backup runs", 0, false, true},
                        Case{"a network-drive backup runs", 1, false, false},
                        Case{"no checksum pass ran yet", std::nullopt, true, true}}) {
    SCOPED_TRACE(c.name);
    // Rows and files of the case before are removed, so a row found for the new path was put there
    // by this case.
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
    fs::remove_all(home("tree"));
    auto e = c.freshEnumerator ? makeEnumeration() : walked();
    if (c.backupKind) host_->setBackup(nlohmann::json{{"detailedType", *c.backupKind}});
    // Created after the walk, so the walk cannot have stored it.
    const std::string path = file("tree/new.txt", "new");
    e->cdp().updateCDP(change("Creation", path));
    e->cdp().tick();
    settle();
    EXPECT_EQ(parked(0), c.parks ? 1u : 0u);
    EXPECT_EQ(rows().count(path), c.parks ? 0u : 1u);
    // The slot, the parked rows and the enumerator are cleared away so that none of them affects
    // the next case.
    host_->setBackup(std::nullopt);
    db_->cdpChanges().removeCdpAllTempRecordsForProfileName(profile_->name(), "Online");
    e->stopEnumeration();
  }
}

TEST_F(DedupCdpMergeTest, AChangeDuringAWalkParks) {
  auto e = makeEnumeration();
  // Without this the change would be parked because no pass had run, and the test would not show
  // that the walk itself is the reason.
  e->checksum().startCheckSumCalculation();  // status no longer 0
  file("tree/a.txt");
  order({{"0", home("tree")}});
  const std::string path = file("tree/during.txt");
  // The change is made from inside the walk, at the moment it announces its start.
  host_->setOnSend([&](const nlohmann::json& message) {
    if (message["type"] == "scanningStatus" && message["data"]["state"] == "start") {
      e->cdp().updateCDP(change("Content_Modified", path));
      e->cdp().tick();
    }
  });
  e->startEnumeration();
  // The callback refers to local variables of this test and must not outlive them.
  host_->setOnSend(nullptr);
  EXPECT_EQ(parked(3), 1u);
}

TEST_F(DedupCdpMergeTest, AParkedContentChangeMergesAsACreationThenAsAChange) {
  auto e = walked();
  host_->setBackup(nlohmann::json{{"detailedType", 0}});
  // The walk is over, so this file has no row that a change of content could update. That is why
  // the parked change has to be merged as a creation first.
  const std::string path = file("tree/unseen.txt", "body");
  e->cdp().updateCDP(change("Content_Modified", path));
  e->cdp().tick();
  ASSERT_EQ(parked(3), 1u);
  host_->setBackup(std::nullopt);
  // The end of the backup does not merge anything by itself here; this call is what takes up the
  // parked changes.
  e->performCDPOperationOnBackupOrEnumerationCompletion();
  settle();
  ASSERT_TRUE(rows().count(path)) << "merged as a creation first";
  EXPECT_NE(rows().at(path).find("|1|"), std::string::npos) << "and to be backed up";
  EXPECT_EQ(parked(3), 0u);
  EXPECT_EQ(host_->timerRequests().size(), 1u);
}

TEST_F(DedupCdpMergeTest, OnlyAChangeWorthBackingUpAsksForABackup) {
  struct Case {
    const char* name;
    std::vector<CDPChangeRecord> changes;
    bool asks;
  };
  const std::string excluded = home("tree/skip.txt");
  auto e = walked({excluded});
  // One enumerator serves all the cases, so the host's record is cleared before each. A deletion
  // leaves nothing to upload, and an excluded file is not backed up, so neither asks for a backup.
  const Case cases[] = {
      {"deletions alone", {change("Delete", home("tree/a.txt"))}, false},
      {"an excluded creation", {change("Creation", excluded)}, false},
      {"a creation", {change("Creation", home("tree/b.txt"))}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->clear();
    for (const auto& record : c.changes) e->cdp().updateCDP(record);
    e->cdp().tick();
    // Stops the test on a wrong count, as the check below reads the first request.
    ASSERT_EQ(host_->timerRequests().size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(host_->timerRequests()[0]["isCDP"], true);
    }
  }
}

TEST_F(DedupCdpMergeTest, ExclusionsAreEvaluatedAgainUnderARenamedFolder) {
  const std::string secret = home("tree/new/secret.txt");
  auto e = walked({secret});
  const std::string plain = file("tree/new/plain.txt");
  file("tree/new/secret.txt");
  // Both rows go in with the same values, so the difference checked below comes from the
  // exclusions being evaluated again.
  db_->fileRecords().addFilestoDBWithFilePathDetails({{plain, "", 1, false}, {secret, "", 1, false}},
                                                     profile_->name(), "Online");
  e->cdp().updateExcludeFiledForNewFolderNames({home("tree/new")});
  settle();
  const auto found = rows();
  // The last character of a row's text is its exclusion mark: 1 for the file named in the rules, 0
  // for the other.
  EXPECT_EQ(found.at(secret).back(), '1');
  EXPECT_EQ(found.at(plain).back(), '0');
}

TEST_F(DedupCdpMergeTest, ARemovedItemDropsOnlyItsOwnQueuedChanges) {
  auto e = walked();
  e->cdp().updateCDP(change("Creation", home("tree/a/x.txt")));
  e->cdp().updateCDP(change("Creation", home("tree/ab/y.txt")));
  e->cdp().updateCDP(change("Rename", home("tree/c.txt"), home("tree/a/c.txt")));
  e->cdp().updateCDP(change("Creation", home("tree/a")));
  // Removing "tree/a" drops the change to the folder itself, the one below it, and the rename that
  // leads into it from outside. "tree/ab/y.txt" only shares the first letters and stays queued.
  e->resetFileFatcher({home("tree")}, {home("tree/a")});
  // An empty job on the events queue lets the work put there before it run first.
  e->cdp().onEventsQueue([] {});
  const auto left = e->cdp().pendingChanges();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filePath, home("tree/ab/y.txt"));
  EXPECT_EQ(e->cdp().isResetFileWatcher(), 0);
}

TEST_F(DedupCdpMergeTest, AFailedMergeKeepsItsBatchForTheNextTick) {
  auto e = walked();
  const std::string path = file("tree/kept.txt");
  e->cdp().updateCDP(change("Creation", path));
  // Makes the merge fail. The batch has to stay pending, because the change would otherwise be
  // lost.
  db_->setShouldStopDBOperation(true);
  e->cdp().tick();
  db_->setShouldStopDBOperation(false);
  ASSERT_EQ(e->cdp().pendingChanges().size(), 1u);
  EXPECT_FALSE(rows().count(path));
  // The same batch is taken up again without a new updateCDP, and it leaves the queue only now
  // that it has been stored.
  e->cdp().tick();
  EXPECT_TRUE(rows().count(path));
  EXPECT_TRUE(e->cdp().pendingChanges().empty());
}

}  // namespace
}  // namespace velmor::daemon
