/*
 * Shows the desktop notice of a scheduled operation and sends its e-mail, after working out from
 * settings files whether each is allowed. A notice passes the administrator's block, the user's
 * setting and a check of the console user before its JSON data is built and handed to the
 * environment's send function. The e-mail has its own gates, then goes out as a form post to the
 * configured web service. Both draw on the shared objects_ (user, profile, log record, counts,
 * error), whose missing members mostly fall back to defaults. Cancelled accounts get a limited
 * number of e-mails, counted in a file per account.
 */
#include "daemon/engine/VelmorScheduleLogsController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace schedule_logs_detail {

// Bounds both the size check and the read itself, so a file that grows between the two still can't
// be read without limit. A file of exactly 1,048,576 bytes is accepted.
constexpr std::size_t kMaxRootFileBytes = 1 << 20;
constexpr const char* kEmailScriptPath = "/cgi-bin/Notify_email";
constexpr const char* kCountKey = "EmailNotificationCount";

void daemonTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true); }

// A file the daemon alone writes under its state folder: read without following a link at it.
std::optional<std::string> readRootFile(const std::string& path) {
  const auto fd = platform::SecureFile::openForReading(path);
  if (!fd) return std::nullopt;
  struct stat st {};
  // The checks use the open descriptor, not the path, so they apply to the very file that is read
  // below. Folders, devices and pipes are refused as well as oversized files.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxRootFileBytes))
    return std::nullopt;
  return platform::SecureFile::readAll(fd.get(), kMaxRootFileBytes);
}

// A missing file, an oversized one, bytes that don't parse and a top value that isn't a dictionary
// all give nullopt. Callers can't tell these cases apart and fall back to their own default.
std::optional<platform::PlistDict> readRootDictionary(const std::string& path) {
  const auto bytes = readRootFile(path);
  if (!bytes) return std::nullopt;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // A non-blank character is known to exist here, so last is valid and not before first. For "
  // Business\n" first is 1 and last is 8, which gives a length of 8.
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Root's state file, 0600, replaced atomically; its folder is made when missing.
bool writeRootFile(const std::string& path, std::string_view bytes) {
  std::error_code ignored;
  // An error here needs no handling of its own: without the folder the write below fails and the
  // function returns false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::optional<platform::SecureFile::Owner> owner;
  // Only root may give a file to root, so a process under another user leaves the owner unset
  // instead of having the write fail.
  if (::geteuid() == 0) owner = platform::SecureFile::Owner{0, 0};
  return platform::SecureFile::writeAtomically(path, bytes, 0600, owner).ok();
}

// Accepts two forms of the same entry: a string is taken as encrypted and converted after
// decryption, any other value is read as a plain number. A missing key, or text that doesn't start
// with a number, gives 0.
double quotaValue(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return 0;
  if (found->second.isString()) {
    const std::string plain = decryptedString(found->second.stringValue());
    return std::strtod(plain.c_str(), nullptr);
  }
  return found->second.doubleValue(0);
}

}  // namespace schedule_logs_detail

using schedule_logs_detail::daemonTrace;

VelmorScheduleLogsController::VelmorScheduleLogsController(Environment environment)
    : environment_(std::move(environment)) {
  // nextScheduledItem uses the clock without a check, so one must be set from here on.
  if (!environment_.clock) environment_.clock = platform::Clock::real();
}

// Cuts the user name at the first ": ", so "anna: laptop" gives "anna", while a name without that
// separator is used whole. This short form names the account's files and appears in the notice and
// the e-mail.
std::string VelmorScheduleLogsController::account() const {
  if (!objects_.userObject) return "";
  const std::string name = objects_.userObject->userName();
  const auto at = name.find(": ");
  return at == std::string::npos ? name : name.substr(0, at);
}

// The name is checked before it becomes part of a path. A caller gets nullopt both for a refused
// name and for a key that yields no path.
std::optional<std::string> VelmorScheduleLogsController::accountFile(std::string_view key) const {
  const std::string name = account();
  if (!isValidAccountName(name)) return std::nullopt;
  return ConfiguredPath::forKey(key, {name});
}

std::int64_t VelmorScheduleLogsController::errorCode() const {
  // Two levels can be absent: the pointer to the optional and the optional's content. Both give 0,
  // which the callers read as no special error.
  if (!objects_.errorDataModel || !*objects_.errorDataModel) return 0;
  return (*objects_.errorDataModel)->errorCode();
}

