// The advanced tab without the window: the backup folders of the mounted volumes the person may add to
// the backup, kept in the account's selection file (selections of volumes not mounted now are kept at a
// save), and the automatic-sync values of the account settings entry, which this tab only shows. Main
// thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/prefs/PrefsHost.h"
#include "common/foundation/TimeMachineNode.h"

namespace velmor::app {

class AdvancedSettings {
 public:
  static constexpr const char* kFolderName = "Backups.backupdb";

  struct Files {
    std::string selection;  // the account's chosen folders, an array of paths (user's own)
    std::string appDefaultSettings;
    static Files fromResource(const std::string& account);
  };

  struct AutoSync {
    bool automaticSync = false;
    int numberOfDays = 30;
    int percentageOfFiles = 5;
    bool operator==(const AutoSync&) const = default;
  };

  using FolderLister = std::function<std::vector<std::string>()>;

  // folders lists the backup folders of the volumes mounted now; by default timeMachineFolders().
  AdvancedSettings(Files files, PrefsHost& host, FolderLister folders = {});
  void setFiles(Files files) { files_ = std::move(files); }

  // Every mounted volume whose top holds a backup folder: "<volume>/Backups.backupdb", "/" first.
  static std::vector<std::string> timeMachineFolders();

  void loadTimeMachineBackupSet();
  // Writes the chosen folders; false without an account or when the write failed.
  bool saveTimeMachineBackupSet();
  AutoSync loadPrefrences();

  const std::vector<TimeMachineNode>& rows() const { return rows_; }
  const std::vector<std::string>& timeMachineBackupSet() const { return chosen_; }
  void toggleCheckBoxSate(std::size_t row);
  // "Backup drive" for the first row, "Backup drive - <volume>" for the others.
  std::string rowTitle(std::size_t row) const;
  // The text over an empty list; empty when there are rows.
  std::string placeholder() const;

 private:
  std::vector<std::string> storedSelection() const;

  Files files_;
  PrefsHost& host_;
  FolderLister folders_;
  std::vector<TimeMachineNode> rows_;
  std::vector<std::string> chosen_;
};

}  // namespace velmor::app
