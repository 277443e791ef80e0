#include "app/backup/FileSystemTreeController.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QTest>

#include <QAbstractItemModelTester>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <map>

#include "app/backup/BackupSetWindow.h"
#include "app/backup/FileSystemTreeView.h"
#include "app/backup/TreeExclusions.h"
#include "app/backup/TreeViewItemModel.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

struct FakeTreeHost : FileSystemTreeHost {
  bool hidden = false;
  std::string plan;
  std::vector<std::string> usbOrNetwork;  // by whole components
  std::vector<std::string> excluded;
  bool showHiddenFiles() const override { return hidden; }
  bool isExcludedPath(const std::string& real) const override {
    for (const auto& folder : excluded)
      if (platform::Paths::isInside(real, folder)) return true;
    return false;
  }
  std::string planType() const override { return plan; }
  std::vector<std::string> changes;
  bool storeFails = false;
  bool mayChange = true;
  bool itemEnabled = true;
  bool setExcludedPath(const std::string& real, bool on) override {
    if (storeFails) return false;
    changes.push_back((on ? "+" : "-") + real);
    if (on)
      excluded.push_back(real);
    else
      excluded.erase(std::remove(excluded.begin(), excluded.end(), real), excluded.end());
    return true;
  }
  void noteExclusion(const std::string& real, bool on) override {
    excluded.erase(std::remove(excluded.begin(), excluded.end(), real), excluded.end());
    if (on) excluded.push_back(real);
  }
  bool mayChangeExclusions() const override { return mayChange; }
  bool exclusionItemEnabled() const override { return itemEnabled; }
  bool dropsAllowed = true;
  bool confirmDrop() override { return dropsAllowed; }
  std::string timeMachineList;
  int timeMachineNotices = 0;
  std::string timeMachineListPath() const override { return timeMachineList; }
  void timeMachineListChanged() override { ++timeMachineNotices; }
  bool isConnectedViaNetworkOrUSB(const std::string& path) const override { return networkOrUSBTest()(path); }
  std::function<bool(const std::string&)> networkOrUSBTest() const override {
    return [volumes = usbOrNetwork](const std::string& path) {
      for (const auto& volume : volumes)
        if (platform::Paths::isInside(path, volume)) return true;
      return false;
    };
  }
};

// A volumes root with a start-up volume "Disk" and a data volume mounted below it, a home of the start-up
// volume (this test's folder), the account's set files, listings answered when the test says so.
class FileSystemTree : public ::testing::Test {
 protected:
  FileSystemTree() : resource_(resourceValues(dir_)) {
    User::sharedUser().setUserName("anna");
    fileTable_.setVelmorUserName("anna");
    std::filesystem::create_directories(dir_.file("vol/Data"));
    std::filesystem::create_directories(dir_.file("vol/Stick"));
    home_ = dir_.file("home/anna");
    std::filesystem::create_directories(home_);
  }
  ~FileSystemTree() override { User::sharedUser().resetForTesting(); }

  static PlistDict resourceValues(const testsupport::TempDir& dir) {
    const std::string account = dir.file("data/%@/");
    return PlistDict{{"BackupsetPath", account + "BackupSet.plist"},
                     {"LocalBackupsetPath", account + "LocalBackupSet.plist"},
                     {"LocalBackupsetSizePath", account + "LocalBackupSetSize.plist"},
                     {"BackupsetSizePath", account + "BackupSetSize.plist"},
                     {"DedupBackupsetSize", account + "DedupBackupsetSize.plist"}};
  }

