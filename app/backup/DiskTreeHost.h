// The program's side of a tree of the computer's files: the account's facts from the settings and the
// sign-in, the mount table for volumes, network drives and USB devices (a volume counts as network or USB
// only on a network file system or the USB bus), hidden files by the account's setting, the exclusion
// marks from the settings file, and the owner's reactions to a saved set through hooks. Also the tree's
// options from the resource: the volumes root, the start-up volume's name, the person's home and the
// names never offered below a volume's top. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/backup/FileSystemTreeController.h"
#include "app/backup/FileSystemTreeHost.h"
#include "app/backup/TreeExclusions.h"

namespace velmor::app {

class DiskTreeHost : public FileSystemTreeHost {
 public:
  struct Hooks {
    std::function<void(const std::string&)> setSaved;
    std::function<void(const std::optional<std::vector<std::string>>&)> enumerate;
    std::function<bool()> isDedupServer;
    std::function<std::string()> accountName;
    // An exclusion was changed from the tree (the path as stored, and whether it is now excluded).
    std::function<void(const std::string&, bool)> exclusionChanged;
    std::function<bool()> mayChangeExclusions;
    std::function<bool()> exclusionItemEnabled;
    std::function<bool()> confirmDrop;
    // The backup-history folders' list changed (its readers are told on the session bus).
    std::function<void()> timeMachineListChanged;
    // The shell splits the online set between the online and the network-drive set again.
    std::function<void()> separateNetworkDriveData;
  };

  explicit DiskTreeHost(Hooks hooks) : hooks_(std::move(hooks)) {}
  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

  // The options of a tree of the given set, from the resource and the process's user.
  static FileSystemTreeController::Options optionsFromResource(BackupSetTree tree);

  void BackupSetSavedAtPath(const std::string& path) override {
    if (hooks_.setSaved) hooks_.setSaved(path);
  }
  void startEnumerationForFiles(const std::optional<std::vector<std::string>>& files) override {
    if (hooks_.enumerate) hooks_.enumerate(files);
  }
  void loadExclusionLists() override;
  bool isDedupServer() const override { return hooks_.isDedupServer && hooks_.isDedupServer(); }
  bool checkDedupStatusFromPlist() const override;
  bool isNetworkDrive(const std::string& path) const override;
  // The network shares and removable drives mounted now: what isNetworkDrive answers by.
  void updateListOfNetworkDevices() override;
  bool isConnectedViaNetworkOrUSB(const std::string& path) const override { return networkOrUSB(path); }
  std::function<bool(const std::string&)> networkOrUSBTest() const override { return &DiskTreeHost::networkOrUSB; }
  std::vector<std::string> mountedVolumePaths() const override;
  bool showHiddenFiles() const override;
  bool isExcludedPath(const std::string& realPath) const override { return exclusions_.isExcluded(realPath); }
  bool setExcludedPath(const std::string& realPath, bool excluded) override;
  void noteExclusion(const std::string& realPath, bool excluded) override { exclusions_.note(realPath, excluded); }
  bool confirmDrop() override { return !hooks_.confirmDrop || hooks_.confirmDrop(); }
  bool mayChangeExclusions() const override {
    return !hooks_.mayChangeExclusions || hooks_.mayChangeExclusions();
  }
  bool exclusionItemEnabled() const override {
    return !hooks_.exclusionItemEnabled || hooks_.exclusionItemEnabled();
  }
  // The resource's form with the account's name; empty without an account.
  std::string timeMachineListPath() const override;
  void timeMachineListChanged() override {
    if (hooks_.timeMachineListChanged) hooks_.timeMachineListChanged();
  }
  void seprateNetworkDriveData() override {
    if (hooks_.separateNetworkDriveData) hooks_.separateNetworkDriveData();
  }

 private:
  static bool networkOrUSB(const std::string& path);

  Hooks hooks_;
  TreeExclusions exclusions_;
};

}  // namespace velmor::app
