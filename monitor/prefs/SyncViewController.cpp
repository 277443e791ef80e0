/*
 * Keeps the sync folder and the on/off switch of the account in account_, in two property lists
 * keyed by account name. The folder is also written into the account's details file when there is
 * one, and switching sync on places a copy of that file as Sync.plist one folder above the details
 * file's own. Loading only fills the view; both writers do nothing while account_ is empty.
 * Updates read the whole dictionary, change one entry and write it back, so that other accounts
 * keep theirs.
 */
#include "monitor/prefs/SyncViewController.h"

#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/SettingsFiles.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {

namespace {

platform::PlistDict readDict(const std::string& path) {
  if (path.empty()) return {};
  return platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
}

// symlink_status looks at the link itself, so a link to a regular file counts as no file. A
// missing path gives false without throwing, because the error goes to `ec`.
bool isFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

}  // namespace

SyncViewController::Files SyncViewController::Files::fromResource() {
  const auto value = [](const char* key) {
    const std::string text = DKLocalizedString(key);
    // A lookup that hands back the key means no text is configured. Without this test the key's
    // own name would be used as a file path.
    return text == key ? std::string() : text;
  };
  Files files;
  files.folderReference = SettingsFiles::configured(platform::Paths::standardize(value("SyncFolderReferenceInfoPath")));
  files.syncState = SettingsFiles::configured(platform::Paths::standardize(value("SyncStateFilePath")));
  // Left as it is, since it still holds placeholders; detailsFile fills in the home folder and
  // account and only then standardizes the path.
  files.detailsFormat = value("SyncDetailsUserPath");
  files.loggedDetails = SettingsFiles::configured(platform::Paths::standardize(value("LoggedSyncDetailsUserPath")));
  return files;
}

SyncViewController::SyncViewController(Options options, SyncView& view) : options_(std::move(options)), view_(view) {}

std::string SyncViewController::detailsFile() const {
  // The account name becomes part of a path, so an invalid one yields an empty path, which
  // syncCopy and isFile take as no file.
  if (!isValidAccountName(account_) || options_.files.detailsFormat.empty()) return {};
  return platform::Paths::standardize(platform::format(options_.files.detailsFormat, options_.home, account_));
}

std::string SyncViewController::syncCopy() const {
  const std::string details = detailsFile();
  if (details.empty()) return {};
  // Two steps up from the file: /h/data/ann/details.plist gives /h/data/Sync.plist.
  return (std::filesystem::path(details).parent_path().parent_path() / "Sync.plist").string();
}

void SyncViewController::loadSyncPreference() {
  const platform::PlistDict folders = readDict(options_.files.folderReference);
  const auto folder = folders.find(account_);
  // The fallback folder is only displayed; nothing is stored until a folder is chosen.
  view_.setSyncFolder(folder != folders.end() && folder->second.isString()
                          ? folder->second.stringValue()
                          : (std::filesystem::path(options_.home) / "VelmorSync").string());
  const platform::PlistDict states = readDict(options_.files.syncState);
  const auto state = states.find(account_);
  view_.setSyncOn(state != states.end() && state->second.boolValue());
}

void SyncViewController::chooseSyncLocation() {
  if (!options_.chooseFolder) return;
  // An empty result from the chooser leaves the stored folder untouched.
  if (const auto chosen = options_.chooseFolder(options_.home)) storeSyncFolder(*chosen);
}

void SyncViewController::storeSyncFolder(const std::string& path) {
  if (account_.empty()) return;
  view_.setSyncFolder(path);
  platform::PlistDict folders = readDict(options_.files.folderReference);
  folders[account_] = platform::PlistValue(path);
  if (!options_.files.folderReference.empty())
    platform::PropertyList::writeFile(options_.files.folderReference, platform::PlistValue(folders), 0600);
  const std::string details = detailsFile();
  // The choice is already in the reference file at this point, so an account without a details
  // file still keeps its folder.
  if (!isFile(details)) return;
  auto dict = platform::PropertyList::readDictionary(details);
  // Stopping here leaves a details file that cannot be read alone, instead of replacing it with a
  // dictionary of one key.
  if (!dict) return;
  (*dict)["Sync container path"] = platform::PlistValue(path);
  platform::PropertyList::writeFile(details, platform::PlistValue(*dict), 0600);
  if (!options_.files.loggedDetails.empty())
    platform::PropertyList::writeFile(options_.files.loggedDetails, platform::PlistValue(*dict), 0600);
}

void SyncViewController::enableDisableSync() {
  if (account_.empty()) return;
  const bool on = view_.syncOn();
  if (options_.trace) options_.trace(platform::format("%@ sync for the user %@", std::string(on ? "Enabling" : "Disabling"), account_));
  const std::string copy = syncCopy();
  std::error_code ec;
  // A link in the copy's place is removed, never followed.
  if (!copy.empty() && std::filesystem::symlink_status(copy, ec).type() != std::filesystem::file_type::not_found)
    std::filesystem::remove(copy, ec);
  // The old copy is gone by now in both directions, so switching off ends here and switching on
  // writes a fresh one. An empty details path gives an empty `copy` too, and isFile rejects it, so
  // the write does not run without a target.
  if (on && isFile(detailsFile())) {
    platform::SecureFile::Status status;
    const auto bytes =
        platform::SecureFile::readAll(detailsFile(), platform::SecureFile::kListFileBytes, &status);
    // Reuses `status`, so the trace below reports whichever step failed, the read or the write.
    if (bytes) status = platform::SecureFile::writeAtomically(copy, *bytes, 0600);
    if (!bytes || !status.ok()) {
      if (options_.trace) options_.trace(platform::format("Sync file copy failed due to %@", status.message()));
    }
  }
  platform::PlistDict states = readDict(options_.files.syncState);
  // Stored whether or not the copy succeeded; loadSyncPreference reads this value back, and an
  // account without an entry shows as off.
  states[account_] = platform::PlistValue(on);
  if (!options_.files.syncState.empty())
    platform::PropertyList::writeFile(options_.files.syncState, platform::PlistValue(states), 0600);
}

}  // namespace velmor::monitor