  void make(BackupSetTree kind = BackupSetTree::kLocal) {
    FileSystemTreeController::Options options;
    options.tree = kind;
    options.forms.volumesRoot = dir_.file("vol");
    options.forms.startupVolumeName = "Disk";
    options.forms.homeFolder = home_;
    options.forms.mountedVolumes = [this] {
      return std::vector<std::string>{"/", dir_.file("vol/Data"), dir_.file("vol/Stick")};
    };
    options.neverOffered = neverOffered_;
    options.pauseEvery = 0;
    options.nodesPerTurn = 2;  // every listing of more than two entries takes several turns
    options.worker = [](FolderLoader::Block block) { block(); };
    options.toMain = [this](FolderLoader::Block block) { answers_.push_back(std::move(block)); };
    options.scheduler = [](std::chrono::milliseconds, std::function<void()>) {};
    tree_ = std::make_unique<FileSystemTreeController>(std::move(options), fileTable_, host_);
  }
  // Hands every listing that arrived to the main side, and those its answers asked for.
  void drain() {
    while (!answers_.empty()) {
      auto block = std::move(answers_.front());
      answers_.pop_front();
      block();
    }
  }
  std::string data(const std::string& rest = "") const {
    return rest.empty() ? dir_.file("vol/Data") : dir_.file("vol/Data/" + rest);
  }
  void touch(const std::string& path) {
    std::filesystem::create_directories(platform::Paths::parent(path));
    dir_.write(path.substr(dir_.path().size() + 1), "x");
  }
  TreeViewNode* node(const std::string& path) const { return tree_->mController().nodeForPath(path); }
  // Loads the folder's children and answers the listing.
  TreeViewNode* open(const std::string& path) {
    TreeViewNode* folder = node(path);
    EXPECT_NE(folder, nullptr) << path;
    tree_->fetchChildren(folder);
    drain();
    return folder;
  }
  std::vector<std::string> names(const std::string& path) const {
    std::vector<std::string> out;
    if (const TreeViewNode* folder = node(path))
      for (const auto& child : folder->childNodes()) out.push_back(child->relativePath());
    return out;
  }
  std::string tree(const std::string& real) const { return tree_->forms().treePathForRealPath(real); }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  VDSupportFileManager fileTable_;
  FakeTreeHost host_;
  std::string home_;
  std::vector<std::string> neverOffered_{"/bin", "/proc", "/sys"};
  std::deque<FolderLoader::Block> answers_;
  std::unique_ptr<FileSystemTreeController> tree_;
};

using Names = std::vector<std::string>;

TEST_F(FileSystemTree, TopLevelHoldsTheStartUpVolumeAndTheMountedOnesByPlan) {
  struct Case {
    const char* plan;
    Names top;
  };
  for (const Case& c : {Case{"", {"Data", "Disk", "Stick"}}, Case{"Unlimited", {"Data", "Disk"}}}) {
    SCOPED_TRACE(c.plan);
    host_.plan = c.plan;
    host_.usbOrNetwork = {dir_.file("vol/Stick")};
    make();
    Names top;
    for (const auto& child : tree_->mController().mRootItem()->childNodes()) top.push_back(child->relativePath());
    // In name order; the walk toward the home has not been answered yet: no default folder on top.
    EXPECT_EQ(top, c.top);
  }
}

TEST_F(FileSystemTree, ListingRulesForHiddenAndNeverOfferedNames) {
  for (const char* name : {"bin/x", "proc/x", ".cache/x", "notes.txt", "work/bin/x", "work/.hidden"}) touch(data(name));
  struct Case {
    bool hidden;
    Names top, work;
  };
  for (const Case& c : {Case{false, {"work", "notes.txt"}, {"bin"}},
                        Case{true, {".cache", "work", "notes.txt"}, {"bin", ".hidden"}}}) {
    SCOPED_TRACE(c.hidden);
    host_.hidden = c.hidden;
    make();
    open(data());
    // Never-offered names go only directly below a volume's top.
    EXPECT_EQ(names(data()), c.top);
    open(data("work"));
    EXPECT_EQ(names(data("work")), c.work);
  }
}

TEST_F(FileSystemTree, MarksComeFromTheStoredSetAsFoldersAreRead) {
  for (const char* name : {"a/b/x", "a/c/y", "d/z", "e/only/deep.txt"}) touch(data(name));
  make();
  tree_->mController().setMBackupSet({data("a/b"), data("e/only/deep.txt")});
  open(data());
  EXPECT_EQ(node(data("a"))->checkState(), TreeViewNode::kMixed);
  EXPECT_EQ(node(data("d"))->checkState(), TreeViewNode::kUnchecked);
  open(data("a"));
  EXPECT_EQ(node(data("a/b"))->checkState(), TreeViewNode::kChecked);
  EXPECT_EQ(node(data("a/c"))->checkState(), TreeViewNode::kUnchecked);
  // A checked folder's children start checked.
  open(data("a/b"));
  EXPECT_EQ(node(data("a/b/x"))->checkState(), TreeViewNode::kChecked);
  // A folder whose only entry is checked is checked, and so is its single-child parent.
  open(data("e"));
  open(data("e/only"));
  EXPECT_EQ(node(data("e/only"))->checkState(), TreeViewNode::kChecked);
  EXPECT_EQ(node(data("e"))->checkState(), TreeViewNode::kChecked);
  // Matched stored paths have their nodes now.
  EXPECT_TRUE(tree_->mController().mBackupSet().empty());
  EXPECT_EQ(tree_->mController().getMaskedBackupSet(),
            (TreeViewController::PathSet{data("a/b"), data("e")}));
}

