/*
 * Holds the exclusion lists of one account in memory, loads them from the settings file, applies
 * the rules for editing them and writes them back. fullRows_ merges three stored lists of paths,
 * while partialRows_ holds names. Edits change these rows, post a notification for listeners and
 * call markChanged, but nothing reaches the file until a save. saveExcludeSettings tells the
 * daemon after the file is written. loadExcludeSet shows the order a load needs: missing defaults
 * are stored first, then both lists are read.
 */
#include "app/prefs/ExclusionSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "app/prefs/AdminLocks.h"
#include "app/prefs/PrefsTexts.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityVolumes.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// These are keys in the stored account entry, so changing one would cut off settings already saved
// under it. This one may also stand at the root of the file, from where loadExcludePreference
// moves it.
constexpr const char* kHidden = "enableExcludeHiddenFilesKey";
constexpr const char* kDefault = "Default Exclusion";
constexpr const char* kUserDefault = "User Profile Default Exclusion";
constexpr const char* kUserSpecified = "User specified Exclusion";
constexpr const char* kPartial = "Partial File Exclusion";
// Not a key like those above but a fixed partial name, and also the text searched for in the
// online backup set.
constexpr const char* kBackupsDb = "Backups.backupdb";

// The result points into entry and is valid only until that value is replaced or destroyed. Null
// means that the key is missing or holds no dictionary.
const PlistDict* dictAt(const PlistDict& entry, const char* key) {
  const PlistValue* value = SettingsFiles::find(entry, key);
  return value ? value->asDict() : nullptr;
}

// stat follows links, so a link to a folder counts as a folder. If it fails, as for a missing
// path, the path counts as a file.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Stable, so rows keep their order within each group: file a, folder b, file c, folder d become b,
// d, a, c.
void sortFoldersFirst(std::vector<ExclusionRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ExclusionRow& a, const ExclusionRow& b) { return !a.isAFile && b.isAFile; });
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  // For " a b " the first kept character is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters
  // are taken: "a b". The last search must succeed, because a first such character was found.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Every text a property list holds: array items, dictionary keys and values.
void collectTexts(const PlistValue& value, std::vector<std::string>& out) {
  // Goes down through nested arrays and dictionaries and appends to out without clearing it.
  if (const std::string* text = value.asString()) out.push_back(*text);
  if (const auto* array = value.asArray())
    for (const auto& item : *array) collectTexts(item, out);
  if (const auto* dict = value.asDict())
    for (const auto& [key, item] : *dict) {
      out.push_back(key);
      collectTexts(item, out);
    }
}

}  // namespace

ExclusionSettings::Files ExclusionSettings::Files::fromResource(const std::string& account) {
  const VDSupportFileManager& table = VDSupportFileManager::vdFileManager();
  Files files;
  files.appDefaultSettings = SettingsFiles::configured(table.pathForApplicationFile(112));
  files.monitorPreferences = SettingsFiles::configured(table.pathForApplicationFile(107));
  files.onlineBackupSet = SettingsFiles::configured(table.pathForApplicationFile(19));
  // The lock file's path is formed with the account name, so without an account lockDetails keeps
  // its initial value.
  if (!account.empty())
    files.lockDetails = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("lockDetailsPath"), account)));
  return files;
}

ExclusionSettings::Defaults ExclusionSettings::Defaults::fromResource() {
  Defaults defaults;
  defaults.systemPaths = platform::Bundle::main().localizedStrings("DefaultSystemExclusions").value_or(
      std::vector<std::string>{});
  // Added in code, so the volumes root is a fixed path even when the resource list is missing.
  defaults.systemPaths.push_back(platform::Paths::volumesRoot());
  defaults.userPaths = DKUtility::getUserProfileSpecificDefaultExclude();
  defaults.applicationName = DKLocalizedString("ApplicationName");
  return defaults;
}

