/*
 * Keeps the rows of backup folders and the automatic-sync rule in step with two files and the
 * view. The rows come from the folders mounted now, and the account's stored set decides which of
 * them are checked. A toggle changes a row, announces it and then writes the set, merging in
 * stored folders that have no row. The rule has no copy here: loading puts it into the view, and
 * saving reads it back from there.
 */
#include "monitor/prefs/AdvanceViewController.h"

#include <algorithm>
#include <filesystem>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/SettingsFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// Without an account the set's path stays empty, which storedSet takes as nothing stored and
// saveTimeMachineBackupSet refuses to write. The folders function is not filled in here; while it
// is empty the list has no rows.
AdvanceViewController::Options AdvanceViewController::Options::fromResource(const std::string& account) {
  Options options;
  if (!account.empty())
    options.timeMachineSet = SettingsFiles::configured(
        platform::Paths::standardize(platform::format(DKLocalizedString("TimeMachineReferenceFilePath"), account)));
  options.accountSettings = SettingsFiles::configured(platform::Paths::standardize(DKLocalizedString("AppDefaultSettings")));
  options.postName = DKLocalizedString("TimeMachineFileBackup");
  return options;
}

AdvanceViewController::AdvanceViewController(Options options, PrefsTabHost& host, AdvanceView& view)
    : options_(std::move(options)), host_(host), view_(view) {}

// Later rows are told apart by the folder that holds the backup folder: "/media/disk2/Backups" in
// row 1 becomes "Backup drive - disk2". A row out of range gives an empty name.
std::string AdvanceViewController::rowName(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  if (row == 0) return "Backup drive";
  return "Backup drive - " + std::filesystem::path(rows_[row].Path()).parent_path().filename().string();
}

void AdvanceViewController::loadPrefrences() {
  const std::string account = host_.accountUserName();
  const PlistDict entry = SettingsFiles::readEntry(options_.accountSettings, account);
  view_.setAutomaticSync(SettingsFiles::boolOf(entry, "AutomaticSync", false));
  if (host_.isZTSUser() && !account.empty()) {
    int days = SettingsFiles::intOf(entry, "mNumberOfDays", 30);
    int percentage = SettingsFiles::intOf(entry, "mPercentageOfFiles", 5);
    // A stored 0 counts as not set: 0 days with 12 percent is shown as 30 and 12.
    view_.setRule(days == 0 ? 30 : days, percentage == 0 ? 5 : percentage);
  }
  loadTimeMachineBackupSet();
  // This must come after the view is filled, because saving reads the view; any earlier and the
  // view's old values would overwrite the stored ones. It also writes the defaults chosen above
  // into the account's entry.
  savePreferences();
}

bool AdvanceViewController::savePreferences() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  const bool on = view_.automaticSync();
  const bool zts = host_.isZTSUser();
  const int days = view_.numberOfDays();
  const int percentage = view_.percentageOfFiles();
  return SettingsFiles::updateEntry(options_.accountSettings, account, SettingsFiles::Kind::user,
                                    [&](PlistDict& entry, PlistDict&) {
                                      entry["AutomaticSync"] = PlistValue(on);
                                      // For other accounts the two rule numbers are left as the
                                      // entry has them.
                                      if (!zts) return;
                                      entry["mNumberOfDays"] = PlistValue(std::int64_t{days});
                                      entry["mPercentageOfFiles"] = PlistValue(std::int64_t{percentage});
                                    });
}

std::vector<std::string> AdvanceViewController::storedSet() const {
  const std::optional<platform::PlistValue> stored =
      options_.timeMachineSet.empty() ? std::nullopt : platform::PropertyList::readFile(options_.timeMachineSet);
  std::vector<std::string> checked;
  if (stored && stored->asArray())
    for (const PlistValue& path : *stored->asArray())
      if (path.isString()) checked.push_back(path.stringValue());
  return checked;
}

// Rebuilds all rows, so a check mark that was not saved is lost here; toggleCheckBoxState
// therefore saves at once.
void AdvanceViewController::loadTimeMachineBackupSet() {
  rows_.clear();
  if (host_.planType() != "Unlimited") {
    const std::vector<std::string> checked = storedSet();
    for (const std::string& folder : options_.folders ? options_.folders() : std::vector<std::string>{})
      rows_.emplace_back(folder, std::find(checked.begin(), checked.end(), folder) != checked.end());
  }
  view_.reloadRows();
  addRemoveDefaultMessage();
}

void AdvanceViewController::addRemoveDefaultMessage() {
  if (!rows_.empty())
    view_.setEmptyMessage({});
  else if (host_.planType() == "Unlimited")
    view_.setEmptyMessage("Backup drives are not backed up on this plan");
  else
    view_.setEmptyMessage("There are no backup drives");
}

void AdvanceViewController::toggleCheckBoxState() {
  const int row = view_.selectedRow();
  if (row < 0 || row >= static_cast<int>(rows_.size())) return;
  TimeMachineNode& node = rows_[row];
  node.setCheckState(!node.checkState());
  // The state is already flipped, so the word names the new state. Checking a row posts "add",
  // unchecking it posts "Remove", and the same word is the key of the path in the posted
  // dictionary.
  const std::string object = node.checkState() ? "add" : "Remove";
  host_.postDistributed(options_.postName, object, PlistDict{{object, PlistValue(node.Path())}});
  saveTimeMachineBackupSet();
}

// Only a stored path without a row is carried over; one whose row is unchecked is dropped. With A
// and B stored, only A mounted and A just unchecked, the file ends up with B alone.
bool AdvanceViewController::saveTimeMachineBackupSet() {
  if (host_.accountUserName().empty() || options_.timeMachineSet.empty()) return false;
  PlistArray paths;
  for (const TimeMachineNode& node : rows_)
    if (node.checkState()) paths.emplace_back(node.Path());
  // A drive that is not mounted now has no row: its folder stays chosen (the application keeps it so too).
  for (const std::string& path : storedSet())
    if (std::none_of(rows_.begin(), rows_.end(), [&](const TimeMachineNode& node) { return node.Path() == path; }))
      paths.emplace_back(path);
  SettingsFiles::makeUserFolder(options_.timeMachineSet);
  return platform::LockedPlist::writeLocked(options_.timeMachineSet, PlistValue(paths),
                                            SettingsFiles::options(SettingsFiles::Kind::user));
}

}  // namespace velmor::monitor
