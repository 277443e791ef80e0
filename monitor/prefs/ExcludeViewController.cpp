/*
 * Keeps two lists of exclusions, paths and partial names, and writes both to the account's
 * settings entry together with the hidden-files choice. Loading seeds the fixed items, fills the
 * lists and the view, and saves the result. An edit changes the list in memory, refreshes the view
 * where needed and stores everything again; most edits are also posted through the host. Path
 * changes are posted one action at a time, while partial names are posted as the complete checked
 * set. View rows are indexes into the lists, so the view is reloaded whenever their order or
 * length changes.
 */
#include "monitor/prefs/ExcludeViewController.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/SettingsFiles.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace velmor::monitor {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

namespace {

constexpr const char* kHidden = "enableExcludeHiddenFilesKey";
constexpr const char* kDefault = "Default Exclusion";
constexpr const char* kUserSpecified = "User specified Exclusion";
constexpr const char* kPartial = "Partial File Exclusion";
// The system's own folder, which a stored list must keep.
constexpr const char* kSystemFolder = "/usr";

// stat follows symbolic links, so a link to a folder counts as a folder. A path that does not
// exist, such as one on an unmounted volume, gives false and is listed as a file.
bool isFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Null both for a missing key and for a value that is not a dictionary, so callers treat the two
// alike. The pointer refers into the entry, which must stay alive.
const PlistDict* dictAt(const PlistDict& entry, const char* key) {
  const PlistValue* value = SettingsFiles::find(entry, key);
  return value ? value->asDict() : nullptr;
}

// States are stored in two forms: the seeding in loadExcludeSet writes booleans,
// saveExcludePreference writes integers. Both come out as 0 or 1.
int stateOf(const PlistValue& value) { return value.intValue() != 0 || value.boolValue(false) ? 1 : 0; }

}  // namespace

ExcludeViewController::Options ExcludeViewController::Options::fromResource() {
  Options options;
  options.accountSettings = SettingsFiles::configured(platform::Paths::standardize(DKLocalizedString("AppDefaultSettings")));
  options.fixedPaths = platform::Bundle::main().localizedStrings("DefaultSystemExclusions").value_or(std::vector<std::string>{});
  options.fixedPaths.push_back(platform::Paths::volumesRoot());
  options.applicationName = DKLocalizedString("ApplicationName");
  options.postName = DKLocalizedString("MainAppAddRemoveFileToExclude");
  return options;
}

ExcludeViewController::ExcludeViewController(Options options, DefaultsAccess defaults, PrefsTabHost& host,
                                             ExcludeView& view)
    : options_(std::move(options)), defaults_(std::move(defaults)), host_(host), view_(view) {
  // Done before any list is loaded, since isFixedPath decides from this list what may be removed
  // and under which key a path is saved.
  if (std::find(options_.fixedPaths.begin(), options_.fixedPaths.end(), kSystemFolder) == options_.fixedPaths.end())
    options_.fixedPaths.push_back(kSystemFolder);
  const std::string& name = options_.applicationName;
  fixedPartials_ = {name + "Local", name, name + " Ruderazid"};
}

bool ExcludeViewController::isFixedPath(const std::string& path) const {
  return std::find(options_.fixedPaths.begin(), options_.fixedPaths.end(), path) != options_.fixedPaths.end();
}

bool ExcludeViewController::isFixedPartial(const std::string& name) const {
  return std::find(fixedPartials_.begin(), fixedPartials_.end(), name) != fixedPartials_.end();
}

// Tells whether an added partial name still carries its placeholder. The add button stays off
// while one does, so that there is one unnamed row at a time.
bool ExcludeViewController::hasNewItem() const {
  return std::any_of(partials_.begin(), partials_.end(), [](const ExclusionRow& r) { return r.name == kNewItem; });
}

// Folders come before files, and the stable sort keeps the existing order within each group. Row
// indexes change here, so the view has to be reloaded afterwards.
void ExcludeViewController::sortPaths() {
  std::stable_sort(paths_.begin(), paths_.end(),
                   [](const ExclusionRow& a, const ExclusionRow& b) { return !a.isAFile && b.isAFile; });
}

