// The Restore tab's restore requests: the checks before a restore may start, the request of each restore
// kind (0 to 8), the entries every request gets from the view (destination, local device, dedup computer,
// snapshot date and list) and the stop of the running restore. The shell adds the account, the profile,
// the start type and the server type and sends the request. Main thread only; the sender is kept alive by
// the shell.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreTabState.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class RestoreRequestBuilder {
 public:
  // The restore kinds: what a restore is started from.
  enum Kind : int {
    kFolderVersion = 0,
    kOtherViewVersion = 1,
    kOwnVersion = 2,
    kRestoreButton = 3,
    kSearchTrash = 4,
    kTreeTrash = 5,
    kSearchDownloadMenu = 6,
    kSearchDownloadButton = 7,
    kDraggedFiles = 8,
  };
  // Why a restore may not start (the Restore button's checks, in their order).
  enum class Refusal {
    None,
    VolumeEjected,
    ReIndexing,
    OtherAction,     // the button stands for another action of the tab
    AlreadyRunning,
    StoreFailed,     // the selection could not be stored: the daemon would read an older one
    NothingSelected,
  };
  // The common gate before a request is built.
  enum class GateStep { FrontTrustWindow, Send, AskForCode, Fail };

  // What the view knows when it builds a request.
  struct Sources {
    std::optional<std::string> restoreDestination;
    std::string localBackupDestination;  // the volumes root and the local device's name
    std::string snapShotEndDate;         // microseconds since 1970 of the chosen snapshot date, in decimal
    nlohmann::json snapshotRestoreSet = nlohmann::json::array();  // the snapshot view's stored list
  };

  static constexpr const char* kVolumeEjected = "Unable to proceed as destination volume ejected.";
  static constexpr const char* kReIndexing = "Unable to proceed as database re-indexing is underway.";
  static constexpr const char* kAlreadyRunning =
      "Unable to proceed as another instance of the restore operation is underway.";
  static constexpr const char* kAlreadyRunningTitle = "Restore in progress";
  static constexpr const char* kNothingSelected = "Please select a file/folder that you wish to restore.";
  static constexpr const char* kStoreFailed = "The selected files could not be stored for the restore. Try again.";
  static constexpr const char* kTrustCheckFailed = "Failed to continue with restore. Try again.";
  static constexpr const char* kStopping = "Stopping restore operation...";

  RestoreRequestBuilder(const RestoreTabState& state, CoreOperationSender* sender) : state_(state), sender_(sender) {}

  // The Restore button's checks before the selection is stored.
  static Refusal checkRestoreButton(const RestoreTabState& state, bool driveMounted, bool reIndexing,
                                    int selectedSourceTag, int senderTag);
  // The checks after it was stored: the store's result and the entries of the list the daemon reads.
  static Refusal checkStoredSelection(bool stored, std::size_t listEntries);
  // trustAnswer: 1 trusted, 2 not trusted, other: the check failed.
  static GateStep gate(bool trustWindowVisible, bool local, int trustAnswer);

  // The details of a kind that this view builds; nullopt for kind 3 (no details), the versions windows'
  // kinds 1 and 2, kind 8 and unknown kinds.
  static std::optional<nlohmann::json> detailsForKind(int kind, const RestoreTabState& state, long selectedTag,
                                                      bool isLocalSearch);
  // Adds the common entries and hands the request to the shell; answers the request.
  nlohmann::json sendOperationToDaemonWithDetails(const std::optional<nlohmann::json>& details, int action,
                                                  const Sources& sources);
  // Builds and sends a kind's request; false when this view sends nothing for the kind.
  bool sendDaemonOperationDataFortype(int kind, const Sources& sources, long selectedTag = 0, bool isLocalSearch = false);

  // The request of dragged items; nullopt when no dragged item is still known to the tree.
  static std::optional<nlohmann::json> draggedFilesDetails(const std::vector<std::string>& draggedPaths,
                                                           const RemoteTree& tree, const std::string& dropFolder,
                                                           bool local);
  // Stops the running restore; false (nothing sent) when none runs.
  bool stopProcess(const Sources& sources);

  // A stored restore-set list as the request carries it.
  static nlohmann::json listAsJson(const platform::PlistArray& list);

 private:
  const RestoreTabState& state_;
  CoreOperationSender* sender_;
};

}  // namespace velmor::app
