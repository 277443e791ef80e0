/*
 * Checks how BackupSetFiles turns the paths chosen in the tree model into the plist files of the
 * online and local backup sets, and back again. A test sets the model's backup set or writes files
 * by hand, calls a save, load or split, then reads the files back by their numeric ids. The host
 * is a fake that counts callbacks and answers from fields, while the files themselves are real and
 * lie in a temporary folder. Delayed work goes through an injected scheduler into a list, so
 * retries and waits run only when the test calls runPending.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "app/backup/model/BackupSetFiles.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

struct FakeHost : BackupSetFilesHost {
  bool dedup = false;
  bool dedupStatus = false;
  std::string plan;
  // An empty set means no path is on a network drive. isConnectedViaNetworkOrUSB gives the same
  // answer, so the fake has no separate USB case.
  std::set<std::string> networkDrives;  // members on them by whole components
  std::vector<std::string> volumes;
  std::vector<std::string> saved;
  int splits = 0;
  int exclusionReads = 0;
  int refreshes = 0;
  // A nonzero count holds back the delayed default selection, which looks again later.
  std::size_t loads = 0;
  // Each entry is optional, so a request with no list can be told from one with an empty list.
  std::vector<std::optional<std::vector<std::string>>> enumerations;
  void refreshLocalView() override { ++refreshes; }
  void startEnumerationForFiles(const std::optional<std::vector<std::string>>& files) override {
    enumerations.push_back(files);
  }
  std::size_t runningFolderLoads() const override { return loads; }
  void BackupSetSavedAtPath(const std::string& path) override { saved.push_back(path); }
  void seprateNetworkDriveData() override { ++splits; }
  void loadExclusionLists() override { ++exclusionReads; }
  bool isDedupServer() const override { return dedup; }
  bool checkDedupStatusFromPlist() const override { return dedupStatus; }
  std::string planType() const override { return plan; }
  bool isNetworkDrive(const std::string& path) const override {
    for (const auto& drive : networkDrives) {
      if (platform::Paths::isInside(path, drive)) return true;
    }
    return false;
  }
  bool isConnectedViaNetworkOrUSB(const std::string& path) const override { return isNetworkDrive(path); }
  std::vector<std::string> mountedVolumePaths() const override { return volumes; }
};

// The account's files in a temporary folder; retries wait in a list until the test runs them.
class SetFiles : public ::testing::Test {
 protected:
  // resource_ is built from dir_, so dir_ must stay declared before it. The user name is set both
  // on the shared user and in the file table.
  SetFiles() : resource_(resourceValues(dir_)) {
    User::sharedUser().setUserName("anna");
    fileTable_.setVelmorUserName("anna");
    LocalTreeForms forms;
    forms.volumesRoot = dir_.file("vol");
    forms.startupVolumeName = "Disk";
    forms.homeFolder = dir_.file("home");
    // Read through the fixture at each call and not copied, so a test may fill host_.volumes after
    // construction.
    forms.mountedVolumes = [this] { return host_.volumes; };
    model_.setLocalTree(forms);
    model_.setRootNodeWithPath(forms.volumesRoot);
    ::mkdir(dir_.file("vol").c_str(), 0755);
  }
  // The shared user and the write fault outlive the fixture, so both are reset or they would leak
  // into the next test. The fault lambdas also capture a local counter by reference, which is gone
  // once the test body returns.
  ~SetFiles() override {
    User::sharedUser().resetForTesting();
    platform::SecureFile::setWriteFaultForTesting({});
  }

  static PlistDict resourceValues(const testsupport::TempDir& dir) {
    // Most files go under a per-account folder inside data, but the two size flag files lie
    // directly in data and the expand/collapse file under config.
    const std::string account = dir.file("data/%@/");
    return PlistDict{{"BackupsetPath", account + "BackupSet.plist"},
                     {"networkDriveBackupSetPath", account + "NetworkDriveBackupSet.plist"},
                     {"LocalBackupsetPath", account + "LocalBackupSet.plist"},
                     {"BackupsetSizePath", account + "BackupSetSize.plist"},
                     {"networkDriveSizePath", account + "NetworkDriveBackupSetSize.plist"},
                     {"DedupBackupsetSize", account + "DedupBackupsetSize.plist"},
                     {"DedupBackupsetOrder", account + "DedupBackupsetOrder.plist"},
                     {"OldBackupsetSize", account + "OldBackupSetSize.plist"},
                     {"OldBackupsetOrder", account + "OldBackupSetOrder.plist"},
                     {"LocalBackupsetSizePath", account + "LocalBackupSetSize.plist"},
                     {"BackupsetSizeFlagPath", dir.file("data/BackupSetSizeFlag.txt")},
                     {"LocalBackupsetSizeFlagPath", dir.file("data/LocalBackupSetSizeFlag.txt")},
                     {"ExpendCollapse", dir.file("config/%@/ExpandCollapse.plist")},
                     {"NewOnlineBackupsetSizePath", account + "BackupSetFolderSizes.plist"},
                     {"NewLocalBackupsetSizePath", account + "LocalBackupSetFolderSizes.plist"}};
  }

  std::unique_ptr<BackupSetFiles> files(BackupSetTree tree) {
    return std::make_unique<BackupSetFiles>(
        tree, model_, fileTable_, host_,
        [this](std::chrono::milliseconds delay, std::function<void()> block) {
          delays_.push_back(delay);
          pending_.push_back(std::move(block));
        });
  }
  std::string file(ApplicationFileId id) const { return fileTable_.pathForApplicationFile(id); }
  PlistDict dict(ApplicationFileId id) const {
    // A file that is absent or not a dictionary comes back as a marker entry. Comparing with
    // PlistDict{} therefore passes only when the file exists and is empty.
    return platform::PropertyList::readDictionary(file(id)).value_or(PlistDict{{"missing", true}});
  }
  std::vector<std::string> paths(ApplicationFileId id) const {
    // Unlike dict, an absent file and an empty array both give an empty list here, so tests that
    // care about absence check TempDir::exists.
    std::vector<std::string> out;
    const auto value = platform::PropertyList::readFile(file(id));
    if (value && value->isArray()) {
      for (const auto& item : *value->asArray()) out.push_back(item.stringValue());
    }
    return out;
  }
  void writeFile(ApplicationFileId id, const PlistValue& value) {
    std::filesystem::create_directories(platform::Paths::parent(file(id)));
    // A failed ASSERT ends only this helper, not the calling test, though the test is still marked
    // as failed.
    ASSERT_TRUE(platform::PropertyList::writeFile(file(id), value));
  }
  // A tree path of the start-up volume for a real path.
  std::string tree(const std::string& real) const { return model_.localTree()->treePathForRealPath(real); }
  void runPending() {
    // Blocks that schedule again land in the emptied pending_, so one call runs exactly one round,
    // and a test can check the state between two retries.
    auto blocks = std::move(pending_);
    pending_.clear();
    for (auto& block : blocks) block();
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  VDSupportFileManager fileTable_;
  FakeHost host_;
  TreeViewController model_;
  std::vector<std::function<void()>> pending_;
  std::vector<std::chrono::milliseconds> delays_;
};

// Covers a first save with no earlier files, using both kinds of volume (the start-up one and a
// mounted one), a folder and a plain file.
TEST_F(SetFiles, NewOnlineSetGivesOrderAndSizeFiles) {
  const std::string volume = dir_.file("vol/Backup");
  const std::string documents = dir_.file("home/Documents");
  const std::string notes = dir_.write("home/notes.txt", "n");
  ::mkdir(volume.c_str(), 0755);
  ::mkdir(documents.c_str(), 0755);
  // The two paths listed here are the ones expected below to get a numeric size at once.
  host_.volumes = {"/", volume};
  model_.setBackupSet({tree("/"), volume, tree(documents), tree(notes)});
  auto online = files(BackupSetTree::kOnline);
  online->saveDataToDisk();

  // Created: the account folder (0700) and the set file (0600).
  struct stat info {};
  ASSERT_EQ(::stat(platform::Paths::parent(file(19)).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file(19).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The set file is sorted by real path, so "home/..." comes before "vol/...". The order file
  // differs: there the two volumes take "0" and "1", ahead of the folder and the file.
  EXPECT_EQ(paths(19), (std::vector<std::string>{"/", documents, notes, volume}));
  EXPECT_EQ(dict(79), (PlistDict{{"0", "/"}, {"1", volume}, {"2", documents}, {"3", notes}}));
  EXPECT_EQ(dict(78), (PlistDict{{"/", PlistDict{{"IsFile", "0"}}},
                                 {volume, PlistDict{{"IsFile", "0"}}},
                                 {documents, PlistDict{{"IsFile", "0"}}},
                                 {notes, PlistDict{{"IsFile", "1"}}}}));
  const PlistDict sizes = dict(76);
  ASSERT_EQ(sizes.size(), 4u);
  // "--" is the text for a size not yet known. Folders and files start with it, whereas a volume
  // gets digits straight away, checked only for their form because the number depends on the
  // machine.
  EXPECT_EQ(sizes.at(documents), "--");
  EXPECT_EQ(sizes.at(notes), "--");
  for (const auto& v : {"/", volume.c_str()}) {
    const std::string text = sizes.at(v).stringValue();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
  }
  EXPECT_EQ(dict(121), sizes);
  // The network size file must exist even with no network member; dict would return its marker if
  // it were absent.
  EXPECT_EQ(dict(77), PlistDict{});
  EXPECT_EQ(testsupport::TempDir::read(file(84)), "anna");
  EXPECT_FALSE(testsupport::TempDir::exists(file(115)));  // left alone outside dedup accounts
  EXPECT_EQ(host_.saved, std::vector<std::string>{file(19)});
}

// Follows one account through three saves: no network member, one network member, and then the
// same member after its drive has disappeared.
TEST_F(SetFiles, DedupAccountSplitsOffNetworkMembers) {
  host_.dedup = true;
  const std::string share = dir_.file("vol/Share");
  host_.networkDrives = {share};
  // The foreign key shows that a save updates this file in place and does not replace it.
  writeFile(115, PlistDict{{"Other", "kept"}});
  auto online = files(BackupSetTree::kOnline);

  model_.setBackupSet({tree("/data")});
  online->saveDataToDisk();
  EXPECT_EQ(dict(77), PlistDict{});
  EXPECT_EQ(dict(115),
            (PlistDict{{"Other", "kept"}, {"IsMappedDriveSelectedForBackup", "NO"}, {"IsExpanded", "YES"}}));

  model_.setBackupSet({tree("/data"), share + "/a"});
  online->saveDataToDisk();
  // The share member moves out of the online file into the network file, with its own size entry,
  // and the two flags flip: selected becomes YES and expanded NO.
  EXPECT_EQ(paths(19), std::vector<std::string>{"/data"});
  EXPECT_EQ(paths(20), std::vector<std::string>{share + "/a"});
  EXPECT_EQ(dict(77), (PlistDict{{share + "/a", "--"}}));
  EXPECT_EQ(dict(115),
            (PlistDict{{"Other", "kept"}, {"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));

  // Once in the network list, a member stays there while chosen, even when its drive is no longer listed.
  host_.networkDrives.clear();
  // The member is no longer recognised as a network path, so the only thing that keeps it in this
  // list is that the file already names it.
  online->saveDataToDisk();
  EXPECT_EQ(paths(20), std::vector<std::string>{share + "/a"});
}

// Saves over existing size files: a removed path loses its entry, a path that stays keeps its
// text, and a new one starts at "--".
TEST_F(SetFiles, RemovalDropsSizeKeysAndKeepsCompanionTexts) {
  model_.setBackupSet({tree("/a"), tree("/b")});
  auto online = files(BackupSetTree::kOnline);
  writeFile(76, PlistDict{{"/a", "12 KB"}, {"/b", "3 MB"}});
  // "/a" has a different text here than in file 76, so the result shows that this file's own text
  // is kept and not copied over from the other. "/gone" is in neither set and must disappear.
  writeFile(121, PlistDict{{"/a", "kept text"}, {"/b", "3 MB"}, {"/gone", "1 KB"}});
  model_.setBackupSet({tree("/a"), tree("/c")});
  online->saveDataToDisk();
  EXPECT_EQ(dict(76), (PlistDict{{"/a", "12 KB"}, {"/c", "--"}}));
  EXPECT_EQ(dict(121), (PlistDict{{"/a", "kept text"}, {"/c", "--"}}));
}

// Shows that the owner passed to the constructor decides which group of files is touched.
TEST_F(SetFiles, LocalTreeWritesItsOwnFilesOnly) {
  model_.setBackupSet({tree("/x")});
  files(BackupSetTree::kLocal)->saveDataToDisk();
  EXPECT_EQ(paths(21), std::vector<std::string>{"/x"});
  EXPECT_EQ(dict(82), (PlistDict{{"/x", "--"}}));
  EXPECT_EQ(dict(122), (PlistDict{{"/x", "--"}}));
  EXPECT_EQ(testsupport::TempDir::read(file(85)), "anna");
  EXPECT_FALSE(testsupport::TempDir::exists(file(19)));
  EXPECT_FALSE(testsupport::TempDir::exists(file(79)));

  // Any other owner reads and writes nothing.
  BackupSetFiles none(BackupSetTree::kNone, model_, fileTable_, host_);
  EXPECT_EQ(none.pathForDataFile(), std::nullopt);
  none.saveDataToDisk();
  none.loadDataFromDisk();
  // The one entry comes from the local save above; the owner without files added none.
  EXPECT_EQ(host_.saved.size(), 1u);
}

// The first save moves the contents of files 80 and 81 to 78 and 79 unchanged and deletes the old
// ones, even though the chosen set is "/new". The second save finds nothing left to move and
// writes the current set.
TEST_F(SetFiles, OlderDetailFilesAreTakenOverOnceThenTheSetApplies) {
  writeFile(80, PlistDict{{"/old", PlistDict{{"IsFile", "1"}, {"Count", 4}}}});
  writeFile(81, PlistDict{{"0", "/old"}});
  model_.setBackupSet({tree("/new")});
  auto online = files(BackupSetTree::kOnline);
  online->saveDataToDisk();
  EXPECT_EQ(dict(78), (PlistDict{{"/old", PlistDict{{"IsFile", "1"}, {"Count", 4}}}}));
  EXPECT_EQ(dict(79), (PlistDict{{"0", "/old"}}));
  EXPECT_FALSE(testsupport::TempDir::exists(file(80)));
  EXPECT_FALSE(testsupport::TempDir::exists(file(81)));

  online->saveDataToDisk();
  EXPECT_EQ(dict(79), (PlistDict{{"0", "/new"}}));
  EXPECT_EQ(dict(78), (PlistDict{{"/new", PlistDict{}}}));  // missing on disk, no earlier entry
}

TEST_F(SetFiles, SplitsLeaveNoDuplicateAndMountsResplitOnce) {
  host_.dedup = true;
  const std::string share = dir_.file("vol/Share");
  host_.networkDrives = {share};
  writeFile(19, PlistArray{"/data", share + "/a"});
  writeFile(20, PlistArray{share + "/a"});
  auto online = files(BackupSetTree::kOnline);
  EXPECT_TRUE(online->seprateNetworkDriveBackupSet());
  // Puts the moved path back in the online file while the network file still lists it. The split
  // must remove it again without adding it a second time.
  writeFile(19, PlistArray{"/data", share + "/a"});
  EXPECT_TRUE(online->seprateNetworkDriveBackupSet());
  EXPECT_EQ(paths(19), std::vector<std::string>{"/data"});
  EXPECT_EQ(paths(20), std::vector<std::string>{share + "/a"});
  // Returns false because nothing is left to move; the result reports whether the files changed.
  EXPECT_FALSE(online->seprateNetworkDriveBackupSet());

  EXPECT_TRUE(online->volumesChanged(share));
  EXPECT_EQ(host_.splits, 1);
  // "vol/Sha" is a plain text prefix of "vol/Share", so this would match if paths were compared
  // character by character.
  EXPECT_FALSE(online->volumesChanged(dir_.file("vol/Sha")));  // whole components only
  EXPECT_FALSE(online->volumesChanged(dir_.file("vol/Other")));
  host_.plan = "Unlimited";
  EXPECT_FALSE(online->volumesChanged(share));  // a network volume on an Unlimited plan
  // Clearing the plan first leaves the dedup flag as the only reason for the next refusal.
  host_.plan.clear();
  host_.dedup = false;
  EXPECT_FALSE(online->volumesChanged(share));
  // Still 1, so the refused calls did not ask the host to split.
  EXPECT_EQ(host_.splits, 1);
}

// Loads a set made of stored paths and of the history file, then checks the set in the model, the
// tree's check marks and the file after it is written back.
TEST_F(SetFiles, LoadingMapsStoredPathsAndKeepsTheSelection) {
  const std::string volume = dir_.file("vol/USB");
  writeFile(21, PlistArray{"/", "/home/anna/Documents", volume + "/x", "relative/path"});
  auto local = files(BackupSetTree::kLocal);
  ASSERT_TRUE(
      platform::PropertyList::writeFile(*local->pathForHistoryFile(), PlistValue(PlistArray{"/gone"})));
  TreeViewNode* disk = model_.mRootItem().get();
  model_.mRootItem()->children();
  // A node already present and half checked, standing for the start-up volume, shows whether
  // loading disturbs the marks on the tree.
  auto node = TreeViewNode::create(tree("/"), model_.mRootItem(), TreeViewNode::kMixed, true, "", "", "",
                                   &model_.mMapTable());
  disk->appendChild(node);

  local->gotPermissionInfo();
  // Stored paths of the start-up disk become tree paths beneath it, so "/" becomes the disk's own
  // node. The path on the USB volume is already under the volumes root and stays the same.
  // "relative/path" is dropped.
  EXPECT_EQ(model_.mBackupSet(), (TreeViewController::PathSet{tree("/"), tree("/home/anna/Documents"),
                                                              tree("/gone"), volume + "/x"}));
  EXPECT_EQ(node->checkState(), TreeViewNode::kMixed);  // nothing unchecked
  EXPECT_EQ(host_.exclusionReads, 1);
  // Saved back in stored form; the relative entry is gone for good.
  EXPECT_EQ(paths(21), (std::vector<std::string>{"/", "/gone", "/home/anna/Documents", volume + "/x"}));
}

// A failed write must stop the save at that file and be tried again later, and a later save must
// make the old retry harmless.
TEST_F(SetFiles, FailedSizeWriteIsRetriedByTimer) {
  model_.setBackupSet({tree("/a")});
  auto local = files(BackupSetTree::kLocal);
  int writes = 0;
  // The set file's write passes; the size file's first two attempts fail.
  platform::SecureFile::setWriteFaultForTesting([&](std::size_t written) {
    // The callback may run several times in one write, so only a call with no bytes written yet
    // counts as a new write. True lets the write go on: write 1 (the set) passes, 2 and 3 (the
    // sizes) fail, and 4 passes.
    if (written == 0) ++writes;
    return writes == 1 || writes > 3;
  });
  local->saveDataToDisk();
  EXPECT_EQ(paths(21), std::vector<std::string>{"/a"});
  EXPECT_FALSE(testsupport::TempDir::exists(file(82)));
  // The flag file is also absent, since it is written only after the sizes have succeeded.
  EXPECT_FALSE(testsupport::TempDir::exists(file(85)));
  ASSERT_EQ(pending_.size(), 1u);
  runPending();
  // The first retry is write 3, which fails too, so another single retry is queued. The second
  // retry is write 4 and goes through, with the companion and flag files after it.
  ASSERT_EQ(pending_.size(), 1u);
  runPending();
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(dict(82), (PlistDict{{"/a", "--"}}));
  EXPECT_EQ(dict(122), (PlistDict{{"/a", "--"}}));
  EXPECT_EQ(testsupport::TempDir::read(file(85)), "anna");
  EXPECT_EQ(delays_, (std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(1000))));

  // A newer save drops the older one's pending retry.
  writes = 0;
  platform::SecureFile::setWriteFaultForTesting([&](std::size_t written) {
    if (written == 0) ++writes;
    // Only the second write fails this time: the set file is written and the size file is left
    // waiting with the set "/old".
    return writes != 2;
  });
  model_.setBackupSet({tree("/old")});
  local->saveDataToDisk();
  ASSERT_EQ(pending_.size(), 1u);
  platform::SecureFile::setWriteFaultForTesting({});
  model_.setBackupSet({tree("/new")});
  local->saveDataToDisk();
  // The block from the older save is still in pending_ and does run, but it must notice it is out
  // of date; otherwise it would put "/old" back in the size file.
  runPending();
  EXPECT_EQ(dict(82), (PlistDict{{"/new", "--"}}));
}

// Builds the nodes by hand, since the default selection only checks folders that already have a
// node in the tree.
TEST_F(SetFiles, DefaultSetChecksTheHomeFoldersThatHaveNodes) {
  const std::string home = dir_.file("home");
  model_.mRootItem()->children();
  TreeNodePtr parent = model_.mRootItem();
  std::string sofar = model_.mRootItem()->fullPath();
  std::vector<std::string> parts{"Disk"};
  // relative_path drops the leading slash, so a home of /tmp/x/home gives the parts Disk, tmp, x
  // and home. The loop makes one node for each below the root and leaves parent at the home
  // folder's node.
  for (const auto& part : std::filesystem::path(home).relative_path()) parts.push_back(part.string());
  for (const std::string& part : parts) {
    sofar = platform::Paths::join(sofar, part);
    auto next =
        TreeViewNode::create(sofar, parent, TreeViewNode::kUnchecked, true, "", "", "", &model_.mMapTable());
    parent->appendChild(next);
    next->children();
    parent = next;
  }
  // "Other" is not a default folder and must stay out of the saved set.
  for (const char* name : {"Desktop", "Documents", "Music", "Other"}) {
    parent->appendChild(TreeViewNode::create(platform::Paths::join(sofar, name), parent,
                                             TreeViewNode::kUnchecked, true, "", "", "",
                                             &model_.mMapTable()));
  }
  // Asked at sign-in: 5 s later, and then only once the folder loads are done.
  host_.dedup = host_.dedupStatus = true;
  // Folder loads still running, so the first delayed attempt must change nothing and ask again.
  host_.loads = 2;
  auto online = files(BackupSetTree::kOnline);
  online->setDefaultBackupSetCheckStateToOne(true);
  ASSERT_EQ(delays_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(5000)});
  // The 5 s block finds two loads running and queues another look after 1 s; the home node is
  // still unchecked afterwards.
  runPending();
  EXPECT_EQ(delays_.back(), std::chrono::milliseconds(1000));
  EXPECT_EQ(parent->checkState(), TreeViewNode::kUnchecked);
  host_.loads = 0;
  // With no loads left, the same wait ends: the folders are checked and saved, and nothing more is
  // scheduled.
  runPending();
  EXPECT_TRUE(pending_.empty());
  EXPECT_EQ(paths(19), (std::vector<std::string>{home + "/Desktop", home + "/Documents", home + "/Music"}));
  EXPECT_EQ(parent->checkState(), TreeViewNode::kMixed);  // Pictures has no node
  EXPECT_EQ(host_.refreshes, 1);
  EXPECT_EQ(
      host_.enumerations,
      (std::vector<std::optional<std::vector<std::string>>>{std::vector<std::string>{"FirstTimeLogin"}}));

  // The local tree's default set now, with the checked folders staying checked.
  files(BackupSetTree::kLocal)->addDefaultBackupset();
  EXPECT_EQ(paths(21), paths(19));
  // Still the single request from the online tree, so the local default set starts no enumeration.
  EXPECT_EQ(host_.enumerations.size(), 1u);
}

}  // namespace
}  // namespace velmor::app