// Works in a fixed order: seed the defaults, read the entry back, fill both lists and the view,
// then save. The save reads the hidden-files box from the view, so it can only come last.
void ExcludeViewController::loadExcludeSet() {
  const std::string account = host_.accountUserName();
  if (!account.empty()) {
    SettingsFiles::updateEntry(options_.accountSettings, account, SettingsFiles::Kind::user, [&](PlistDict& entry, PlistDict&) {
      // Existing defaults are kept as they are; seeding again would check items the person had
      // unchecked.
      if (dictAt(entry, kDefault)) return;
      PlistDict seeded;
      for (const std::string& path : options_.fixedPaths) seeded[path] = PlistValue(true);
      entry[kDefault] = PlistValue(seeded);
    });
  }
  const PlistDict entry = SettingsFiles::readEntry(options_.accountSettings, account);

  paths_.clear();
  const PlistValue* hidden = SettingsFiles::find(entry, kHidden);
  const auto topHidden = defaults_.objectForKey(kHidden);
  // The account's own value wins, then the monitor's defaults, and with neither the hidden files
  // are excluded.
  view_.setExcludeHidden(hidden ? hidden->boolValue(true) : topHidden ? topHidden->boolValue(true) : true);
  if (!entry.empty()) {
    PlistDict fixed = dictAt(entry, kDefault) ? *dictAt(entry, kDefault) : PlistDict{};
    // A stored list without the system folder gets it back as checked, and the save at the end
    // makes that permanent.
    if (!fixed.count(kSystemFolder)) fixed[kSystemFolder] = PlistValue(std::int64_t{1});
    auto addRows = [this](const PlistDict& dict) {
      for (const auto& [path, state] : dict) paths_.push_back({path, stateOf(state), !isFolder(path)});
    };
    addRows(fixed);
    if (const PlistDict* own = dictAt(entry, kUserSpecified)) addRows(*own);
    sortPaths();
  }
  view_.reloadPaths();
  view_.setPathRemoveEnabled(false);

  partials_.clear();
  if (const PlistDict* stored = dictAt(entry, kPartial))
    for (const auto& [name, state] : *stored) partials_.push_back({name, stateOf(state), true});
  const bool hasName = std::any_of(partials_.begin(), partials_.end(),
                                   [this](const ExclusionRow& r) { return r.name == options_.applicationName; });
  // Without a row for the application's name, the built-in names are added as checked. For an
  // application called "App" these are "App", "AppLocal" and "App Ruderazid", the names
  // isFixedPartial protects.
  if (!hasName || partials_.empty()) {
    const std::string& name = options_.applicationName;
    for (const std::string& fixed : {name, name + "Local", name + " Ruderazid"}) partials_.push_back({fixed, 1, true});
  }
  view_.reloadPartials();
  view_.setPartialRemoveEnabled(false);
  saveExcludePreference();
}

// Writes nothing without an account. The hidden-files choice goes to both the monitor's defaults
// and the account's entry, because loading falls back on the former when the latter has none.
bool ExcludeViewController::saveExcludePreference() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  const bool hidden = view_.excludeHidden();
  defaults_.setObject(kHidden, PlistValue(hidden));
  PlistDict fixed, own, partial;
  // The current fixed list, not the key a path was loaded from, decides where it is stored: a path
  // that has since become fixed moves from the person's own exclusions to the defaults.
  for (const ExclusionRow& row : paths_)
    (isFixedPath(row.name) ? fixed : own)[row.name] = PlistValue(std::int64_t{row.state});
  for (const ExclusionRow& row : partials_) partial[row.name] = PlistValue(std::int64_t{row.state});
  return SettingsFiles::updateEntry(options_.accountSettings, account, SettingsFiles::Kind::user,
                                    [&](PlistDict& entry, PlistDict&) {
                                      entry[kHidden] = PlistValue(hidden);
                                      entry[kDefault] = PlistValue(fixed);
                                      entry[kUserSpecified] = PlistValue(own);
                                      entry[kPartial] = PlistValue(partial);
                                    });
}

void ExcludeViewController::post(const std::string& object, PlistValue value) {
  host_.postDistributed(options_.postName, object, PlistDict{{object, std::move(value)}});
}

// A path already listed is checked again instead of getting a second row. Sorting, reloading,
// posting and saving are left to the callers.
void ExcludeViewController::addToExclusionList(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const auto it = std::find_if(paths_.begin(), paths_.end(), [&](const ExclusionRow& r) { return r.name == path; });
    if (it != paths_.end()) it->state = 1;
    else paths_.push_back({path, 1, !isFolder(path)});
  }
}

void ExcludeViewController::addFiles(const std::vector<std::string>& chosen) {
  if (chosen.empty()) return;
  addToExclusionList(chosen);
  sortPaths();
  view_.reloadPaths();
  PlistArray list;
  for (const std::string& path : chosen) list.emplace_back(path);
  post("add", PlistValue(list));
  saveExcludePreference();
}

bool ExcludeViewController::removeFilesFromExclusionList() {
  const int row = view_.selectedPath();
  if (row < 0 || row >= static_cast<int>(paths_.size()) || isFixedPath(paths_[row].name)) return false;
  // Posted before the erase, while the row still holds the name. Fixed paths have been turned away
  // above.
  post("Remove", PlistValue(paths_[row].name));
  paths_.erase(paths_.begin() + row);
  view_.clearSelection();
  view_.reloadPaths();
  view_.setPathRemoveEnabled(false);
  saveExcludePreference();
  return true;
}

