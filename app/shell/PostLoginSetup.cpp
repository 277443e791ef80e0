#include "app/shell/PostLoginSetup.h"

#include <QPushButton>
#include <QString>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "app/shell/AccountScreens.h"
#include "app/shell/SignInSideTasks.h"
#include "app/shell/VDTabViewController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace postlogin_detail {

std::string plText(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second.stringValue();
}

double number(const platform::PlistDict& dict, const char* key) {
  auto it = dict.find(key);
  if (it == dict.end()) return 0;
  if (it->second.isString()) {
    try {
      return std::stod(*it->second.asString());
    } catch (...) {
      return 0;
    }
  }
  return it->second.doubleValue(0);
}

std::string withUser(std::string pattern, const std::string& user) {
  for (auto at = pattern.find("%@"); at != std::string::npos; at = pattern.find("%@", at + user.size()))
    pattern.replace(at, 2, user);
  return pattern;
}

std::string sizeText(double bytes) {
  return DKUtility::quotaUsedFormatedSizeAsString(bytes < 0 ? 0 : static_cast<std::uint64_t>(bytes));
}

std::string replaceFirst(std::string pattern, const std::string& value) {
  if (auto at = pattern.find("%@"); at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

}  // namespace postlogin_detail

using postlogin_detail::plText;

PostLoginSetup::PostLoginSetup(VDMainControllerState& state, AccountRecord& account,
                               LoginViewController& login, AppScreens screens, Hooks hooks, Files files,
                               std::shared_ptr<platform::Clock> clock,
                               std::shared_ptr<const LoginSecrets> secrets)
    : state_(state),
      account_(account),
      login_(login),
      screens_(screens),
      hooks_(std::move(hooks)),
      files_(std::move(files)),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      secrets_(secrets ? std::move(secrets) : std::make_shared<const LoginSecrets>()) {}

void PostLoginSetup::trace(const std::string& line) const {
  if (hooks_.trace) hooks_.trace(line);
}

void PostLoginSetup::loginSuccessfulWithDetails(const platform::PlistDict& userDetails,
                                                const platform::PlistDict& accountDetails) {
  if (tabs_ && !framesHeld_) {
    tabs_->holdAllDefaultFrames();
    framesHeld_ = true;
  }
  userDetails_ = userDetails;
  accountDetails_ = accountDetails;
  if (FileSystemController* tree = screens_.backup ? screens_.backup->fileSystemController() : nullptr)
    tree->setMPlanType(plText(accountDetails, "AccountPlanType"));
  onSuccessfulLogin();
  if (screens_.settings) screens_.settings->setIsLoginSuccessForVerifySucess(true);
}

PostLoginSetup::Quota PostLoginSetup::quotaFromSignIn(const AccountRecord& account,
                                                      const platform::PlistDict& d,
                                                      const platform::PlistDict& a) {
  using postlogin_detail::number;
  using postlogin_detail::replaceFirst;
  using postlogin_detail::sizeText;
  const double quota = number(d, "VelmorQuota");
  const double used = number(d, "VelmorQuotaUsed");
  const double usedMB = used / 1048576.0;
  const double totalMB = account.isZTS ? quota / 1048576.0 : quota / 1024.0;
  // A total of 0 (or a nonsense negative one) shows an empty bar, not a division by zero.
  const double bar = totalMB > 0 ? std::ceil(100.0 * usedMB / totalMB) : 0.0;
  const std::string planType = plText(a, "AccountPlanType");
  const bool noLimitShown =
      planType == "MobileOnly" || planType == "Unlimited" || plText(a, "SubAccount") == "true";
  Quota result;
  auto megabytes = [](double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%lf", value);
    return std::string(text);
  };
  result.sizes = {{"TOTALQUOTASIZE", platform::PlistValue(megabytes(totalMB))},
                  {"USEDQUOTASIZE", platform::PlistValue(megabytes(usedMB))}};
  result.forRsync = d.find("VelmorQuotaUsed") == d.end();
  if (!account.isZTS) {
    result.label = replaceFirst(replaceFirst("%@ of %@ used", sizeText(used)), sizeText(quota * 1024.0));
    result.bar = bar;
  } else if (used != 0) {
    if (noLimitShown) {
      result.label = replaceFirst("Used space: %@", sizeText(used));
    } else {
      result.label = replaceFirst(replaceFirst("%@ of %@ used", sizeText(used)), sizeText(quota));
      result.bar = bar;
    }
  } else if (noLimitShown) {
    result.label = "Calculating Quota...";
  } else {
    result.label = replaceFirst("Quota : %@", sizeText(quota));
    result.bar = bar;
  }
  return result;
}

std::string PostLoginSetup::namesListWith(const std::string& list, const std::string& name) {
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    if (line == name) return list;
  }
  if (list.empty()) return name;
  return list + "\n" + name;
}