// The suffix completes the keys of the user's notification settings: detailed type 2 turns
// "desktopNotfnState" into "desktopNotfnStateOfRestore", and types 8 and 9 share one set. The
// callers treat nullopt differently: the desktop notice is then allowed, the e-mail is not.
std::optional<std::string> VelmorScheduleLogsController::settingsSuffix() const {
  if (!objects_.opDataModel) return std::nullopt;
  switch (objects_.opDataModel->operationDetailedType()) {
    case 0: return std::string();
    case 1: return std::string("OfNetworkDrive");
    case 2: return std::string("OfRestore");
    case 8:
    case 9: return std::string("OfLocal");
    default: return std::nullopt;
  }
}

// --- Showing ---

void VelmorScheduleLogsController::showScheduleLogs(std::optional<std::string_view> error, bool withDetails,
                                                    bool email) {
  try {
    // The result is ignored on purpose of the flow: a notice that isn't shown doesn't stop the
    // e-mail check. An exception from the notice does, because both calls share one try block.
    showDesktopNotificationWithErrorMsg(error, withDetails);
    if (email) checkForEmailNotification();
  } catch (const std::exception& e) {
    daemonTrace(platform::format("SendNotificatioonReports Exception rasied %@", e.what()));
  }
}

bool VelmorScheduleLogsController::showDesktopNotificationWithErrorMsg(std::optional<std::string_view> error,
                                                                       bool withDetails) {
  // The log record is required here because the data built with details dereferences it without a
  // further check.
  if (!shouldShowDesktopNotification() || !environment_.send || !objects_.logsDataModel) return false;
  const nlohmann::json message = {
      {"type", "ShowDesktopNotification"},
      {"data", constructDetailsforDesktopNotificationWindowForUser(error, withDetails)}};
  environment_.send(message, kDesktopNoticeType, objects_.profile.name);
  return true;
}

bool VelmorScheduleLogsController::shouldShowDesktopNotification() const {
  // The administrator's block is tested first and holds for every notice, including the
  // failed-days one, which bypasses only the user's own setting below.
  if (checkForDisplayDesktopNotificationForEnterpriseAccount()) {
    daemonTrace(platform::format("Desktop notification is blocked by Administrator for user %@", account()));
    return false;
  }
  const bool failedDaysNotice = objects_.logsDataModel &&
                                objects_.logsDataModel->LogsUpdateType() == VelmorLogsDataModel::kUpdateFailedDaysNotice;
  if (!checkForDesktopNotificationState() && !failedDaysNotice) return false;
  return !isConsoleUserNameNIL();
}

bool VelmorScheduleLogsController::checkForDesktopNotificationState() const {
  const auto suffix = settingsSuffix();
  if (!suffix) return true;  // other kinds always pass the desktop setting
  const auto settings = notificationDetailsForUser();
  // Settings that can't be read count as switched off, as does a missing key. Only a kind without
  // a suffix passes without them.
  if (!settings) return false;
  const auto found = settings->find("desktopNotfnState" + *suffix);
  return found != settings->end() && found->second.boolValue(false);
}

// Returns true when notices are blocked, the reverse of checkForDesktopNotificationState. An
// unreadable file or a missing key means not blocked. The e-mail check uses the same switch.
bool VelmorScheduleLogsController::checkForDisplayDesktopNotificationForEnterpriseAccount() const {
  const auto path = accountFile("NotificationDetailsRootFilePath");
  if (!path) return false;
  const auto settings = schedule_logs_detail::readRootDictionary(*path);
  if (!settings) return false;
  const auto found = settings->find("adminNotificationEnableState");
  return found != settings->end() && found->second.boolValue(false);
}

bool VelmorScheduleLogsController::isConsoleUserNameNIL() const {
  // macOS reports "loginwindow" while nobody is logged in at the console. An unknown console user
  // (nullopt) compares unequal to it, so the notice is still sent in that case.
  return DKUtility::currentConsoleUserName() == std::optional<std::string>("loginwindow");
}

std::optional<platform::PlistDict> VelmorScheduleLogsController::notificationDetailsForUser() const {
  const std::string name = account();
  if (!isValidAccountName(name) || objects_.profile.home.empty()) return std::nullopt;
  const auto path = ConfiguredPath::forKey("NotificationDetailsFilePath", {objects_.profile.home, name});
  if (!path) return std::nullopt;
  // This file lies in the user's home, so it is read through the profile's reader and not with the
  // root file helpers used for the daemon's own state.
  return ProfileFileReader::readDictionary(objects_.profile, *path);
}

