// The shared settings files as the preference screens of the application and the monitor change them:
// dictionaries keyed by account user name. Every write is one locked read-modify-write of the file that
// changes only the caller's keys of one account's entry, so the daemon's, the other program's and the other
// accounts' values survive it. User files (the account settings, the verification settings) are the user's
// own 0600 files; machine files (continuous backup, computer name, daemon preferences) are 0660 with the
// shared group. Stateless; safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/LockedPlist.h"
#include "platform/PlistValue.h"

namespace velmor {

class SettingsFiles {
 public:
  enum class Kind { user, machine };

  static platform::LockedPlist::Options options(Kind kind, bool createWhenMissing = true);
  // The file's root dictionary; nullopt when missing or unreadable.
  static std::optional<platform::PlistDict> read(const std::string& path);
  // A configured location when it is an absolute path; empty otherwise (a key the resource lacks reads
  // as its own name, which would name a file in the working folder).
  static std::string configured(std::string path);
  // The account's entry of a root dictionary; empty when absent or no dictionary.
  static platform::PlistDict entryOf(const platform::PlistDict& root, const std::string& account);
  // The account's entry of the file; empty when the file or the entry is missing.
  static platform::PlistDict readEntry(const std::string& path, const std::string& account);
  // Under the file's lock: change gets the account's entry (empty when absent) and the root; the entry is
  // put back under the account. false for no account, an empty path or a failed write.
  static bool updateEntry(const std::string& path, const std::string& account, Kind kind,
                          const std::function<void(platform::PlistDict& entry, platform::PlistDict& root)>& change,
                          bool createWhenMissing = true);
  // The value of a key in a dictionary; nullptr when absent.
  static const platform::PlistValue* find(const platform::PlistDict& dict, const std::string& key);
  static bool exists(const std::string& path);
  // The folder of a user file, made 0700 when missing (machine folders are the daemon's to make).
  static void makeUserFolder(const std::string& path);
  // Lenient reads of a key: the fallback when it is absent.
  static int intOf(const platform::PlistDict& dict, const std::string& key, int fallback);
  static bool boolOf(const platform::PlistDict& dict, const std::string& key, bool fallback);
  static std::string textOf(const platform::PlistDict& dict, const std::string& key);
};

}  // namespace velmor
