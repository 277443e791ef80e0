// The walk of a dedup account's backup set into its kept file table: which items and files it records,
// what the profile's application is told, the batches, the stops, the volumes, and how a re-walk
// reconciles the table.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/foundation/DKUtilityFiles.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

class DedupFileEnumerationTest : public DedupFixture {
 protected:
  // Files "tree/<folder>/f<n>.txt", n from 1.
  void manyFiles(const std::string& folder, int count) {
    for (int n = 1; n <= count; ++n) file("tree/" + folder + "/f" + std::to_string(n) + ".txt");
  }
};

TEST_F(DedupFileEnumerationTest, EveryDecimalKeyOfTheOrderFileIsAnItemEvenWithAGap) {
  const std::string a = file("a/one.txt"), b = file("b/two.txt"), c = file("c/three.txt");
  order({{"0", home("a")}, {"1", home("b")}, {"3", home("c")}, {"x", home("b")}, {"01", home("c")}});
  auto e = makeEnumeration();
  e->startEnumeration();
  const auto found = rows();
  EXPECT_EQ(found.size(), 3u);
  for (const auto& path : {a, b, c}) EXPECT_TRUE(found.count(path)) << path;
  EXPECT_EQ(e->backupSetForEnumeration(), (std::vector<std::string>{home("a"), home("b"), home("c")}));
}

