#include "daemon/legacy/LegacySessionUpload.h"

#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "common/logging/DashboardSummaryRequest.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/ScheduledBackupFailureRecord.h"
#include "daemon/legacy/LegacyPreferences.h"
#include "daemon/legacy/RsyncUploadTunnel.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace legacy_upload_detail {

std::optional<std::string> detailText(const platform::PlistDict& details, const char* key) {
  const auto found = details.find(key);
  if (found == details.end()) return std::nullopt;
  return found->second.stringValue();
}

std::int64_t detailCount(const platform::PlistDict& details, const char* key) {
  const auto text = detailText(details, key);
  if (!text) return 0;
  try {
    return std::stoll(*text);
  } catch (...) {
    return 0;
  }
}

std::shared_ptr<platform::DispatchQueue> sharedDashboardQueue() {
  static const auto queue = platform::DispatchQueue::serial("velmor.legacy.dashboard");
  return queue;
}

}  // namespace legacy_upload_detail

using namespace legacy_upload_detail;

LegacySessionUpload::LegacySessionUpload(LegacyKindFacts kind, std::shared_ptr<platform::Clock> clock,
                                         std::shared_ptr<platform::DispatchQueue> dashboardQueue)
    : kind_(kind),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      dashboardQueue_(dashboardQueue ? std::move(dashboardQueue) : sharedDashboardQueue()) {}

std::string LegacySessionUpload::summaryText(const Run& run, std::string_view userName, std::string_view status,
                                             std::string_view startTime, std::chrono::system_clock::time_point now) {
  const std::string operation = detailText(run.details, "opType").value_or("");
  const std::string version =
      DKLocalizedString("ApplicationName") + " Version: " +
      platform::Bundle::main().localizedValue("CFBundleVersion").value_or("");
  std::string text = "Ref : Username - " + std::string(userName) + "!!!" + version + "!!!Computer Name : " +
                     DKUtility::currentMachineName() + "!!!" + std::string(status) + "!!!" + operation +
                     " Start Time : " + std::string(startTime) + "!!!" + operation +
                     " End Time : " + DKUtility::formatDate(now, "MM/dd/yyyy hh:mm:ss a") + "!!!";
  if (operation != "Backup") return text;
  const auto& details = run.details;
  if (const auto files = detailText(details, "FileCount")) text += "Files considered for backup: " + *files + "!!!\n";
  const auto present = detailText(details, "AlreadyPresent");
  if (!present)
    text += "Files already present in your account: 0!!!\n";
  else if (run.accountType == 0)
    text += "Files already present* in your account: " + *present + "!!!\n";
  else
    text += "Files already present in your account: " + *present + "!!!\n";
  if (const auto success = detailText(details, "SuccessCount")) {
    if (const auto size = detailText(details, "SuccessSize"))
      text += "Files backed up now: " + *success + " Size: " + *size + "!!!\n";
    else
      text += "Files backed up now: " + *success + "!!! \n";
  }
  if (const auto failed = detailText(details, "FailureCount")) text += "Files failed to backup: " + *failed + "!!!\n";
  if (present && run.accountType == 0) text += kTrashNote;
  return text;
}

std::string LegacySessionUpload::uploadRecord(const Run& run, std::string_view userName, std::string_view status,
                                              std::string_view startTime,
                                              const std::optional<std::string>& sessionFile,
                                              std::chrono::system_clock::time_point now) {
  using Appender = DailyLogIndexAppender;
  const std::string lpath = sessionFile ? platform::Paths::lastComponent(*sessionFile) : std::string("No File");
  return "<record><DateTime>" + Appender::escaped(DKUtility::formatDate(now, "yyyy-MM-dd HH:mm:ss")) +
         "</DateTime><uname>" + Appender::escaped(userName) + "</uname><status>" + Appender::escaped(status) +
         "</status><content>" + Appender::cdata(summaryText(run, userName, status, startTime, now)) +
         "</content><optype>" + Appender::escaped(detailText(run.details, "opType").value_or("")) +
         "</optype><lpath>" + Appender::cdata(lpath) + "</lpath>        \n</record>        \n";
}

