// What the local set window asks of the program around it: the daemon link and the account's names, the
// web console's notice, the Local backup tab's set table and the tab list's changes-saved notice.
// Defaults do nothing. Main thread only.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::app {

class LocalTreeViewHost {
 public:
  virtual ~LocalTreeViewHost() = default;
  virtual void sendData(const nlohmann::json& /*message*/, int /*tag*/) {}
  virtual std::string consoleUserName() const { return {}; }
  virtual std::string accountUserName() const { return {}; }
  virtual void updateDetailsServer(const std::string& /*channel*/) {}
  // The Local backup tab reads its set again.
  virtual void readLocalBackupSet() {}
  virtual void setSaveChangesBoxHidden(bool /*hidden*/) {}
};

}  // namespace velmor::app
