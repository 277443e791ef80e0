// Queueing an account in the record-database request file (a property list: "Users", the accounts whose
// record database waits for an update in the order they were queued, and per account {"OpCode",
// "backupset"}). The daemon and the application both queue accounts with this one rule, each change a
// read-modify-write under the file's lock. Stateless; safe from any thread and beside other processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor {

class RecordDatabaseQueue {
 public:
  // "Users" of the file's root (texts only); empty when the key is missing.
  static std::vector<std::string> usersOf(const platform::PlistDict& root);
  // Appends the account to "Users" unless it is listed; for "bckp" and "dscn" also stores its {"OpCode",
  // "backupset"}. A listed account changes nothing (its entry stays as it was). False when nothing changed.
  static bool queueAccount(platform::PlistDict& root, std::string_view account, std::string_view opCode,
                           const std::vector<std::string>& backupSet);
  // The same on the file at path (root:velmor 0660 kept). createWhenMissing false: a missing file stays
  // missing and nothing is queued. False when the file could not be changed or was missing.
  static bool queueAccountInFile(const std::string& path, std::string_view account, std::string_view opCode,
                                 const std::vector<std::string>& backupSet, bool createWhenMissing);
};

}  // namespace velmor
