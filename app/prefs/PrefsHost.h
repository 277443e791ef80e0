// What the preference screens ask of the rest of the application: the signed-in account and its kind, the
// console user, the daemon link, the session-bus notices, the backup screen's enumeration, the questions
// and alerts, and the restore screen's refresh. The main controller implements it; the defaults answer for
// no account and do nothing. Main thread only, except where a method says otherwise.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::app {

class PrefsHost {
 public:
  virtual ~PrefsHost() = default;

  // The signed-in account's user name ("" when none) and its kind.
  virtual std::string accountUserName() const { return {}; }
  virtual std::string consoleUserName() const { return {}; }
  // A storage-service account (else an rsync account).
  virtual bool isZTSUser() const { return false; }
  virtual bool isDedupServer() const { return false; }
  virtual bool isDedupUser() const { return false; }
  // The dedup status file says the enumeration is done.
  virtual bool dedupStatus() const { return false; }
  // The account's plan ("Unlimited", ...) and access ("ReadOnly", ...).
  virtual std::string planType() const { return {}; }
  virtual std::string accessType() const { return {}; }

  // A client-link request; tag 0 for the settings messages.
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  // Asks the daemon to push the account's records of that channel to the web console.
  virtual void updateDetailsServer(const std::string& /*channelType*/) {}
  // A notice to the monitor on the session bus, delivered at once.
  virtual void postDistributed(const std::string& /*name*/, const platform::PlistDict& /*userInfo*/) {}

  // The backup screen: a backup of the account runs, a backup-set enumeration runs, and the request for an
  // enumeration now (files empty: the whole set; ["ExcludeSettings"]: caused by the exclusion settings).
  virtual bool isAnyBackupRinning() const { return false; }
  virtual bool isBackupsetEnumerationInProgress() const { return false; }
  virtual void startEnumerationForFiles(const std::vector<std::string>& /*files*/) {}
  // The backup screen's side windows: the exclusion window shows the exclusion view, and the bandwidth
  // window shows the bandwidth view modally until it is closed.
  virtual bool isExcludeWindowVisible() const { return false; }
  virtual void closeBandwidthWindow() {}

  // A modal question (buttons in order, the first the default): the index answered. A one-button alert.
  virtual int ask(const std::string& /*message*/, const std::vector<std::string>& /*buttons*/) { return 1; }
  virtual void alert(const std::string& /*message*/) {}
  // The restore screen reloads its computer list after a rename on the server (any thread).
  virtual void refreshRestore(const std::string& /*what*/) {}
  // A line of the application's interactive trace (any thread).
  virtual void trace(const std::string& /*line*/) {}
  // The tab list's unsaved-settings mark.
  virtual void setSettingsDirty(bool /*dirty*/) {}
  // The tab list's notice that confirms saved changes, shown or hidden.
  virtual void setSavedNoticeShown(bool /*shown*/) {}
  // Tells the person, where that notice shows, that a save did not land and why.
  virtual void settingNotSaved(const std::string& /*reason*/) {}
};

}  // namespace velmor::app
