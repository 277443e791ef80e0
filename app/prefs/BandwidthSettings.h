// The bandwidth limits of an account without the window: four values in the account's entry of the daemon
// preference file, read with their defaults and the older layout (BandwidthPreference). Only the daemon
// writes that file: a save sends it the limits that changed ("AccountSettingChange"), and the daemon tells
// a running backup. Main thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "app/prefs/PrefsHost.h"

namespace velmor::app {

struct BandwidthForm {
  bool enableThrottle = false;  // one value while the computer is in use, one while idle
  int mainValue = 100;          // the limit with the switch off, or while in use with it on
  int idleValue = 100;          // the limit while idle
  bool operator==(const BandwidthForm&) const = default;
};

class BandwidthSettings {
 public:
  static constexpr int kMinimum = 1;
  static constexpr int kMaximum = 100;

  struct Files {
    std::string daemonPreferences;
    std::string lockDetails;
    std::string lastLoginDetails;  // names the account when none is signed in
    static Files fromResource(const std::string& account);
  };

  BandwidthSettings(Files files, PrefsHost& host);
  void setFiles(Files files) { files_ = std::move(files); }

  // The stored values (the defaults when the entry is missing).
  BandwidthForm loadPrefrences();
  // The stored values for the switch turned to on, the other values as in current.
  BandwidthForm valuesForSwitch(bool on);
  // Asks the daemon to store what differs from the stored values; true when that was sent or nothing
  // differs, false without an account.
  bool savePreferences(const BandwidthForm& form);
  // Whether the file changed since the last load or save (another program wrote it).
  bool preferencesChangedOnDisk() const;
  // The lock "chk_autopause": nullopt when no lock file can be read.
  std::optional<bool> lockbandWidth() const;
  // A slider's value kept inside the range.
  static int clamp(int value);

 private:
  std::string accountName() const;
  void rememberModificationDate();

  Files files_;
  PrefsHost& host_;
  std::optional<timespec> seen_;
  std::int64_t requests_ = 0;
};

}  // namespace velmor::app
