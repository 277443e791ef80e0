#include "daemon/legacy/LegacyEmailReport.h"

#include <exception>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/DKLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/legacy/LegacySchedulePost.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace legacy_email_detail {

constexpr const char* kBlank = "        \n";

void trace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

std::string L(std::string_view key) { return ScheduleNoticeTexts::loadLanguageString(key); }

int integerOf(const platform::PlistDict& settings, const std::string& key) {
  const auto found = settings.find(key);
  return found == settings.end() ? 0 : static_cast<int>(found->second.intValue(0));
}

std::string bundleValue(const char* key) { return platform::Bundle::main().localizedValue(key).value_or(""); }

}  // namespace legacy_email_detail

using namespace legacy_email_detail;

LegacyEmailReport::Choice LegacyEmailReport::choiceFor(const platform::PlistDict& settings, bool restore,
                                                       bool localBackup) {
  const std::string suffix = restore ? "OfRestore" : localBackup ? "OfLocal" : "";
  Choice choice;
  choice.enabled = integerOf(settings, "emailEnableState" + suffix);
  choice.mode = integerOf(settings, "notifyMe" + suffix);
  if (const auto found = settings.find("emailIDs" + suffix); found != settings.end())
    choice.addresses = found->second.stringValue();
  return choice;
}

std::string LegacyEmailReport::mailText(const Job& job) {
  const LegacyNoticeFacts& f = job.facts;
  const std::string app = DKLocalizedString("ApplicationFullName");
  std::string text = kBlank + platform::format(L("Dear %@ User (%@),\n"), app, f.account) + kBlank;
  text += platform::format(L("Computer Name : %@\n"), DKUtility::currentMachineName()) + "\n";
  text += L(f.localBackup ? "Backup set : LocalBackupSet\n" : "Backup set : OnlineBackupSet\n") + "\n";

  std::string status = job.status;
  if (status == LegacyNotices::kNetworkError)
    status = " Unable to establish connection with the server.";
  else if (status == "encryption verification failed")
    status = "[Unable to continue the backup operation. Reason : encryption verification failed]";
  const std::string when = DKUtility::localTimeText(job.scheduleTime, "%m/%d/%Y %I:%M:%S %p");
  if (f.restore)
    text += platform::format(L("Restore scheduled at time : %@   %@\n"), when, L(status));
  else
    text += platform::format(L("Backup scheduled at time : %@   %@\n"), when, L("\n" + status));
  text += kBlank;
  if (status == "Unable to connect to the server.\nReason: Account '" + f.account + "' has been canceled.")
    text += kBlank + platform::format(L("Contact %@ support to re-activate your account."), app) + kBlank;
  text += kBlank;
  text += kBlank;

  if (f.total > 0) {
    text += platform::format(
        L(f.restore ? "Files considered for restore : %d \n" : "Files considered for backup: %d \n"),
        f.total);
    if (f.restore)
      text += platform::format(L("Files already present in the restore location: %d \n"), f.inSync);
    else if (!f.localBackup && f.inSync != 0 && job.userType == 0)
      text += platform::format(L("Files already present* in your account: %d \n"), f.inSync);
    else
      text += platform::format(L("Files already present in your account: %d \n"), f.inSync);
    if (f.successes >= 0) {
      if (f.restore)
        text += platform::format(L("Files restored now: %d \n"), f.successes);
      else
        text += platform::format(L("Files backed up now: %d Size: %@ \n"), f.successes,
                                 DKUtility::formatedFileSizeAsString(job.backedUpBytes));
    }
    if (f.failures != 0 && f.failures <= f.total)
      text += platform::format(
          L(f.restore ? "Files failed to restore: %d \n" : "Files failed to backup: %d \n"), f.failures);
    if (!f.restore && !f.localBackup && job.userType == 0 && f.inSync > 0)
      text +=
          "\n* If files are in Trash, they may be restored directly to the account if the files match your "
          "backup "
          "set items during backup. These files will be included in the 'Files already present' count.\n";
  }
  if (!job.ejectedVolumes.empty())
    text +=
        "\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.";
  if (job.shuttingDown) text += L("You have selected full power shutdown option, now Mac is shutting down.");
  text += std::string(kBlank) + kBlank + L("Regards, \n") + platform::format(L("%@ Support \n"), app) +
          platform::format(L("Version : %@\n"), bundleValue("CFBundleVersion")) +
          platform::format(L("Release Date : %@"), bundleValue("ReleaseDate"));
  if (!f.quotaLimitStop && job.status == kErrorLogStatus)
    text += L(" Error Log \n") + " \n \n \n" + DKLogger::getErrorLogContentForScheduledBackup();
  return text + " \n \n \n";
}

