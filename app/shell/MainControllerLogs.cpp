#include "app/shell/MainControllerLogs.h"

#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/User.h"
#include "common/logging/LogManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"

namespace velmor::app {

MainControllerLogs::MainControllerLogs(Hooks hooks, Folders folders, std::shared_ptr<platform::Clock> clock)
    : hooks_(std::move(hooks)), folders_(std::move(folders)), clock_(std::move(clock)) {
  if (!hooks_.trace) hooks_.trace = [](const std::string&) {};
  if (!hooks_.send) hooks_.send = [](const nlohmann::json&, int) {};
}

MainControllerLogs::~MainControllerLogs() {
  viewer_.reset();
  if (sessionLog_) sessionLog_->waitForUploads();
}

void MainControllerLogs::start(platform::DistributedNotificationCenter* center) {
  if (logs_) return;
  sessionLog_ = std::make_shared<OnlineLogController>(clock_);
  logs_ = std::make_unique<ApplicationOperationLogs>(folders_.sessionLogs, sessionLog_, weak_from_this(), clock_);
  viewer_ = std::make_unique<widgets::LogViewController>(platform::Paths::join(folders_.sessionLogs, "LOGXML"),
                                                         folders_.home, clock_, this, center);
}

void MainControllerLogs::sortLogs(const std::string& notice) {
  if (!viewer_) return;
  for (const auto& [code, key] : widgets::LogViewController::kPeriodNotifications)
    if (notice == key) return viewer_->sortLogs(code);
}

std::string MainControllerLogs::operationType(const std::string& name) const {
  return LogManager::getOptypeForOperationName(name);
}

std::optional<ApplicationOperationLogsHost::UploadAccount> MainControllerLogs::uploadAccount() const {
  const AccountRecord& account = hooks_.account();
  if (!account.signedIn()) return std::nullopt;
  const User& user = User::sharedUser();
  UploadAccount upload;
  upload.password = account.isZTS ? user.encodedPwd() : account.Password;
  upload.privateKeyPath = user.encodedPrivKey();
  upload.serverIP = account.ZTSServerIP;
  upload.port = account.Port;
  upload.executerPath = DKLocalizedPath(account.isZTS ? "ExecuterPathZTS" : "ExecuterPath");
  upload.defaultKey = account.isDefaultKey;
  // Where session logs wait for their upload: the resource's folder, else the user's application folder.
  const std::string staging = DKLocalizedPath("SessionUploadRootFolder");
  upload.rootUserFolder = staging.empty() ? platform::Paths::join(folders_.home, ".local/share/velmor") : staging;
  upload.computerName = user.mMPCName();
  return upload;
}

void MainControllerLogs::sendDashboardInfo(const DashboardInfo& info) {
  const AccountRecord& account = hooks_.account();
  // The request waits for the service; it leaves the main thread.
  platform::DispatchQueue::global()->async(
      [log = sessionLog_, info, user = account.UserName, password = account.Password] {
        log->sendDashboardInfoforUser(user, password, 2, info.status, info.backupType, info.backupQuota,
                                      info.backupDate, info.deviceName, info.fileCount, info.successCount,
                                      info.failureCount, info.existingCount);
      });
}

}  // namespace velmor::app
