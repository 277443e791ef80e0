// The console's locks of an account's settings: the lock string of a "lock" record and the position lists
// of the administrator records turned into the account's lock table (a machine-wide file the application's
// views read to disable locked controls), the test that keeps propagated changes away from locked settings,
// and the messages that tell the application. Stateless; safe to call from any thread (the table is changed
// under its flock).
#pragma once

#include <optional>
#include <string>

#include "daemon/remote/ConsoleStoreHost.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ConsoleLocks {
 public:
  // Requires: host outlives this object.
  explicit ConsoleLocks(ConsoleStoreHost& host) : host_(host) {}

  // The lock key of a string position; nullptr for the unused positions and those past the table.
  static const char* keyAtPosition(std::size_t position);
  // One digit per position, left to right; a character that is no digit counts 0.
  static platform::PlistDict getLockState(const std::string& lockString);
  // Comma-separated positions, each set to value.
  static platform::PlistDict fetchLockSettings(const std::string& positions, bool value);

  // Replaces the account's lock table.
  bool writeLockDetails(const platform::PlistDict& locks, const std::string& account) const;
  // Merges into the account's table (created when missing).
  bool mergeLockDetails(const platform::PlistDict& locks, const std::string& account) const;
  std::optional<platform::PlistDict> readLockDetails(const std::string& account) const;

  // Whether a propagated item may change its setting: no table, or the lock guarding it is not set.
  // backupSet: the item's set name when it has one ("LocalBackupSet" adds "LB", any other "DB").
  bool shouldAcceptPropagationChangesforOpForLock(const std::string& key, const std::string& account,
                                                  const std::optional<std::string>& backupSet) const;

  // The console's notification switch: "adminNotificationEnableState" of the account's notification details
  // (an empty value writes the file back as it was).
  static bool writeNotificationSwitch(const std::string& value, const std::string& account);

  // Tells every application of the account to read its locks again.
  void updateLockChangesInClientWithUsername(const std::string& account, const std::string& profile) const;

  // The administrator record's locks and unlocks for one sub-account: a name in both lists is locked.
  // Lists are comma-separated lower-case names or hold "all". Returns whether the table was written.
  bool applyAdminLocks(const std::string& account, const std::string& lockUsers,
                       const std::string& lockPositions, const std::string& unlockUsers,
                       const std::string& unlockPositions) const;

 private:
  ConsoleStoreHost& host_;
};

}  // namespace velmor::daemon