// The single-entry rule climbs only through folders that hold nothing else on disk: not through the home,
// whose default folders are shown at the top, nor a folder with a hidden entry, nor on the strength of a
// member that is gone. Ticking any of those would put into the set what the person never chose.
TEST_F(FileSystemTree, TheSingleEntryRuleClimbsOnlyThroughFoldersHoldingNothingElse) {
  std::filesystem::create_directories(home_ + "/Documents");
  touch(home_ + "/Projects/plan.txt");
  touch(home_ + "/.profile");
  touch(data("h/.cache/x"));
  touch(data("h/one/only.txt"));
  touch(data("g/new.txt"));  // beside a gone member that sorts first
  const std::string sizes = fileTable_.pathForApplicationFile(BackupSetFiles::kLocalBackupsetSizePath);
  std::filesystem::create_directories(platform::Paths::parent(sizes));
  ASSERT_TRUE(platform::PropertyList::writeFile(sizes, PlistValue(PlistDict{{data("g/earlier.txt"), PlistValue("10")}})));
  neverOffered_.push_back("/tmp");
  make();
  tree_->mController().setMBackupSet({tree(home_ + "/Projects/plan.txt"), data("h/one/only.txt")});
  tree_->refreshLocalView();
  drain();
  ASSERT_EQ(names(tree(home_)), Names{"Projects"});
  open(tree(home_ + "/Projects"));
  EXPECT_EQ(node(tree(home_ + "/Projects"))->checkState(), TreeViewNode::kChecked);
  EXPECT_EQ(node(tree(home_))->checkState(), TreeViewNode::kMixed);

  open(data());
  open(data("h"));
  ASSERT_EQ(names(data("h")), Names{"one"});
  open(data("h/one"));
  EXPECT_EQ(node(data("h/one"))->checkState(), TreeViewNode::kChecked);
  EXPECT_NE(node(data("h"))->checkState(), TreeViewNode::kChecked);

  open(data("g"));
  ASSERT_EQ(names(data("g")), (Names{"earlier.txt", "new.txt"}));
  EXPECT_NE(node(data("g"))->checkState(), TreeViewNode::kChecked);
  EXPECT_EQ(tree_->mController().getMaskedBackupSet(),
            (TreeViewController::PathSet{home_ + "/Projects", data("h/one")}));
}

TEST_F(FileSystemTree, VanishedMembersShowAsCheckedHistoryRows) {
  touch(data("keep/kept.txt"));
  touch(data("v1.2/there.txt"));
  const std::string sizes = fileTable_.pathForApplicationFile(BackupSetFiles::kLocalBackupsetSizePath);
  std::filesystem::create_directories(platform::Paths::parent(sizes));
  ASSERT_TRUE(platform::PropertyList::writeFile(
      sizes, PlistValue(PlistDict{{data("Old.txt"), PlistValue("10")},
                                  {data("Gone/Deep/x.txt"), PlistValue("10")},
                                  {data("v1.2/lost.txt"), PlistValue("10")},
                                  {data("keep/kept.txt"), PlistValue("10")}})));
  make();
  open(data());
  EXPECT_EQ(names(data()), (Names{"Gone", "keep", "v1.2", "Old.txt"}));
  for (const char* name : {"Old.txt", "Gone"}) {
    SCOPED_TRACE(name);
    const TreeViewNode* history = node(data(name));
    EXPECT_TRUE(history->isHistorySet());
    EXPECT_EQ(history->checkState(), TreeViewNode::kChecked);
  }
  EXPECT_TRUE(node(data("Old.txt"))->isAFile());
  EXPECT_FALSE(node(data("Gone"))->isAFile());
  EXPECT_FALSE(node(data("keep"))->isHistorySet());
  // The lost member of "v1.2" is no phantom "v1" folder; it shows inside "v1.2".
  open(data("v1.2"));
  EXPECT_EQ(names(data("v1.2")), (Names{"lost.txt", "there.txt"}));
  EXPECT_TRUE(node(data("v1.2/lost.txt"))->isHistorySet());
}

TEST_F(FileSystemTree, HomeDefaultFoldersAreShownOnlyAtTheTop) {
  for (const char* name : {"Desktop", "Documents", "Music", "Pictures", "Projects"})
    std::filesystem::create_directories(home_ + "/" + name);
  // The way to the home stays open even through a name never offered (this test's home lies below /tmp).
  ASSERT_TRUE(home_.starts_with("/tmp/"));
  neverOffered_.push_back("/tmp");
  make();
  tree_->refreshLocalView();
  drain();
  Names top;
  for (const auto& child : tree_->mController().mRootItem()->childNodes()) top.push_back(child->relativePath());
  EXPECT_EQ(top, (Names{"Desktop", "Documents", "Music", "Pictures", "Data", "Disk", "Stick"}));
  EXPECT_EQ(names(tree(home_)), Names{"Projects"});
  // Ticking one default folder leaves the home mixed; the set names the real path.
  tree_->toggle(node(tree(home_ + "/Documents")));
  EXPECT_EQ(node(tree(home_))->checkState(), TreeViewNode::kMixed);
  EXPECT_EQ(tree_->mController().getMaskedBackupSet(), TreeViewController::PathSet{home_ + "/Documents"});
}

