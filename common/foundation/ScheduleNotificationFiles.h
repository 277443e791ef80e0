// The two per-account files the daemon reads when it runs and reports scheduled jobs. The notification
// file (e-mail on, addresses, when to notify, desktop notice, start of missed jobs, for online, local,
// network-drive and restore schedules) is the user's own, 0600, changed under its lock (the application
// and the monitor both write it) and replaced atomically. The cut-off file (whether and when a running
// scheduled backup stops) is root's, in the machine's state folder: only the daemon writes it, so the
// programs read it here and build the values of a change, which they send to the daemon
// (AccountSettingChange::cutoff). Also the check of the e-mail addresses and the failure-threshold tool
// tip. No Qt; main thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/foundation/ScheduleFormState.h"
#include "platform/PlistValue.h"

namespace velmor {

class ScheduleNotificationFiles {
 public:
  using Time = std::chrono::system_clock::time_point;

  struct Paths {
    std::string notification;  // the account's notification file
    std::string cutoff;        // the account's cut-off file
    std::string appSettings;   // the account settings file (per account, its failure threshold)
  };

  enum class Kind { online, local, networkDrive, restore };
  struct NotificationKeys {
    const char* email;
    const char* addresses;
    const char* notify;
    const char* desktop;
    const char* missed;
  };
  struct CutoffKeys {
    const char* enabled;
    const char* time;
  };
  static NotificationKeys notificationKeys(Kind kind);
  // Restore schedules have no cut-off: the online keys.
  static CutoffKeys cutoffKeys(Kind kind);
  // The kind a write uses: restore in restore mode, else by the remembered type title.
  static Kind kindForWrite(const ScheduleFormState& form);
  // The kind the form loads: by the menu's tag.
  static Kind kindForTag(int tag);

  explicit ScheduleNotificationFiles(Paths paths) : paths_(std::move(paths)) {}
  const Paths& paths() const { return paths_; }

  std::optional<platform::PlistDict> notificationDetails() const;
  std::optional<platform::PlistDict> cutoffDetails() const;

  // The form's choices for its kind; the other kinds' keys are kept (restore mode rebuilds the file from
  // the restore choices and the other kinds' stored keys). A missing file starts from the defaults.
  bool writeNotificationDetails(const ScheduleFormState& form) const;
  // The cut-off switch and time of the form's kind to send to the daemon (for a file not made yet, the
  // online and local keys too); no values in restore mode without a local or network-drive title, nullopt
  // without a cut-off file.
  std::optional<platform::PlistDict> cutoffChange(const ScheduleFormState& form) const;

  // The notification controls for a kind, from the file; nullopt when there is none.
  struct NotificationControls {
    bool emailOn = false;
    std::string addresses;
    int notifyTag = 0;
    bool desktopOn = false;
    bool missedOn = false;
  };
  std::optional<NotificationControls> notificationControls(int tag, bool restoreMode,
                                                           const std::string& accountUserName) const;
  struct CutoffControls {
    bool on = false;
    std::optional<Time> time;
  };
  std::optional<CutoffControls> cutoffControls(int tag) const;

  // One kind's e-mail switch, addresses and "when" choice (the monitor's scheduler form); every other key
  // of the file is kept. A missing file starts empty.
  bool writeNotification(Kind kind, bool emailOn, const std::string& addresses, int notifyTag) const;
  // One backup kind's cut-off switch and time, as a change sends them; none for restores.
  static platform::PlistDict cutoffValues(Kind kind, bool on, Time time);

  // After the backup set was split: the online notification choices copied to the network-drive keys.
  bool copyOnlineToNetworkDrive() const;
  // And the online cut-off as the network-drive one, for the daemon to store.
  platform::PlistDict networkDriveCutoffFromOnline() const;

  // ";" becomes ","; with e-mail on, every address must be a plain address, and at least one given.
  static bool emailsAreValid(std::string& addresses, bool emailOn);
  static bool isValidEmail(const std::string& address);
  // The failure-threshold tip of the notify choice, empty without a threshold or with e-mail off.
  std::string failureToolTip(const std::string& accountUserName, bool emailOn, const std::string& appName) const;

 private:
  Paths paths_;
};

}  // namespace velmor