// The order file is tested three times, 5 s apart, read, and read once more 2 s after an empty read.
TEST_F(DedupFileEnumerationTest, TheOrderFileIsAwaitedAndReadAgainOnceAfterAnEmptyRead) {
  struct Case {
    const char* name;
    bool appearsBeforeSecondRead;
  };
  for (const Case& c : {Case{"created 16 s after the start", true}, Case{"never created", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
    host_->clear();
    fs::remove(home(".local/share/velmor/acct/DedupBackupsetOrder.plist"));
    const std::string walked = file("late/file.txt");
    auto o = options();
    o.orderFileRetryWait = std::chrono::seconds(5);
    o.emptySetRetryWait = std::chrono::seconds(2);
    auto e = makeEnumeration(o);
    std::thread walk([&] { e->startEnumeration(); });
    auto advanceOnceWaiting = [&](std::chrono::seconds by) {
      while (clock_->pendingCount() == 0) std::this_thread::yield();
      clock_->advance(by);
    };
    for (int test = 0; test < 3; ++test) advanceOnceWaiting(std::chrono::seconds(5));
    // Now the first read found nothing and the enumeration waits 2 s for the second.
    while (clock_->pendingCount() == 0) std::this_thread::yield();
    if (c.appearsBeforeSecondRead) order({{"0", home("late")}});
    clock_->advance(std::chrono::seconds(2));
    walk.join();
    EXPECT_EQ(rows().count(walked) == 1, c.appearsBeforeSecondRead);
    const auto kinds = host_->kinds();
    if (!c.appearsBeforeSecondRead) {
      EXPECT_EQ(kinds, (std::vector<std::string>{"UpdateFileCount", "scanningStatus:stop"}));
      EXPECT_FALSE(e->isEnumerationProgress());
    }
    e->stopEnumeration();
  }
}

TEST_F(DedupFileEnumerationTest, FilesGoInBatchesOf4000AndTheDisplayMessageComesAtPendingCountZero) {
  struct Case {
    int files;
    std::vector<long long> counts;  // the "UpdateFileCount" counts, in order
  };
  for (const Case& c : {Case{4000, {0, 4000}}, Case{4001, {0, 4000, 4001}}}) {
    SCOPED_TRACE(c.files);
    host_->clear();
    fs::remove_all(home("tree"));
    manyFiles("big", c.files);
    order({{"0", home("tree")}});
    auto e = makeEnumeration();
    e->startEnumeration();
    EXPECT_EQ(host_->fileCounts(), c.counts);
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(c.files));
    // Every 500th pending file is shown; at the batch the pending count is 0, so 4,000 is shown once.
    std::vector<long long> shown;
    for (const auto& message : host_->messages())
      if (message["type"] == "enumDisplayFile") shown.push_back(message["data"][1]["fileCount"].get<long long>());
    EXPECT_EQ(shown, (std::vector<long long>{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000}));
    waitForPass(*e);
    e->stopEnumeration();
  }
}

TEST_F(DedupFileEnumerationTest, ALinkIsRecordedOnlyInsideATimeMachineStore) {
  const std::string target = file("target.txt", "target");
  fs::create_directories(home("tree/Backups.backupdb"));
  fs::create_directories(home("tree/other"));
  fs::create_symlink(target, home("tree/Backups.backupdb/link"));
  fs::create_symlink(target, home("tree/other/link"));
  own(home("tree/Backups.backupdb/link"));
  own(home("tree/other/link"));
  order({{"0", home("tree")}});
  makeEnumeration()->startEnumeration();
  const auto found = rows();
  EXPECT_TRUE(found.count(home("tree/Backups.backupdb/link")));
  EXPECT_FALSE(found.count(home("tree/other/link")));
}

TEST_F(DedupFileEnumerationTest, AFatLocalBackupLeavesOutFilesOfFourGibibytesOrMore) {
  auto sparse = [&](const std::string& rest, off_t size) {
    const std::string path = file(rest, "");
    EXPECT_EQ(::truncate(path.c_str(), size), 0);
    return path;
  };
  const std::string below = sparse("local/below.bin", 4'294'967'295);
  const std::string at = sparse("local/at.bin", 4'294'967'296);
  plist(".local/share/velmor/acct/LocalBackupSet.plist", platform::PlistValue(platform::PlistArray{home("local")}));
  // A storage-service account: no checksum pass reads the large files; its databases are made in its form.
  host_->setType(0);
  services_->setTypeOfUser(kUser, 0);
  for (const bool fat : {false, true}) {
    SCOPED_TRACE(fat ? "FAT" : "not FAT");
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
    auto e = makeEnumeration();
    e->setBackupType("Local");
    e->setMIsLocalBackup(true);
    e->setIsFatFS(fat);
    e->startEnumeration();
    const auto found = rows();
    EXPECT_TRUE(found.count(below));
    EXPECT_EQ(found.count(at) == 1, !fat);
    e->stopEnumeration();
  }
}

TEST_F(DedupFileEnumerationTest, AStopDuringTheWalkEndsItWithoutAStopMessage) {
  manyFiles("big", 1200);
  order({{"0", home("tree")}});
  auto e = makeEnumeration();
  // The 500th file is shown; the enumeration is stopped right then.
  host_->setOnSend([weak = std::weak_ptr<DedupFileEnumeration>(e)](const nlohmann::json& message) {
    if (message["type"] == "enumDisplayFile")
      if (auto owner = weak.lock()) owner->stopEnumeration();
  });
  e->startEnumeration();
  host_->setOnSend(nullptr);
  const auto kinds = host_->kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "scanningStatus:stop"), 0);
  EXPECT_TRUE(e->isEnumerationProgress());
  EXPECT_TRUE(e->stopEnum());
  EXPECT_LT(rows().size(), 1200u);
  EXPECT_TRUE(host_->timerRequests().empty());
}

TEST_F(DedupFileEnumerationTest, ADedupAccountsWalkTellsItsApplicationInOrderAndAsksForTheNextBackup) {
  file("tree/a.txt");
  file("tree/b.txt");
  file("tree/sub/c.txt");
  order({{"0", home("tree")}});
  auto e = makeEnumeration();
  e->startEnumeration();
  EXPECT_EQ(host_->kinds(), (std::vector<std::string>{"scanningStatus:start", "UpdateFileCount",
                                                       "scanningStatus:stop", "UpdateFileCount"}));
  EXPECT_EQ(host_->fileCounts(), (std::vector<long long>{0, 3}));
  ASSERT_EQ(host_->timerRequests().size(), 1u);
  EXPECT_EQ(host_->timerRequests()[0],
            (nlohmann::json{{"profileName", profile_->name()}, {"userName", "acct"}, {"isCDP", false}}));
  EXPECT_FALSE(e->isEnumerationProgress());
  EXPECT_TRUE(e->isValidBackupSet());
}

TEST_F(DedupFileEnumerationTest, DedupStatusZeroMeansNothingAtTheStartAndARefreshDuringTheWalk) {
  file("tree/a.txt");
  order({{"0", home("tree")}});
  {
    SCOPED_TRACE("status 0 before the start");
    dedupStatus("0");
    auto e = makeEnumeration();
    e->startEnumeration();
    EXPECT_TRUE(host_->messages().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(e->isValidBackupSet());
  }
  {
    SCOPED_TRACE("status 0 once the walk has started");
    dedupStatus("1");
    host_->setOnSend([this](const nlohmann::json& message) {
      if (message["type"] == "scanningStatus" && message["data"]["state"] == "start") dedupStatus("0");
    });
    auto e = makeEnumeration();
    e->startEnumeration();
    host_->setOnSend(nullptr);
    const auto kinds = host_->kinds();
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "refreshView"), kinds.end());
    EXPECT_TRUE(e->stopEnum());
    EXPECT_TRUE(rows().empty());
  }
}