TEST_F(FileSystemTree, ARebuildDuringLoadsStartsEmptyAndDropsTheirListings) {
  touch(data("a/x"));
  home_.clear();  // no walk toward a home: the only loads are the test's
  make();
  tree_->fetchChildren(node(data()));
  ASSERT_EQ(tree_->runningFolderLoads(), 1u);
  tree_->refreshLocalView();
  EXPECT_EQ(node(data("a")), nullptr);
  ASSERT_NE(node(data()), nullptr);
  EXPECT_FALSE(node(data())->isExpanded());
  drain();
  // The old listing was dropped: the new tree's folder is still unread.
  EXPECT_TRUE(node(data())->childNodes().empty());
  EXPECT_EQ(tree_->runningFolderLoads(), 0u);
  open(data());
  EXPECT_EQ(names(data()), Names{"a"});

  // A listing being turned into nodes shows nothing until done; a rebuild then drops the rest.
  for (const char* name : {"b/x", "c/x", "d/x", "e/x"}) touch(data(name));
  tree_->refreshLocalView();
  tree_->fetchChildren(node(data()));
  answers_.front()();  // the listing arrives: the first share of nodes
  answers_.pop_front();
  EXPECT_TRUE(tree_->isLoading(node(data())));
  EXPECT_EQ(tree_->runningFolderLoads(), 1u);
  tree_->refreshLocalView();
  drain();
  EXPECT_EQ(tree_->runningFolderLoads(), 0u);
  EXPECT_TRUE(node(data())->childNodes().empty());
  EXPECT_EQ(node(data("b")), nullptr);
}

