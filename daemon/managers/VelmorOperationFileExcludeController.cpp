/*
 * Decides which paths a backup leaves out, from the exclusion record kept in the profile user's
 * preference file. initializeExcludeDictionary() loads that record as the user, merges in the
 * per-user defaults and ends with buildLookups(), which turns the dictionaries into sets and lists
 * for fast tests. The isPathExcluded() calls and getBackupSetAfterFiltration() then go through
 * excludedByRules() and considered(), which read those lookups and sometimes the disk. The user
 * and profile names must be set before loading. The lookups are rebuilt without a lock, so loading
 * must not overlap with tests on another thread.
 */
#include "daemon/managers/VelmorOperationFileExcludeController.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/foundation/CollectionExtensions.h"
#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/VDSupportFileManager.h"
#include "daemon/managers/ProfileIdentityScope.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace excluderules {

constexpr ApplicationFileId kPreferenceFileId = 0;
constexpr ApplicationFileId kInteractiveBackupFolderId = 40;

// The dictionary stored under key, or an empty one when the key is missing or holds something else.
platform::PlistDict dictionaryAt(const std::optional<platform::PlistDict>& record, std::string_view key) {
  if (!record) return {};
  const auto found = record->find(std::string(key));
  if (found == record->end()) return {};
  const platform::PlistDict* dict = found->second.asDict();
  return dict ? *dict : platform::PlistDict();
}

// path lies below folder: it begins with folder followed by "/".
bool beginsWithFolder(std::string_view path, std::string_view folder) {
  // The separator test keeps "/a/bc" from counting as below "/a/b", and the size test keeps a
  // folder from lying below itself. With "/" as folder, "/a" does not match either, because its
  // second character is no slash; a listed "/" takes effect through isRootStarInExcludeList_ and
  // recordsCoverEverything_ instead.
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// A path ending in a slash gives an empty name, and a path without a slash is returned whole. The
// result is a view into path and lives no longer than its text.
std::string_view lastComponent(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool hasKey(const platform::PlistDict& dict, std::string_view key) {
  return dict.find(std::string(key)) != dict.end();
}

std::optional<platform::FileIdentity::User> identityOf(const std::string& profile) {
  return platform::FileIdentity::User::forName(profile);
}

// The text between the outer stars of "*<text>*" in lower case, when fnmatch would treat all of it as plain
// ASCII characters (escaped ones included); nullopt for any other pattern.
std::optional<std::string> plainLowerText(std::string_view pattern) {
  // "*\[Ab\]*" gives "[ab]": each backslash is dropped and the character after it is taken
  // literally, even a star or bracket. "**" gives an empty text, which is found in every path,
  // while a lone "*" is too short to have two outer stars and gives nullopt.
  if (pattern.size() < 2 || pattern.front() != '*' || pattern.back() != '*') return std::nullopt;
  std::string text;
  for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*' || c == '?' || c == '[') return std::nullopt;
    if (c == '\\') {
      if (i + 2 >= pattern.size()) return std::nullopt;  // escapes the closing star
      c = pattern[++i];
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || byte == 0) return std::nullopt;
    text += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  }
  return text;
}

// The path in lower case into out; false when it holds a byte that is not ASCII (then fnmatch decides).
bool lowerAscii(std::string_view path, std::string& out) {
  // The buffer keeps its capacity between calls. After a false return it is only partly filled, so
  // its content must not be used.
  out.resize(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte >= 0x80 || byte == 0) return false;
    out[i] = static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
  }
  return true;
}

}  // namespace excluderules

using excluderules::beginsWithFolder;

VelmorOperationFileExcludeController::VelmorOperationFileExcludeController()
    : volumesRoot_(platform::Paths::volumesRoot()) {}

// ---- loading ----

std::optional<platform::PlistDict> VelmorOperationFileExcludeController::getExcludeInfo() const {
  VDSupportFileManager files;
  files.setVelmorUserName(userName_);
  files.setProfileName(profileName_);
  if (files.homeDirectory().empty()) return std::nullopt;
  const std::string path = files.pathForApplicationFile(excluderules::kPreferenceFileId);
  if (path.empty() || path.front() != '/') return std::nullopt;
  // The file lies in the user's home: read it as the user, so a planted link shows root nothing more.
  const auto user = excluderules::identityOf(profileName_);
  // An unknown user ends the load here, so the file is never opened with the daemon's own rights
  // instead.
  if (!user) return std::nullopt;
  // The scope has to stay alive until the load below is done; it ends when the function returns.
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return std::nullopt;
  const platform::PlistFile file = platform::PropertyList::load(path);
  if (!file.value) return std::nullopt;
  const platform::PlistDict* dict = file.value->asDict();
  return dict ? std::optional<platform::PlistDict>(*dict) : std::nullopt;
}