ExclusionSettings::ExclusionSettings(Files files, Defaults defaults, PrefsHost& host, platform::NotificationCenter& center)
    : files_(std::move(files)), defaults_(std::move(defaults)), host_(host), center_(center) {
  const std::string& name = defaults_.applicationName;
  // The order matters: loadPartialExcludePreference picks these by index. For an application name
  // X they are "XLocal", "X", "X Ruderazid" and "Backups.backupdb".
  partialDefaults_ = {name + "Local", name, name + " Ruderazid", kBackupsDb};
  // On this notification the path rows are read again from the file, which replaces edits not yet
  // saved. The callback uses this object, so the destructor removes the observer.
  observer_ = center_.addObserver(
      DKLocalizedString("AddRemoveFileToExclude"), [this](const auto&) { loadExcludePreference(); },
      platform::DispatchQueue::main());
}

ExclusionSettings::~ExclusionSettings() { center_.removeObserver(observer_); }

// Fills in the default lists that the account's entry lacks and leaves those present alone, so
// repeated calls do not reset a user's choices. Without an account there is no entry to fill.
void ExclusionSettings::fetchPreferenceValuesFromFile() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return;
  const PlistDict older = SettingsFiles::readEntry(files_.monitorPreferences, account);
  SettingsFiles::updateEntry(files_.appDefaultSettings, account, SettingsFiles::Kind::user,
                             [&](PlistDict& entry, PlistDict&) {
                               if (!dictAt(entry, kDefault)) {
                                 // A list from the older preferences file is preferred to the
                                 // built-in paths, so its states carry over.
                                 if (const PlistDict* old = dictAt(older, kDefault)) {
                                   entry[kDefault] = PlistValue(*old);
                                 } else {
                                   PlistDict fixed;
                                   for (const auto& path : defaults_.systemPaths) fixed[path] = PlistValue(true);
                                   entry[kDefault] = PlistValue(std::move(fixed));
                                 }
                               }
                               // Once the profile list exists, the split below is not repeated.
                               if (dictAt(entry, kUserDefault)) return;
                               PlistDict profile;
                               for (const auto& path : defaults_.userPaths) profile[path] = PlistValue(true);
                               if (const PlistDict* specified = dictAt(entry, kUserSpecified)) {
                                 PlistDict reduced;
                                 // Paths that are now user defaults move out of the user's own
                                 // list and keep their state. With defaults A and B and own
                                 // entries A = 0 and C = 1, the profile list becomes A = 0, B =
                                 // true, and the own list keeps only C = 1.
                                 for (const auto& [path, state] : *specified) {
                                   if (contains(defaults_.userPaths, path))
                                     profile[path] = state;
                                   else
                                     reduced[path] = state;
                                 }
                                 // This replaces the dictionary that specified points to, so it
                                 // has to come after the loop.
                                 entry[kUserSpecified] = PlistValue(std::move(reduced));
                               }
                               entry[kUserDefault] = PlistValue(std::move(profile));
                             });
}

void ExclusionSettings::loadExcludePreference() {
  fullRows_.clear();
  const std::string account = host_.accountUserName();
  const PlistDict root = SettingsFiles::read(files_.appDefaultSettings).value_or(PlistDict{});
  const PlistDict entry = SettingsFiles::entryOf(root, account);
  // The account's own value wins, then the older one at the root of the file; with neither, hidden
  // files are excluded.
  if (const PlistValue* own = SettingsFiles::find(entry, kHidden)) {
    excludeHidden_ = own->boolValue(true);
  } else if (const PlistValue* older = SettingsFiles::find(root, kHidden)) {
    excludeHidden_ = older->boolValue(true);
    // The older root value moves into the entry.
    SettingsFiles::updateEntry(files_.appDefaultSettings, account, SettingsFiles::Kind::user,
                               [&](PlistDict& stored, PlistDict& whole) {
                                 // A value already in the stored entry is kept. The root value is
                                 // erased either way, so the move happens once.
                                 if (!stored.count(kHidden)) stored[kHidden] = PlistValue(excludeHidden_);
                                 whole.erase(kHidden);
                               });
  } else {
    excludeHidden_ = true;
  }
  // A copy, so that "/usr" can be added to the rows without touching the file here; the next save
  // stores it with the fixed paths.
  PlistDict fixed = dictAt(entry, kDefault) ? *dictAt(entry, kDefault) : PlistDict{};
  // "/usr" holds the system: it is always listed.
  if (!fixed.count("/usr")) fixed["/usr"] = PlistValue(1);
  const PlistDict none;
  // The rows do not record which list they came from; saveExcludePreference works that out again
  // from the path.
  for (const PlistDict* list : {static_cast<const PlistDict*>(&fixed), dictAt(entry, kUserDefault), dictAt(entry, kUserSpecified)}) {
    for (const auto& [path, state] : list ? *list : none)
      fullRows_.push_back({path, static_cast<int>(state.intValue(0)), !isFolder(path)});
  }
  sortFoldersFirst(fullRows_);
}