// Returns used and total in megabytes, the unit the notice multiplies up to bytes. Unreadable
// details give 0 for both.
std::pair<double, double> VelmorScheduleLogsController::getQuotaDetailsForUser() const {
  const auto path = accountFile("UserDetailsPath");
  const auto details = path ? schedule_logs_detail::readRootDictionary(*path) : std::nullopt;
  if (!details) return {0, 0};
  double used = schedule_logs_detail::quotaValue(*details, "USEDQUOTASIZE");
  const double total = schedule_logs_detail::quotaValue(*details, "TOTALQUOTASIZE");
  // Written as a negation so that NaN, for which each comparison is false, becomes 0 together with
  // negative values. The later cast to an unsigned integer relies on this.
  if (!(used > 0)) used = 0;
  return {used, total};
}

// Gives 1 for business, 2 for personal and 3 when neither is known. The account type file outranks
// a "Personal" plan: that plan together with "true" gives 1. Missing files read as empty text and
// so lead to 3.
int VelmorScheduleLogsController::isBusinessUser() const {
  const auto text = [this](const char* key) {
    const auto path = accountFile(key);
    const auto bytes = path ? schedule_logs_detail::readRootFile(*path) : std::nullopt;
    return bytes ? schedule_logs_detail::trimmed(*bytes) : std::string();
  };
  const std::string plan = text("PlanFilePath");
  if (plan == "Business" || text("AccountTypeFilePath") == "true") return 1;
  if (plan == "Personal") return 2;
  return 3;
}

// Without a readable schedule there is no next item, and the notice then carries an empty
// "NextScheduledItem".
std::optional<VelmorScheduleItem> VelmorScheduleLogsController::nextScheduledItem() const {
  const auto path = ConfiguredPath::forKey("SchedulerSettingsFile");
  if (!path) return std::nullopt;
  const auto entries = ScheduleArchive::read(*path);
  if (!entries) return std::nullopt;
  return ScheduleNoticeTexts::nextScheduledItem(ScheduleArchive::items(*entries),
                                                environment_.clock->systemNow());
}

// With withDetails false, the log record isn't touched and the message is the error argument. With
// it true, the argument is ignored, the message comes from the record, and objects_.logsDataModel
// must be set.
nlohmann::json VelmorScheduleLogsController::constructDetailsforDesktopNotificationWindowForUser(
    std::optional<std::string_view> error, bool withDetails) {
  nlohmann::json data = nlohmann::json::object();
  const auto [used, total] = getQuotaDetailsForUser();
  // Stored quotas are in megabytes, while the size formatter is given bytes: 1.5 becomes
  // 1,572,864.
  constexpr double kMegabyte = 1024.0 * 1024.0;
  data["Username"] = account();
  data["UsedQuota"] = DKUtility::quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(used * kMegabyte));
  data["TotalQuota"] =
      DKUtility::quotaUsedFormatedSizeAsString(static_cast<std::uint64_t>(total > 0 ? total * kMegabyte : 0));
  // An unknown or empty total gives 0 rather than a division by zero.
  const long percentage = total > 0 ? static_cast<long>(std::ceil(used * 100.0 / total)) : 0;
  // The value is rounded up, so 1 of 3 megabytes shows as 34. It isn't capped: 1200 used of 1000
  // gives 120.
  data["PercentageQuota"] = std::to_string(percentage);
  const int kind = isBusinessUser();
  if (kind == 1) data["AccountType"] = "Business";
  if (kind == 2) data["AccountType"] = "Personal";

  if (!withDetails) {
    if (error && !error->empty()) data["ErrorMessage"] = std::string(*error);
    return data;
  }
  const VelmorCoreOperationStatsModel stats =
      objects_.operationStatsModel ? *objects_.operationStatsModel : VelmorCoreOperationStatsModel{};
  data["SuccessCount"] = std::to_string(stats.fileCountSuccessForEngine());
  data["SyncFileCount"] = std::to_string(stats.fileCountSyncForEngine());
  data["TotalCount"] = std::to_string(stats.fileCountConsideredForEngine());
  // The key is left out when nothing failed, unlike the other counts, which are present even at 0.
  if (stats.fileCountFailureForEngine() != 0)
    data["FailureCount"] = std::to_string(stats.fileCountFailureForEngine());
  const VelmorLogsDataModel& record = *objects_.logsDataModel;
  if (const auto path = record.pathForDetailsLogFile()) data["SessionLogPath"] = *path;
  const auto next = nextScheduledItem();
  data["NextScheduledItem"] = next ? next->scheduleTimeString() : std::string();
  std::string message = record.errorStr();
  // Removes a single leading line break, so "\nDisk full" is shown as "Disk full". The check for
  // emptiness must come first because front() needs a character.
  if (!message.empty() && message.front() == '\n') message.erase(0, 1);
  // For a cancelled operation the final status replaces the error text entirely, even when the
  // final status is empty; the key is then omitted.
  if (record.status() == "Cancelled") message = record.finalStatusStr();
  if (!message.empty()) data["ErrorMessage"] = message;
  const auto type = objects_.opDataModel ? objects_.opDataModel->operationType() : -1;
  // The key exists only for the two backup kinds, so its absence doesn't mean false.
  if (type == CoreOperationRequest::kOnlineBackup || type == CoreOperationRequest::kLocalBackup)
    data["isLocalBackup"] = type == CoreOperationRequest::kLocalBackup;
  if (type == CoreOperationRequest::kOnlineRestore) data["ScheduledType"] = "Restore";
  // The status window says in words how the job ended, beside its counts.
  if (objects_.operationResult && objects_.operationResult->is_object())
    data["operationResult"] = *objects_.operationResult;
  return data;
}

