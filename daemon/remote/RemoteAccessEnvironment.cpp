// The daemon's environment of remote management: the controller's user table and monitor sends.
#include "common/foundation/DKUtilitySystem.h"
#include "common/http/DKUtilityReachability.h"
#include "common/foundation/ScheduleArchive.h"
#include "daemon/core/ScheduleQueries.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/ContinuousProtection.h"
#include "daemon/core/CoreOperationSwitch.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"
#include "daemon/remote/RemoteAccess.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

RemoteAccess::Environment RemoteAccess::forController(VelmorDaemonController& controller) {
  Environment env;
  env.homeDirProfile = [&controller] { return controller.homeDirProfile(); };
  env.profileForName = [](std::string_view name) { return OperationProfile::forName(name); };
  env.sendStartStop = [&controller](const std::string& profile, const nlohmann::json& message) {
    // The held messages are the dispatcher's, on the main thread.
    platform::DispatchQueue::main()->async([&controller, profile, message] {
      controller.monitorEnableDisable()[profile] = message;
      controller.registry().sendData(message, 1, profile);
    });
  };
  env.sendToMonitor = [&controller](const std::string& profile, const nlohmann::json& message) {
    platform::DispatchQueue::main()->async(
        [&controller, profile, message] { controller.registry().sendData(message, 1, profile); });
  };
  env.sendToApplication = [&controller](const nlohmann::json& message, int tag, const std::string& profile,
                                        const std::string& account) {
    platform::DispatchQueue::main()->async([&controller, message, tag, profile, account] {
      controller.registry().sendData(message, tag, profile, account);
    });
  };
  env.stopAllOperationOnMachineAdopt = [&controller](const std::string& account, const std::string& deviceId) {
    platform::DispatchQueue::main()->async(
        [&controller, account, deviceId] { controller.stopAllOperationOnMachineAdoptforUser(account, deviceId); });
  };
  env.restartEnumerationAndBackup = [&controller](const nlohmann::json& details) {
    // Continuous protection takes the new set first; then the core restarts enumeration and backup.
    platform::DispatchQueue::main()->async([&controller, details] {
      controller.continuousProtection().ztsCDPBackupController().changeBackupSetArray();
      controller.coreOperationSwitch().stopBackupAndRestartEnumerationAndBackupWithDetails(details);
    });
  };
  env.coreOperation = [&controller](const CoreOperationRequest& request) {
    platform::DispatchQueue::main()->async(
        [&controller, request] { controller.coreOperationSwitch().receivedCoreOperationMessageWithDetails(request); });
  };
  env.blockForProfile = [&controller](const std::string& profile, const std::string& account) {
    platform::DispatchQueue::main()->async(
        [&controller, profile, account] { controller.registry().blockForProfile(profile, true, account); });
  };
  env.isActiveInternetAvailable = [] { return velmor::DKUtility::isActiveInternetAvailable(); };
  env.notAvailable = [&controller](std::string_view subsystem) { controller.notAvailable(subsystem); };
  env.macID = velmor::DKUtility::machineIDForRemoteMange();
  env.machineName = velmor::DKUtility::machineName();
  env.settings = RemoteSettings::fromSettings();
  // Schedule items name their account joined with the profile ("acct: profile").
  env.isScheduleExistForUser = [](const std::string& account, const std::string& profile) -> std::optional<bool> {
    return ScheduleQueries::isScheduleExistForUser(account + ": " + profile, ScheduleQueries::defaultArchivePath());
  };
  // The next job of the profile's own items only: another user's schedule is not the console's to see.
  env.nextScheduleTime = [](const std::string&, const std::string& profile)
      -> std::optional<std::chrono::system_clock::time_point> {
    const auto entries = velmor::ScheduleArchive::read(ScheduleQueries::defaultArchivePath());
    if (!entries) return std::nullopt;
    std::vector<velmor::VelmorScheduleItem> items;
    for (auto& item : velmor::ScheduleArchive::items(*entries))
      if (item.profileName() == profile) items.push_back(std::move(item));
    const auto next = ScheduleNoticeTexts::nextScheduledItem(items, std::chrono::system_clock::now());
    if (!next) return std::nullopt;
    return next->scheduleTime();
  };
  env.uploadLocalBackupQuota = [&controller](const std::string& account, const std::string& profile) {
    platform::DispatchQueue::main()->async(
        [&controller, account, profile] { controller.uploadLocalBackupQuotaForUser(account, profile); });
  };
  return env;
}

}  // namespace velmor::daemon
