// The status menu's continuous-protection item (320): the person's switch with its questions, and the item's
// check mark and enabling kept in step with the account's settings and the web console's lock on every
// quota tick. The settings file is the machine's, root's: the switch reads it and sends the daemon the
// change ("AccountSettingChange"), which stores it and sets protection up again; without a file nothing
// flips and nothing is sent. The console's lock file is only read. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QAction>
#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class ContinuousProtectionSwitch {
 public:
  struct Files {
    std::string settings;     // CDPFilePath, "%@" the account
    std::string consoleLock;  // lockDetailsPath, "%@" the account
    std::string magicFile;    // MagicFile: an internal-support installation
    std::string accountInfo;  // UserInfoPath, "%@" the login details' "Username"
  };
  struct Ui {
    // A modal panel: 1 the default button, 0 the alternate.
    std::function<int(const std::string& message, const std::string& defaultTitle,
                      const std::optional<std::string>& alternateTitle)> panel;
    // The question before switching on or off: true for "Yes".
    std::function<bool(const std::string& title, const std::string& message)> question;
    std::function<void(const std::string& text)> displayWindowWithAlertMsg;
    // Posts the application's `LoadPreferences` notification.
    std::function<void()> postLoadPreferences;
    std::function<void(const std::string&)> trace;
  };
  struct Account {
    std::function<std::optional<platform::PlistDict>()> loginDetails;
    // `mPreviouslyLoggedInUser`.
    std::function<std::string()> previouslyLoggedInUser;
    std::function<std::string()> consoleUserName;
    std::string applicationFullName;
  };

  // Requires: the item outlives this. send: the link's sendData with its tag.
  ContinuousProtectionSwitch(Files files, Ui ui, Account account, QAction& item,
                             std::function<bool(const nlohmann::json&, int)> send);

  // `ContinuousDataProtectionSelected:`: the plan rule, the internal-support question, then the question of
  // the switch, answered by `onCDPYesButton:` or `onCDPNoButton:`. Requires: the item shows the state before
  // the click (a checkable menu item's own toggle undone).
  void ContinuousDataProtectionSelected();
  void onCDPYesButton();
  void onCDPNoButton() {}
  // `checkAndUpdateCDPState`.
  void checkAndUpdateCDPState();

  static constexpr const char* kEnableQuestion =
      "On enabling this option, any changes made to the files and folders will be backed up in real time.\n\n"
      "Note : The Continuous Data Protection feature is designed to backup files less than 500 MB in frequent "
      "intervals. It is not a replacement for the schedule backup operation - which backs up all the files in your "
      "Backup set and takes place even if you have enabled Continuous Data Protection.\n\n"
      "Continuous Data Protection will be skipped if immediate or scheduled backup is running and resume once the "
      "ongoing backup job is complete.\n\nWould you like to enable Continuous Data Protection?";
  static constexpr const char* kDisableQuestion =
      "On disabling this option, your files and folders will be backed up only at the next scheduled time.";

 private:
  std::string fileOf(const std::string& format, const std::string& name) const;
  void trace(const std::string& line) const;

  Files files_;
  Ui ui_;
  Account account_;
  QAction& item_;
  std::function<bool(const nlohmann::json&, int)> send_;
};

}  // namespace velmor::monitor
