/*
 * Keeps one tree's selection in property list files and reads it back into the tree model. A save
 * takes the model's masked set, splits off network members for the online tree of a dedup account,
 * writes the lists, and derives the size, order and detail files from them. A load merges the
 * stored lists, turns them into tree paths, hands them to the model and saves again, so the files
 * follow what the model took in. Failed size and detail writes are retried through the scheduler;
 * a generation number per file lets a newer write displace a waiting retry.
 */
#include "app/backup/model/BackupSetFiles.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "app/backup/model/EntryComparisons.h"
#include "common/apphelpers/DKLogger.h"
#include "common/foundation/DKUtilityFiles.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

// Serves both as the pause between write attempts and as the polling interval while folder loads
// are still running.
constexpr auto kRetryDelay = std::chrono::milliseconds(1000);
constexpr auto kDefaultSetDelay = std::chrono::milliseconds(5000);
constexpr unsigned kFileMode = 0600;
constexpr const char* kUnknownSize = "--";

// Makes the folder and its missing parents, each new one 0700 (the person's own).
bool makeFolder(const std::string& folder) {
  struct stat info {};
  // An existing path ends the recursion: a folder is success, anything else at that path is
  // failure.
  if (::stat(folder.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  const std::string parent = platform::Paths::parent(folder);
  // Parents are made first: for "/a/b/c" with only "/a" present, the calls make "/a/b" and then
  // "/a/b/c". The comparison stops the recursion at a path that is its own parent.
  if (parent != folder && !makeFolder(parent)) return false;
  // EEXIST counts as success because another process may make the folder between the stat and this
  // call.
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool writePlist(const std::string& path, const platform::PlistValue& value) {
  // path() gives an empty string for an unusable location, so such a file fails here before any
  // folder is made.
  if (path.empty() || !makeFolder(platform::Paths::parent(path))) return false;
  return platform::SecureFile::writeAtomically(path, platform::PropertyList::toXml(value), kFileMode).ok();
}

platform::PlistDict readDictionary(const std::string& path) {
  if (path.empty()) return {};
  // A file that yields no dictionary reads as an empty one, so callers cannot tell the two apart
  // and treat both as "nothing stored yet".
  return platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
}

// The texts of an array file, in order; empty when missing or of another shape.
std::vector<std::string> readPaths(const std::string& path) {
  std::vector<std::string> paths;
  if (path.empty()) return paths;
  const auto value = platform::PropertyList::readFile(path);
  if (!value || !value->isArray()) return paths;
  for (const auto& item : *value->asArray()) {
    // Items that are not text are skipped without dropping the rest of the list.
    if (const std::string* text = item.asString()) paths.push_back(*text);
  }
  return paths;
}

platform::PlistArray arrayOf(const std::vector<std::string>& paths) {
  return platform::PlistArray(paths.begin(), paths.end());
}

bool exists(const std::string& path) { return !path.empty() && DKUtility::isFileExists(path); }

std::string usedBytesText(const std::string& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return "0";
  // Used space is total minus free blocks, counted in fragments: 1000 blocks with 400 free at 4096
  // bytes give "2457600". The cast widens the count before the multiplication.
  return std::to_string(static_cast<std::uint64_t>(info.f_blocks - info.f_bfree) * info.f_frsize);
}

void trace(const std::string& text) { DKLogger::logAppInterfaceTrace(text); }

}  // namespace

BackupSetFiles::BackupSetFiles(BackupSetTree tree, TreeViewController& model,
                               const VDSupportFileManager& files, BackupSetFilesHost& host,
                               Scheduler scheduler)
    : tree_(tree), model_(model), files_(files), host_(host), scheduler_(std::move(scheduler)) {
  // A caller may pass its own scheduler to control the delays; without one, blocks go to the main
  // queue, which keeps them on the thread this class requires.
  if (!scheduler_) {
    scheduler_ = [](std::chrono::milliseconds delay, std::function<void()> block) {
      platform::DispatchQueue::main()->asyncAfter(delay, std::move(block));
    };
  }
}

// Two different results mean "no file": nullopt for a tree without a set, and an empty string when
// the configured location is not absolute. Callers test for both before using the path.
std::optional<std::string> BackupSetFiles::pathForDataFile() const {
  switch (tree_) {
    case BackupSetTree::kOnline:
      return path(kBackupsetPath);
    case BackupSetTree::kLocal:
      return path(kLocalBackupsetPath);
    case BackupSetTree::kNone:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> BackupSetFiles::pathForHistoryFile() const {
  const auto setFile = pathForDataFile();
  if (!setFile || setFile->empty()) return std::nullopt;
  const char* name =
      tree_ == BackupSetTree::kOnline ? "BackupSetHistory.plist" : "LocalBackupSetHistory.plist";
  return platform::Paths::join(platform::Paths::parent(*setFile), name);
}

bool BackupSetFiles::isVolumePath(const std::string& path, const std::vector<std::string>& volumes) const {
  // The root counts as a volume even when the host's list does not name it; any other path must be
  // a folder and match a listed mount point exactly.
  return DKUtility::isDirectory(path) &&
         (path == "/" || std::find(volumes.begin(), volumes.end(), path) != volumes.end());
}

// --- Saving ---

void BackupSetFiles::writeExpandCollapse(bool hasNetworkMembers) {
  const std::string file = path(kExpendCollapse);
  // The stored dictionary is read first so that its other keys survive the rewrite. The two keys
  // set below are opposites: with network members they become "YES" and "NO", without them "NO"
  // and "YES".
  platform::PlistDict keys = readDictionary(file);
  keys["IsMappedDriveSelectedForBackup"] = hasNetworkMembers ? "YES" : "NO";
  keys["IsExpanded"] = hasNetworkMembers ? "NO" : "YES";
  if (!writePlist(file, keys)) trace(platform::format("Failed to store dictionary for path : %@ ", file));
}

void BackupSetFiles::saveDataToDisk() {
  const auto setFile = pathForDataFile();
  if (!setFile || setFile->empty()) return;
  const TreeViewController::PathSet selection = model_.getMaskedBackupSet();
  std::vector<std::string> setList;
  std::vector<std::string> networkList;
  // Only this case splits the selection. Otherwise network members stay in the main list and
  // networkList remains empty.
  if (tree_ == BackupSetTree::kOnline && host_.isDedupServer()) {
    const std::vector<std::string> networkFile = readPaths(path(kNetworkDriveBackupSetPath));
    // The previous network list is read before it is overwritten below. If it holds "/mnt/nas/a"
    // and the host no longer reports that path as a network drive, the member still goes to
    // networkList rather than moving to the main set.
    const std::set<std::string> known(networkFile.begin(), networkFile.end());
    host_.updateListOfNetworkDevices();
    for (const auto& member : selection) {
      // A member once on a network drive stays in that list while it stays chosen.
      if (host_.isNetworkDrive(member) || known.contains(member))
        networkList.push_back(member);
      else
        setList.push_back(member);
    }
    writeExpandCollapse(!networkList.empty());
    if (!writePlist(path(kNetworkDriveBackupSetPath), arrayOf(networkList))) {
      trace(platform::format("Failed to store array : %@ \n for path : %@ state is : %@", networkList.size(),
                             path(kNetworkDriveBackupSetPath), 0));
    }
  } else {
    setList.assign(selection.begin(), selection.end());
  }
  if (!writePlist(*setFile, arrayOf(setList))) {
    // Traced only: the next save writes the whole set again.
    trace(platform::format("Failed to store array : %@ \n for path : %@ state is : %@", setList.size(),
                           *setFile, 0));
    // Leaving here keeps the size and order files from getting ahead of a set file that was not
    // written, and the host is not told of a save.
    return;
  }
  saveBackupSetForSizeCalculation(setList, false);
  // Outside a dedup account the list is empty here, which empties the network size file as well.
  if (tree_ == BackupSetTree::kOnline) saveBackupSetForSizeCalculation(networkList, true);
  saveBackupSetForSizeCalculationForDedup(setList);
  host_.BackupSetSavedAtPath(*setFile);
}

void BackupSetFiles::saveEmptyDataToDisk() {
  const auto setFile = pathForDataFile();
  if (setFile && !setFile->empty() && writePlist(*setFile, platform::PlistArray{})) {
    // The flag matters only for the online tree, where this empties the network size file; the
    // main size file follows in saveDataToDisk(). For the local tree the flag is ignored and the
    // local size files are emptied.
    saveBackupSetForSizeCalculation({}, true);
    host_.BackupSetSavedAtPath(*setFile);
  }
  // Must come before the save, because saveDataToDisk() takes its list from the model and not from
  // the file just written.
  clearBackupSet();
  saveDataToDisk();
}

void BackupSetFiles::saveHistoryDataToDisk() {
  if (host_.isDedupServer() && host_.checkDedupStatusFromPlist()) return;
  const auto file = pathForHistoryFile();
  if (!file) return;
  const auto& history = model_.getHistorySet();
  if (!writePlist(*file, arrayOf(std::vector<std::string>(history.begin(), history.end())))) {
    trace(platform::format("Failed to store history for path : %@ ", *file));
  }
}

// --- Size, order and detail files ---

void BackupSetFiles::writeWithRetries(const std::string& file, platform::PlistValue value,
                                      std::function<void(bool)> done) {
  // Each write stamps its file with a fresh number. If write 1 fails and write 2 to the same file
  // starts before the retry, that retry finds 2 instead of 1 and stops without calling done.
  const std::uint64_t generation = generations_[file] = ++nextGeneration_;
  writeAttempt(file, std::move(value), std::move(done), 1, generation);
}

void BackupSetFiles::writeAttempt(std::string file, platform::PlistValue value,
                                  std::function<void(bool)> done, int attempt, std::uint64_t generation) {
  if (generations_[file] != generation) return;  // a newer write took over
  const bool ok = writePlist(file, value);
  // Attempts are numbered from 1, so with a limit of 3 they run at once, after about 1 s and after
  // about 2 s. done hears true on the first success or false after the third failure.
  if (ok || attempt >= kWriteAttempts) {
    if (!ok)
      trace(platform::format("Failed to store dictionary for path : %@ after %@ attempts", file, attempt));
    if (done) done(ok);
    return;
  }
  // The block captures a raw this, so it may touch the object only after the weak pointer shows
  // that it still exists. Any new delayed block needs the same check.
  std::weak_ptr<bool> alive = alive_;
  scheduler_(kRetryDelay, [this, alive, file = std::move(file), value = std::move(value),
                           done = std::move(done), attempt, generation]() mutable {
    if (alive.expired()) return;
    writeAttempt(std::move(file), std::move(value), std::move(done), attempt + 1, generation);
  });
}

void BackupSetFiles::writeFlagFile(const std::string& flagPath) {
  if (flagPath.empty() || !makeFolder(platform::Paths::parent(flagPath))) return;
  // The flag file's content is the user name alone; no sizes go into it.
  if (!platform::SecureFile::writeAtomically(flagPath, files_.velmorUserName(), kFileMode).ok()) {
    trace(platform::format("Failed to write the size flag for path : %@ ", flagPath));
  }
}

void BackupSetFiles::saveBackupSetForSizeCalculation(const std::vector<std::string>& list,
                                                     bool isNetworkDrive) {
  std::string sizePath;
  std::string companionPath;
  std::string flagPath;
  if (tree_ == BackupSetTree::kOnline) {
    if (isNetworkDrive) {
      sizePath = path(kNetworkDriveSizePath);
    } else {
      // While the dedup status is on, the main online list gets no size files and no flag; the
      // network list above is still handled.
      if (host_.isDedupServer() && host_.checkDedupStatusFromPlist()) return;
      sizePath = path(kBackupsetSizePath);
      companionPath = path(kNewOnlineBackupsetSizePath);
    }
    flagPath = path(kBackupsetSizeFlagPath);
  } else if (tree_ == BackupSetTree::kLocal) {
    sizePath = path(kLocalBackupsetSizePath);
    companionPath = path(kNewLocalBackupsetSizePath);
    flagPath = path(kLocalBackupsetSizeFlagPath);
  } else {
    return;
  }
  if (sizePath.empty()) return;
  // Read before the rewrite, since the sizes already known for kept members come from here.
  // Members missing from the list are dropped, because the new dictionary is built from the list
  // alone.
  const platform::PlistDict old = readDictionary(sizePath);
  const std::vector<std::string> volumes = host_.mountedVolumePaths();
  platform::PlistDict sizes;
  for (const auto& member : list) {
    // Volumes are measured anew on each save, while other members keep their stored value. With
    // "/" and "/home/u/a" stored and "/home/u/b" newly chosen, "/" gets its current used bytes,
    // "/home/u/a" its old value and "/home/u/b" the text "--".
    if (isVolumePath(member, volumes)) {
      sizes[member] = usedBytesText(member);
    } else if (const auto it = old.find(member); it != old.end()) {
      sizes[member] = it->second;
    } else {
      sizes[member] = kUnknownSize;
    }
  }
  // The size file's path is the key for the whole group, so a newer save also displaces a pending
  // retry of the companion and the flag. The number is taken before the path is moved away in the
  // call below.
  const std::uint64_t generation = generations_[sizePath] = ++nextGeneration_;
  writeSizeFiles(std::move(sizePath), std::move(companionPath), std::move(flagPath), std::move(sizes), 1,
                 generation);
}

void BackupSetFiles::writeSizeFiles(std::string sizePath, std::string companionPath, std::string flagPath,
                                    platform::PlistDict sizes, int attempt, std::uint64_t generation) {
  if (generations_[sizePath] != generation) return;  // a newer save took over
  bool ok = writePlist(sizePath, sizes);
  // The companion is touched only once the size file is in place. If writing the companion fails,
  // the retry goes through both files again.
  if (ok && !companionPath.empty()) {
    // The companion keeps its own texts for kept members, gains the new ones and loses the removed ones.
    platform::PlistDict companion = readDictionary(companionPath);
    bool changed = false;
    for (auto it = companion.begin(); it != companion.end();) {
      if (!sizes.contains(it->first)) {
        it = companion.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
    // emplace() leaves an existing entry alone and reports true only for a new one. A companion of
    // {a: "5", b: "7"} with sizes {b: "--", c: "--"} ends as {b: "7", c: "--"}, and an unchanged
    // companion is not rewritten.
    for (const auto& [member, text] : sizes) changed |= companion.emplace(member, text).second;
    if (changed) ok = writePlist(companionPath, companion);
  }
  if (ok || attempt >= kWriteAttempts) {
    if (!ok) trace(platform::format("Failed to store size file : %@ after %@ attempts", sizePath, attempt));
    // The flag is written last, after success or after the final failed attempt, and not while a
    // retry is still due.
    writeFlagFile(flagPath);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  scheduler_(kRetryDelay,
             [this, alive, sizePath = std::move(sizePath), companionPath = std::move(companionPath),
              flagPath = std::move(flagPath), sizes = std::move(sizes), attempt, generation]() mutable {
               if (alive.expired()) return;
               writeSizeFiles(std::move(sizePath), std::move(companionPath), std::move(flagPath),
                              std::move(sizes), attempt + 1, generation);
             });
}

void BackupSetFiles::saveBackupSetForSizeCalculationForDedup(const std::vector<std::string>& list) {
  if (tree_ != BackupSetTree::kOnline) return;
  const std::string detailPath = path(kDedupBackupsetSize);
  const std::string orderPath = path(kDedupBackupsetOrder);
  const std::string oldDetailPath = path(kOldBackupsetSize);
  const std::string oldOrderPath = path(kOldBackupsetOrder);
  if (detailPath.empty() || orderPath.empty()) return;

  // This holds only while the older detail file exists and the newer one does not. If the takeover
  // fails, the condition still holds and the next call tries again.
  if (exists(oldDetailPath) && !exists(detailPath)) {
    // The older files are taken over once; the current set applies from the next save.
    if (!writePlist(orderPath, readDictionary(oldOrderPath))) {
      trace(platform::format("Failed to store order file : %@ ", orderPath));
    }
    writeWithRetries(detailPath, readDictionary(oldDetailPath), [oldDetailPath, oldOrderPath](bool ok) {
      if (!ok) return;  // the older files stay until their content is in place
      platform::SecureFile::remove(oldDetailPath);
      platform::SecureFile::remove(oldOrderPath);
    });
    return;
  }
  // Both generations of files exist, so the newer ones win and the leftovers are removed.
  if (exists(oldDetailPath)) {
    platform::SecureFile::remove(oldDetailPath);
    platform::SecureFile::remove(oldOrderPath);
  }

  const platform::PlistDict old = readDictionary(detailPath);
  const std::vector<std::string> volumes = host_.mountedVolumePaths();
  std::vector<std::string> volumeMembers, folders, others;
  for (const auto& member : list) {
    if (isVolumePath(member, volumes))
      volumeMembers.push_back(member);
    else if (DKUtility::isDirectory(member))
      folders.push_back(member);
    else
      others.push_back(member);
  }
  // Names that differ only in case compare as equal, and the stable sort then keeps them in the
  // order of the incoming list.
  const auto byName = [](const std::string& a, const std::string& b) {
    return EntryComparisons::compareCaseInsensitive(a, b) < 0;
  };
  platform::PlistDict order;
  platform::PlistDict details;
  // The counter runs on across the three groups, so keys never repeat. "/home/u/b.txt",
  // "/home/u/Docs" and "/" become "0" for "/", "1" for the folder and "2" for the file.
  std::size_t index = 0;
  for (auto* group : {&volumeMembers, &folders, &others}) {
    std::stable_sort(group->begin(), group->end(), byName);
    for (const auto& member : *group) {
      order[std::to_string(index++)] = member;
      // Details already stored are carried over unchanged. A new member gets only its "IsFile"
      // text, and one that is not on disk gets an empty dictionary so that it still has an entry.
      if (const auto it = old.find(member); it != old.end()) {
        details[member] = it->second;
      } else if (exists(member)) {
        details[member] = platform::PlistDict{{"IsFile", DKUtility::isDirectory(member) ? "0" : "1"}};
      } else {
        details[member] = platform::PlistDict{};
      }
    }
  }
  if (!writePlist(orderPath, order)) trace(platform::format("Failed to store order file : %@ ", orderPath));
  writeWithRetries(detailPath, std::move(details));
}

// --- The network-drive split ---

bool BackupSetFiles::seprateNetworkDriveBackupSet() {
  if (tree_ != BackupSetTree::kOnline) return false;
  const std::vector<std::string> members = readPaths(path(kBackupsetPath));
  // The device list is refreshed before the members are tested against it; the loop's set also
  // drops duplicate members and sorts them.
  host_.updateListOfNetworkDevices();
  std::vector<std::string> setList;
  std::vector<std::string> networkList;
  for (const auto& member : std::set<std::string>(members.begin(), members.end())) {
    if (host_.isNetworkDrive(member))
      networkList.push_back(member);
    else
      setList.push_back(member);
  }
  // Taken before the earlier network members are merged in, so the result tells only whether this
  // run moved something out of the online set.
  const bool found = !networkList.empty();
  if (!writePlist(path(kBackupsetPath), arrayOf(setList))) {
    trace(platform::format("Failed to store array : %@ \n for path : %@ state is : %@", setList.size(),
                           path(kBackupsetPath), 0));
  }
  saveBackupSetForSizeCalculationForDedup(setList);
  // The earlier network members follow, each once however often the split runs.
  for (const auto& member : readPaths(path(kNetworkDriveBackupSetPath))) {
    if (std::find(networkList.begin(), networkList.end(), member) == networkList.end())
      networkList.push_back(member);
  }
  if (!writePlist(path(kNetworkDriveBackupSetPath), arrayOf(networkList))) {
    trace(platform::format("Failed to store array : %@ \n for path : %@ state is : %@", networkList.size(),
                           path(kNetworkDriveBackupSetPath), 0));
  }
  saveBackupSetForSizeCalculation(networkList, true);
  // Uses the merged list, so the keys report network members even when this run found no new one.
  writeExpandCollapse(!networkList.empty());
  return found;
}

bool BackupSetFiles::volumesChanged(const std::string& devicePath) {
  if (devicePath.empty()) return false;
  // These early exits leave the files unread when a volume change cannot lead to a split.
  if (host_.planType() == "Unlimited" && host_.isConnectedViaNetworkOrUSB(devicePath)) return false;
  if (!host_.isDedupServer()) return false;
  for (ApplicationFileId id : {kNetworkDriveBackupSetPath, kBackupsetPath}) {
    for (const auto& member : readPaths(path(id))) {
      // One member inside the mount point is enough: "/mnt/nas/photos" triggers the split for
      // "/mnt/nas". Returning at once makes the request go out a single time.
      if (platform::Paths::isInside(member, devicePath)) {
        host_.seprateNetworkDriveData();
        return true;
      }
    }
  }
  return false;
}

// --- Loading ---

std::optional<std::string> BackupSetFiles::treePathForStoredPath(const std::string& stored) const {
  if (!stored.starts_with('/')) return std::nullopt;
  const auto& forms = model_.localTree();
  if (!forms) return stored;
  // Paths under the volumes root are already in tree form and pass unchanged; other absolute paths
  // are real paths and need converting. Without a local tree there is nothing to convert to.
  if (platform::Paths::isInside(stored, forms->volumesRoot)) return stored;
  return forms->treePathForRealPath(stored);
}

void BackupSetFiles::loadDataFromDisk() {
  const auto setFile = pathForDataFile();
  if (!setFile || setFile->empty()) return;
  std::vector<std::string> stored = readPaths(*setFile);
  if (tree_ == BackupSetTree::kOnline) {
    const auto network = readPaths(path(kNetworkDriveBackupSetPath));
    stored.insert(stored.end(), network.begin(), network.end());
  } else if (const auto history = pathForHistoryFile()) {
    // The local tree reads its history archive back along with its set, whereas the online tree
    // adds its network members instead.
    const auto kept = readPaths(*history);
    stored.insert(stored.end(), kept.begin(), kept.end());
  }
  TreeViewController::PathSet mapped;
  for (const auto& member : stored) {
    if (const auto tree = treePathForStoredPath(member)) {
      mapped.insert(*tree);
    } else {
      trace(platform::format("Dropped a stored path that is not absolute : %@ ", member));
    }
  }
  // The model is filled before the two saves because both read from it. For a dedup account,
  // saveDataToDisk() then separates the merged network members again, using the network file that
  // is still on disk.
  model_.setMBackupSet(std::move(mapped));
  saveHistoryDataToDisk();
  saveDataToDisk();
  host_.loadExclusionLists();
}

// --- The default set ---

void BackupSetFiles::addDefaultBackupset() {
  const auto& forms = model_.localTree();
  if (forms && !forms->homeFolder.empty()) {
    // The node lookup needs a tree path, so the rule matches treePathForStoredPath(): a home under
    // the volumes root is used as it is, any other is converted.
    const bool homeOnVolume = platform::Paths::isInside(forms->homeFolder, forms->volumesRoot);
    for (const auto& folder : forms->homeRuleFolders) {
      const std::string real = platform::Paths::join(forms->homeFolder, folder);
      TreeViewNode* node = model_.nodeForPath(homeOnVolume ? real : forms->treePathForRealPath(real));
      // The call toggles, so a folder already checked must be skipped or it would lose its mark. A
      // folder without a node is passed over.
      if (node && node->checkState() != TreeViewNode::kChecked) model_.toggleCheckboxStateforNode(node);
    }
  }
  // The order carries the selection across the rebuild: it is saved first, the host refreshes the
  // view, and the load then puts the stored paths back into the model.
  saveDataToDisk();
  host_.refreshLocalView();
  loadDataFromDisk();
}

void BackupSetFiles::setDefaultBackupSetCheckStateToOne(bool firstLogin) {
  std::weak_ptr<bool> alive = alive_;
  scheduler_(kDefaultSetDelay, [this, alive, firstLogin] {
    if (!alive.expired()) addDefaultBackupsetWhenLoadsEnd(firstLogin);
  });
}

void BackupSetFiles::addDefaultBackupsetWhenLoadsEnd(bool firstLogin) {
  // Looks again every second for as long as loads are running, with no upper limit, so the
  // defaults are not applied to a tree still being read.
  if (const std::size_t loads = host_.runningFolderLoads(); loads > 0) {
    trace(platform::format("addDefaultBackupset isThreadRunnin = %ld\n", static_cast<long>(loads)));
    std::weak_ptr<bool> alive = alive_;
    scheduler_(kRetryDelay, [this, alive, firstLogin] {
      if (!alive.expired()) addDefaultBackupsetWhenLoadsEnd(firstLogin);
    });
    return;
  }
  addDefaultBackupset();
  // The request follows addDefaultBackupset(), so the default set has been through its save and
  // load before the enumeration is asked for.
  if (tree_ == BackupSetTree::kOnline && host_.isDedupServer() && host_.checkDedupStatusFromPlist()) {
    host_.startEnumerationForFiles(firstLogin ? std::optional<std::vector<std::string>>({"FirstTimeLogin"})
                                              : std::nullopt);
  }
}

}  // namespace velmor::app
