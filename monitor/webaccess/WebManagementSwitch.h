// The person's switch for the web console's remote management of this computer, and the four things that
// follow it: the status menu's item 310, the per-account state file that the web-management program reads,
// the flag file that the daemon reads (KeepAlive for storage-service accounts, RsyncKeepAlive for the
// others) and the "EnableDisable" message. Every quota tick brings them into line with the account's plan,
// the web-management program's status file and the state file. The user's files are 0600 in 0700 folders,
// written atomically, never through a link; one standardized state-file path serves both kinds of account.
// Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QAction>
#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class WebManagementSwitch {
 public:
  struct Files {
    std::string keepAlive;          // KeepAlive, formatted with the home folder
    std::string rsyncKeepAlive;     // RsyncKeepAlive, formatted with the home folder
    std::string stateFile;          // WebmanagementFilePath, standardized
    std::string statusFile;         // WebmanagementFilePathTemp, standardized
    std::string magicFile;          // MagicFile
    std::string accountInfo;        // UserInfoPath, "%@" the login details' "Username"
    std::string disconnected;       // UserDisconnectedInfoPath, "%@" the account
    std::string protection;         // CDPFilePath, "%@" the account
  };
  // The panels and messages; panel answers: 1 the default button, 0 the alternate.
  struct Ui {
    std::function<int(const std::string& message, const std::string& defaultTitle,
                      const std::optional<std::string>& alternateTitle)> panel;
    std::function<void(const std::string& text)> displayWindowWithAlertMsg;
  };
  struct Account {
    // The login details now (path id 2); nullopt while signed out.
    std::function<std::optional<platform::PlistDict>()> loginDetails;
    // `isZTSUser:`.
    std::function<bool(const std::string&)> isZTSUser;
    // `mPreviouslyLoggedInUser`.
    std::function<std::string()> previouslyLoggedInUser;
    std::function<std::string()> consoleUserName;
    std::string applicationFullName;
  };

  // Requires: items 310 and 320 outlive this. send: the link's sendData (tag 0).
  WebManagementSwitch(Files files, Ui ui, Account account, QAction& webAccessItem, QAction& protectionItem,
                      std::function<bool(const nlohmann::json&, int)> send);

  // Algorithms of the switch, by their names.
  std::optional<std::string> setWebManagementState();
  void enableWebManagementForFirstTimeLoginforUser(const std::string& account);
  bool webManagementQuit(bool quit, bool launch);
  void writeWebManagementState(bool on, const std::string& account);
  bool SendEnableDisableMessageForRemoteManage(bool on);
  void webManagement();
  void checkWebmanagementState();
  bool isMagicFileExists() const;
  // The daemon's "StartStop" (the console switched web access).
  void webManagementStartStop(bool disable);

  // The plan allows no web access: "Unlimited" with "ReadOnly" access.
  bool planForbidsWebAccess() const;

 private:
  void switchOff();
  void switchOn();
  bool storageService() const;
  std::string loginText(const char* key) const;
  std::optional<platform::PlistDict> readState() const;
  bool writeFlag(const std::string& path);

  Files files_;
  Ui ui_;
  Account account_;
  QAction& item_;
  QAction& protectionItem_;
  std::function<bool(const nlohmann::json&, int)> send_;
};

}  // namespace velmor::monitor