std::optional<std::string> LegacySessionUpload::serverFolderName(const Run& run) const {
  std::string name = run.mpcName;
  if (kind_.kind == LegacyKind::restore && (run.accountType == 1 || run.accountType == 2)) name = run.nickName;
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, "_MAC") == 0) name.resize(name.size() - 4);
  const std::string_view plain = !name.empty() && name.front() == '/' ? std::string_view(name).substr(1) : name;
  if (!isSinglePathComponent(plain)) return std::nullopt;
  return name;
}

std::optional<std::string> LegacySessionUpload::sessionLogsUploadWithOperationsDetails(
    const Run& run, const std::shared_ptr<ClientOnlineLogController>& writer, const ClientUser& user) {
  const auto now = clock_->systemNow();
  const std::string operation = detailText(run.details, "opType").value_or("");
  const std::string status = writer->operationStatus();
  if (operation == "Backup" && status == "Success" &&
      !ScheduledBackupFailureRecord(clock_).recordOnlineBackupSuccessTime(user.UserName()))
    EngineTrace::interactive("The time of the last successful backup could not be recorded", true);

  const std::optional<std::string> sessionFile = writer->OperationSessionFile();
  const std::string record = uploadRecord(run, user.UserName(), status, writer->operationStartTime(), sessionFile, now);

  const bool zts = user.isZTSUser();
  writer->SetUserName(user.UserName());
  writer->SetPassword(zts ? user.EncodedPwd() : user.Password());
  writer->SetPrivateKeyPath(zts ? user.EncodedPvtKey() : user.PrivateKey());
  writer->SetServerIP(user.ZTSServerIP());
  writer->SetPort(user.Port());
  writer->SetExecuterPath(LegacyPreferences::executablePath(run.accountType, zts, kind_.kind));
  writer->SetZTSUser(zts);
  writer->SetDefaultKeyFlag(user.isDefaultKey());
  // An account of the older kind uploads through a secure tunnel of the upload's own.
  if (!zts) writer->setUploadTunnel(std::make_shared<RsyncUploadTunnel>(LegacyPreferences::proxySettingsFile(false)));

  if (operation == "Local Backup" || operation == "Local Delete" || operation == "Local Restore") return sessionFile;
  const auto folderName = serverFolderName(run);
  const auto root = ConfiguredPath::forKey("RootUserFolder", {user.UserName()});
  if (!folderName || !root || !isValidAccountName(user.UserName())) {
    EngineTrace::interactive("The session log is not uploaded: the machine folder name cannot be a folder", true);
    return sessionFile;
  }
  const std::string plainName = folderName->front() == '/' ? folderName->substr(1) : *folderName;
  const std::string staging = platform::format("%@/SessionUpload/%@/", *root, plainName);
  const std::string serverPath = platform::Paths::standardize(platform::format(kServerLogFolder, *folderName));
  std::error_code ignored;
  std::filesystem::create_directories(staging, ignored);
  if (writer->AppendMessageSessionUpload(record, staging, serverPath) != 0)
    EngineTrace::interactive("The session log could not be staged for its upload", true);
  platform::SecureFile::writeAtomically(staging + "BackupTime.txt",
                                        DKUtility::formatDate(now, "MM/dd/yyyy hh:mm:ss a"), 0600);
  platform::SecureFile::writeAtomically(staging + "FileCountInfo.plist",
                                        platform::PropertyList::toXml(platform::PlistValue(run.details)), 0600);

  if (operation == "Backup" && zts && detailCount(run.details, "FileCount") != 0) {
    const std::string backupStatus = status == "Success" ? "S" : status == "Failure" ? "F" : "C";
    DashboardSummary summary{user.UserName(),
                             user.Password(),
                             2,
                             backupStatus,
                             ClientOnlineLogController::getOperationType(operation),
                             detailText(run.details, "totalSize").value_or(""),
                             DKUtility::formatDate(now, "yyyy-MM-dd HH:mm:ss"),
                             plainName,
                             detailCount(run.details, "FileCount"),
                             detailCount(run.details, "SuccessCount"),
                             detailCount(run.details, "FailureCount"),
                             detailCount(run.details, "AlreadyPresent")};
    dashboardQueue_->async([summary = std::move(summary)] {
      if (!DashboardSummaryRequest::send(summary))
        EngineTrace::interactive("The backup summary was not taken by the account service", true);
    });
  }
  return sessionFile;
}

void LegacySessionUpload::waitForDashboard() {
  dashboardQueue_->sync([] {});
}

}  // namespace velmor::daemon
