#include "app/prefs/AdminLocks.h"

#include "common/foundation/SettingsFiles.h"

namespace velmor::app {
namespace {

struct LockRow {
  std::string key;
  std::vector<std::string> controls;
  std::vector<std::string> icons;
  std::vector<std::string> labels;
};

std::vector<LockRow> generalRows(const AdminLocks::Facts& facts) {
  std::vector<LockRow> rows = {
      {"chk_cdp", {"cdpCheckbox", "cdpFrequencyPopup"}, {"cdpLock"}, {}},
      {"chk_7dayalert", {"backupFailDaysField", "backupFailDaysStepper"}, {"daysAlertSchLock"},
       {"backupFailLabel", "backupFailDaysLabel"}},
      {"chk_wake", {"wakeFromSleepCheckbox"}, {"wakeUpLock"}, {}},
      {"chk_pwroff", {"powerOffCheckbox"}, {"pwrOffLock"}, {}},
      {"chk_update", {"softwareUpdateCheckbox"}, {"notifyUpdateLock"}, {}},
      {"fail_val", {"notifyFailureStepper"}, {"notifyFailureLock"}, {"notifyFailureLabel", "notifyFailurePercentLabel"}},
      {"verify_bkset",
       {"verifyUnitPopup", "verifyTimePicker", "verifyNowButton", "verifyDaysStepper", "verifyOrLabel"},
       {"verifyNowLock"},
       {"verifyTimePicker", "verifyLabel", "verifyAtLabel", "verifyOrLabel", "verifyDaysField"}},
      {"notify_missing", {"notifySpecialFailureCheckbox", "notifySpecialFailureStepper"}, {"notifySpecialFailureLock"},
       {"notifySpecialFailureLabel", "notifySpecialFailurePercentLabel"}},
      {"chk_multiupld", {"multiChunkUploadCheckbox"}, {"multiChunkUploadLock"}, {}},
      {"start_monitor", {"monitorStartupCheckbox"}, {"monitorSystemStartLock"}, {}},
      {"use_menuicons", {"monochromeIconCheckbox"}, {"blackAndWhiteIconLock"}, {}},
      {"show_hidden", {"showHiddenCheckbox"}, {"showHiddenLock"}, {}},
      {"stop_schedule_backup", {"batteryCheckbox"}, {}, {}},
  };
  if (facts.dedupServer) {
    LockRow& cdp = rows.front();
    cdp.controls.insert(cdp.controls.end(), {"startBackupTimerCheckbox", "startBackupTimerStepper"});
    cdp.icons.push_back("cdpDedupLock");
    cdp.labels = {"startBackupTimerLabel", "startBackupTimerMinutesLabel", "cdpHeader"};
  }
  if (facts.batteryShown) {
    LockRow& battery = rows.back();
    battery.controls.push_back("batteryStepper");
    battery.icons.push_back("batteryLowLock");
    battery.labels = {"batteryLabel", "batteryPercentLabel"};
  }
  return rows;
}

}  // namespace

std::optional<platform::PlistDict> AdminLocks::read(const std::string& path) { return SettingsFiles::read(path); }

bool AdminLocks::isLocked(const platform::PlistDict& locks, const std::string& key) {
  const platform::PlistValue* value = SettingsFiles::find(locks, key);
  return value && value->boolValue(false);
}

AdminLocks::View AdminLocks::generalView(const platform::PlistDict& locks, const Facts& facts) {
  View view;
  for (const LockRow& row : generalRows(facts)) {
    const bool locked = isLocked(locks, row.key);
    for (const auto& control : row.controls) view.enabled[control] = !locked;
    for (const auto& icon : row.icons) view.iconShown[icon] = locked;
    for (const auto& label : row.labels) view.greyed[label] = locked;
    // Unlocked, the frequency pop-up follows the check box.
    if (row.key == "chk_cdp" && !locked) view.enabled["cdpFrequencyPopup"] = facts.cdpOn;
  }
  return view;
}

const std::vector<std::string>& AdminLocks::generalKeys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const LockRow& row : generalRows({})) out.push_back(row.key);
    return out;
  }();
  return keys;
}

}  // namespace velmor::app
