// The Restore tab's state: the facts of the signed-in account it shows and the flags that its parts (the
// tree listing, the stored restore set, the context menu, the requests and the progress) read and write.
// A plain value owned by the tab's view controller; main thread only.
#pragma once

#include <cstdint>
#include <string>

namespace velmor::app {

// What the tree shows: the online account (also one computer of a dedup account), that computer as it
// was on a chosen date, or a local device attached to this machine.
enum class RestoreSourceMode { Online, Snapshot, Local };

struct RestoreTabState {
  // The account.
  bool isZTSUser = true;        // a storage-service account; false for an rsync account
  bool isDedup = false;         // the account lives on a dedup server
  bool isDefaultKey = true;     // the account uses the default encryption key
  bool isNewDBZTSUser = false;  // the account's trash is of the new database kind
  std::string planType;         // the account's plan type ("Unlimited", ...)
  std::string userName;         // the account user name
  std::string loggedUserName;   // the user name the rsync snapshot folders were named after

  // The source shown.
  bool mIsLocalDiskRestore = false;  // a local or attached device is shown
  bool isSnapShotForDedup = false;   // the dedup snapshot view is shown
  std::string localDeviceName;       // the name of the local device shown
  std::string endDate;               // the snapshot date chosen in the calendar
  std::string mRestoreDeviceId;      // the dedup computer shown, with its four marker characters each side
  std::string mRestoreNickName;

  // The restore being started or running.
  int restoreOperationType = -1;
  int authenticationType = 0;  // 0 a restore being started, 1 a scheduled restore being saved
  bool isInteractive = true;
  bool isRestoreRunning = false;
  bool isOnlineRestoreRunning = false;
  bool isSearchRestore = false;
  bool isTrashSearchRestore = false;
  bool isTrashTreeViewRestoreRunning = false;
  bool isSnapShotRestoreRunning = false;
  bool shouldDisplayDedupTrashRfreshGuide = false;  // a delete here moved items: the tree trash shows its guide
  bool isFolderVersionRestore = false;
  long selectedTag = 0;  // the folder version a folder-version restore asks for (0 the newest)
  std::string mRestoreSessionFilePath;  // a folder-version restore's session log, in the logs' "Restore" folder
  bool isDragDropRestore = false;
  bool isTrustDeviceValidated = false;
  bool mOtherClient = false;

  // The listing.
  bool shouldCallSuccessfulLogin = false;

  RestoreSourceMode mode() const {
    if (mIsLocalDiskRestore) return RestoreSourceMode::Local;
    if (isDedup && isSnapShotForDedup) return RestoreSourceMode::Snapshot;
    return RestoreSourceMode::Online;
  }
  // The device id without its marker characters; empty when it is too short to carry them.
  std::string bareDeviceId() const {
    return mRestoreDeviceId.size() > 8 ? mRestoreDeviceId.substr(4, mRestoreDeviceId.size() - 8) : std::string();
  }
};

}  // namespace velmor::app
