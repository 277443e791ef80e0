/*
 * Loads and saves one account's cleanup settings and works out which controls the cleanup window
 * may offer. Both directions go through a property list whose top level maps account names to
 * entries. Loading falls back to defaults at each missing level, while saving merges the new
 * values into what the file already holds, under the file's lock. The console's lock comes from a
 * separate file and only affects the controls, not the stored values.
 */
#include "app/backup/ArchiveCleanupSettings.h"

#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

// Gives a pointer into the dictionary itself, so it is valid only while that dictionary lives and
// is not changed; null means the key is absent.
const platform::PlistValue* member(const platform::PlistDict& dict, const char* key) {
  const auto found = dict.find(key);
  return found == dict.end() ? nullptr : &found->second;
}

// An absent key and a stored 0 both end as 0 here and take the fallback: a stored mNumberOfDays of
// 0 loads as 30, while 7 stays 7. Other numbers, negative ones included, pass through without a
// range check.
std::int64_t numberOr(const platform::PlistDict& entry, const char* key, std::int64_t fallback) {
  const platform::PlistValue* value = member(entry, key);
  const std::int64_t number = value ? value->intValue() : 0;
  return number == 0 ? fallback : number;
}

}  // namespace

CleanupSettings ArchiveCleanupSettings::load(const std::string& settingsFile, const std::string& account) {
  CleanupSettings settings;
  const auto file = platform::PropertyList::readDictionary(settingsFile);
  const platform::PlistValue* value = file ? member(*file, account.c_str()) : nullptr;
  const platform::PlistDict* entry = value ? value->asDict() : nullptr;
  if (!entry) return settings;
  const platform::PlistValue* automatic = member(*entry, "AutomaticSync");
  settings.automaticSync = automatic && automatic->boolValue();
  settings.totalPercentageOfFiles =
      numberOr(*entry, "mTotalPercentageOfFiles", CleanupSettings::kDefaultTotalPercentage);
  settings.numberOfDays = numberOr(*entry, "mNumberOfDays", CleanupSettings::kDefaultDays);
  settings.percentageOfFiles = numberOr(*entry, "mPercentageOfFiles", CleanupSettings::kDefaultPeriodicPercentage);
  return settings;
}

bool ArchiveCleanupSettings::save(const std::string& settingsFile, const std::string& account,
                                  const CleanupSettings& settings) {
  if (settingsFile.empty() || account.empty()) return false;
  // The settings screens change other keys of this file under its lock; so does this.
  const platform::LockedPlist::Lock lock(settingsFile, 0600);
  if (!lock.held()) return false;
  platform::PlistDict root;
  // Read only once the lock is held, so that another holder's change cannot fall between this read
  // and the write below and be lost.
  const platform::PlistFile file = platform::PropertyList::load(settingsFile);
  if (file.problem == platform::PlistFile::Problem::None) {
    const platform::PlistDict* dict = file.value->asDict();
    if (!dict) return false;  // not ours to replace
    // Copies the whole dictionary, so other accounts and other screens' keys are written back
    // unchanged. A missing file leaves root empty and is created by the write.
    root = *dict;
  } else if (file.problem != platform::PlistFile::Problem::Missing) {
    return false;
  }
  platform::PlistDict entry;
  // Starts from the account's old entry, so keys other than the four set below survive. An old
  // value that is no dictionary is replaced.
  if (const platform::PlistValue* old = member(root, account.c_str()); old && old->asDict()) entry = *old->asDict();
  entry["AutomaticSync"] = settings.automaticSync;
  entry["mNumberOfDays"] = settings.numberOfDays;
  entry["mPercentageOfFiles"] = settings.percentageOfFiles;
  entry["mTotalPercentageOfFiles"] = settings.totalPercentageOfFiles;
  root[account] = std::move(entry);
  return platform::PropertyList::writeFile(settingsFile, platform::PlistValue(std::move(root)), 0600);
}

bool ArchiveCleanupSettings::consoleLocked(const std::string& lockDetailsFile) {
  const auto details = platform::PropertyList::readDictionary(lockDetailsFile);
  const platform::PlistValue* lock = details ? member(*details, "arch_cleanup") : nullptr;
  return lock && lock->boolValue();
}

CleanupControls ArchiveCleanupSettings::controls(const CleanupSettings& settings, bool consoleLocked) {
  // The console's lock wins over the account's own choice: even with automaticSync on, the check
  // box and the steppers are disabled and the lock is shown.
  if (consoleLocked) return {false, false, true};
  return {true, settings.automaticSync, false};
}

}  // namespace velmor::app