TEST_F(DedupFileEnumerationTest, AnUnmountedVolumeIsMarkedAndItsMountRewalksTheItem) {
  const std::string volume = dir_.file("media/Disk");
  fs::create_directories(volume + "/stuff");
  std::ofstream(volume + "/stuff/old.txt") << "old";
  ::chown(volume.c_str(), profile_->uid(), profile_->gid());
  for (const auto& entry : fs::recursive_directory_iterator(volume))
    ::lchown(entry.path().c_str(), profile_->uid(), profile_->gid());
  dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + volume +
                              " rw,relatime - ext4 /dev/sdb1 rw\n");
  order({{"0", volume + "/stuff"}});
  auto e = makeEnumeration();
  e->startEnumeration();
  waitForPass(*e);
  ASSERT_TRUE(rows().count(volume + "/stuff/old.txt"));

  e->volumeUnmounted(volume + "/");
  EXPECT_EQ(e->ejectedVolumesSet(), std::set<std::string>{volume});
  std::ofstream(volume + "/stuff/new.txt") << "new";
  ::lchown((volume + "/stuff/new.txt").c_str(), profile_->uid(), profile_->gid());
  e->volumeMounted(volume);
  EXPECT_TRUE(e->ejectedVolumesSet().empty());
  EXPECT_EQ(e->cdp().folderMoveChanges(), std::vector<std::string>{volume + "/stuff"});
  e->cdp().tick();
  EXPECT_TRUE(rows().count(volume + "/stuff/new.txt"));
  EXPECT_TRUE(e->cdp().folderMoveChanges().empty());
  waitForPass(*e);
}

// The device list is built afresh at the mount, so an item on a network share is not walked again even when
// nothing in the process has built the list before.
TEST_F(DedupFileEnumerationTest, AMountedNetworkShareDoesNotRewalkItsItem) {
  const std::string share = dir_.file("media/Share");
  fs::create_directories(share + "/stuff");
  ::chown(share.c_str(), profile_->uid(), profile_->gid());
  ::chown((share + "/stuff").c_str(), profile_->uid(), profile_->gid());
  dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n41 22 0:52 / " + share +
                              " rw,relatime - nfs4 server:/export rw,vers=4.2\n");
  platform::VolumeMonitorOptions volumes;
  volumes.mountInfoPath = dir_.file("mountinfo");
  volumes.volumesRoot = dir_.file("media");
  DKUtility::setVolumeMonitorOptionsForTesting(volumes);
  DKUtility::resetDeviceListForTesting();
  struct Restore {
    ~Restore() {
      DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt);
      DKUtility::resetDeviceListForTesting();
    }
  } restore;
  order({{"0", share + "/stuff"}});
  auto e = makeEnumeration();
  e->startEnumeration();
  waitForPass(*e);

  e->volumeUnmounted(share + "/");
  e->volumeMounted(share);
  EXPECT_TRUE(e->cdp().folderMoveChanges().empty());
  EXPECT_TRUE(DKUtility::IsNetworkDrive(share + "/stuff"));
}

// --- The kept table ---

TEST_F(DedupFileEnumerationTest, AnUnchangedRewalkWritesNoRowAndAChangedFileIsMarkedAgain) {
  const std::string kept = file("tree/kept.txt", "same");
  const std::string changed = file("tree/changed.txt", "before");
  order({{"0", home("tree")}});
  auto first = makeEnumeration();
  first->startEnumeration();
  waitForPass(*first);
  const auto before = rawRows();
  ASSERT_EQ(before.size(), 2u);
  const auto stored = rows();
  ASSERT_NE(stored.at(kept).find("|1|"), std::string::npos);
  EXPECT_EQ(stored.at(kept).find("||"), std::string::npos) << "a checksum was stored";
  first->stopEnumeration();

  auto second = makeEnumeration();
  second->startEnumeration();
  waitForPass(*second);
  EXPECT_EQ(rawRows(), before);
  second->stopEnumeration();

  std::ofstream(changed, std::ios::binary) << "after, longer";
  auto third = makeEnumeration();
  third->startEnumeration();
  waitForPass(*third);
  const auto now = rows();
  EXPECT_EQ(now.at(kept), stored.at(kept));
  // The changed file is checksummed again and is to be backed up.
  EXPECT_EQ(now.at(changed).rfind("13|", 0), 0u) << now.at(changed);
  EXPECT_NE(now.at(changed), stored.at(changed));
  EXPECT_NE(now.at(changed).find("|1|"), std::string::npos);
  EXPECT_EQ(now.at(changed).find("||"), std::string::npos);
}

