// What ends an account's use in the window without quitting: the log-out (asked first while an interactive
// operation of this user runs), a block from the web console, an account the service reports cancelled, a
// computer replaced by another in the account, and "Login as a different user". Each resets the login
// view, fills it again from the last-login details and tells the main controller its part. Main thread
// only; its collaborators outlive it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/login/AccountRecords.h"
#include "app/login/LoginValidator.h"
#include "app/login/LoginViewControllerDelegate.h"
#include "app/login/SignInFlow.h"
#include "app/login/SignInView.h"
#include "common/foundation/LoginSecrets.h"

namespace velmor::app {

class AccountSessionEnd {
 public:
  static constexpr const char* kStopQuestion =
      "This action will stop the backup / restore operation which is currently in progress. Would you like to "
      "proceed?";
  static constexpr const char* kCancelledText = "Unable to connect to Velmor. Reason: Account has been canceled. ";
  static constexpr const char* kReplacedText =
      "You have been logged out as this computer has been replaced by another computer.";

  struct Options {
    std::string lastLoginDetailsPath;  // file id 49
    std::string currentJobsPath;       // "CurrentJobs": account -> running job entries
    std::function<std::string(const std::string&)> adoptionMarkerPathFor;
    std::string consoleUser;
    std::string applicationName;
    std::shared_ptr<const LoginSecrets> secrets;
    std::string localUser;
    // A modal question with "Yes" (default) and "No"; true for "Yes".
    std::function<bool(const std::string&)> ask;
    // The account panel closes; the main window's login button takes a title.
    std::function<void()> closeAccountPanel;
    std::function<void(const std::string&)> setLoginButtonTitle;
    // The signed-in records are emptied.
    std::function<void()> clearRecords;
  };

  AccountSessionEnd(Options options, SignInFlow& flow, LoginValidator& validator, AccountRecords& records,
                    SignInView& view, LoginViewControllerDelegate& host);

  // False when the user answered "No" and nothing changed.
  bool DisconnectAccount();
  void blockProfile();
  void performLogOutOnAccountCancel(const std::optional<std::string>& message);
  void resetLoginWindowIfComputerIsAdopted();
  // False when the user answered "No".
  bool loginAsDifferentUser();

  // The last-login details' account ("VelmorUsername", else "Username"); empty without the file.
  std::string lastAccount() const;

 private:
  enum class Variant { logOut, block, cancelled };
  void resetLoginView(Variant variant);
  // The fields from the last-login details: the account, and its stored password only when remembered.
  void fillFields();
  bool interactiveJobRuns(const std::string& account) const;
  bool isAdopted(const std::string& account) const;

  Options options_;
  SignInFlow& flow_;
  LoginValidator& validator_;
  AccountRecords& records_;
  SignInView& view_;
  LoginViewControllerDelegate& host_;
};

}  // namespace velmor::app