// The item model over the tree: the model tester checks every index and parent as rows come and go.
TEST_F(FileSystemTree, ItemModelLoadsOnExpandTogglesAndSorts) {
  touch(data("big/x"));
  dir_.write("vol/Data/large.bin", std::string(5000, 'x'));
  dir_.write("vol/Data/small.txt", "x");
  host_.excluded = {data("big")};
  make();
  TreeViewItemModel model(*tree_);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QModelIndex volume;
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, 0).data().toString() == "Data") volume = model.index(row, 0);
  ASSERT_TRUE(volume.isValid());
  ASSERT_EQ(model.rowCount(volume), 1);
  EXPECT_EQ(model.index(0, 0, volume).data().toString(), "Loading...");
  EXPECT_EQ(tree_->runningFolderLoads(), 0u);  // counting rows loads nothing

  model.expand(volume);
  drain();
  ASSERT_EQ(model.rowCount(volume), 3);
  EXPECT_EQ(model.index(0, 0, volume).data().toString(), "big");
  EXPECT_EQ(model.index(1, TreeViewItemModel::kSizeColumn, volume).data().toString(), "5.00 KB");
  // An excluded folder cannot be ticked and is drawn orange.
  EXPECT_FALSE(model.flags(model.index(0, 0, volume)) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model.setData(model.index(0, 0, volume), Qt::Checked, Qt::CheckStateRole));

  QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(model.setData(model.index(2, 0, volume), Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(model.index(2, 0, volume).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(volume.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  EXPECT_GE(changes.count(), 2);  // the top level and the volume's rows

  // By size the files change places; the folder stays in front.
  model.sort(TreeViewItemModel::kSizeColumn, Qt::AscendingOrder);
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, 0).data().toString() == "Data") volume = model.index(row, 0);
  ASSERT_EQ(model.rowCount(volume), 3);
  EXPECT_EQ(model.index(0, 0, volume).data().toString(), "big");
  EXPECT_EQ(model.index(1, 0, volume).data().toString(), "small.txt");
  EXPECT_EQ(model.index(1, 0, volume).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_EQ(model.index(2, 0, volume).data().toString(), "large.bin");
}

// Ticking a folder sets every mark at once and tells the view a share of rows per turn: each row is
// announced with its final mark, also after a click or a re-read made while rows still wait.
TEST_F(FileSystemTree, ItemModelAnnouncesMarksAShareATurn) {
  for (int i = 0; i < 7; ++i) touch(data("big/f" + std::to_string(i)));
  touch(data("big/sub/x"));
  make();
  auto model = std::make_unique<TreeViewItemModel>(*tree_);
  QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  model->setMarkRowsPerTurn(3);
  open(data());
  TreeViewNode* big = open(data("big"));
  open(data("big/sub"));
  const QModelIndex bigAt = model->indexForNode(big);
  ASSERT_EQ(model->rowCount(bigAt), 8);
  drain();
  // The mark each row of big (and of big/sub) had when it was last announced.
  std::map<std::string, Qt::CheckState> announced;
  QObject::connect(model.get(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
    for (int row = from.row(); row <= to.row(); ++row) {
      const QModelIndex at = from.siblingAtRow(row);
      announced[at.data().toString().toStdString()] = at.data(Qt::CheckStateRole).value<Qt::CheckState>();
    }
  });
  auto expectAnnounced = [&](const std::map<std::string, Qt::CheckState>& marks) {
    for (const auto& [name, mark] : marks) {
      ASSERT_TRUE(announced.contains(name)) << name;
      EXPECT_EQ(announced[name], mark) << name;
    }
  };
  std::map<std::string, Qt::CheckState> allChecked{{"big", Qt::Checked}, {"sub", Qt::Checked}, {"x", Qt::Checked}};
  for (int i = 0; i < 7; ++i) allChecked["f" + std::to_string(i)] = Qt::Checked;

  model->toggle(bigAt);
  for (int row = 0; row < 8; ++row)
    EXPECT_EQ(model->index(row, 0, bigAt).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
  EXPECT_TRUE(model->announcingMarks());
  EXPECT_FALSE(announced.contains("f6"));
  drain();
  EXPECT_FALSE(model->announcingMarks());
  expectAnnounced(allChecked);

  // A click while rows wait: the rows announced before it are announced again with their new marks.
  announced.clear();
  model->toggle(bigAt);
  answers_.front()();
  answers_.pop_front();
  ASSERT_TRUE(model->announcingMarks());
  model->toggle(model->indexForNode(node(data("big/f0"))));
  announced.clear();
  drain();
  std::map<std::string, Qt::CheckState> oneTicked{{"big", Qt::PartiallyChecked}, {"f0", Qt::Checked}, {"x", Qt::Unchecked}};
  for (int i = 1; i < 7; ++i) oneTicked["f" + std::to_string(i)] = Qt::Unchecked;
  expectAnnounced(oneTicked);

  // The folder re-read with fewer rows while its rows wait: only rows it still has are announced (the
  // tester stops at any other), and a model gone before its turn leaves nothing behind.
  model->toggle(bigAt);
  ASSERT_TRUE(model->announcingMarks());
  for (int i = 2; i < 7; ++i) std::filesystem::remove(data("big/f" + std::to_string(i)));
  tree_->refreshNode(big);
  drain();
  EXPECT_FALSE(model->announcingMarks());
  EXPECT_EQ(model->rowCount(model->indexForNode(node(data("big")))), 3);
  model->toggle(model->indexForNode(node(data("big"))));
  ASSERT_TRUE(model->announcingMarks());
  model.reset();
  drain();
}

}  // namespace
}  // namespace velmor::app

namespace velmor::app {
namespace {

// The set window as a person sees it: a checked folder, a mixed one, a vanished member in gray and an
// excluded folder in orange.
TEST_F(FileSystemTree, SetWindowPicture) {
  for (const char* name : {"Photos/2025/a.jpg", "Photos/2026/b.jpg", "Mail/inbox.mbox", "Cache/blob", "notes.txt"})
    touch(data(name));
  const std::string sizes = fileTable_.pathForApplicationFile(BackupSetFiles::kLocalBackupsetSizePath);
  std::filesystem::create_directories(platform::Paths::parent(sizes));
  ASSERT_TRUE(platform::PropertyList::writeFile(sizes, PlistValue(PlistDict{{data("Old report.pdf"), PlistValue("10")}})));
  host_.excluded = {data("Cache")};
  const std::string set = fileTable_.pathForApplicationFile(BackupSetFiles::kLocalBackupsetPath);
  ASSERT_TRUE(platform::PropertyList::writeFile(
      set, PlistValue(platform::PlistArray{PlistValue(data("Mail")), PlistValue(data("Photos/2026")),
                                           PlistValue(data("Old report.pdf"))})));
  make();
  tree_->loadDataFromDisk();
  BackupSetWindow window(*tree_, "Local Backup Set");
  FileSystemTreeView& view = *window.treeView();
  TreeViewItemModel& model = window.itemModel();
  QModelIndex volume;
  for (int row = 0; row < model.rowCount(); ++row)
    if (model.index(row, 0).data().toString() == "Data") volume = model.index(row, 0);
  ASSERT_TRUE(volume.isValid());
  view.expand(volume);
  drain();
  const QModelIndex photos = model.indexForNode(node(data("Photos")));
  view.expand(photos);
  drain();
  EXPECT_EQ(photos.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  EXPECT_EQ(volume.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
  EXPECT_EQ(model.indexForNode(node(data("Old report.pdf"))).data(Qt::ForegroundRole).value<QColor>(),
            QColor(Qt::darkGray));
  window.show();
  const std::string png = testsupport::saveWidgetScreenshot(window, "backup-set-window");
  EXPECT_FALSE(png.empty());
}

}  // namespace
}  // namespace velmor::app

namespace velmor::app {
namespace {

// The marks follow the settings file's switched-on entries of both lists by whole components, as the
// daemon leaves paths out: another volume's copy of an excluded home folder is not marked.
TEST(TreeExclusionMarks, WholeComponentsOfBothListsSwitchedOn) {
  testsupport::TempDir dir;
  const std::string settings = dir.file("Velmor.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      settings, PlistValue(PlistDict{{"anna", PlistDict{{"User specified Exclusion",
                                                         PlistDict{{"/home/anna/Documents", "YES"},
                                                                   {"/home/anna/Old", "NO"}}},
                                                        {"User Profile Default Exclusion", PlistDict{{"/home/anna/.cache", true}}}}},
                                     {"bob", PlistDict{{"User specified Exclusion", PlistDict{{"/", "YES"}}}}}})));
  TreeExclusions anna;
  anna.load(settings, "anna");
  struct Case {
    const char* path;
    bool excluded;
  };
  for (const Case& c : {Case{"/home/anna/Documents", true}, Case{"/home/anna/Documents/a.txt", true},
                        Case{"/home/anna/Documents2", false}, Case{"/media/Disk/home/anna/Documents", false},
                        Case{"/home/anna/.cache/x", true}, Case{"/home/anna/Old", false}, Case{"/", false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(anna.isExcluded(c.path), c.excluded);
  }
  // "/" marks the start-up volume itself; its rows take the mark from it.
  TreeExclusions bob;
  bob.load(settings, "bob");
  EXPECT_TRUE(bob.isExcluded("/"));
  EXPECT_FALSE(bob.isExcluded("/home"));
  TreeExclusions nobody;
  nobody.load(dir.file("missing.plist"), "anna");
  EXPECT_TRUE(nobody.paths().empty());
  EXPECT_FALSE(nobody.setExcluded(dir.file("missing.plist"), "anna", "/home/anna/Music", true, {}));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.plist")));
}

// The exclude action stores the path in the list it belongs to, and its removal switches it off in both.
TEST(TreeExclusionMarks, TheExcludeActionWritesTheListThePathBelongsTo) {
  testsupport::TempDir dir;
  const std::string settings = dir.file("Velmor.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(settings, PlistValue(PlistDict{{"anna", PlistDict{{"keep", "me"}}}})));
  TreeExclusions lists;
  const std::vector<std::string> profileDefaults = {"/home/anna/.cache", "/var/cache"};
  ASSERT_TRUE(lists.setExcluded(settings, "anna", "/home/anna/.cache", true, profileDefaults));
  ASSERT_TRUE(lists.setExcluded(settings, "anna", "/home/anna/Documents", true, profileDefaults));
  auto entry = [&] { return platform::PropertyList::readDictionary(settings)->at("anna"); };
  EXPECT_EQ(entry().find("User Profile Default Exclusion")->find("/home/anna/.cache")->intValue(), 1);
  EXPECT_EQ(entry().find("User specified Exclusion")->find("/home/anna/Documents")->intValue(), 1);
  EXPECT_EQ(entry().find("keep")->stringValue(), "me");
  EXPECT_TRUE(lists.isExcluded("/home/anna/Documents/x"));
  ASSERT_TRUE(lists.setExcluded(settings, "anna", "/home/anna/Documents", false, profileDefaults));
  EXPECT_EQ(entry().find("User specified Exclusion")->find("/home/anna/Documents")->intValue(), 0);
  EXPECT_EQ(entry().find("User Profile Default Exclusion")->find("/home/anna/Documents")->intValue(), 0);
  EXPECT_FALSE(lists.isExcluded("/home/anna/Documents/x"));
  TreeExclusions reread;
  reread.load(settings, "anna");
  EXPECT_EQ(reread.paths(), std::vector<std::string>{"/home/anna/.cache"});
}

// Below a folder a person opened, folders holding part of the selection open as their rows arrive; the
// others stay closed.
TEST_F(FileSystemTree, FoldersHoldingPartOfTheSelectionOpenByThemselves) {
  for (const char* name : {"a/b/c/x.txt", "a/other/y", "d/z"}) touch(data(name));
  const std::string set = fileTable_.pathForApplicationFile(BackupSetFiles::kLocalBackupsetPath);
  std::filesystem::create_directories(platform::Paths::parent(set));
  ASSERT_TRUE(platform::PropertyList::writeFile(set, PlistValue(platform::PlistArray{PlistValue(data("a/b/c"))})));
  make();
  tree_->loadDataFromDisk();
  TreeViewItemModel model(*tree_);
  FileSystemTreeView view(model);
  view.expand(model.indexForNode(node(data())));
  drain();
  for (const char* name : {"a", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(view.isExpanded(model.indexForNode(node(data(name)))));
  }
  EXPECT_EQ(node(data("a/b/c"))->checkState(), TreeViewNode::kChecked);
  EXPECT_FALSE(view.isExpanded(model.indexForNode(node(data("a/b/c")))));
  EXPECT_FALSE(view.isExpanded(model.indexForNode(node(data("d")))));
  EXPECT_FALSE(node(data("a/other"))->isExpanded());  // never read
}

// In the view a click ticks a row only on its check box, near the name cell's left edge (after the row's
// indentation); a click on the name selects it and leaves the mark alone.
TEST_F(FileSystemTree, AClickTicksOnlyOnTheCheckBoxOfTheNameCell) {
  touch(data("docs/a.txt"));
  touch(data("other.txt"));
  make();
  TreeViewItemModel model(*tree_);
  FileSystemTreeView view(model);
  view.resize(600, 400);
  view.show();
  view.expand(model.indexForNode(node(data())));
  drain();
  const QModelIndex docs = model.indexForNode(node(data("docs")));
  ASSERT_TRUE(docs.isValid());
  const QRect cell = view.visualRect(docs);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 40, cell.center().y()));
  EXPECT_EQ(node(data("docs"))->checkState(), TreeViewNode::kUnchecked);
  EXPECT_TRUE(view.selectionModel()->isSelected(docs));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 12, cell.center().y()));
  EXPECT_EQ(node(data("docs"))->checkState(), TreeViewNode::kChecked);
  EXPECT_EQ(model.indexForNode(node(data())).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::PartiallyChecked);
}

