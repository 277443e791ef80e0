// The database key of the keyed databases (device index databases and their helpers): a setting shared by
// every program, read from the root-owned settings file with the shipped value as its default. Never
// logged. Safe to call from any thread.
#pragma once

#include <string>

namespace velmor {

class DatabaseKey {
 public:
  // Name of the setting and the value shipped when the settings file does not set it.
  static constexpr const char* kSettingName = "DatabaseKey";
  static constexpr const char* kDefaultValue = "7d3a9e1b";

  // The key applied, as its UTF-8 bytes, to every keyed open.
  static std::string value();
};

}  // namespace velmor
