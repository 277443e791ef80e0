// Machine-wide settings, the built-in keys and passwords among them (the database key, the client
// certificate's passphrase, ...). The shipped values come from the program bundle's "Settings.plist" (or the
// file VELMOR_SETTINGS_FILE names, for tests and development), which every program reads; in a root
// process the bundle's "DaemonSettings.plist", the secrets only the daemon needs, comes over them, and only
// when it is root's own with mode 0600 (any other such file is ignored, and said so on standard error). The
// XML property list at the path of the resource key "VelmorSettingsFile" overrides them key by key. No value
// is compiled in: a caller that needs a key and finds none refuses. Read once on first use; safe to call
// from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor {

class Settings {
 public:
  static Settings& shared();

  // The setting's text (numbers and booleans as text); nullopt when no settings file sets the key to such a
  // value. A root process refuses a settings file that is not owned by root, is writable by group or
  // others, or is a symbolic link (logged once per read); its values then count as absent.
  std::optional<std::string> text(std::string_view key);
  // The same with a value for an absent setting, for settings that are no secret.
  std::string text(std::string_view key, std::string_view defaultValue);

  // The setting as a whole number from low to high; the default when it is absent, not a whole number or out
  // of that range.
  long wholeNumber(std::string_view key, long defaultValue, long low, long high);

  // Forgets what was read so the next lookup reads the files again (tests only).
  void reloadForTesting();

 private:
  Settings() = default;
  void loadLocked();

  std::mutex mutex_;
  bool loaded_ = false;
  platform::PlistDict values_;
};

}  // namespace velmor