// Files dropped on the tree join the set; an Unlimited plan takes none from a USB or network volume, and a
// refused drop adds nothing.
TEST_F(FileSystemTree, DroppedFilesJoinTheSet) {
  for (const char* name : {"vol/Data/d/x", "vol/Data/e/y", "vol/Stick/photo.jpg"}) dir_.write(name, "x");
  struct DropView : FileSystemTreeView {
    using FileSystemTreeView::FileSystemTreeView;
    using FileSystemTreeView::dropEvent;
  };
  struct Case {
    const char* name;
    std::string plan;
    bool allowed;
    TreeViewController::PathSet set;
  };
  const std::string photo = dir_.file("vol/Stick/photo.jpg");
  for (const Case& c : {Case{"any plan", "", true, {data("d"), photo}}, Case{"Unlimited", "Unlimited", true, {data("d")}},
                        Case{"refused", "", false, {}}}) {
    SCOPED_TRACE(c.name);
    host_.plan = c.plan;
    host_.usbOrNetwork = {dir_.file("vol/Stick")};
    host_.dropsAllowed = c.allowed;
    make();
    TreeViewItemModel model(*tree_);
    DropView view(model);
    open(data());
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(data("d"))), QUrl::fromLocalFile(QString::fromStdString(photo))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    view.dropEvent(&drop);
    EXPECT_EQ(tree_->mController().getMaskedBackupSet(), c.set);
  }
}

