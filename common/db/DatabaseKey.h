// The database key of the keyed databases (device index databases and their helpers): a setting shared by
// every program, read from the root-owned settings files; the shipped value lives in the shipped settings
// file, not in the code. Never logged. Safe to call from any thread.
#pragma once

#include <optional>
#include <string>

namespace velmor {

class DatabaseKey {
 public:
  // Name of the setting.
  static constexpr const char* kSettingName = "DatabaseKey";

  // The key applied, as its UTF-8 bytes, to every keyed open; nullopt when no settings file sets a
  // non-empty one (an empty key would leave the database unencrypted).
  static std::optional<std::string> value();
};

}  // namespace velmor
