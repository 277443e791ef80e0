// The checkbox tree of the computer's files behind a backup set: the tree model rooted at the volumes root
// (the start-up volume and the mounted volumes), folders read lazily by the folder loader and turned into
// nodes on the main thread with their marks derived from the stored set, members of the set that vanished
// shown as history rows, the home's default folders shown at the top level once the home is read, and the
// set files. The online and the local set each have one; the view model and its view sit above it.
// Main thread only.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/backup/FileSystemController.h"
#include "app/backup/FileSystemTreeHost.h"
#include "app/backup/FileSystemTreeListener.h"
#include "app/backup/model/BackupSetFiles.h"
#include "app/backup/model/FolderLoader.h"
#include "app/backup/model/TreeViewController.h"

namespace velmor::app {

class FileSystemTreeController : public FileSystemController,
                                 public TreeViewControllerProtocol,
                                 private BackupSetFilesHost {
 public:
  struct Options {
    BackupSetTree tree = BackupSetTree::kOnline;
    LocalTreeForms forms;
    // "/name" entries never offered directly below a volume's top.
    std::vector<std::string> neverOffered;
    std::size_t pauseEvery = 5000;
    std::chrono::milliseconds pause{1000};
    // Nodes made from a listing in one turn of the main loop.
    std::size_t nodesPerTurn = 2000;
    FolderLoader::Runner worker;  // empty: a worker queue
    FolderLoader::Runner toMain;  // empty: the main queue
    BackupSetFiles::Scheduler scheduler;  // empty: main-queue timers
  };

  FileSystemTreeController(Options options, const VDSupportFileManager& files, FileSystemTreeHost& host);
  ~FileSystemTreeController() override;

  void setListener(FileSystemTreeListener* listener) { listener_ = listener ? listener : &noListener_; }
  TreeViewController& mController() { return model_; }
  const TreeViewController& mController() const { return model_; }
  BackupSetFiles& setFiles() { return files_; }
  const LocalTreeForms& forms() const { return options_.forms; }
  // Whether the node's children are being read (it shows the placeholder row meanwhile).
  bool isLoading(const TreeViewNode* node) const { return loading_.contains(node); }
  // A home default folder shown at the top level (its parent node is the home).
  bool isShownAtTop(const TreeViewNode* node) const { return topLevel_.contains(node); }
  // Reads a folder's children unless they were read or are being read.
  void fetchChildren(TreeViewNode* node);
  // Runs the block in a later turn of the main loop, the way the listings' nodes are made.
  void inLaterTurn(FolderLoader::Block block) const { toMain_(std::move(block)); }
  // The person's click on a node's check box.
  void toggle(TreeViewNode* node);
  // The exclude action of a row: the node's path joins or leaves the exclusions, and the marks of its
  // loaded rows follow. False when nothing changed.
  bool toggleExclusion(TreeViewNode* node);
  // The exclusion preferences switched these paths (real paths) on or off: the loaded rows' marks follow.
  void exclusionsChangedElsewhere(const std::vector<std::string>& added, const std::vector<std::string>& removed);
  bool mayChangeExclusions() const { return host_.mayChangeExclusions(); }
  bool exclusionItemEnabled() const { return host_.exclusionItemEnabled(); }
  // The folder's rows read again from disk, its selection kept (the start-up volume, the folder holding
  // the home and the home rebuild the whole tree from the set files).
  void refreshNode(TreeViewNode* node);
  // The row's size: "Calculating..." at once, then the folder's size (a volume's used space) from a
  // worker; an answer for a tree rebuilt meanwhile is dropped.
  void getFolderSize(TreeViewNode* node);
  // Paths dropped on the tree join the set, unless the host refuses the drop.
  void dropPaths(const std::vector<std::string>& paths);
  // The path lies on a network drive (the network-drive set's).
  bool isNetworkDrivePath(const std::string& path) const { return host_.isNetworkDrive(path); }
  // The column sort: the loaded tree and every later load.
  void sortBy(TreeSortKey key, bool ascending);

  // --- FileSystemController ---
  void initialize() override { refreshLocalView(); }
  void setMUserName(const std::string& user) override { userName_ = user; }
  void loadDataFromDisk() override;
  void remoteLoadDataFromDisk() override { loadDataFromDisk(); }
  void refreshLocalView() override;
  void reloadData() override;
  void saveBackupSetForSizeCalculation(const std::vector<std::string>& set, bool isNetworkDrive) override;
  void RefreshWithinitialize() override;
  void RefreshWithoutinitialize() override;
  bool seprateNetworkDriveBackupSet() override { return files_.seprateNetworkDriveBackupSet(); }
  bool volumesChanged(const std::string& devicePath) override { return files_.volumesChanged(devicePath); }
  void setDefaultBackupSetCheckStateToOne(bool firstLogin) override {
    files_.setDefaultBackupSetCheckStateToOne(firstLogin);
  }
  void setMPlanType(const std::string& plan) override { planType_ = plan; }
  bool hasTreeModel() const override { return true; }
  void removeAllNode() override { listener_->resetAll([this] { model_.removeAllNode(); }); }
  void removeNodesWithPathArray(const std::vector<std::string>& paths) override;
  void saveWithReload(bool reload) override { model_.saveWithReload(reload); }
  void addPathForBackup(const std::string& path, bool shouldSave) override;
  // The backup-history folders' list when the set loses members: all of them, or one path.
  void handleTimeMachine() override;
  void handleTimeMachinePath(const std::string& path) override;

  // --- TreeViewControllerProtocol ---
  void saveDataToDisk() override { files_.saveDataToDisk(); }
  void saveEmptyDataToDisk() override { files_.saveEmptyDataToDisk(); }
  void saveHistoryDataToDisk() override { files_.saveHistoryDataToDisk(); }

  // Loads still listing or turning their listing into nodes.
  std::size_t runningFolderLoads() const override { return loader_.running() + building_; }

 private:
  // --- BackupSetFilesHost, forwarded to the host but for what the tree answers itself ---
  void BackupSetSavedAtPath(const std::string& path) override { host_.BackupSetSavedAtPath(path); }
  void seprateNetworkDriveData() override { host_.seprateNetworkDriveData(); }
  void loadExclusionLists() override { host_.loadExclusionLists(); }
  void startEnumerationForFiles(const std::optional<std::vector<std::string>>& files) override {
    host_.startEnumerationForFiles(files);
  }
  bool isDedupServer() const override { return host_.isDedupServer(); }
  bool checkDedupStatusFromPlist() const override { return host_.checkDedupStatusFromPlist(); }
  std::string planType() const override { return planType_.empty() ? host_.planType() : planType_; }
  void updateListOfNetworkDevices() override { host_.updateListOfNetworkDevices(); }
  bool isNetworkDrive(const std::string& path) const override { return host_.isNetworkDrive(path); }
  bool isConnectedViaNetworkOrUSB(const std::string& path) const override {
    return host_.isConnectedViaNetworkOrUSB(path);
  }
  std::vector<std::string> mountedVolumePaths() const override;

  std::string realPath(const std::string& treePath) const { return options_.forms.realPathForTreePath(treePath); }
  bool offersDevice(const std::string& realPath) const;
  void makeRoot();
  void rebuild(bool readSetFiles);
  void loadTopLevel();
  void startLoad(TreeViewNode* node);
  struct NodeBuild {
    std::string path;
    FolderListing listing;
    std::size_t next = 0;
    std::uint64_t generation = 0;
    std::vector<TreeNodePtr> children;
    std::set<std::string> made;
    bool history = false;
  };
  void applyListing(const std::string& treePath, FolderListing listing);
  void continueBuild(std::shared_ptr<NodeBuild> build);
  std::vector<TreeNodePtr> historyNodes(TreeViewNode& folder, std::set<std::string>& made);
  TreeNodePtr childFor(TreeViewNode& folder, const std::string& folderPath, const FolderEntry& entry);
  void checkSingleChildParents(TreeViewNode& folder);
  // A backup-history folder about to be ticked joins the list; one about to be unticked leaves it.
  void handleTimeMachineNode(const TreeViewNode& node);
  void markExcludedBelow(TreeViewNode& node);
  void continueTowardHome(const std::string& loadedPath);
  void showDefaultFoldersAtTop();
  // Stored set keys the size files know of (history candidates), as stored.
  std::vector<std::pair<std::string, bool>> historyCandidates() const;

  Options options_;
  const VDSupportFileManager& fileTable_;
  FileSystemTreeHost& host_;
  TreeViewController model_;
  BackupSetFiles files_;
  FolderLoader loader_;
  FolderLoader::Runner toMain_;
  FolderLoader::Runner sizeWorker_;
  std::size_t building_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  FileSystemTreeListener noListener_;
  FileSystemTreeListener* listener_ = &noListener_;
  std::string userName_;
  std::string planType_;
  std::set<const TreeViewNode*> loading_;
  std::set<const TreeViewNode*> topLevel_;
  std::vector<std::string> homeHierarchy_;
  bool walkTowardHome_ = false;
  TreeSortKey sortKey_ = TreeSortKey::kName;
  bool ascending_ = true;
};

}  // namespace velmor::app