// --- E-mail ---

bool VelmorScheduleLogsController::checkForEmailNotification() {
  const auto suffix = settingsSuffix();
  if (!suffix || !objects_.logsDataModel) return false;
  const auto settings = notificationDetailsForUser();
  if (!settings) return false;
  const auto value = [&](const std::string& key) -> const platform::PlistValue* {
    const auto found = settings->find(key + *suffix);
    return found == settings->end() ? nullptr : &found->second;
  };
  const auto* notify = value("notifyMe");
  const auto* enabled = value("emailEnableState");
  const auto* ids = value("emailIDs");
  if (!enabled || enabled->intValue(0) == 0) return false;
  // A missing "notifyMe" counts as 0, which means an e-mail after each operation. With 1 it is
  // sent only for status "Failure" or when no file was considered; other values send nothing.
  const std::int64_t notifyValue = notify ? notify->intValue(0) : 0;
  const bool nothingConsidered =
      !objects_.operationStatsModel || objects_.operationStatsModel->fileCountConsideredForEngine() == 0;
  const bool failed = objects_.logsDataModel->status() == "Failure";
  if (!(notifyValue == 0 || (notifyValue == 1 && (failed || nothingConsidered)))) return false;
  if (checkForDisplayDesktopNotificationForEnterpriseAccount()) {
    objects_.logsDataModel->setScheduleEmailLogString(
        platform::format("Email notification is blocked by Administrator for user %@", account()));
    return false;
  }
  if (!shouldSendEmailNotificationForCancelledAccount()) return false;
  std::string addresses = ids ? ids->stringValue() : std::string();
  return sendEmailNotification(addresses);
}

// Collects what the subject and content texts need, so that they are built from plain values. The
// log record must be set, which checkForEmailNotification has verified; a missing operation model
// or missing counts leave the defaults of Facts.
ScheduleNoticeTexts::Facts VelmorScheduleLogsController::textFacts() const {
  ScheduleNoticeTexts::Facts facts;
  facts.account = account();
  if (objects_.opDataModel) facts.operationType = objects_.opDataModel->operationType();
  if (objects_.operationStatsModel) {
    facts.successCount = objects_.operationStatsModel->fileCountSuccessForEngine();
    facts.consideredCount = objects_.operationStatsModel->fileCountConsideredForEngine();
    facts.syncCount = objects_.operationStatsModel->fileCountSyncForEngine();
  }
  const VelmorLogsDataModel& record = *objects_.logsDataModel;
  facts.status = record.status();
  facts.computerName = DKUtility::currentMachineName();
  facts.label = record.isIntOrSchForBackupStr();
  facts.detailName = record.operationDetailName();
  facts.typeName = record.operationTypeName();
  facts.location = record.opLocation();
  if (!record.startTime().empty()) facts.startTime = record.startTime();
  facts.endTime = record.endTime();
  facts.fileCountInfoStr = record.fileCountInfoStr();
  facts.finalStatusStr = record.finalStatusStr();
  facts.errorStr = record.errorStr();
  facts.opExtraData = record.opExtraData();
  facts.errorCode = errorCode();
  facts.powerOff = record.isPowerOffAfterScheduleJobCompletion();
  return facts;
}