// A refreshed folder reads its rows again and keeps its selection; a folder's size arrives from the worker.
TEST_F(FileSystemTree, RefreshKeepsTheSelectionAndSizesArriveLater) {
  touch(data("a/b/x"));
  dir_.write("vol/Data/a/c/y", std::string(1500, 'x'));
  make();
  open(data());
  open(data("a"));
  open(data("a/b"));
  tree_->toggle(node(data("a/b")));
  touch(data("a/new/z"));
  tree_->refreshNode(node(data("a")));
  EXPECT_EQ(node(data("a/b")), nullptr);  // the old rows left the tree
  drain();
  EXPECT_EQ(names(data("a")), (Names{"b", "c", "new"}));
  EXPECT_EQ(node(data("a/b"))->checkState(), TreeViewNode::kChecked);
  EXPECT_EQ(tree_->mController().getMaskedBackupSet(), TreeViewController::PathSet{data("a/b")});

  tree_->getFolderSize(node(data("a/c")));
  EXPECT_EQ(node(data("a/c"))->fileSize(), "Calculating...");
  drain();
  EXPECT_EQ(node(data("a/c"))->fileSize(), "1.50 KB");
  // An answer for a tree rebuilt meanwhile is dropped.
  tree_->getFolderSize(node(data("a/c")));
  tree_->refreshLocalView();
  drain();
  EXPECT_EQ(node(data("a/c")), nullptr);
}

