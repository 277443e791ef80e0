/*
 * Chooses where a folder's listing comes from, classifies listing errors and turns a finished
 * listing into the folder's children. For each entry the path is worked out first, then its check
 * mark from the folder's mark and the stored restore set, and then the node. Along the way the
 * tree's kept selection is trimmed: paths now shown by a checked node leave it, as do paths the
 * listing no longer accounts for. The new children reach the tree only at the end, in one
 * setChildren call, so an early return leaves the old ones in place.
 */
#include "app/restore/RemoteTreeBuilder.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

#include "app/restore/RemotePathRules.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/PlistValue.h"

namespace velmor::app {

namespace {

// A missing key gives a reference to one static empty string, so callers may hold the result as a
// reference, and the record gains no entry.
const std::string& valueOf(const RemoteEntryRecord& entry, const std::string& key) {
  static const std::string kNone;
  const auto it = entry.find(key);
  return it == entry.end() ? kNone : it->second;
}

const std::string kFileName = "FileName";
const std::string kFileSize = "FileSize";
const std::string kFileDate = "FileModificationDate";
const std::string kFileType = "FileType";
const std::string kVersionInfo = "VersionInfo";
const std::string kServiceLogFolder = "backup_restore_logs_do_not_delete";

using remotepath::joined;
using remotepath::lastComponent;
using remotepath::lowered;
using remotepath::withoutTrailingSlash;

bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Text without a leading number, or with one too large for long long, counts as 0.
long long sizeOf(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

}  // namespace

RemoteTreeBuilder::ListingSource RemoteTreeBuilder::chooseListingSource(const RestoreTabState& state,
                                                                        bool shouldRunCLUCommand, bool local) {
  // The remaining flags matter only for a ZTS user.
  if (!state.isZTSUser) return ListingSource::Rsync;
  const bool snapshot = state.isDedup && state.isSnapShotForDedup;
  if (shouldRunCLUCommand || state.shouldCallSuccessfulLogin || local || snapshot) {
    // The utility lists nothing for a dedup computer that is not chosen yet and would never answer.
    if (state.isDedup && !snapshot && state.mRestoreDeviceId.empty()) return ListingSource::None;
    return ListingSource::StorageUtility;
  }
  return ListingSource::RestApi;
}

RemoteTreeBuilder::ListingFailure RemoteTreeBuilder::classifyError(const std::string& errorText) {
  // The encryption texts are matched in any letter case, the others exactly as written. The first
  // match decides.
  const std::string lower = lowered(errorText);
  if (lower.find("encryption verification failed") != std::string::npos ||
      lower.find("private encryption key should have minimum 4 characters") != std::string::npos) {
    return ListingFailure::EncryptionKey;
  }
  if (errorText.find("ACCESS A CANCELED ACCOUNT") != std::string::npos) return ListingFailure::CanceledAccount;
  if (errorText.find("failed to get the device information") != std::string::npos ||
      errorText.find("Invalid device id") != std::string::npos) {
    return ListingFailure::DeviceInformation;
  }
  return ListingFailure::Other;
}

std::string RemoteTreeBuilder::stripDeviceId(const std::string& listed, const std::string& deviceId) {
  std::string name = listed;
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
  // The device folder itself, "dev1/" for the id "dev1", is returned whole so that the listing can
  // recognise it further down.
  if (deviceId.empty() || name.rfind(deviceId, 0) != 0 || name == deviceId + "/") return name;
  const auto slash = name.find('/');
  // The whole first component goes: "/dev1/Users/a/" gives "Users/a", and "dev1" alone gives an
  // empty name.
  name = slash == std::string::npos ? std::string() : name.substr(slash + 1);
  if (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

std::string RemoteTreeBuilder::displayDate(const std::string& listed) {
  // Seconds since 1970, as the utility lists a stored file's time: the local time in the same form.
  if (!listed.empty() && listed.size() <= 12 &&
      std::all_of(listed.begin(), listed.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
    // Twelve digits at most fit long long, so stoll cannot overflow here.
    const auto seconds = static_cast<std::time_t>(std::stoll(listed));
    std::tm local{};
    char text[32];
    if (!::localtime_r(&seconds, &local) || !std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local))
      return listed;
    return text;
  }
  // "yyyy/MM/dd HH:mm:ss": the slashes at 4 and 7, the space at 10.
  if (listed.size() < 10 || listed[4] != '/' || listed[7] != '/') return listed;
  // "2024/03/09 08:05:01" becomes "03/09/2024 08:05:01", the form the tree's date sorting reads. A
  // text of exactly ten characters has no time part, and substr(10) is then empty.
  return listed.substr(5, 2) + "/" + listed.substr(8, 2) + "/" + listed.substr(0, 4) + listed.substr(10);
}

bool RemoteTreeBuilder::shouldExpandItem(const RemoteTreeNode& node, const std::vector<std::string>& renameItems) {
  // Pending renames are given with a leading "/", which node paths lack. An item being renamed,
  // and everything below it, must not be expanded, as its paths are about to change.
  const std::string own = "/" + node.fullPath;
  for (const auto& renamed : renameItems) {
    if (remotepath::isSameOrBelow(own, renamed)) return false;
  }
  return true;
}

std::string RemoteTreeBuilder::entryPath(const RemoteTreeNode& folder, const std::string& name) const {
  std::string path;
  const bool isRoot = &folder == tree_.root();
  // A top-level name may come with a leading "/", which node paths do not have.
  if (isRoot && !name.empty() && name.front() == '/') {
    path = name.substr(1);
  } else if (state_.isZTSUser && !folder.fullPath.empty() && remotepath::isSameOrBelow(name, folder.fullPath)) {
    // The name is already a full path: in folder "a/b", "a/b/c" is taken as it is, while a bare
    // "c" is joined to the same result.
    path = name;
  } else {
    path = joined(folder.fullPath, name);
  }
  if (state_.mIsLocalDiskRestore) path = withoutTrailingSlash(path);
  return path;
}

int RemoteTreeBuilder::checkStateFor(const RemoteTreeNode& folder, const std::string& path,
                                     const std::map<std::string, std::size_t>& stored) {
  // With no stored set, a new entry simply takes over a checked folder's mark; a partly checked
  // folder gives 0.
  if (stored.empty()) return folder.checkState == 1 ? 1 : 0;
  // The first stored path, in the set's order, that is the entry itself or lies inside it decides.
  std::size_t equalAt = SIZE_MAX;
  std::size_t insideAt = SIZE_MAX;
  // The entry and the paths inside it sort from path on; those inside begin with path + "/".
  for (auto it = stored.lower_bound(path); it != stored.end() && it->first.compare(0, path.size(), path) == 0; ++it) {
    // Other names can sort in between: "a/b.txt" comes after "a/b" and before "a/b/c", as "."
    // sorts before "/". They are passed over without ending the loop.
    if (it->first.size() == path.size()) {
      equalAt = it->second;
    } else if (it->first[path.size()] == '/') {
      insideAt = std::min(insideAt, it->second);
    }
  }
  // For "a/b", the stored order "a/b", "a/b/c" gives 1, while "a/b/c", "a/b" gives -1. A checked
  // folder overrides both.
  if (folder.checkState == 1 || (equalAt != SIZE_MAX && equalAt < insideAt)) {
    // The checked node now stands for this path, so the kept copy is no longer needed.
    tree_.mBackupSet().erase(path);
    return 1;
  }
  return insideAt != SIZE_MAX ? -1 : 0;
}

RemoteTreeBuilder::Outcome RemoteTreeBuilder::fileListingDidFinishSuccessfully(const Answer& answer,
                                                                               const Settings& settings) {
  Outcome outcome;
  const bool dedupLocal = state_.isDedup && state_.mIsLocalDiskRestore;
  // A listing of the device's own folder belongs to the root, whose key here is the empty path.
  const std::string key = answer.rootPath == state_.mRestoreDeviceId && !state_.mRestoreDeviceId.empty()
                              ? std::string()
                              : answer.rootPath;
  const bool backupsDb = lastComponent(key) == "Backups.backupdb";
  RemoteTreeNode* folder = tree_.root() && key == tree_.root()->fullPath ? tree_.root() : tree_.nodeForPath(key);
  if (!folder) {
    outcome.result = Outcome::Result::FolderGone;
    return outcome;
  }
  folder->isExpanded = true;

  // The selected paths under the folder that no entry of the listing accounts for.
  std::set<std::string> pending;
  // A copy is used because checkStateFor erases from the kept set while the entries are read, and
  // pending has to be counted down separately.
  for (const auto& selected : tree_.mBackupSet()) {
    if (folder == tree_.root() || remotepath::isBelow(selected, folder->fullPath)) {
      pending.insert(selected);
    }
  }

  std::map<std::string, std::size_t> stored;
  // emplace keeps the first index when a path is stored twice, so the earliest position decides.
  for (std::size_t i = 0; i < settings.restoreSetPaths.size(); ++i) stored.emplace(settings.restoreSetPaths[i], i);

  std::vector<std::unique_ptr<RemoteTreeNode>> children;
  children.reserve(answer.entries.size());
  for (const auto& entry : answer.entries) {
    const std::string& fileName = valueOf(entry, kFileName);
    const std::string baseName = lastComponent(fileName);
    if (!settings.showHiddenFiles && baseName.rfind('.', 0) == 0) continue;
    if (backupsDb && endsWith(fileName, ".idxlist")) continue;
    // The service's own folder of session logs is no file of the person's.
    if (baseName == kServiceLogFolder) continue;

    const std::string& listedSize = valueOf(entry, kFileSize);
    const std::string& listedDate = valueOf(entry, kFileDate);
    const std::string name = dedupLocal ? stripDeviceId(fileName, state_.mRestoreDeviceId) : fileName;
    const std::string path = entryPath(*folder, name);
    for (auto it = pending.begin(); it != pending.end();) {
      // A kept path deeper than the entry also counts as found: "a/b/c" is accounted for by the
      // folder "a/b", even though that is not listed yet.
      it = remotepath::isSameOrBelow(*it, path) ? pending.erase(it) : std::next(it);
    }
    int state = checkStateFor(*folder, path, stored);
    if (dedupLocal) {
      // Selected paths still unaccounted for make the device's folder show as partly checked.
      if (!pending.empty() && path == state_.mRestoreDeviceId) state = -1;
      // The listing holds the device's own folder, so the caller is told to list that one instead.
      // The nodes built so far are dropped.
      if (withoutTrailingSlash(joined(key, name)) == state_.mRestoreDeviceId) {
        outcome.result = Outcome::Result::ListDeviceFolder;
        return outcome;
      }
    }

    const bool isFile = valueOf(entry, kFileType) == "F";
    // Only the last component is joined, so full paths and bare names in a listing lead to the
    // same node path.
    auto node = tree_.makeNode(*folder, joined(folder->fullPath, dedupLocal ? lastComponent(name) : baseName));
    node->checkState = state;
    node->isAFile = isFile;
    node->mSize = sizeOf(listedSize);
    node->fileSize = isFile ? velmor::DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(std::int64_t{node->mSize}))
                            : "-";
    node->fileVersion = valueOf(entry, kVersionInfo);
    node->modificationDate = state_.mIsLocalDiskRestore ? listedDate : displayDate(listedDate);
    // This must follow the check mark, which the placeholder copies. It gives the folder a child
    // before its contents are listed.
    if (!isFile) tree_.setPlaceholderChild(*node);
    children.push_back(std::move(node));
  }

  if (!pending.empty()) {
    // These paths have no entry in the listing any more. The flag tells the caller that the
    // selection is no longer the one it had.
    for (const auto& vanished : pending) tree_.mBackupSet().erase(vanished);
    outcome.selectionChanged = true;
  }
  RemoteTree::sortArray(children, true, settings.sortKey);
  // The count is taken before the move below empties the vector.
  outcome.childCount = children.size();
  tree_.setChildren(*folder, std::move(children));
  return outcome;
}

}  // namespace velmor::app
