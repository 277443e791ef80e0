// Machine-wide settings that replace built-in keys and passwords (the database key, archive and certificate
// passphrases, ...): an XML property list at the path of the resource key "VelmorSettingsFile". The caller
// gives the built-in value as the default. Read once on first use; safe to call from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor {

class Settings {
 public:
  static Settings& shared();

  // The setting's text, or defaultValue when the file, the key or a usable value is missing. A root
  // process refuses a settings file that is not owned by root, is writable by group or others, or is a
  // symbolic link (logged once per read), and the defaults hold.
  std::string text(std::string_view key, std::string_view defaultValue);

  // Forgets what was read so the next lookup reads the file again (tests only).
  void reloadForTesting();

 private:
  Settings() = default;
  void loadLocked();

  std::mutex mutex_;
  bool loaded_ = false;
  platform::PlistDict values_;
};

}  // namespace velmor