// The row's context menu excludes a loaded folder with its rows and takes it out again.
TEST_F(FileSystemTree, TheRowMenuExcludesAFolderAndItsRows) {
  touch(data("work/x.txt"));
  make();
  TreeViewItemModel model(*tree_);
  FileSystemTreeView view(model);
  open(data());
  open(data("work"));
  const QModelIndex work = model.indexForNode(node(data("work")));
  EXPECT_EQ(view.exclusionActionText(work), "Exclude this folder from backup");
  EXPECT_EQ(view.exclusionActionText(model.index(0, 0, work)), "Exclude this file from backup");
  view.triggerExclusion(work);
  EXPECT_EQ(host_.changes, std::vector<std::string>{"+" + data("work")});
  EXPECT_TRUE(node(data("work/x.txt"))->isExcluded());
  EXPECT_FALSE(model.flags(model.index(0, 0, work)) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(view.exclusionActionText(work), "Remove this folder from exclude");
  // A row excluded with its folder stays marked: the backup leaves it out while the folder is excluded.
  view.triggerExclusion(model.index(0, 0, work));
  EXPECT_TRUE(node(data("work/x.txt"))->isExcluded());
  view.triggerExclusion(work);
  EXPECT_FALSE(node(data("work/x.txt"))->isExcluded());
  // A change that could not be stored leaves the marks.
  host_.storeFails = true;
  view.triggerExclusion(work);
  EXPECT_FALSE(node(data("work"))->isExcluded());
  // While no change may be made (a lock, a scan, a backup) the item is greyed and does nothing.
  host_.storeFails = false;
  host_.itemEnabled = false;
  EXPECT_EQ(view.exclusionActionText(work), "Exclude this folder from backup");
  EXPECT_FALSE(view.exclusionActionEnabled());
  view.triggerExclusion(work);
  EXPECT_FALSE(node(data("work"))->isExcluded());
  host_.itemEnabled = true;
  // Dedup accounts change their exclusions elsewhere: no menu.
  host_.mayChange = false;
  EXPECT_TRUE(view.exclusionActionText(work).isEmpty());
  view.triggerExclusion(work);
  EXPECT_FALSE(node(data("work"))->isExcluded());
  // An edit in the exclusion preferences moves the loaded rows' marks without writing anything.
  const std::size_t written = host_.changes.size();
  tree_->exclusionsChangedElsewhere({data("work")}, {});
  EXPECT_TRUE(node(data("work"))->isExcluded());
  EXPECT_TRUE(node(data("work/x.txt"))->isExcluded());
  tree_->exclusionsChangedElsewhere({}, {data("work")});
  EXPECT_FALSE(node(data("work"))->isExcluded());
  EXPECT_FALSE(node(data("work/x.txt"))->isExcluded());
  EXPECT_EQ(host_.changes.size(), written);
}

TEST_F(FileSystemTree, TickedHistoryFoldersKeepTheirListWholePathsOnly) {
  std::filesystem::create_directories(data("Backups.backupdb"));
  host_.timeMachineList = dir_.file("data/anna/TimeMachineBackups.plist");
  auto listed = [this] {
    std::vector<std::string> out;
    const auto stored = platform::PropertyList::readFile(host_.timeMachineList);
    if (stored && stored->asArray())
      for (const auto& item : *stored->asArray()) out.push_back(item.stringValue());
    return out;
  };
  make();
  open(data());
  TreeViewNode* history = node(data("Backups.backupdb"));
  ASSERT_NE(history, nullptr);

  // Ticking it makes the list with its path; the start-up volume's own folder of that name, listed
  // meanwhile, is not this one and stays when it is unticked.
  tree_->toggle(history);
  EXPECT_EQ(listed(), Names{data("Backups.backupdb")});
  EXPECT_EQ(host_.timeMachineNotices, 1);
  platform::PropertyList::writeFile(host_.timeMachineList,
                                    PlistValue(platform::PlistArray{"/Backups.backupdb", data("Backups.backupdb")}));
  tree_->toggle(history);
  EXPECT_EQ(listed(), Names{"/Backups.backupdb"});
  EXPECT_EQ(host_.timeMachineNotices, 2);

  // The set tables: a removed member leaves the list only when it is such a folder; an emptied set
  // empties the list, once.
  tree_->handleTimeMachinePath("/Documents");
  EXPECT_EQ(host_.timeMachineNotices, 2);
  tree_->handleTimeMachinePath("/Backups.backupdb");
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(host_.timeMachineNotices, 3);
  platform::PropertyList::writeFile(host_.timeMachineList, PlistValue(platform::PlistArray{"/x/Backups.backupdb"}));
  tree_->handleTimeMachine();
  EXPECT_TRUE(listed().empty());
  tree_->handleTimeMachine();
  EXPECT_EQ(host_.timeMachineNotices, 4);
  struct stat file {};
  ASSERT_EQ(::stat(host_.timeMachineList.c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace velmor::app