void ExclusionSettings::loadPartialExcludePreference() {
  partialRows_.clear();
  const PlistDict entry = SettingsFiles::readEntry(files_.appDefaultSettings, host_.accountUserName());
  const PlistDict* stored = dictAt(entry, kPartial);
  // A stored list without this name gets it as its first row: state 0 if the online backup set
  // mentions it, otherwise 1.
  if (stored && !stored->count(kBackupsDb)) partialRows_.push_back({kBackupsDb, onlineSetHoldsBackupsDb() ? 0 : 1, true});
  if (stored)
    for (const auto& [name, state] : *stored) partialRows_.push_back({name, static_cast<int>(state.intValue(0)), true});
  // Adds the fixed names still missing, each with state 1. For application name X and a stored
  // list of only "tmp", the rows become Backups.backupdb, tmp, X, XLocal, X Ruderazid. With
  // nothing stored, the four fixed names are the whole list.
  if (!stored || !stored->count(defaults_.applicationName) || partialRows_.empty()) {
    const std::vector<std::string> order = {partialDefaults_[1], partialDefaults_[0], partialDefaults_[2],
                                            partialDefaults_[3]};
    for (const auto& name : order) {
      const bool present = std::any_of(partialRows_.begin(), partialRows_.end(),
                                       [&](const ExclusionRow& row) { return row.name == name; });
      if (!present) partialRows_.push_back({name, 1, true});
    }
  }
}

void ExclusionSettings::loadExcludeSet() {
  // Must come first, as it may write the very lists that the next call reads.
  fetchPreferenceValuesFromFile();
  loadExcludePreference();
  loadPartialExcludePreference();
}

bool ExclusionSettings::saveExcludePreference() {
  const std::string account = host_.accountUserName();
  // Gives up when the settings file cannot be read, before any list is built or written.
  if (account.empty() || !SettingsFiles::read(files_.appDefaultSettings)) return false;
  PlistDict fixed, profile, specified, partial;
  for (const ExclusionRow& row : fullRows_) {
    // The path alone decides the list, and the fixed list is tested first. A user default switched
    // off therefore stays in the profile list with state 0.
    PlistDict& list = isFixedPath(row.name) ? fixed : isUserDefaultPath(row.name) ? profile : specified;
    list[row.name] = PlistValue(row.state);
  }
  for (const ExclusionRow& row : partialRows_) partial[row.name] = PlistValue(row.state);
  return SettingsFiles::updateEntry(
      files_.appDefaultSettings, account, SettingsFiles::Kind::user,
      [&](PlistDict& entry, PlistDict&) {
        // These five values are replaced whole, so a row removed in memory disappears from the
        // file; the entry's other keys are not touched here.
        entry[kHidden] = PlistValue(excludeHidden_);
        entry[kDefault] = PlistValue(fixed);
        entry[kUserDefault] = PlistValue(profile);
        entry[kUserSpecified] = PlistValue(specified);
        entry[kPartial] = PlistValue(partial);
      },
      false);
}

// Without changes the lists are still written, but neither the question nor the message to the
// daemon follows. With changes, true means saved or given up by the user, and false means that the
// write failed and the changes are still pending.
bool ExclusionSettings::saveExcludeSettings() {
  if (!changed_) {
    host_.setSettingsDirty(false);
    return saveExcludePreference();
  }
  changed_ = false;
  if (host_.isDedupServer() && host_.isAnyBackupRinning()) {
    const int answer = host_.ask(
        PrefsTexts::text("Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup and save "
                         "exclude settings. Click 'No' otherwise."),
        {"Yes", "No"});
    // Any answer but 1 drops the edits: the lists are loaded again from the file, so nothing is
    // left to save.
    if (answer != 1) {
      loadExcludeSet();
      host_.setSettingsDirty(false);
      return true;
    }
  }
  // The daemon would read the older lists: it hears of a change only once the file holds it.
  if (!saveExcludePreference()) {
    // Set again because it was cleared above; otherwise the next try would take the short path and
    // not tell the daemon.
    changed_ = true;
    return false;
  }
  if (host_.isDedupServer()) host_.startEnumerationForFiles({"ExcludeSettings"});
  host_.sendData({{"type", "ExcludeChanged"},
                  {"data", {{"Profile", host_.consoleUserName()}, {"UserName", host_.accountUserName()}}}},
                 0);
  host_.setSettingsDirty(false);
  return true;
}

