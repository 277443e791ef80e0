#include "app/prefs/AdvancedSettings.h"

#include <algorithm>

#include "app/prefs/PrefsTexts.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKUtilityFiles.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

AdvancedSettings::Files AdvancedSettings::Files::fromResource(const std::string& account) {
  Files files;
  files.appDefaultSettings = SettingsFiles::configured(VDSupportFileManager::vdFileManager().pathForApplicationFile(112));
  if (!account.empty())
    files.selection = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("TimeMachineBakcupFilePath"), account)));
  return files;
}

AdvancedSettings::AdvancedSettings(Files files, PrefsHost& host, FolderLister folders)
    : files_(std::move(files)), host_(host), folders_(folders ? std::move(folders) : FolderLister(timeMachineFolders)) {}

std::vector<std::string> AdvancedSettings::timeMachineFolders() {
  std::vector<std::string> out;
  for (const std::string& volume : velmor::DKUtility::listMountedVolumesPaths()) {
    const std::string folder = platform::Paths::join(volume, kFolderName);
    if (SettingsFiles::exists(folder)) out.push_back(folder);
  }
  return out;
}

std::vector<std::string> AdvancedSettings::storedSelection() const {
  std::vector<std::string> out;
  const auto stored = files_.selection.empty() ? std::nullopt : platform::PropertyList::readFile(files_.selection);
  if (stored && stored->asArray())
    for (const auto& item : *stored->asArray())
      if (item.asString()) out.push_back(*item.asString());
  return out;
}

void AdvancedSettings::loadTimeMachineBackupSet() {
  rows_.clear();
  chosen_.clear();
  if (host_.planType() == "Unlimited") return;
  const std::vector<std::string> stored = storedSelection();
  for (const std::string& folder : folders_()) {
    const bool on = std::find(stored.begin(), stored.end(), folder) != stored.end();
    rows_.emplace_back(folder, on);
    if (on) chosen_.push_back(folder);
  }
}

bool AdvancedSettings::saveTimeMachineBackupSet() {
  if (host_.accountUserName().empty() || files_.selection.empty()) return false;
  platform::PlistArray paths;
  for (const TimeMachineNode& row : rows_)
    if (row.checkState()) paths.push_back(platform::PlistValue(row.Path()));
  // The folders of volumes not mounted now are not in the rows: their selection stays.
  for (const std::string& path : storedSelection()) {
    const bool listed = std::any_of(rows_.begin(), rows_.end(), [&](const TimeMachineNode& row) { return row.Path() == path; });
    if (!listed) paths.push_back(platform::PlistValue(path));
  }
  const auto options = SettingsFiles::options(SettingsFiles::Kind::user);
  SettingsFiles::makeUserFolder(files_.selection);
  const platform::LockedPlist::Lock lock(files_.selection, options.mode);
  return lock.held() && platform::LockedPlist::writeLocked(files_.selection, platform::PlistValue(paths), options);
}

AdvancedSettings::AutoSync AdvancedSettings::loadPrefrences() {
  const platform::PlistDict entry = SettingsFiles::readEntry(files_.appDefaultSettings, host_.accountUserName());
  AutoSync values;
  values.automaticSync = SettingsFiles::boolOf(entry, "AutomaticSync", false);
  if (host_.isZTSUser() && !host_.accountUserName().empty()) {
    const int days = SettingsFiles::intOf(entry, "mNumberOfDays", 0);
    const int percent = SettingsFiles::intOf(entry, "mPercentageOfFiles", 0);
    values.numberOfDays = days > 0 ? days : 30;
    values.percentageOfFiles = percent > 0 ? percent : 5;
  }
  loadTimeMachineBackupSet();
  return values;
}

void AdvancedSettings::toggleCheckBoxSate(std::size_t row) {
  if (row >= rows_.size()) return;
  rows_[row].setCheckState(!rows_[row].checkState());
  host_.setSettingsDirty(true);
}

std::string AdvancedSettings::rowTitle(std::size_t row) const {
  if (row == 0 || row >= rows_.size()) return PrefsTexts::text("Backup drive");
  const std::string volume = platform::Paths::lastComponent(platform::Paths::parent(rows_[row].Path()));
  return PrefsTexts::format("Backup drive - %@", {volume});
}

std::string AdvancedSettings::placeholder() const {
  if (!rows_.empty() || host_.planType() == "Unlimited") return {};
  return PrefsTexts::text("There are no backup drives");
}

}  // namespace velmor::app
