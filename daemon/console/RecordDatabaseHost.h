// What the record-database share asks of the daemon controller, which implements it and outlives every
// user of it. Answers come from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <set>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class RecordDatabaseHost {
 public:
  virtual ~RecordDatabaseHost() = default;
  // The account the daemon currently works for, and the older product's account name.
  virtual std::string gVelmorUserName() = 0;
  virtual std::string guserName() = 0;
  // The console user's short name; empty when none is known.
  virtual std::string currentUserName() = 0;
  // The console user's last-login details, or nullopt.
  virtual std::optional<platform::PlistDict> readLastLoginDetails() = 0;
  // Loads login details into the controller's account names.
  virtual void setUserData(const std::optional<platform::PlistDict>& details) = 0;
  // The storage utility's port argument of the current account.
  virtual std::string portNumber() { return {}; }
  // Only the older job path sets it: a local backup is running.
  virtual bool mIsLocalBackup() { return false; }
  // The profiles signed in to the account now (their applications write change files of its own).
  virtual std::set<std::string> profilesSignedInTo(const std::string& /*account*/) { return {}; }
  // A step whose subsystem this build lacks.
  virtual void notAvailable(std::string_view subsystem) = 0;
};

}  // namespace velmor::daemon