// Unlike saveExcludeSettings, this asks nothing about a running backup and neither reads nor
// clears changed_. After edits, a later saveExcludeSettings therefore still goes its full way.
void ExclusionSettings::saveExcludeViewSettings() {
  saveExcludePreference();
  host_.updateDetailsServer("Settings");
  if (host_.isDedupUser()) host_.startEnumerationForFiles({"ExcludeSettings"});
  host_.sendData({{"type", "ExcludeChanged"},
                  {"data", {{"Profile", host_.consoleUserName()}, {"UserName", host_.accountUserName()}}}},
                 0);
}

// changed_ decides which way saveExcludeSettings goes, while the host's flag tells the surrounding
// settings that something is unsaved.
void ExclusionSettings::markChanged() {
  changed_ = true;
  host_.setSettingsDirty(true);
}

// The dictionary names its own payload key: post("Remove", "/a") sends object = "Remove" and
// Remove = "/a". In this file "add" carries an array of paths and "Remove" a single path.
void ExclusionSettings::post(const std::string& object, PlistValue value) {
  center_.post(DKLocalizedString("MainAppAddRemoveFileToExclude"),
               PlistDict{{"object", PlistValue(object)}, {object, std::move(value)}});
}

// Sends the whole set of names with state 1, not just the difference, so it must be called after
// the rows have changed.
void ExclusionSettings::announcePartialSet() {
  platform::PlistArray patterns;
  for (const ExclusionRow& row : partialRows_)
    if (row.state == 1) patterns.push_back(PlistValue(escapedPattern(row.name)));
  post("PartialExcludeSet", PlistValue(std::move(patterns)));
}

bool ExclusionSettings::onlineSetHoldsBackupsDb() const {
  // A set that is missing or cannot be read counts as not holding the name.
  const auto set = platform::PropertyList::readFile(files_.onlineBackupSet);
  if (!set) return false;
  std::vector<std::string> texts;
  collectTexts(*set, texts);
  // Part of a text is enough: "/x/Backups.backupdb/y" matches as well.
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& text) { return text.find(kBackupsDb) != std::string::npos; });
}

void ExclusionSettings::setExcludeHiddenFiles(bool on) {
  excludeHidden_ = on;
  markChanged();
}

void ExclusionSettings::addPaths(const std::vector<std::string>& paths) {
  markChanged();
  if (paths.empty()) return;
  platform::PlistArray added;
  for (const std::string& path : paths) {
    // A path already listed is switched on instead of listed twice. With "/a" at state 0, adding
    // "/a" and "/b" sets "/a" to 1 and appends "/b"; the notification names both.
    auto same = std::find_if(fullRows_.begin(), fullRows_.end(), [&](const ExclusionRow& row) { return row.name == path; });
    if (same != fullRows_.end())
      same->state = 1;
    else
      fullRows_.push_back({path, 1, !isFolder(path)});
    added.push_back(PlistValue(path));
  }
  // Rows may move here, so indexes obtained before the call no longer fit.
  sortFoldersFirst(fullRows_);
  post("add", PlistValue(std::move(added)));
}

// "/usr" is named here because loadExcludePreference lists it even if the defaults do not contain
// it.
bool ExclusionSettings::isFixedPath(const std::string& path) const { return contains(defaults_.systemPaths, path) || path == "/usr"; }

bool ExclusionSettings::isUserDefaultPath(const std::string& path) const { return contains(defaults_.userPaths, path); }

// Fixed paths can be neither removed nor switched off. User default paths cannot be removed
// either, but canToggleFullPath lets them be switched off.
bool ExclusionSettings::canRemoveFullPath(std::size_t row) const {
  return row < fullRows_.size() && !isFixedPath(fullRows_[row].name) && !isUserDefaultPath(fullRows_[row].name);
}

