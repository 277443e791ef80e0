// What the schedule form shows, as the model reads it: the kind under edit, the schedule controls and the
// notification and cut-off controls. The form widget produces it; the list and the settings files take
// it. A plain value.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velmor {

struct ScheduleFormState {
  using Time = std::chrono::system_clock::time_point;

  // Tags of the type menu.
  static constexpr int kOnline = 0, kLocal = 1, kNetworkDrive = 2;
  // The remembered titles of the type menu; empty until one is captured.
  static constexpr const char* kOnlineTitle = "Online Backup";
  static constexpr const char* kLocalTitle = "Local Backup";
  static constexpr const char* kNetworkDriveTitle = "NetworkAndExternal Drive Backup";

  int typeTag = kOnline;
  bool restoreMode = false;
  std::string typeTitle;

  bool daily = false;
  bool startImmediately = false;
  // Week days of the checked day cells, in cell order (0 Sunday ... 6 Saturday).
  std::vector<int> days;
  // The start-time picker: today at the chosen time of day.
  Time startTime{};

  bool emailOn = false;
  std::string emails;
  // 0 after every job, 1 only when the job failed.
  int notifyTag = 0;
  bool desktopOn = true;
  bool missedOn = true;

  bool cutoffOn = false;
  Time cutoffTime{};
};

}  // namespace velmor
