// The per-account details file of the record database ("RecordDatabaseDetails"): read and changed only
// when it exists, every change a locked read-modify-write (the application and the scheduler change it
// too), root:velmor 0660. Stateless; safe to call from any thread and beside other processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class RecordDatabaseDetails {
 public:
  static bool exists(std::string_view account);
  // The whole file; nullopt when it is missing or unreadable.
  static std::optional<platform::PlistDict> read(std::string_view account);
  // The value under key; nullopt when the file or the key is missing.
  static std::optional<platform::PlistValue> valueForKey(std::string_view account, std::string_view key);
  // A boolean detail, read as key-value coding reads one (a boolean, a number, "YES", "true", ...).
  static bool boolForKey(std::string_view account, std::string_view key);
  static bool isYes(const platform::PlistValue* value);
  // Stores the value, or removes the key for nullopt; nothing happens when the file is missing.
  static void setValue(std::string_view account, std::string_view key, std::optional<platform::PlistValue> value);
  // Several changes in one locked rewrite (keys with nullopt are removed).
  static void setValues(std::string_view account,
                        const std::vector<std::pair<std::string, std::optional<platform::PlistValue>>>& changes);
};

}  // namespace velmor::daemon
