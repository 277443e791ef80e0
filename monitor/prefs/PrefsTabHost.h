// What the monitor's preference tabs ask of the rest of the monitor: the signed-in account and its kind,
// the daemon link, the session-bus notices, an alert, and the update check. The controller implements it;
// the defaults answer for no account and do nothing. Main thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class PrefsTabHost {
 public:
  virtual ~PrefsTabHost() = default;
  // The signed-in account ("" when none), the profile (this user's login name), the account's kind.
  virtual std::string accountUserName() const { return {}; }
  virtual std::string profileName() const { return {}; }
  virtual bool isZTSUser() const { return false; }
  virtual std::string planType() const { return {}; }
  virtual std::string accessType() const { return {}; }
  // A client-link request to the daemon.
  virtual void sendData(const nlohmann::json& /*message*/) {}
  // A notice on the session bus, delivered at once.
  virtual void postDistributed(const std::string& /*name*/, const std::string& /*object*/,
                               const platform::PlistDict& /*userInfo*/) {}
  // A one-button alert.
  virtual void alert(const std::string& /*message*/) {}
  // The monitor's update check (`updateSoftware:`) and its menu-bar icon for the current state.
  virtual void updateSoftware() {}
  // The header buttons' pages: a higher plan, a new password.
  virtual void upgradeAccount() {}
  virtual void changePassword() {}
  virtual void setStatusMenuIcon() {}
};

}  // namespace velmor::monitor
