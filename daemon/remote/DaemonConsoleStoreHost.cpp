#include "daemon/remote/DaemonConsoleStoreHost.h"

#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/ContinuousProtection.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/ConsoleLocks.h"
#include "daemon/remote/RemoteProfileFiles.h"
#include "daemon/remote/RemoteSettings.h"
#include "daemon/remote/RemoteSignIn.h"
#include "daemon/remote/RemoteText.h"
#include "daemon/remote/persistentStorageReadWrite.h"
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

std::optional<platform::ProfileFiles::Profile> DaemonConsoleStoreHost::profileFor(
    const std::string& profile) {
  const auto user = OperationProfile::forName(profile);
  if (!user) return std::nullopt;
  return platform::ProfileFiles::Profile{user->home, user->uid, user->gid};
}

int DaemonConsoleStoreHost::typeOfUser(const std::string& account) {
  return controller_.registry().typeOfUser(account);
}

std::string DaemonConsoleStoreHost::getZTSSrvPort(const std::string& profile) {
  const std::string port = controller_.registry().getZTSSrvPort(profile);
  return port.empty() ? "443" : port;
}

bool DaemonConsoleStoreHost::namesAccount(const std::string& userName, const std::string& account) {
  return remote_text::lowerAscii(userName) == remote_text::lowerAscii(account) ||
         velmor::DKUtility::modifyDunmeerUserName(userName) == account;
}

std::optional<velmor::ServerTimeToken> DaemonConsoleStoreHost::resetServerTimeForUser(
    const std::string& account, const std::string& profile) {
  if (auto session =
          std::dynamic_pointer_cast<ConnectedChannels>(controller_.registry().connChannelForProfile(profile));
      session && namesAccount(session->userName(), account)) {
    const auto before = session->serverTime();
    // The session takes a renewed token at once, so the token read now is the new one.
    session->resetServerTime();
    const auto after = session->serverTime();
    if (after.empty() || after == before) return std::nullopt;
    return after;
  }
  const auto user = OperationProfile::forName(profile);
  const auto details = user ? RemoteProfileFiles::loginDetails(*user) : std::nullopt;
  if (!details || !namesAccount(RemoteProfileFiles::text(*details, "Username"), account))
    return std::nullopt;
  return RemoteSignIn::fetchServerTime(*user, *details, RemoteSettings::fromSettings().accountServiceHost);
}

void DaemonConsoleStoreHost::sendData(const nlohmann::json& message, int tag, const std::string& profile) {
  platform::DispatchQueue::main()->async(
      [this, message, tag, profile] { controller_.registry().sendData(message, tag, profile); });
}

void DaemonConsoleStoreHost::sendDataForUser(const nlohmann::json& message, int tag,
                                             const std::string& profile, const std::string& account) {
  platform::DispatchQueue::main()->async([this, message, tag, profile, account] {
    controller_.registry().sendData(message, tag, profile, account);
  });
}

void DaemonConsoleStoreHost::receivedCDPUpdateMessageWithDetails(const nlohmann::json& details) {
  platform::DispatchQueue::main()->async([this, details] {
    controller_.continuousProtection().ztsCDPBackupController().receivedCDPUpdateMessageWithDetails(details);
  });
}

void DaemonConsoleStoreHost::cdpExcludeChanged(const std::string& account) {
  platform::DispatchQueue::main()->async([this, account] {
    auto& cdp = controller_.continuousProtection().ztsCDPBackupController();
    if (cdp.userName() == account && cdp.isCDPRunning()) cdp.excludeChanged();
  });
}

void DaemonConsoleStoreHost::onlineBackupSetChangedFromRemote(const nlohmann::json& details) {
  platform::DispatchQueue::main()->async([this, details] {
    controller_.continuousProtection().ztsCDPBackupController().changeBackupSetArray();
    controller_.coreOperationSwitch().stopBackupAndRestartEnumerationAndBackupWithDetails(details);
  });
}

void DaemonConsoleStoreHost::initializePersistence(const std::string& profile) {
  if (auto session = std::dynamic_pointer_cast<ConnectedChannels>(controller_.registry().connChannelForProfile(profile)))
    session->initializePersistence();
}

void DaemonConsoleStoreHost::excludeSettingsChangesObservedForDedupUserFromRemote(
    const nlohmann::json& details) {
  // Changed exclusions: continuous protection takes the set again, the running backup stops as cancelled
  // for the exclusions' change, and enumeration and backup start again.
  const nlohmann::json restart{{"userName", remote_text::jsonText(details, "UserName")},
                               {"profileName", remote_text::jsonText(details, "Profile")},
                               {"cancelType", CoreOperationSwitch::kCancelExcludeSettingsChanged}};
  platform::DispatchQueue::main()->async([this, restart] {
    controller_.continuousProtection().ztsCDPBackupController().changeBackupSetArray();
    controller_.coreOperationSwitch().stopBackupAndRestartEnumerationAndBackupWithDetails(restart);
  });
}

void DaemonConsoleStoreHost::receivedBandwidthThrottleChangedMessageWithDetails(
    const nlohmann::json& details) {
  platform::DispatchQueue::main()->async([this, details] {
    controller_.coreOperationSwitch().receivedBandwidthThrottleChangedMessageWithDetails(details);
  });
}

void DaemonConsoleStoreHost::enumerationNowFromSetting(const std::string& account,
                                                       const std::string& profile) {
  platform::DispatchQueue::main()->async(
      [this, account, profile] { controller_.enumerationNowFromSetting(account, profile); });
}

void DaemonConsoleStoreHost::initiateBackupTimer(const nlohmann::json& details) {
  platform::DispatchQueue::main()->async([this, details] {
    if (auto host = controller_.dedupHost()) host->initiateBackupTimer(details);
  });
}

void DaemonConsoleStoreHost::disableAllNotificationswithDetails(const std::string& value, const std::string&,
                                                                const std::string& account) {
  ConsoleLocks::writeNotificationSwitch(value, account);
}

std::string DaemonConsoleStoreHost::fetchAndCreateVerifyBackupsetSettingForProfile(const std::string& profile,
                                                                                   const std::string& account) {
  return persistentStorageReadWrite::persistenceInstance().cleanupRecords().fetchAndCreateVerifyBackupsetSettingForProfile(
      profile, account);
}

void DaemonConsoleStoreHost::parseAndWriteVerifyBackupsetSettingWithData(const std::string& data,
                                                                         const std::string& profile,
                                                                         const std::string& account) {
  persistentStorageReadWrite::persistenceInstance().cleanupRecords().parseAndWriteVerifyBackupsetSettingWithData(
      data, profile, account);
}

}  // namespace velmor::daemon
