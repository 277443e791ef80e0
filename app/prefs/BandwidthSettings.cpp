#include "app/prefs/BandwidthSettings.h"

#include <sys/stat.h>

#include <algorithm>

#include "app/prefs/AdminLocks.h"
#include "common/foundation/SettingsFiles.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

constexpr const char* kEnable = "EnableBandwidthThrottleKey";
constexpr const char* kMain = "BandwidthThrottleKey";
constexpr const char* kInUse = "BandwidthThrottleAutoPauseKey";
constexpr const char* kIdle = "BandwidthThrottleForIdleKey";
constexpr const char* kValueKeys[] = {kEnable, kMain, kInUse, kIdle};


// The older layout: the four values at the root and no entry for the account.
bool isOlderLayout(const PlistDict& root, const std::string& account) {
  if (!account.empty() && root.count(account)) return false;
  return std::all_of(std::begin(kValueKeys), std::end(kValueKeys), [&](const char* key) { return root.count(key) > 0; });
}

void storeDefaults(PlistDict& entry) {
  entry[kEnable] = PlistValue(false);
  entry[kMain] = PlistValue(100);
  entry[kInUse] = PlistValue(25);
  entry[kIdle] = PlistValue(100);
}

std::optional<timespec> modificationDate(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

}  // namespace

BandwidthSettings::Files BandwidthSettings::Files::fromResource(const std::string& account) {
  const VDSupportFileManager& table = VDSupportFileManager::vdFileManager();
  Files files;
  files.daemonPreferences = SettingsFiles::configured(table.pathForApplicationFile(11));
  files.lastLoginDetails = SettingsFiles::configured(table.pathForApplicationFile(49));
  if (!account.empty())
    files.lockDetails = SettingsFiles::configured(platform::Paths::standardize(platform::format(DKLocalizedString("lockDetailsPath"), account)));
  return files;
}

BandwidthSettings::BandwidthSettings(Files files, PrefsHost& host) : files_(std::move(files)), host_(host) {}

std::string BandwidthSettings::accountName() const {
  std::string account = host_.accountUserName();
  if (!account.empty()) return account;
  const auto last = SettingsFiles::read(files_.lastLoginDetails);
  const PlistValue* name = last ? SettingsFiles::find(*last, "VelmorUsername") : nullptr;
  return name ? name->stringValue() : std::string();
}

void BandwidthSettings::rememberModificationDate() { seen_ = modificationDate(files_.daemonPreferences); }

BandwidthForm BandwidthSettings::loadPrefrences() {
  const std::string account = accountName();
  const PlistDict root = SettingsFiles::read(files_.daemonPreferences).value_or(PlistDict{});
  PlistDict entry;
  if (!account.empty()) {
    // One locked update: the older root values become the entry, or the defaults when there is none.
    SettingsFiles::updateEntry(files_.daemonPreferences, account, SettingsFiles::Kind::machine,
                               [&](PlistDict& stored, PlistDict& whole) {
                                 if (stored.empty() && isOlderLayout(whole, account))
                                   for (const char* key : kValueKeys) stored[key] = whole.at(key);
                                 if (stored.empty()) storeDefaults(stored);
                                 entry = stored;
                               });
  } else if (isOlderLayout(root, account)) {
    entry = root;
  }
  rememberModificationDate();
  BandwidthForm form;
  const PlistValue* enable = SettingsFiles::find(entry, kEnable);
  form.enableThrottle = enable && enable->boolValue(false);
  if (form.enableThrottle) {
    form.idleValue = SettingsFiles::intOf(entry, kIdle, 100);
    form.mainValue = SettingsFiles::intOf(entry, kInUse, 25);
  } else {
    form.mainValue = SettingsFiles::intOf(entry, kMain, 100);
    form.idleValue = form.mainValue;  // the idle slider follows the main one while the switch is off
  }
  return form;
}

BandwidthForm BandwidthSettings::valuesForSwitch(bool on) {
  const PlistDict entry = SettingsFiles::readEntry(files_.daemonPreferences, accountName());
  rememberModificationDate();
  BandwidthForm form;
  form.enableThrottle = on;
  if (on) {
    form.idleValue = SettingsFiles::intOf(entry, kIdle, 100);
    form.mainValue = SettingsFiles::intOf(entry, kInUse, 25);
  } else {
    form.mainValue = SettingsFiles::intOf(entry, kMain, 100);
    form.idleValue = form.mainValue;
  }
  return form;
}

bool BandwidthSettings::savePreferences(const BandwidthForm& form) {
  const std::string account = host_.accountUserName();
  if (account.empty()) return false;
  bool switchChanged = false;
  bool changed = false;
  const bool written = SettingsFiles::updateEntry(
      files_.daemonPreferences, account, SettingsFiles::Kind::machine, [&](PlistDict& entry, PlistDict&) {
        switchChanged = (SettingsFiles::intOf(entry, kEnable, 0) != 0) != form.enableThrottle;
        changed = switchChanged;
        entry[kEnable] = PlistValue(form.enableThrottle);
        if (form.enableThrottle) {
          changed |= SettingsFiles::intOf(entry, kIdle, -1) != form.idleValue || SettingsFiles::intOf(entry, kInUse, -1) != form.mainValue;
          entry[kIdle] = PlistValue(form.idleValue);
          entry[kInUse] = PlistValue(form.mainValue);
        } else {
          changed |= SettingsFiles::intOf(entry, kMain, -1) != form.mainValue;
          entry[kMain] = PlistValue(form.mainValue);
        }
      });
  rememberModificationDate();
  if (!written || !changed) return written;
  nlohmann::json data{{"profileName", host_.consoleUserName()}, {"userName", account}};
  if (switchChanged) data["IsBandwidthThrottleChanged"] = "Changed";
  host_.sendData({{"type", "bandwidthThrottleChanged"}, {"data", data}}, 0);
  return true;
}

bool BandwidthSettings::preferencesChangedOnDisk() const {
  const auto now = modificationDate(files_.daemonPreferences);
  if (!now || !seen_) return now.has_value() != seen_.has_value();
  return now->tv_sec != seen_->tv_sec || now->tv_nsec != seen_->tv_nsec;
}

std::optional<bool> BandwidthSettings::lockbandWidth() const {
  const auto locks = AdminLocks::read(files_.lockDetails);
  if (!locks) return std::nullopt;
  return AdminLocks::isLocked(*locks, "chk_autopause");
}

int BandwidthSettings::clamp(int value) { return std::clamp(value, kMinimum, kMaximum); }

}  // namespace velmor::app
