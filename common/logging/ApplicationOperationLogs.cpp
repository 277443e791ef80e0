#include "common/logging/ApplicationOperationLogs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/LocaleDates.h"
#include "common/foundation/StringExtensions.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/LogManager.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor {
namespace appoplogsdetail {

constexpr int kLogReportsTag = 3;

std::string filled(std::string pattern, const std::string& value) {
  if (const std::size_t at = pattern.find("%@"); at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

}  // namespace appoplogsdetail

ApplicationOperationLogs::ApplicationOperationLogs(std::string sessionLogsFolder,
                                                   std::shared_ptr<OperationSessionLog> sessionLog,
                                                   std::weak_ptr<ApplicationOperationLogsHost> host,
                                                   std::shared_ptr<platform::Clock> clock)
    : sessionLogsFolder_(std::move(sessionLogsFolder)),
      sessionLog_(std::move(sessionLog)),
      host_(std::move(host)),
      clock_(std::move(clock)),
      localeId_(LocaleDates::userLocaleId()) {}

std::string ApplicationOperationLogs::logXmlFilePath() const {
  const std::string folder = sessionLogsFolder_ + "/LOGXML";
  // Only the user and the daemon (root) use the folder.
  ::mkdir(folder.c_str(), 0700);
  return folder + "/" + LogManager::dayName(clock_->systemNow()) + ".xml";
}

int ApplicationOperationLogs::appendSessionXmlLogMessage(std::string_view record) const {
  // A file this writer starts ends with the closing tag alone; an appended record ends it with CR LF.
  return DailyLogIndexAppender::append(logXmlFilePath(), record, DailyLogIndexAppender::kCompactStart, "\r\n")
             ? 0
             : -1;
}

bool ApplicationOperationLogs::getTimeFormat(const std::string& localeId) {
  return LocaleDates::usesTwentyFourHourClock(localeId);
}

std::string ApplicationOperationLogs::versionText() const {
  return DKLocalizedString("ApplicationName") + " Version: " + DKLocalizedString("CFBundleVersion");
}

std::string ApplicationOperationLogs::contentHead(const std::string& name, const std::string& endTime) const {
  const auto host = host_.lock();
  return "Ref : Username - " + (host ? host->userName() : std::string()) + "!!!" + versionText() +
         "!!!Computer Name : " + stringByAddingRFC3875PercentEscapesUsingEncoding(DKUtility::currentMachineName()) +
         "!!!" + (sessionLog_ ? sessionLog_->operationStatus() : std::string()) + "!!!" + name + " Start Time : " +
         (sessionLog_ ? sessionLog_->operationStartTime() : std::string()) + "!!!" + name + " End Time : " + endTime +
         "!!!";
}

std::string ApplicationOperationLogs::recordText(const SessionSummary& summary) const {
  using appoplogsdetail::filled;
  const auto host = host_.lock();
  const std::string user = host ? host->userName() : std::string();
  const std::string name = summary.opType.value_or("");
  const std::string status = sessionLog_ ? sessionLog_->operationStatus() : std::string();
  const auto now = clock_->systemNow();
  const std::string dateLocale = getTimeFormat(localeId_) ? "en_US" : localeId_;
  const auto esc = [](const std::string& value) { return DailyLogIndexAppender::escaped(value); };

  std::string content = contentHead(name, DKUtility::localTimeText(now, "%m/%d/%Y %I:%M:%S %p"));
  if (summary.totalFileCount) content += "Files considered for " + name + ": " + *summary.totalFileCount + "!!!";
  if (summary.syncFileCount) {
    if (name == "Backup")
      content += filled("Files already present in your account: %@!!!", *summary.syncFileCount);
    else if (name == "Local Backup")
      content += filled(DKLocalizedString("Files already present in your device: %@!!!"), *summary.syncFileCount);
    else
      content += filled(DKLocalizedString("Files already present in the restore location: %@!!!"),
                        *summary.syncFileCount);
  }

  std::string text = "\n<record>\n";
  text += "    <datetime>" + esc(LocaleDates::formatDate(now, "MMM dd, yyyy hh:mm:ss a", dateLocale)) + "</datetime>\n";
  text += "    <uname>" + esc(user) + "</uname>\n";
  text += "    <status>" + esc(status) + "</status>\n";
  if (summary.duration) text += "    <duration>" + esc(*summary.duration) + "</duration>\n";
  if (summary.totalFileCount) text += "    <files>" + esc(*summary.totalFileCount) + "</files>\n";
  if (summary.syncFileCount) text += "    <filesinsync>" + esc(*summary.syncFileCount) + "</filesinsync>\n";
  text += "    <content>" + esc(content) + "</content>\n";
  if (summary.opType) text += "    <optype>" + esc(host ? host->operationType(name) : std::string()) + "</optype>\n";
  const std::string lpath =
      onlineLogSessionFiles_ == "No File" ? onlineLogSessionFiles_ : platform::Paths::lastComponent(onlineLogSessionFiles_);
  text += "<lpath>" + esc(lpath.empty() ? "No File" : lpath) + "</lpath>";
  text += "    <logfile>" + esc(summary.logFilePath.value_or("No File")) + "</logfile>\n";
  text += "    <logname>" + esc(LogManager::dayName(now)) + "</logname>\n";
  return text + "</record>        \n" + DailyLogIndexAppender::kClosing;
}

void ApplicationOperationLogs::sessionLogInformation(const SessionSummary& summary) const {
  appendSessionXmlLogMessage(recordText(summary));
}

void ApplicationOperationLogs::sendSessionLogInformationWithOperation(
    const std::optional<std::string>& name, long totalFileCount, long syncFileCount,
    const std::optional<std::string>& sessionLogFilePath, const std::optional<std::string>& duration,
    bool isDisplayMinusInsteadOfZero) const {
  SessionSummary summary;
  summary.opType = name;
  summary.totalFileCount = isDisplayMinusInsteadOfZero ? "-" : std::to_string(totalFileCount);
  summary.syncFileCount = isDisplayMinusInsteadOfZero ? "-" : std::to_string(syncFileCount);
  summary.logFilePath = sessionLogFilePath;
  summary.duration = duration;
  sessionLogInformation(summary);
}

std::string ApplicationOperationLogs::uploadRecordText(const UploadDetails& details) const {
  const auto value = [&details](const char* key) -> std::optional<std::string> {
    const auto it = details.find(key);
    return it == details.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  const auto host = host_.lock();
  const std::string name = value("opType").value_or("");
  const auto now = clock_->systemNow();
  std::string content = contentHead(name, DKUtility::localTimeText(now, "%m/%d/%Y %I:%M:%S %p"));
  if (name == "Backup" || name == "Local Backup") {
    if (const auto files = value("FileCount")) content += "Files considered for backup: " + *files + "!!!\n";
    if (const auto success = value("SuccessCount")) {
      const auto size = value("SuccessSize");
      content += "Files backed up now: " + *success + (size ? "!!! Size: " + *size + "\n" : "!!! \n");
    }
    if (const auto present = value("AlreadyPresent"))
      content += "Files already present in your account: " + *present + "!!!\n";
    if (const auto failed = value("FailureCount")) content += "Files failed to backup: " + *failed + "!!!\n";
  }
  const std::string session = sessionLog_ ? sessionLog_->OperationSessionFile().value_or("") : std::string();
  const std::string lpath = session.empty() ? "No File" : platform::Paths::lastComponent(session);
  const auto esc = [](const std::string& text) { return DailyLogIndexAppender::escaped(text); };
  return "<record><DateTime>" + esc(DKUtility::localTimeText(now, "%Y-%m-%d %H:%M:%S")) + "</DateTime><uname>" +
         esc(host ? host->userName() : std::string()) + "</uname><status>" +
         esc(sessionLog_ ? sessionLog_->operationStatus() : std::string()) + "</status><content>" + esc(content) +
         "</content><optype>" + esc(name) + "</optype><lpath>" + esc(lpath) + "</lpath>        \n</record>        \n";
}

void ApplicationOperationLogs::sessionLogsUploadWithOperationsDetails(const UploadDetails& details) {
  const auto host = host_.lock();
  if (!host || !sessionLog_) return;
  const auto account = host->uploadAccount();
  if (!account) return;
  const auto value = [&details](const char* key) {
    const auto it = details.find(key);
    return it == details.end() ? std::string() : it->second;
  };
  const std::string name = value("opType");
  const std::string record = uploadRecordText(details);
  const std::string session = sessionLog_->OperationSessionFile().value_or("");
  onlineLogSessionFiles_ = session.empty() ? "No File" : session;

  std::string computer = account->computerName;
  if (computer.ends_with("_MAC")) computer.resize(computer.size() - 4);
  sessionLog_->SetUserName(host->userName());
  sessionLog_->SetPassword(account->password);
  sessionLog_->SetPrivateKeyPath(account->privateKeyPath);
  sessionLog_->SetServerIP(account->serverIP);
  sessionLog_->SetPort(account->port);
  sessionLog_->SetExecuterPath(account->executerPath);
  sessionLog_->SetZTSUser(host->isStorageServiceAccount());
  sessionLog_->SetDefaultKeyFlag(account->defaultKey);

  const auto now = clock_->systemNow();
  if (name != "Local Backup" && name != "Local Delete" && name != "Local Restore") {
    const std::string folder = account->rootUserFolder + "/SessionUpload/" + computer + "/";
    sessionLog_->AppendMessageSessionUpload(record, folder, "/backup_restore_logs_do_not_delete/" + computer);
    platform::SecureFile::writeAtomically(folder + "BackupTime.txt",
                                          DKUtility::localTimeText(now, "%m/%d/%Y %I:%M:%S %p"), 0600);
    platform::PlistDict plist;
    for (const auto& [key, text] : details) plist[key] = text;
    platform::PropertyList::writeFile(folder + "FileCountInfo.plist", plist, 0600);
  }

  const auto count = [&](const char* key) { return std::strtoll(value(key).c_str(), nullptr, 10); };
  if (name == "Backup" && host->isStorageServiceAccount() && count("FileCount") > 0) {
    ApplicationOperationLogsHost::DashboardInfo info;
    const std::string status = sessionLog_->operationStatus();
    info.status = status == "Success" ? "S" : status == "Failure" ? "F" : "C";
    info.backupType = name;
    info.backupQuota = value("totalSize");
    info.backupDate = DKUtility::localTimeText(now, "%Y-%m-%d %H:%M:%S");
    info.deviceName = computer.starts_with("/") ? computer.substr(1) : computer;
    info.fileCount = count("FileCount");
    info.successCount = count("SuccessCount");
    info.failureCount = count("FailureCount");
    info.existingCount = count("AlreadyPresent");
    host->sendDashboardInfo(info);
  }
}

void ApplicationOperationLogs::updateDesktopBackupReport(const std::string& name) const {
  const auto host = host_.lock();
  if (!host || !host->isStorageServiceAccount() || !sessionLog_) return;
  sessionLog_->AppendOperationMessage("\nStatus Report\n--------------------------------\nRef : Username - " +
                                      host->userName() + "\n" + versionText() + "\nComputer Name : " +
                                      DKUtility::currentMachineName() + "\nOperation type:" + name +
                                      "\n\n--------------------------------------\nComplete Log\n");
}

void ApplicationOperationLogs::updateFinalStatusSummaryInDesktopBackupReport(const std::string& name) const {
  const auto host = host_.lock();
  if (!host || !host->isStorageServiceAccount() || !sessionLog_) return;
  sessionLog_->AppendOperationMessage("\n--------------------------------------------------\n" + name +
                                      " Start Time:" + sessionLog_->operationStartTime() + " \n" + name +
                                      " End Time:" + DKUtility::getSessionLogTime(clock_->systemNow()) + "\n ");
}

void ApplicationOperationLogs::sendLogReportDetailsToDaemonWithDetails(nlohmann::json details) const {
  const auto host = host_.lock();
  if (!host || !(host->isSubAccount() || host->isSuperAccount())) return;
  if (!details.is_object()) details = nlohmann::json::object();
  details["profileName"] = host->profileName();
  details["userName"] = host->userName();
  host->sendToDaemon({{"type", "LogReports"}, {"data", std::move(details)}}, appoplogsdetail::kLogReportsTag);
}

}  // namespace velmor
