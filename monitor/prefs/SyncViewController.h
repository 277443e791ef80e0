// A small view of an account's sync settings: the local sync folder (shown, chosen in a folder picker,
// stored per account and in the account's sync details) and sync on or off for the account. A window hosts
// it; it is not one of the preference tabs. Rules over a small view. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmor::monitor {

class SyncView {
 public:
  virtual ~SyncView() = default;
  virtual void setSyncFolder(const std::string& path) = 0;
  virtual bool syncOn() const = 0;
  virtual void setSyncOn(bool on) = 0;
};

class SyncViewController {
 public:
  struct Files {
    std::string folderReference;  // "SyncFolderReferenceInfoPath": account -> folder
    std::string syncState;        // "SyncStateFilePath": account -> on/off
    std::string detailsFormat;    // "SyncDetailsUserPath": a format of the home folder and the account
    std::string loggedDetails;    // "LoggedSyncDetailsUserPath"
    // The resource's values, standardized.
    static Files fromResource();
  };
  struct Options {
    Files files;
    std::string home;
    // The folder picker: the chosen folder, nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& start)> chooseFolder;
    std::function<void(const std::string&)> trace;
  };

  SyncViewController(Options options, SyncView& view);

  // `setUserName:`.
  void setUserName(std::string account) { account_ = std::move(account); }
  // `loadSyncPreference`.
  void loadSyncPreference();
  // `chooseSyncLocation:` with `openPanelDidEnd:returnCode:contextInfo:`.
  void chooseSyncLocation();
  void storeSyncFolder(const std::string& path);
  // `enableDisableSync:`.
  void enableDisableSync();

  // The account's sync details file and its "Sync.plist" copy beside the account's folder; empty for a
  // name that may not name a folder.
  std::string detailsFile() const;
  std::string syncCopy() const;

 private:
  Options options_;
  SyncView& view_;
  std::string account_;
};

}  // namespace velmor::monitor