TEST_F(DedupFileEnumerationTest, AGoneFilesRowGoesOnlyAfterACompleteWalkWithItsVolumePresent) {
  struct Case {
    const char* name;
    bool onVolume;
    bool unmount;
    bool stop;
    bool rowGoes;
  };
  const std::string volume = dir_.file("media/Disk");
  for (const Case& c : {Case{"a complete walk", false, false, false, true},
                        Case{"under an unmounted volume", true, true, false, false},
                        Case{"a stopped walk", false, false, true, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
    host_->clear();
    fs::remove_all(home("tree"));
    fs::remove_all(volume);
    std::string root = home("tree");
    if (c.onVolume) {
      root = volume + "/tree";
      fs::create_directories(root);
      ::chown(volume.c_str(), profile_->uid(), profile_->gid());
      ::chown(root.c_str(), profile_->uid(), profile_->gid());
      dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + volume +
                                  " rw,relatime - ext4 /dev/sdb1 rw\n");
    }
    fs::create_directories(root);
    for (const char* name : {"stays.txt", "goes.txt"}) {
      std::ofstream(root + "/" + name) << name;
      ::lchown((root + "/" + name).c_str(), profile_->uid(), profile_->gid());
    }
    ::lchown(root.c_str(), profile_->uid(), profile_->gid());
    own(home(".local"));
    order({{"0", root}});
    auto first = makeEnumeration();
    first->startEnumeration();
    waitForPass(*first);
    ASSERT_TRUE(rows().count(root + "/goes.txt"));
    first->stopEnumeration();

    fs::remove(root + "/goes.txt");
    auto second = makeEnumeration();
    if (c.unmount) {
      // The volume went away with its files: its item is missing from the walk.
      fs::remove_all(volume);
      dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    }
    if (c.stop)
      host_->setOnSend([weak = std::weak_ptr<DedupFileEnumeration>(second)](const nlohmann::json&) {
        if (auto owner = weak.lock()) owner->stopEnumeration();
      });
    second->startEnumeration();
    host_->setOnSend(nullptr);
    EXPECT_EQ(rows().count(root + "/goes.txt") == 0, c.rowGoes);
    EXPECT_EQ(second->lastWalkComplete(), !c.stop);
    waitForPass(*second);
    second->stopEnumeration();
  }
}

TEST_F(DedupFileEnumerationTest, AFolderTheUserMayNotReadIsListedAndItsRowsAreKept) {
  file("tree/open.txt");
  const std::string locked = home("tree/locked");
  fs::create_directories(locked);
  std::ofstream(locked + "/inside.txt") << "root's";
  order({{"0", home("tree")}});
  auto first = makeEnumeration();
  first->startEnumeration();
  waitForPass(*first);
  ASSERT_TRUE(rows().count(locked + "/inside.txt")) << "readable at first";
  first->stopEnumeration();

  // Root's folder, closed to the profile's user: the walk is refused there.
  ::chmod(locked.c_str(), 0700);
  auto second = makeEnumeration();
  second->startEnumeration();
  waitForPass(*second);
  EXPECT_TRUE(second->lastWalkComplete());
  EXPECT_TRUE(rows().count(locked + "/inside.txt")) << "a refused folder's rows stay";
  const auto listed = platform::PropertyList::readFile(home(".local/share/velmor/acct/PermissionDeniedFolders.plist"));
  ASSERT_TRUE(listed && listed->asArray());
  ASSERT_EQ(listed->asArray()->size(), 1u);
  EXPECT_EQ(listed->asArray()->at(0).stringValue(), locked);
  struct stat st {};
  ASSERT_EQ(::stat(home(".local/share/velmor/acct/PermissionDeniedFolders.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DedupFileEnumerationTest, TheAccountsExclusionRulesKeepFilesAndFoldersOutOfTheTable) {
  const std::string kept = file("tree/kept.txt");
  const std::string skippedFile = file("tree/skip.txt");
  const std::string inSkippedFolder = file("tree/skipdir/inner.txt");
  const std::string partial = file("tree/my-draft.txt");
  plist(".config/velmor/Velmor.plist",
        platform::PlistValue(platform::PlistDict{
            {"acct", platform::PlistDict{{"User specified Exclusion",
                                          platform::PlistDict{{skippedFile, true}, {home("tree/skipdir"), true}}},
                                         {"Partial File Exclusion", platform::PlistDict{{"draft", true}}}}}}));
  order({{"0", home("tree")}});
  auto e = makeEnumeration();
  e->startEnumeration();
  const auto found = rows();
  EXPECT_EQ(found.size(), 1u);
  EXPECT_TRUE(found.count(kept));
  EXPECT_TRUE(e->didExclude());
}

}  // namespace
}  // namespace velmor::daemon
