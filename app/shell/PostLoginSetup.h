// What follows a sign-in: the account record, the per-account files, the quota from the sign-in, the
// login button, the screens switched on, the daemon link opened and the sign-in messages sent, remote
// management switched on. Runs once per sign-in (the login screen re-arms it); a repeated call only keeps
// the details fresh. The login details are written without their secrets, which go to the user's
// keychain. Main thread only; the objects given are kept alive by the main controller.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/link/AppScreens.h"
#include "app/shell/AccountRecord.h"
#include "app/shell/QuotaDisplay.h"
#include "app/shell/SignInBackupSets.h"
#include "app/shell/VDMainControllerState.h"
#include "common/foundation/LoginSecrets.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::app {

class VDTabViewController;

class PostLoginSetup {
 public:
  static constexpr int kSignInTag = 3;
  static constexpr auto kSecondAutoLoginDelay = std::chrono::seconds(10);
  static constexpr auto kEnumerationStartDelay = std::chrono::seconds(12);
  // A first sign-in's default selection is shown in the backup-set table this much later.
  static constexpr auto kBackupSetReloadDelay = std::chrono::seconds(5);
  // Names longer than this get the whole name as the login button's tool tip.
  static constexpr std::size_t kLoginButtonTextLimit = 27;

  struct Hooks {
    // Opens the daemon link: a new socket; messages sent before it connects wait for it.
    std::function<void()> connectToDaemon;
    std::function<bool(const nlohmann::json& message, int tag)> send;
    // The current console user ("Profile" of the remote-management requests).
    std::function<std::string()> consoleUser;
    // The screens as a whole.
    std::function<void(bool)> setEnableViews;
    std::function<void(const std::string&)> trace;
    // A storage-service account's local destination and multiple-computer entry.
    std::function<void()> chooseDestinationDrive;
    // The account's database managers made anew, once its destination is chosen.
    std::function<void()> makeDatabaseManagers;
    // The account's secrets in the storage utility's encoding, for the shared account record.
    std::function<void()> encodeSecrets;
    // The account's keys and, after them, their checksum files.
    std::function<void()> setEncryptionDetails;
    std::function<void()> createCheckSums;
    // Asks the utility, in the background, which kind of server database the account has.
    std::function<void()> fetchServerDBType;
    // The path of a file id for the signed-in account.
    std::function<std::string(int fileId)> filePath;
    // A notice to the other programs (the monitor).
    std::function<void(const std::string& name)> postNotification;
    // Reports the machine's details to the account web service, in the background.
    std::function<void()> updateUserMachineDetails;
    // This computer's name for its folder on the server.
    std::function<std::string()> machineName;
    // An older account's SSL tunnel made ready (not started), off the main thread.
    std::function<void()> launchStunnel;
    // The screens prepared for the account (first sign-in of the run, or another account).
    std::function<void(bool otherAccount)> prepareScreens;
    // The dedup trash screen starts from its empty state.
    std::function<void()> resetDedupTrash;
    // The modal one-button alert, and the first language the program prefers (empty: none set).
    std::function<void(const std::string& message)> alert;
    std::function<std::string()> preferredLanguage;
  };
  struct Files {
    std::string lastLoginDetails;  // file id 49
    std::string loginDetails;      // file id 35 ("%@": the account)
    std::string namesList;         // file id 95
    // The local user whose keychain holds the secrets.
    std::string localUser;
    std::string webManagement;         // "WebmanagementFilePath"
    std::string webManagementPending;  // "WebmanagementFilePathTemp"
    std::string magicFile;             // "MagicFile": internal support switches web management off
    std::string defaultDBSize;         // "DefaultDBSizeFile"
    std::string installedTime;         // "InstalledTimeFilePath"
    std::string disconnectMarker;      // "DisconnectFilePath" ("%@": the account)
    std::string updateMachineDetails;  // "UpdateUserMachineDetails": a report is asked for
  };

  PostLoginSetup(VDMainControllerState& state, AccountRecord& account, LoginViewController& login,
                 AppScreens screens, Hooks hooks, Files files, std::shared_ptr<platform::Clock> clock,
                 std::shared_ptr<const LoginSecrets> secrets);

