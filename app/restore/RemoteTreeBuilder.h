// Turns one folder's listing into the Restore tab's tree nodes: the hidden-name and device-id rules, the
// check marks the items take from their folder and from the stored restore set, the size and date texts,
// and the order of the sort column. Also picks the listing source for the account and mode, and classes a
// listing's error text. Main thread only; works on the tree it is given.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreTabState.h"
#include "common/apphelpers/ZTSRESTListingController.h"

namespace velmor::app {

class RemoteTreeBuilder {
 public:
  // What lists a folder.
  enum class ListingSource {
    Rsync,           // the rsync listing controller
    StorageUtility,  // the storage utility
    RestApi,         // the storage web API
    None,            // nothing can list it (a dedup computer not chosen yet): the tree shows no data
  };
  // How a listing failed, by its error text.
  enum class ListingFailure { EncryptionKey, CanceledAccount, DeviceInformation, Other };

  struct Answer {
    std::string rootPath;                   // the folder that was listed
    std::vector<RemoteEntryRecord> entries;  // "FileName", "FileSize", "FileModificationDate", "FileType", ...
  };
  struct Settings {
    bool showHiddenFiles = false;
    std::vector<std::string> restoreSetPaths;  // the paths of the stored restore set, in order
    RemoteTree::SortKey sortKey = RemoteTree::SortKey::Name;
  };
  struct Outcome {
    enum class Result {
      Built,              // the folder's children were replaced
      FolderGone,         // the folder left the tree meanwhile: nothing was made
      ListDeviceFolder,   // the root listing returned the dedup computer's folder: list it now
    };
    Result result = Result::Built;
    bool selectionChanged = false;  // selected items vanished from the listing: store the restore set again
    std::size_t childCount = 0;
  };

  RemoteTreeBuilder(RemoteTree& tree, const RestoreTabState& state) : tree_(tree), state_(state) {}

  Outcome fileListingDidFinishSuccessfully(const Answer& answer, const Settings& settings);

  static ListingSource chooseListingSource(const RestoreTabState& state, bool shouldRunCLUCommand, bool local);
  static ListingFailure classifyError(const std::string& errorText);
  // The name of a dedup computer's local-device entry without the device folder.
  static std::string stripDeviceId(const std::string& name, const std::string& deviceId);
  // "yyyy/MM/dd HH:mm:ss", or seconds since 1970 in local time, as "MM/dd/yyyy HH:mm:ss"; another text as
  // it is.
  static std::string displayDate(const std::string& listed);
  // Whether a node may be expanded while the given "/"-prefixed paths are being renamed.
  static bool shouldExpandItem(const RemoteTreeNode& node, const std::vector<std::string>& renameItems);

 private:
  std::string entryPath(const RemoteTreeNode& folder, const std::string& name) const;
  int checkStateFor(const RemoteTreeNode& folder, const std::string& path,
                    const std::map<std::string, std::size_t>& stored);

  RemoteTree& tree_;
  const RestoreTabState& state_;
};

}  // namespace velmor::app
