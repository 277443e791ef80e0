// The machine-wide pending-update file ("BackupSetOpCodeEntry"): "Users", the accounts whose record
// database waits for an update in the order they were added, and per account {"OpCode", "backupset"}.
// The daemon and the application both change it, each change a locked read-modify-write, root:velmor 0660.
// Stateless; safe to call from any thread and beside other processes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class BackupSetOpCodeEntry {
 public:
  static bool exists();
  // Makes the file (empty, root:velmor 0660) when it is missing, so the users' programs can queue accounts
  // without creating anything in the daemon's folders.
  static void createWhenMissing();
  // "Users" (texts only); empty when the file or the key is missing.
  static std::vector<std::string> users();
  // The account's {"OpCode", "backupset"}; nullopt when there is none.
  static std::optional<platform::PlistDict> entryForAccount(std::string_view account);
  // Takes every occurrence of the account out of "Users"; its dictionary stays. Creates the file when
  // it is missing.
  static void removeUser(std::string_view account);
  // Appends the account to "Users" unless it is listed; for "bckp" and "dscn" also stores its
  // {"OpCode", "backupset"}. A listed account changes nothing. The file is created when missing.
  static void addUser(std::string_view account, std::string_view opCode, const std::vector<std::string>& backupSet);
};

}  // namespace velmor::daemon