std::optional<platform::PlistDict> VelmorOperationFileExcludeController::getExcludeUserInfo() const {
  // One file can hold records for several users: its top level is keyed by userName_, whereas the
  // rights to read it come from profileName_. A missing or non-dictionary record gives nullopt,
  // which the loader treats as nothing saved.
  const auto info = getExcludeInfo();
  if (!info) return std::nullopt;
  const auto found = info->find(userName_);
  if (found == info->end() || !found->second.isDict()) return std::nullopt;
  return *found->second.asDict();
}

platform::PlistDict VelmorOperationFileExcludeController::getProfileSpecificDefaultExclude() const {
  platform::PlistDict defaults;
  const auto paths = platform::Bundle::main().localizedStrings(kProfileDefaultExclusionsKey);
  if (!paths) return defaults;
  const std::optional<std::string> home = platform::Paths::homeDirectoryForUser(profileName_);
  for (const std::string& entry : *paths) {
    // Entries without the placeholder are taken as they stand. Those with it need the profile's
    // home folder and are dropped when that is unknown, so no path with an unfilled placeholder
    // gets into the rules.
    if (entry.find("%@") == std::string::npos) {
      defaults[entry] = true;
    } else if (home && !home->empty()) {
      defaults[platform::format(entry, *home)] = true;
    }
  }
  return defaults;
}

void VelmorOperationFileExcludeController::checkForUserProfileDefaultExclude() {
  // The defaults have to be filled first, since the next step looks up each of them in the user's
  // list.
  mprofileUserDefaultDict_ = getProfileSpecificDefaultExclude();
  removeProfileUserDefaultExcludeFromUserExcludeList();
}

void VelmorOperationFileExcludeController::removeProfileUserDefaultExcludeFromUserExcludeList() {
  // A per-user default listed by the person is theirs to switch: their value wins and it stops being one of
  // their own exclusions.
  for (auto& [path, value] : mprofileUserDefaultDict_) {
    // If a default "/x" is true and the user's list holds "/x" as false, the default becomes false
    // and "/x" leaves mUserDict_. The erase touches the other dictionary, so the loop's own
    // iterators stay valid.
    const auto listed = mUserDict_.find(path);
    if (listed == mUserDict_.end()) continue;
    value = listed->second;
    mUserDict_.erase(listed);
  }
}

// Builds the patterns from the keys alone, ignoring the values, so it must run after
// mUserPartialFilenameDict_ has been filtered and before buildLookups() copies the result.
void VelmorOperationFileExcludeController::patternReformation() {
  mUserPartialFilenameDictEscaped_.clear();
  for (const auto& [fragment, value] : mUserPartialFilenameDict_) {
    mUserPartialFilenameDictEscaped_.push_back(escapedPattern(fragment));
  }
}

// Only keys are examined, not their values, so the three dictionaries must be filtered before this
// is asked. mDefaultDict_ is not consulted: a default exclusion of "/" acts through
// recordsCoverEverything_, which spares the volumes root.
bool VelmorOperationFileExcludeController::hasRootStarInExcludeList() const {
  using excluderules::hasKey;
  for (std::string_view all : {"/", "*", "*.*"}) {
    if (hasKey(mUserPartialFilenameDict_, all) || hasKey(mprofileUserDefaultDict_, all)) return true;
  }
  return hasKey(mUserDict_, "/") || hasKey(mUserDict_, "*");
}