  void setTabs(VDTabViewController* tabs) { tabs_ = tabs; }
  // Not owned; outlives this object or is cleared with nullptr.
  void setQuotaDisplay(QuotaDisplay* display) { quotaDisplay_ = display; }

  void loginSuccessfulWithDetails(const platform::PlistDict& userDetails,
                                  const platform::PlistDict& accountDetails);
  void onSuccessfulLogin();
  // The login screen's details as they are now, a private key entered after the sign-in among them: what the
  // next onSuccessfulLogin writes and stores.
  void setUserDetails(const platform::PlistDict& userDetails) { userDetails_ = userDetails; }
  // The second "AutoLogin" of a dedup account, without "userType".
  void sendAutologin();
  // Re-arms the set-up for the next sign-in.
  void setPvtKeyValidatedcalledOnce() { state_.isPvtKeyValidatedcalledOnce = false; }

  struct Quota {
    std::string label;
    // The bar's new value; nullopt leaves it as it was.
    std::optional<double> bar;
    // {"TOTALQUOTASIZE", "USEDQUOTASIZE"} in megabytes ("%lf"), for the quota state; the older form
    // when the sign-in gave no used size.
    platform::PlistDict sizes;
    bool forRsync = false;
  };
  // The quota label and bar from the sign-in's "VelmorQuota" and "VelmorQuotaUsed".
  static Quota quotaFromSignIn(const AccountRecord& account, const platform::PlistDict& userDetails,
                               const platform::PlistDict& accountDetails);
  const Quota& quota() const { return quota_; }
  // The signed-in names list with the name added as a line of its own when no whole line is that name.
  static std::string namesListWith(const std::string& list, const std::string& name);
  // A dedup account's entry of the enumeration settings, added when missing (daily, from now).
  static bool writeEnumerationVerifySelectionSettingsPlist(const std::string& path,
                                                           const std::string& account,
                                                           std::chrono::system_clock::time_point now);
  // The login button's text and tool tip ("" when none).
  static std::pair<std::string, std::string> loginButtonTexts(const std::string& name);

  const platform::PlistDict& userDetails() const { return userDetails_; }
  const platform::PlistDict& accountDetails() const { return accountDetails_; }

 private:
  void writeLoginDetails();
  void finishSignIn(bool firstSignIn);
  void didLoginForFirstTime();
  SignInBackupSets::Facts backupSetFacts(bool firstSignIn) const;
  // An older account is not localized: a language other than English is switched back, which restarts
  // the program.
  void checkLocalizedLanguageForRsyncAccount();
  std::string filePath(int fileId) const { return hooks_.filePath ? hooks_.filePath(fileId) : std::string(); }
  void sendSignInMessages();
  void trace(const std::string& line) const;

  VDMainControllerState& state_;
  AccountRecord& account_;
  LoginViewController& login_;
  AppScreens screens_;
  Hooks hooks_;
  Files files_;
  std::shared_ptr<platform::Clock> clock_;
  std::shared_ptr<const LoginSecrets> secrets_;
  VDTabViewController* tabs_ = nullptr;
  QuotaDisplay* quotaDisplay_ = nullptr;
  platform::PlistDict userDetails_;
  platform::PlistDict accountDetails_;
  std::optional<platform::PlistValue> usehttps_;
  Quota quota_;
  std::unique_ptr<platform::DispatchTimer> autoLoginTimer_;
  std::unique_ptr<platform::DispatchTimer> enumerationTimer_;
  std::unique_ptr<platform::DispatchTimer> backupSetReloadTimer_;
  bool framesHeld_ = false;
  // The account of the previous sign-in of this run.
  std::string previousAccount_;
  // What the daemon does with the account's machine-wide files at this sign-in: the cancelled marker
  // stays after an offline sign-in; an older account's return as a storage-service account is marked;
  // the plan and account-type texts and the storage-service mark are written.
  nlohmann::json signInFiles_ = nlohmann::json::object();
};

}  // namespace velmor::app