std::pair<std::string, std::string> PostLoginSetup::loginButtonTexts(const std::string& name) {
  return {name, name.size() > kLoginButtonTextLimit ? name : std::string()};
}

void PostLoginSetup::writeLoginDetails() {
  // The secrets go to the keychain; the files hold the rest.
  const platform::PlistDict details =
      secrets_->storeSecretsOf(files_.localUser, account_.UserName, userDetails_);
  for (const std::string& path :
       {files_.lastLoginDetails, postlogin_detail::withUser(files_.loginDetails, account_.UserName)}) {
    if (path.empty()) continue;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    platform::PropertyList::writeFile(path, platform::PlistValue(details), 0600);
  }
}

void PostLoginSetup::didLoginForFirstTime() {
  // A read-only unlimited account may not back up on a schedule of its own making.
  if (account_.accountPlanType != "MobileOnly" && account_.hasUnlimitedAccess && screens_.scheduler)
    screens_.scheduler->createDefaultSchedule();
  if (!SignInBackupSets::chooseDefaultSelections(screens_, backupSetFacts(true)) || !screens_.backupSet)
    return;
  backupSetReloadTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
  backupSetReloadTimer_->setEventHandler([this] {
    if (screens_.backupSet) screens_.backupSet->reloadBackupsetView();
  });
  backupSetReloadTimer_->setTimer(kBackupSetReloadDelay);
  backupSetReloadTimer_->resume();
}

SignInBackupSets::Facts PostLoginSetup::backupSetFacts(bool firstSignIn) const {
  std::error_code ec;
  auto exists = [&](int fileId) {
    const std::string path = filePath(fileId);
    return !path.empty() && std::filesystem::exists(path, ec);
  };
  SignInBackupSets::Facts facts;
  facts.firstSignIn = firstSignIn;
  facts.dedupServer = account_.isDedup;
  facts.onlineSetExists = exists(19);
  facts.localSetExists = exists(21);
  facts.dedupFirstSignIn = state_.isDedupUserLoginFirstTime;
  return facts;
}

void PostLoginSetup::finishSignIn(bool firstSignIn) {
  std::error_code ec;
  if (account_.isZTS && hooks_.updateUserMachineDetails) {
    const bool asked =
        !files_.updateMachineDetails.empty() && std::filesystem::exists(files_.updateMachineDetails, ec);
    if (asked || SignInSideTasks::shouldUpdateMachineDetails(files_.installedTime, clock_->systemNow()) ||
        firstSignIn) {
      hooks_.updateUserMachineDetails();
      if (asked) platform::SecureFile::remove(files_.updateMachineDetails);
    }
  }
  // The monitor checks the quota again.
  if (hooks_.postNotification) hooks_.postNotification("setRemoteManage");
  if (account_.isDedup)
    writeEnumerationVerifySelectionSettingsPlist(filePath(114), account_.UserName, clock_->systemNow());
  if (const std::string adopted = filePath(65); !adopted.empty() && std::filesystem::exists(adopted, ec)) {
    platform::SecureFile::remove(adopted);
    trace("Removed machineAdoptStatus plist");
  }
}

