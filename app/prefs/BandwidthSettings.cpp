/*
 * Turns the stored bandwidth limits into what the form shows, and form edits into a change request
 * for the daemon. Both loading methods go through formOf and note the file's modification time in
 * seen_, which preferencesChangedOnDisk later compares with the disk. savePreferences reads the
 * stored limits again and sends the difference, without touching the file itself.
 */
#include "app/prefs/BandwidthSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "app/prefs/AdminLocks.h"
#include "common/foundation/BandwidthPreference.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {
namespace {

// An empty path and a failed stat both count as no file.
std::optional<timespec> modificationDate(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

// With the switch on, stored idle 80 and inUse 40 become idleValue 80 and mainValue 40. With it
// off, a limit of 60 fills both.
BandwidthForm formOf(const BandwidthPreference& limits) {
  BandwidthForm form;
  form.enableThrottle = limits.throttleOn;
  if (form.enableThrottle) {
    form.idleValue = limits.idle;
    form.mainValue = limits.inUse;
  } else {
    form.mainValue = limits.limit;
    form.idleValue = form.mainValue;  // the idle slider follows the main one while the switch is off
  }
  return form;
}

}  // namespace

BandwidthSettings::Files BandwidthSettings::Files::fromResource(const std::string& account) {
  const VDSupportFileManager& table = VDSupportFileManager::vdFileManager();
  Files files;
  files.daemonPreferences = SettingsFiles::configured(table.pathForApplicationFile(11));
  files.lastLoginDetails = SettingsFiles::configured(table.pathForApplicationFile(49));
  // Without an account the lock path stays empty.
  if (!account.empty())
    files.lockDetails = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("lockDetailsPath"), account)));
  return files;
}

BandwidthSettings::BandwidthSettings(Files files, PrefsHost& host) : files_(std::move(files)), host_(host) {}

// The last login stands in when nobody is signed in, so the limits can still be shown.
// savePreferences does not use this fallback.
std::string BandwidthSettings::accountName() const {
  std::string account = host_.accountUserName();
  if (!account.empty()) return account;
  const auto last = SettingsFiles::read(files_.lastLoginDetails);
  const platform::PlistValue* name = last ? SettingsFiles::find(*last, "VelmorUsername") : nullptr;
  return name ? name->stringValue() : std::string();
}

void BandwidthSettings::rememberModificationDate() { seen_ = modificationDate(files_.daemonPreferences); }

BandwidthForm BandwidthSettings::loadPrefrences() {
  const BandwidthPreference limits = BandwidthPreference::read(files_.daemonPreferences, accountName());
  rememberModificationDate();
  return formOf(limits);
}

// Flips the switch in a local copy, so turning it back and forth in the window stores nothing.
BandwidthForm BandwidthSettings::valuesForSwitch(bool on) {
  BandwidthPreference limits = BandwidthPreference::read(files_.daemonPreferences, accountName());
  rememberModificationDate();
  limits.throttleOn = on;
  return formOf(limits);
}

bool BandwidthSettings::savePreferences(const BandwidthForm& form) {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  // Only the daemon writes its preference file: the changed limits go to it.
  const BandwidthPreference stored = BandwidthPreference::read(files_.daemonPreferences, account);
  BandwidthPreference wanted = stored;
  wanted.throttleOn = form.enableThrottle;
  if (form.enableThrottle) {
    wanted.idle = clamp(form.idleValue);
    wanted.inUse = clamp(form.mainValue);
  } else {
    // idle and inUse keep their stored values here, so they are back when the switch is turned on
    // again.
    wanted.limit = clamp(form.mainValue);
  }
  AccountSettingChange change = wanted.changeFrom(&stored, host_.consoleUserName(), account);
  if (change.values.empty()) return true;
  // Counted just for requests that are sent; the first one gets 1.
  change.requestId = ++requests_;
  host_.sendData(change.message(), 0);
  return true;
}

bool BandwidthSettings::preferencesChangedOnDisk() const {
  const auto now = modificationDate(files_.daemonPreferences);
  // A file that appeared or vanished counts as changed; missing both times does not.
  if (!now || !seen_) return now.has_value() != seen_.has_value();
  // Compares for inequality, so a file put back with an older time is noticed too.
  return now->tv_sec != seen_->tv_sec || now->tv_nsec != seen_->tv_nsec;
}

std::optional<bool> BandwidthSettings::lockbandWidth() const {
  const auto locks = AdminLocks::read(files_.lockDetails);
  if (!locks) return std::nullopt;
  return AdminLocks::isLocked(*locks, "chk_autopause");
}

// For example 0 becomes 1 and 150 becomes 100.
int BandwidthSettings::clamp(int value) { return std::clamp(value, kMinimum, kMaximum); }

}  // namespace velmor::app