// Rewrites addresses in place into the comma-separated form, which goes into both the request and
// the log text. The request is synchronous, so the calling thread waits for its outcome.
bool VelmorScheduleLogsController::sendEmailNotification(std::string& addresses) {
  if (!DomainResponseHandler::isValidResponse()) {
    daemonTrace("Prxoy Failure: failed to send email notifcation");
    return false;
  }
  addresses = ScheduleNoticeTexts::commaSeparatedAddresses(addresses);
  const ScheduleNoticeTexts::Facts facts = textFacts();
  const std::string host = Settings::shared().text("AccountWebServiceHost", "");
  // The host is placed between the scheme and the script path, so it has to be a bare name. With
  // "x/y" the "y" would become part of the path, and text before an "@" would be taken as user
  // information. A colon isn't refused, so a port can be given.
  if (host.empty() || host.find_first_of("/?#@ ") != std::string::npos) {
    daemonTrace("Error in sending email notification: no account web service host is set");
    return false;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = "https://" + host + schedule_logs_detail::kEmailScriptPath;
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.body = ScheduleNoticeTexts::formBody(addresses, ScheduleNoticeTexts::subject(facts),
                                               ScheduleNoticeTexts::content(facts));
  URLConnection connection;
  if (const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath()); proxy.hasCredentials())
    connection.setUserName(proxy.userName, proxy.password);
  const HttpResult result = connection.sendSynchronousRequest(request);
  if (!result.ok()) {
    daemonTrace(platform::format("Error in sending email notification %@",
                                 result.error ? result.error->description : std::string()));
    return false;
  }
  // Set only after a successful request, so a failed one leaves the record's e-mail text as it was
  // and appears only in the daemon trace.
  objects_.logsDataModel->setScheduleEmailLogString(
      platform::format("Email notification has been sent to: %@", addresses));
  return true;
}

// --- Cancelled accounts ---

void VelmorScheduleLogsController::checkForCancelledAccount() const {
  // Only this one error code leaves the account's file behind. The result of the write is ignored,
  // so a failure goes unreported here.
  if (errorCode() != kCancelledAccountCode) return;
  if (const auto path = accountFile("AccountCanceledFilePath")) schedule_logs_detail::writeRootFile(*path, "");
}

// The operation's error code decides first. Without that code, an "accstat" of "C" in the stored
// account details also counts as cancelled, and this second route is traced because the operation
// itself didn't report it.
bool VelmorScheduleLogsController::shouldConsiderCancelledAccount() const {
  if (errorCode() == kCancelledAccountCode) return true;
  const auto path = accountFile("UserInfoPath");
  const auto info = path ? schedule_logs_detail::readRootDictionary(*path) : std::nullopt;
  if (!info) return false;
  const auto status = info->find("accstat");
  if (status == info->end() || status->second.stringValue() != "C") return false;
  const std::string name = objects_.opDataModel ? objects_.opDataModel->operationNameForTrace() : std::string();
  EngineTrace::interactive(
      platform::format("[%@] As cancelled error not received from clu, cancelled account considered for email "
                       "notification by account status in userinfo plist",
                       name),
      true);
  return true;
}

// Answers the question and, for a cancelled account, also counts the e-mail, so call it once per
// intended message. The count is stored before sending, which means that a request that fails
// later has still used one up.
bool VelmorScheduleLogsController::shouldSendEmailNotificationForCancelledAccount() const {
  if (!shouldConsiderCancelledAccount()) return true;
  const auto path = accountFile("EmailNotificationAccountCanceledFilePath");
  if (!path) return false;
  const auto record = schedule_logs_detail::readRootDictionary(*path);
  // A missing or unreadable record makes this the first e-mail. With a stored count of 2 the new
  // count is 3; once the stored count equals kMaxCancelledAccountEmails, the sum exceeds it and
  // the file stays unchanged.
  std::int64_t count = 1;
  if (record) {
    const auto found = record->find(schedule_logs_detail::kCountKey);
    count = (found == record->end() ? 0 : found->second.intValue(0)) + 1;
    if (count > kMaxCancelledAccountEmails) {
      const std::string name = objects_.opDataModel ? objects_.opDataModel->operationNameForTrace() : std::string();
      EngineTrace::interactive(
          platform::format("[%@] Not sending email Notification for cancelled account as limit of 5 reached", name),
          true);
      return false;
    }
  }
  const platform::PlistDict updated{{schedule_logs_detail::kCountKey, platform::PlistValue(count)}};
  // The result of the write is the answer: if the count can't be stored, no e-mail is sent, since
  // otherwise the limit would never be reached.
  return schedule_logs_detail::writeRootFile(*path, platform::PropertyList::toXml(platform::PlistValue(updated)));
}

}  // namespace velmor::daemon