bool PostLoginSetup::writeEnumerationVerifySelectionSettingsPlist(const std::string& path,
                                                                  const std::string& account,
                                                                  std::chrono::system_clock::time_point now) {
  if (path.empty() || account.empty()) return false;
  platform::PlistDict settings = platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
  if (settings.count(account)) return false;
  // Whole seconds: the date as its calendar fields give it.
  const platform::PlistValue date(platform::PlistDate{std::chrono::floor<std::chrono::seconds>(now)});
  settings[account] =
      platform::PlistValue(platform::PlistDict{{"VerifySelection", platform::PlistValue("1")},
                                               {"EnumerationFrequency", platform::PlistValue("Days")},
                                               {"EnumerationTime", date},
                                               {"LastEnumeratedTime", date}});
  return platform::PropertyList::writeFile(path, platform::PlistValue(std::move(settings)));
}

void PostLoginSetup::onSuccessfulLogin() {
  state_.isNetworkDriveDataSeprated = false;
  std::error_code missing;
  if (!files_.defaultDBSize.empty() && !std::filesystem::exists(files_.defaultDBSize, missing))
    SignInSideTasks::writeDefaultDBSizeInPlist(files_.defaultDBSize);
  if (auto it = userDetails_.find("usehttps"); it != userDetails_.end()) {
    usehttps_ = it->second;
    userDetails_.erase(it);
  }
  if (state_.isEncyptionVerificationFailed) {
    writeLoginDetails();
    if (hooks_.setEncryptionDetails) hooks_.setEncryptionDetails();
    state_.isEncyptionVerificationFailed = false;
  }
  if (state_.isPvtKeyValidatedcalledOnce) return;
  trace("On Successful login called");
  state_.isPvtKeyValidatedcalledOnce = true;
  if (userDetails_.empty()) return;

  for (const int folder : {54, 55}) {
    if (const std::string path = filePath(folder); !path.empty())
      std::filesystem::create_directories(path, missing);
  }
  if (!files_.namesList.empty()) {
    const std::string name = plText(userDetails_, "Username").empty() ? plText(userDetails_, "VelmorUsername")
                                                                      : plText(userDetails_, "Username");
    const std::string list =
        platform::SecureFile::readAll(files_.namesList, platform::SecureFile::kSmallFileBytes).value_or("");
    if (!name.empty()) platform::SecureFile::writeAtomically(files_.namesList, namesListWith(list, name));
  }

  // The shared user still holds the account signed in before (a new sign-in in the same run).
  const bool wasStorageService = User::sharedUser().isZTSUser();
  account_ = AccountRecord::setUserData(userDetails_, accountDetails_);
  signInFiles_ = {{"offlineLogin", login_.mIsOfflineLogin()},
                  {"rsyncSwitch", login_.isDisconnected() && account_.isZTS && !wasStorageService},
                  {"storageService", account_.isZTS},
                  {"plan", plText(accountDetails_, "AccountPlan")}};
  if (account_.isZTS) signInFiles_["accountType"] = plText(accountDetails_, "SubAccount");
  account_.applyTo(User::sharedUser());
  if (account_.isZTS) {
    const std::string machine = hooks_.machineName ? hooks_.machineName() : std::string();
    User::sharedUser().setMPCName(AccountRecord::mpcName(platform::PropertyList::readDictionary(filePath(24)),
                                                         account_.UserName, machine));
  }
  if (hooks_.encodeSecrets) hooks_.encodeSecrets();
  if (account_.isZTS && hooks_.setEncryptionDetails) hooks_.setEncryptionDetails();
  User::sharedUser().setIsNewDBZTSUser(false);
  if (hooks_.fetchServerDBType) hooks_.fetchServerDBType();
  velmor::DKUtility::setUserTypeWithDedupServerState(account_.isDedup);
  VDSupportFileManager::vdFileManager().setVelmorUserName(account_.UserName);
  state_.isDedupUserLoginFirstTime = account_.isDedup && !backupSetFacts(false).onlineSetExists;
  if (account_.isZTS && hooks_.createCheckSums) hooks_.createCheckSums();
  quota_ = quotaFromSignIn(account_, userDetails_, accountDetails_);
  if (quotaDisplay_) {
    quotaDisplay_->setQuotaLabel(quota_.label);
    if (quota_.bar) quotaDisplay_->setQuotaBar(*quota_.bar);
    if (quota_.forRsync)
      quotaDisplay_->updateQuotaDetailsForRsync(quota_.sizes);
    else
      quotaDisplay_->updateQuotaDetails(quota_.sizes);
  }
  writeLoginDetails();

  const std::string shownName =
      account_.isZTS ? plText(userDetails_, "VelmorUsername") : plText(userDetails_, "DunmeerUserName");
  if (tabs_ && tabs_->loginButton()) {
    const auto [title, tip] = loginButtonTexts(shownName);
    tabs_->loginButton()->setText(QString::fromStdString(title));
    tabs_->loginButton()->setToolTip(QString::fromStdString(tip));
  }
  // A container left on its Local side by the previous sign-in starts on the online side; the schedule
  // editor offers its backup types to a storage-service account outside a private cloud.
  if (screens_.backupContainer && !screens_.backupContainer->isOnlineTab())
    screens_.backupContainer->isOnlineTab(true);
  if (screens_.scheduler) screens_.scheduler->loadBackupType(DKUtility::isPrivateCloud());
  if (screens_.backupContainer) screens_.backupContainer->loadBackupType();
  if (hooks_.setEnableViews) hooks_.setEnableViews(true);
  if (account_.isZTS && hooks_.chooseDestinationDrive) hooks_.chooseDestinationDrive();
  if (hooks_.makeDatabaseManagers) hooks_.makeDatabaseManagers();
  if (!account_.isZTS && screens_.restore) screens_.restore->setTableColumnHeader();
  if (!login_.isFirstTimeLogin()) SignInBackupSets::chooseDefaultSelections(screens_, backupSetFacts(false));
  if (SignInBackupSets::separateNetworkDriveData(screens_, account_.isDedup, account_.UserName))
    state_.isNetworkDriveDataSeprated = true;
  const auto preparation =
      AccountScreens::preparationFor(login_.isDisconnected(), previousAccount_, account_.UserName);
  previousAccount_ = account_.UserName;
  if (preparation != AccountScreens::Preparation::None && hooks_.prepareScreens)
    hooks_.prepareScreens(preparation == AccountScreens::Preparation::OtherAccount);
  login_.setIsDisconnected(false);
  if (screens_.restore) screens_.restore->setRestoreDestinationUI();
  if (hooks_.resetDedupTrash) hooks_.resetDedupTrash();

  if (hooks_.connectToDaemon) hooks_.connectToDaemon();
  state_.isFirstLogin = false;
  const bool firstSignIn = login_.isFirstTimeLogin();
  if (firstSignIn) didLoginForFirstTime();
  // After the default selections were chosen by which set files exist: reading the sets writes them.
  SignInBackupSets::loadTrees(screens_, account_.UserName);
  if (screens_.scheduler) screens_.scheduler->setMSchedulerGuideCalledOnce(!firstSignIn);
  sendSignInMessages();
  if (screens_.scheduler) screens_.scheduler->onLoginSuccessForUser(account_.UserName);
  if (screens_.backup) screens_.backup->displayGuide(false);
  if (screens_.backupSet) {
    screens_.backupSet->startBackupSetTimer();
    screens_.backupSet->setTableMenu();
  }
  if (screens_.localBackup) screens_.localBackup->startBackupSetTimer();
  if (screens_.settings) {
    if (account_.isZTS)
      screens_.settings->resetSettingsTabZUZUser();
    else
      screens_.settings->resetSettingsTabRsyncUser();
  }
  std::error_code ec;
  if (files_.magicFile.empty() || !std::filesystem::exists(files_.magicFile, ec))
    SignInSideTasks::initialiseWebManagement(files_.webManagement, files_.webManagementPending,
                                             account_.UserName);
  if (!account_.isZTS && hooks_.launchStunnel && SignInSideTasks::shouldEnableSSL(filePath(11)))
    hooks_.launchStunnel();
  if (const std::string marker = postlogin_detail::withUser(files_.disconnectMarker, account_.UserName);
      !files_.disconnectMarker.empty())
    platform::SecureFile::remove(marker);
  if (!files_.installedTime.empty() && !std::filesystem::exists(files_.installedTime, ec))
    platform::PropertyList::writeFile(
        files_.installedTime,
        platform::PlistValue(platform::PlistDict{
            {"AppInstalledTime", platform::PlistValue(platform::PlistDate{clock_->systemNow()})}}));
  finishSignIn(login_.isFirstTimeLogin());

  for (auto* screen : {screens_.backup}) {
    if (screen) screen->resetView();
  }
  if (screens_.restore) screens_.restore->resetView();
  if (!account_.isZTS) checkLocalizedLanguageForRsyncAccount();
}