void VelmorOperationFileExcludeController::createInteractiveBackupFolder() const {
  VDSupportFileManager files;
  files.setVelmorUserName(userName_);
  files.setProfileName(profileName_);
  if (files.homeDirectory().empty()) return;
  const std::string folder = files.pathForApplicationFile(excluderules::kInteractiveBackupFolderId);
  if (folder.empty() || folder.front() != '/') return;
  // Made as the user, so the folders are theirs and a planted link leads nowhere they could not go.
  const auto user = excluderules::identityOf(profileName_);
  if (!user) return;
  ProfileIdentityScope scope(user);
  if (!scope.permitted()) return;
  std::string made;
  std::size_t start = 1;
  // Creates each level in turn: "/a/b" makes "/a" and then "/a/b". A doubled or trailing slash
  // yields a prefix ending in "/", which is skipped.
  while (start <= folder.size()) {
    std::size_t slash = folder.find('/', start);
    if (slash == std::string::npos) slash = folder.size();
    made = folder.substr(0, slash);
    start = slash + 1;
    if (made.size() <= 1 || made.back() == '/') continue;
    // A level that already exists is fine, which lets this run at every load. Any other error ends
    // the attempt without a report, and loading goes on.
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

void VelmorOperationFileExcludeController::initializeExcludeDictionary() {
  const std::optional<platform::PlistDict> record = getExcludeUserInfo();
  volumesRoot_ = platform::Paths::volumesRoot();

  mDefaultDict_ = excluderules::dictionaryAt(record, kDefaultExclusion);
  mUserDict_ = excluderules::dictionaryAt(record, kUserSpecifiedExclusion);
  // The presence of the key decides, not its content: a saved but empty dictionary means no
  // per-user defaults and does not bring the built-in ones back.
  if (record && excluderules::hasKey(*record, kUserProfileDefaultExclusion)) {
    mprofileUserDefaultDict_ = excluderules::dictionaryAt(record, kUserProfileDefaultExclusion);
  } else {
    // This must come before mUserDict_ is filtered below, so that a default the user switched off
    // is still found there with its value.
    checkForUserProfileDefaultExclude();
  }
  mUserPartialFilenameDict_ = excluderules::dictionaryAt(record, kPartialFileExclusion);
  filterUnselectedEntries(mUserPartialFilenameDict_);
  patternReformation();

  // Hidden files are excluded unless the record says otherwise, also when there is no record at
  // all.
  mShouldExcludeHiddenFile_ = true;
  if (record) {
    if (const auto found = record->find(std::string(kEnableExcludeHiddenFilesKey)); found != record->end()) {
      mShouldExcludeHiddenFile_ = found->second.boolValue(true);
    }
  }

  filterUnselectedEntries(mUserDict_);
  filterUnselectedEntries(mprofileUserDefaultDict_);
  createInteractiveBackupFolder();
  // Computed only now because it looks at the filtered dictionaries.
  isRootStarInExcludeList_ = hasRootStarInExcludeList();

  allDictExcludeRecords_.clear();
  // mDefaultDict_ is not filtered like the others, so its values are checked wherever it is used;
  // for the other three dictionaries every remaining key counts as a record.
  for (const auto& [path, value] : mDefaultDict_) {
    if (value.boolValue(false)) allDictExcludeRecords_.insert(path);
  }
  for (const auto* dict : {&mprofileUserDefaultDict_, &mUserDict_, &mUserPartialFilenameDict_}) {
    for (const auto& [key, value] : *dict) allDictExcludeRecords_.insert(key);
  }
  // The per-user defaults alone do not make a record count.
  allExcludeCount_ = mUserDict_.empty() && mDefaultDict_.empty() && mUserPartialFilenameDict_.empty();
  buildLookups();
}

// Derives the lookups from the loaded dictionaries and must run again after any change to them,
// since the tests do not read the dictionaries themselves.
void VelmorOperationFileExcludeController::buildLookups() {
  const auto listed = [](const platform::PlistDict& dict) {
    std::vector<ListedPath> out;
    for (const auto& [path, value] : dict) {
      // The parent is kept only when the same dictionary lists it too. With "/a" and "/a/b"
      // listed, "/a/b" gets the parent "/a", while "/a" gets none because "/" is not listed.
      std::string parent = platform::Paths::parent(path);
      if (parent.empty() || !excluderules::hasKey(dict, parent)) parent.clear();
      out.push_back(ListedPath{path, std::move(parent)});
    }
    return out;
  };
  userListed_ = listed(mUserDict_);
  profileDefaultListed_ = listed(mprofileUserDefaultDict_);
  const auto keys = [](const platform::PlistDict& dict) {
    TextSet out;
    for (const auto& [path, value] : dict) out.insert(path);
    return out;
  };
  userKeys_ = keys(mUserDict_);
  profileDefaultKeys_ = keys(mprofileUserDefaultDict_);
  partialNames_.clear();
  for (const std::string& pattern : mUserPartialFilenameDictEscaped_)
    partialNames_.push_back(PartialName{pattern, excluderules::plainLowerText(pattern)});
  recordsCoverEverything_ = allDictExcludeRecords_.contains(std::string_view("/")) ||
                            allDictExcludeRecords_.contains(std::string_view("*"));
  selectedDefaults_.clear();
  for (const auto& [path, value] : mDefaultDict_) {
    if (value.boolValue(false)) selectedDefaults_.push_back(path);
  }
}

// ---- single tests ----

bool VelmorOperationFileExcludeController::matchesPartialName(std::string_view path) const {
  if (partialNames_.empty()) return false;
  // Asked for every item of a walk from one thread at a time per rules; the buffer only saves allocations.
  thread_local std::string lower;
  const bool ascii = excluderules::lowerAscii(path, lower);
  for (const PartialName& name : partialNames_) {
    // The pattern is held against the whole path, so a matching folder name also covers everything
    // below it. For "*tmp*" the plain text is "tmp", found in "/A/TMP1" once that is lowered to
    // "/a/tmp1". When the path has non-ASCII bytes or the pattern has no plain text, the general
    // matcher decides.
    if (ascii && name.lowerText ? lower.find(*name.lowerText) != std::string::npos
                                : DKUtility::isStringMatchesPattern(path, name.pattern))
      return true;
  }
  return false;
}

bool VelmorOperationFileExcludeController::matchesListedPath(const std::vector<ListedPath>& listed,
                                                             const TextSet& keys, std::string_view path) {
  return keys.contains(path) || liesBelowListedPath(listed, path);
}

bool VelmorOperationFileExcludeController::liesBelowListedPath(const std::vector<ListedPath>& listed,
                                                               std::string_view path) {
  for (const ListedPath& entry : listed) {
    // The listed item covers what lies below it when it is a folder on disk now; a file (or a missing
    // item) covers what lies below its folder, when that folder is listed too. The disk is asked only
    // when the answer could matter.
    const bool belowItem = beginsWithFolder(path, entry.path);
    const bool belowParent = !entry.listedParent.empty() && beginsWithFolder(path, entry.listedParent);
    if (!belowItem && !belowParent) continue;
    // With "/a" and "/a/b" both listed, "/a/c" is covered through the entry "/a/b" only if "/a/b"
    // is not a folder; if it is one, that entry covers just its own contents and "/a/c" depends on
    // the entry "/a". Since the disk is asked on each call, the answer can change during a walk.
    if (DKUtility::isDirectory(entry.path) ? belowItem : belowParent) return true;
  }
  return false;
}

bool VelmorOperationFileExcludeController::shouldExcludeUserFile(std::string_view path) const {
  return matchesPartialName(path) || matchesListedPath(userListed_, userKeys_, path);
}

bool VelmorOperationFileExcludeController::shouldExcludeProfileUserDefaultFile(std::string_view path) const {
  return matchesPartialName(path) || matchesListedPath(profileDefaultListed_, profileDefaultKeys_, path);
}

bool VelmorOperationFileExcludeController::isInVolumesRoot(std::string_view path) const {
  return path == volumesRoot_ || beginsWithFolder(path, volumesRoot_);
}

bool VelmorOperationFileExcludeController::shouldExcludeDefaultFile(std::string_view path) const {
  for (const std::string& entry : selectedDefaults_) {
    // The volumes root needs its own test because the prefix test below rejects it along with
    // everything under it. If "/Volumes" is the root and a selected entry, "/Volumes" and
    // "/Volumes/" are excluded but "/Volumes/Disk" is not.
    if (entry == volumesRoot_ && (path == volumesRoot_ || path == volumesRoot_ + "/")) return true;
    // A plain text prefix: an entry also covers a sibling whose name begins with its text. Default
    // exclusions never reach into mounted volumes.
    if (path.starts_with(entry) && !isInVolumesRoot(path)) return true;
  }
  return false;
}

bool VelmorOperationFileExcludeController::shouldExcludeHiddenFile(std::string_view path) const {
  return mShouldExcludeHiddenFile_ && isChildOfHiddenFolder(path);
}

// Uses lstat so that the link itself is examined, not its target. A path that cannot be examined
// counts as no link.
bool VelmorOperationFileExcludeController::shouldExcludeSymbolicLink(std::string_view path) {
  struct stat info {};
  return ::lstat(std::string(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool VelmorOperationFileExcludeController::isAlias(std::optional<std::string_view> path) {
  return path && shouldExcludeSymbolicLink(*path);
}

// ---- composite answers ----

bool VelmorOperationFileExcludeController::shouldConsiderForBackup(std::string_view path,
                                                                   std::optional<bool> isSymbolicLink) const {
  return considered(path, isSymbolicLink, false);
}

// With notAKey true the caller promises that the path is in neither userKeys_ nor
// profileDefaultKeys_, which saves two lookups; a wrong promise would let a listed path through.
// When isSymbolicLink is nullopt, the disk is asked, but only after every rule has let the path
// pass.
bool VelmorOperationFileExcludeController::considered(std::string_view path,
                                                      std::optional<bool> isSymbolicLink,
                                                      bool notAKey) const {
  // The user and per-user default tests share the partial names: matched once.
  if (matchesPartialName(path) || (!notAKey && userKeys_.contains(path)) ||
      liesBelowListedPath(userListed_, path) || shouldExcludeHiddenFile(path) ||
      shouldExcludeDefaultFile(path) || (!notAKey && profileDefaultKeys_.contains(path)) ||
      liesBelowListedPath(profileDefaultListed_, path)) {
    return false;
  }
  const bool hasCarriageReturn = path.find('\r') != std::string_view::npos;
  if (isSymbolicLink ? *isSymbolicLink : shouldExcludeSymbolicLink(path)) {
    // Links are left out of a backup, except those whose path contains this text. A carriage
    // return in the path rules out links and other items alike.
    return path.find("Backups.backupdb") != std::string_view::npos && !hasCarriageReturn;
  }
  return !hasCarriageReturn;
}

bool VelmorOperationFileExcludeController::excludedByRules(std::string_view path,
                                                           std::optional<bool> isSymbolicLink) const {
  // A root or star entry among the user's, per-user default or partial-name lists excludes
  // everything, mounted volumes included.
  if (isRootStarInExcludeList_) return true;
  // Given the test above, this matters when the "/" or "*" comes from a selected default
  // exclusion: it then covers all paths except the volumes root and what lies below it.
  if (recordsCoverEverything_ && !isInVolumesRoot(path)) return true;
  // Every key of the user and per-user default lists is a record too: once the path is no record, it is no
  // key of theirs either.
  return allDictExcludeRecords_.contains(path) || !considered(path, isSymbolicLink, true);
}

bool VelmorOperationFileExcludeController::countExcluded(bool excluded) {
  // Relaxed order is enough because the counter is only a total and no other data is published
  // through it.
  if (excluded) totalFilesExcluded_.fetch_add(1, std::memory_order_relaxed);
  return excluded;
}

bool VelmorOperationFileExcludeController::isPathExcluded(std::string_view path) {
  // allExcludeCount_ is true when the user, default and partial-name dictionaries are all empty.
  // The rules are then not consulted, hidden files and links included, and nothing is counted.
  return !allExcludeCount_ && countExcluded(excludedByRules(path));
}

// For callers that already know whether the item is a link; it spares the lstat for each path.
bool VelmorOperationFileExcludeController::isPathExcluded(std::string_view path, bool isSymbolicLink) {
  return !allExcludeCount_ && countExcluded(excludedByRules(path, isSymbolicLink));
}

std::vector<std::string> VelmorOperationFileExcludeController::getBackupSetAfterFiltration(
    const std::vector<std::string>& entries) {
  // Without rules the entries come back as given, duplicates included.
  if (allExcludeCount_) return entries;
  std::vector<std::string> kept;
  if (!isRootStarInExcludeList_) {
    // The views point into entries, which outlives the set, so no text is copied.
    std::unordered_set<std::string_view> seen;
    for (const std::string& entry : entries) {
      // Keeps the first of equal entries, in the given order. An excluded entry is not remembered,
      // so a repeat of it is tested again.
      if (seen.contains(entry) || excludedByRules(entry)) continue;
      seen.insert(entry);
      kept.push_back(entry);
    }
  }
  // Dropped duplicates count as well: for "/a", "/a", "/b" with "/b" excluded, one entry is kept
  // and 2 is added. Under a root or star entry nothing is kept and every entry counts.
  mExcludedFilesCount_.fetch_add(entries.size() - kept.size(), std::memory_order_relaxed);
  return kept;
}

// Judges by name and file attributes alone: the exclusion lists and allExcludeCount_ play no part,
// only the hidden-file switch does.
bool VelmorOperationFileExcludeController::shouldExcludeFile(std::string_view path) const {
  const std::string_view name = excluderules::lastComponent(path);
  if (mShouldExcludeHiddenFile_) {
    // With the switch on, any name starting with a dot is excluded; with it off, just the few
    // kinds named in the other branch are.
    if (name.starts_with(".")) return true;
  } else if (name.starts_with(".~") || path.ends_with(".DS_Store") || path.ends_with("..namedfork/rsrc")) {
    return true;
  }
  // These tests apply whatever the switch says. The endings are compared with the path's text, not
  // with a whole name, so "/a/MySpotlight" matches too.
  return name.find(".sb-") != std::string_view::npos || path.ends_with("Icon\r") || fileIsInvisible(path) ||
         path.ends_with("Spotlight");
}

}  // namespace velmor::daemon