void ExcludeViewController::toggleCheckBoxState(bool partialTable) {
  if (partialTable) {
    const int row = view_.selectedPartial();
    if (row < 0 || row >= static_cast<int>(partials_.size())) return;
    partials_[row].state = partials_[row].state ? 0 : 1;
    view_.reloadPartials();
    sendPartialExcludeSet();
    saveExcludePreference();
    return;
  }
  const int row = view_.selectedPath();
  if (row < 0 || row >= static_cast<int>(paths_.size())) return;
  ExclusionRow& r = paths_[row];
  // The old state picks the message, so this has to run before the flip below: a row at 1 posts
  // "Remove" and becomes 0. "add" carries an array, as in addFiles, and "Remove" a single string.
  if (r.state) post("Remove", PlistValue(r.name));
  else post("add", PlistValue(PlistArray{PlistValue(r.name)}));
  r.state = r.state ? 0 : 1;
  view_.reloadPaths();
  saveExcludePreference();
}

void ExcludeViewController::addPartialPath() {
  partials_.push_back({kNewItem, 1, true});
  view_.reloadPartials();
  // The new row is the last one, and the view must have been reloaded before it can be edited.
  view_.editPartial(static_cast<int>(partials_.size()) - 1);
  view_.clearSelection();
  saveExcludePreference();
  sendPartialExcludeSet();
  // Stays off until the row is renamed in setPartialName or removed in removePartialPath.
  view_.setPartialAddEnabled(false);
}

bool ExcludeViewController::removePartialPath() {
  const int row = view_.selectedPartial();
  if (row < 0 || row >= static_cast<int>(partials_.size()) || isFixedPartial(partials_[row].name)) return false;
  // Checked before the erase, since the name is gone after it. Removing the unnamed row is what
  // allows the next one to be added.
  if (partials_[row].name == kNewItem) view_.setPartialAddEnabled(true);
  partials_.erase(partials_.begin() + row);
  view_.reloadPartials();
  view_.setPartialRemoveEnabled(false);
  saveExcludePreference();
  sendPartialExcludeSet();
  return true;
}

void ExcludeViewController::setPartialName(int row, const std::string& text) {
  if (row < 0 || row >= static_cast<int>(partials_.size()) || isFixedPartial(partials_[row].name)) return;
  // Text of only spaces and tabs, or none, keeps the old name; the reload below then shows that
  // name again in place of what was typed.
  if (text.find_first_not_of(" \t") != std::string::npos) partials_[row].name = text;
  view_.setPartialAddEnabled(!hasNewItem());
  view_.reloadPartials();
  sendPartialExcludeSet();
  saveExcludePreference();
}

// Any state other than 0 is stored as 1. Unlike a toggle, this posts nothing and does not reload
// the view.
void ExcludeViewController::setPathState(int row, int state) {
  if (row < 0 || row >= static_cast<int>(paths_.size()) || isFixedPath(paths_[row].name)) return;
  paths_[row].state = state ? 1 : 0;
  saveExcludePreference();
}

bool ExcludeViewController::deleteItemFromTableView(bool partialTable) {
  return partialTable ? removePartialPath() : removeFilesFromExclusionList();
}

// Applies a change that arrives as a dictionary with one path under "add" or "remove"; "add" wins
// if both are strings. It saves but posts nothing, so applying a notice does not raise another. A
// fixed path is kept even when its removal is asked for.
void ExcludeViewController::addRemoveFileToExclude(const PlistDict& userInfo) {
  if (const PlistValue* add = SettingsFiles::find(userInfo, "add"); add && add->isString()) {
    addToExclusionList({add->stringValue()});
  } else if (const PlistValue* remove = SettingsFiles::find(userInfo, "remove"); remove && remove->isString()) {
    const auto it = std::find_if(paths_.begin(), paths_.end(),
                                 [&](const ExclusionRow& r) { return r.name == remove->stringValue(); });
    if (it != paths_.end() && !isFixedPath(it->name)) paths_.erase(it);
  }
  view_.reloadPaths();
  saveExcludePreference();
}

void ExcludeViewController::selectionChanged() {
  const int path = view_.selectedPath();
  // The range tests come first because the selection may be -1 or past the end, and the name
  // lookup would then read outside the list.
  view_.setPathRemoveEnabled(path >= 0 && path < static_cast<int>(paths_.size()) && !isFixedPath(paths_[path].name));
  const int partial = view_.selectedPartial();
  view_.setPartialRemoveEnabled(partial >= 0 && partial < static_cast<int>(partials_.size()) &&
                                !isFixedPartial(partials_[partial].name));
}

// Sends the whole set of checked names, each passed through escapedPattern, rather than the single
// change. With every row unchecked an empty array is posted.
void ExcludeViewController::sendPartialExcludeSet() {
  PlistArray patterns;
  for (const ExclusionRow& row : partials_)
    if (row.state) patterns.emplace_back(escapedPattern(row.name));
  post("PartialExcludeSet", PlistValue(patterns));
}

}  // namespace velmor::monitor