bool ExclusionSettings::removeFullPath(std::size_t row) {
  if (!canRemoveFullPath(row)) return false;
  // Posted before the erase, while the row still holds the path to be named.
  post("Remove", PlistValue(fullRows_[row].name));
  fullRows_.erase(fullRows_.begin() + static_cast<std::ptrdiff_t>(row));
  markChanged();
  return true;
}

bool ExclusionSettings::canToggleFullPath(std::size_t row) const {
  return row < fullRows_.size() && !isFixedPath(fullRows_[row].name);
}

void ExclusionSettings::setFullPathState(std::size_t row, int state) {
  // The table's check box: the backup tree's marks follow it as they follow the toggle.
  if (canToggleFullPath(row) && fullRows_[row].state != (state ? 1 : 0)) toggleFullPath(row);
}

void ExclusionSettings::toggleFullPath(std::size_t row) {
  if (!canToggleFullPath(row)) return;
  ExclusionRow& target = fullRows_[row];
  // Tests the state before the flip: an excluded path is announced as removed, any other as added.
  if (target.state == 1)
    post("Remove", PlistValue(target.name));
  else
    post("add", PlistValue(platform::PlistArray{PlistValue(target.name)}));
  target.state = target.state == 1 ? 0 : 1;
  markChanged();
}

bool ExclusionSettings::isFixedPartialName(const std::string& name) const { return contains(partialDefaults_, name); }

// Only one new row may wait for its name. While a row is still called kNewItem, no other can be
// added.
bool ExclusionSettings::canAddPartial() const {
  return !partialLocked_ && std::none_of(partialRows_.begin(), partialRows_.end(),
                                         [](const ExclusionRow& row) { return row.name == kNewItem; });
}

std::optional<std::size_t> ExclusionSettings::addPartial() {
  if (!canAddPartial()) return std::nullopt;
  partialRows_.push_back({kNewItem, 1, true});
  announcePartialSet();
  markChanged();
  // The new row is last and this list is not sorted, so the caller can open an editor at this
  // index.
  return partialRows_.size() - 1;
}

bool ExclusionSettings::canEditPartial(std::size_t row) const {
  return !partialLocked_ && row < partialRows_.size() && !isFixedPartialName(partialRows_[row].name);
}

bool ExclusionSettings::renamePartial(std::size_t row, const std::string& name) {
  // Blanks are trimmed only for this test; the name itself is stored as typed, so " tmp " keeps
  // its outer blanks.
  if (!canEditPartial(row) || trimmed(name).empty()) return false;
  partialRows_[row].name = name;
  announcePartialSet();
  markChanged();
  return true;
}

// Removing follows the rule for renaming: not while locked, and not for a fixed name.
bool ExclusionSettings::canRemovePartial(std::size_t row) const { return canEditPartial(row); }

bool ExclusionSettings::removePartial(std::size_t row) {
  if (!canRemovePartial(row)) return false;
  partialRows_.erase(partialRows_.begin() + static_cast<std::ptrdiff_t>(row));
  announcePartialSet();
  markChanged();
  return true;
}

void ExclusionSettings::togglePartial(std::size_t row) {
  // Fixed names pass here, unlike in renamePartial and removePartial: they can be switched off but
  // not changed or removed.
  if (partialLocked_ || row >= partialRows_.size()) return;
  partialRows_[row].state = partialRows_[row].state == 1 ? 0 : 1;
  announcePartialSet();
  markChanged();
}

void ExclusionSettings::changePathView(int tag) {
  // Any tag other than 1 means the full paths. The lock is worked out again next because it
  // depends on the page.
  view_ = tag == 1 ? 1 : 0;
  lockExcludeDetails();
}

void ExclusionSettings::lockExcludeDetails() {
  const auto locks = AdminLocks::read(files_.lockDetails);
  // True only when lock details were read, the partial names are the current page and "exclude" is
  // locked. On the full path page it is false, so the value has to be renewed after each change of
  // page.
  partialLocked_ = locks && view_ == 1 && AdminLocks::isLocked(*locks, "exclude");
}

}  // namespace velmor::app