void PostLoginSetup::checkLocalizedLanguageForRsyncAccount() {
  const std::string language = hooks_.preferredLanguage ? hooks_.preferredLanguage() : std::string();
  if (language.empty() || language == "en") return;
  if (hooks_.alert)
    hooks_.alert(
        DKLocalizedString("Relaunching the application as localization is not supported for this account."));
  // The switch starts the program again in English.
  if (screens_.settings) screens_.settings->ChangeLocalizedLanguageTo("English");
}

void PostLoginSetup::sendSignInMessages() {
  if (!hooks_.send) return;
  const std::string profile = state_.LoggedInprofileName;
  const std::string user = account_.UserName;
  const std::string console = hooks_.consoleUser ? hooks_.consoleUser() : profile;
  // The daemon refreshes the account's files in root's folders from the sign-in.
  const nlohmann::json signIn = {{"profileName", profile},
                                 {"velmorUserName", user},
                                 {"userType", account_.userType()},
                                 {"signInFiles", signInFiles_}};
  if (login_.isAutoLogin()) {
    hooks_.send(ClientLinkMessage::make("AutoLogin", signIn), kSignInTag);
    if (account_.isDedup) {
      autoLoginTimer_ = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
      autoLoginTimer_->setEventHandler([this] { sendAutologin(); });
      autoLoginTimer_->setTimer(kSecondAutoLoginDelay);
      autoLoginTimer_->resume();
      if (state_.isNetworkDriveDataSeprated && screens_.backup) {
        enumerationTimer_ =
            std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), clock_);
        enumerationTimer_->setEventHandler([this] {
          if (screens_.backup) screens_.backup->startEnumerationForFiles({});
        });
        enumerationTimer_->setTimer(kEnumerationStartDelay);
        enumerationTimer_->resume();
      }
    }
  } else {
    hooks_.send(ClientLinkMessage::make("NormalLogin", signIn), kSignInTag);
    if (screens_.backupSet)
      screens_.backupSet->updateFileCount({{"fileCount", 0}, {"fileSize", "0.0 bytes"}});
    auto changed = [&](const char* kind) {
      hooks_.send(ClientLinkMessage::make("BackupSetChanged",
                                          {{"Profile", console}, {"UserName", user}, {"ChangeType", kind}}),
                  0);
    };
    if (!account_.isDedup) changed("Online");
    changed("Local");
  }
  if (!login_.isFirstTimeLogin()) {
    hooks_.send(ClientLinkMessage::make("CalculateSize", {{"profileName", profile},
                                                          {"velmorUserName", user},
                                                          {"userType", account_.isDedup ? 1 : 0}}),
                0);
  }
  hooks_.send(ClientLinkMessage::make("RemoteManage", {{"Profile", console},
                                                       {"UserName", user},
                                                       {"ChannelType", "EnableDisable"},
                                                       {"block", false},
                                                       {"OnLogin", true}}),
              0);
}

void PostLoginSetup::sendAutologin() {
  if (!hooks_.send) return;
  hooks_.send(ClientLinkMessage::make("AutoLogin", {{"profileName", state_.LoggedInprofileName},
                                                    {"velmorUserName", account_.UserName}}),
              kSignInTag);
}

}  // namespace velmor::app