std::optional<platform::PlistDict> LegacyEmailReport::notificationDetailsForUser(
    const OperationProfile& profile, std::string_view account) {
  if (!isValidAccountName(account) || profile.home.empty()) return std::nullopt;
  const auto path =
      ConfiguredPath::forKey("NotificationDetailsFilePath", {profile.home, std::string(account)});
  if (!path) return std::nullopt;
  return ProfileFileReader::readDictionary(profile, *path);
}

bool LegacyEmailReport::blockedByAdministrator(std::string_view account) {
  if (!isValidAccountName(account)) return false;
  const auto path = ConfiguredPath::forKey("NotificationDetailsRootFilePath", {std::string(account)});
  const auto settings = path ? platform::PropertyList::readDictionary(*path) : std::nullopt;
  if (!settings) return false;
  const auto found = settings->find("adminNotificationEnableState");
  return found != settings->end() && found->second.boolValue(false);
}

std::optional<std::string> LegacyEmailReport::send(
    const Job& job, const std::optional<platform::PlistDict>& settings,
    const std::function<void(const std::string&)>& sessionLine) {
  const LegacyNoticeFacts& f = job.facts;
  const Choice choice = choiceFor(settings.value_or(platform::PlistDict{}), f.restore, f.localBackup);
  if (!LegacyNotices::emailWanted(choice.enabled, choice.mode, job.operationStatus, f.diskEjected, f.total))
    return std::nullopt;
  if (!DomainResponseHandler::isValidResponse()) {
    trace("Proxy Failure: SendNotification Reports failed");
    return std::nullopt;
  }
  try {
    const std::string addresses = LegacyNotices::emailAddresses(choice.addresses);
    const std::string subject = LegacyNotices::subject(f, f.account, job.operationStatus, job.backupStatus);
    if (blockedByAdministrator(f.account)) {
      trace("Email Notification has failed due to  Email notification is blocked by Administrator for user " +
            f.account);
      return std::nullopt;
    }
    const Script script = scriptFor(job.velmorApplication);
    const std::string host = Settings::shared().text(script.hostSetting, "");
    if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
      trace(std::string("Email Notification has failed due to no notification host being set (") +
            script.hostSetting + ")");
      return std::nullopt;
    }
    HttpRequest request;
    request.method = "POST";
    request.url = "https://" + host + script.path;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.setHeader("User-Agent", DKUtility::getUserAgent());
    request.body = ScheduleNoticeTexts::formBody(addresses, subject, mailText(job));
    URLConnection connection;
    if (const auto proxy = LegacySchedulePost::isProxyEnabled(ProxySettings::defaultFilePath()))
      connection.setUserName(proxy->userName, proxy->password);
    const HttpResult result = connection.sendSynchronousRequest(request);
    if (!result.ok()) {
      trace("Email Notification has failed due to " +
            (result.error ? result.error->description : std::string()));
      return std::nullopt;
    }
    const std::string line = "Email notification has been sent to: " + choice.addresses + "\n";
    trace(line);
    DKBackupProgressLogger::progressLogger().logDaemonSession(line, true);
    if (sessionLine) sessionLine(line);
    return line;
  } catch (const std::exception& e) {
    trace(std::string("SendNotificatioonReports Exception rasied ") + e.what());
    return std::nullopt;
  }
}

}  // namespace velmor::daemon
