// The general tab's values as the person edits them: the account settings entry's values, continuous
// backup and the backup-set verification. A plain value.
#pragma once

#include <string>

namespace velmor::app {

enum class CdpFrequency { realTime, tenMinutes, thirtyMinutes, sixtyMinutes };

struct GeneralSettingsForm {
  bool showHiddenFiles = false;
  bool uploadMultipleFileChunks = true;
  bool powerAfterScheduledJob = false;
  bool sleepWakeup = true;
  bool scheduleBackupFailAlert = true;
  int backupFailDays = 2;
  bool monochromeMenuIcon = false;
  bool launchOnStartup = true;
  bool autoUpdate = true;
  int notifyFailureValue = 5;
  bool notifySpecialFailureState = true;
  int notifySpecialFailureValue = 5;
  bool batteryButtonStatus = false;
  int batteryPercent = 20;

  bool cdpEnabled = false;
  CdpFrequency cdpFrequency = CdpFrequency::realTime;

  // Verification (dedup-server accounts): days as typed, the unit, the time of day.
  std::string verifyDays = "1";
  std::string verifyUnit = "Days";
  int verifyHour = 0;
  int verifyMinute = 0;
  int verifySecond = 0;

  bool operator==(const GeneralSettingsForm&) const = default;
};

}  // namespace velmor::app
