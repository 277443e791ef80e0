/*
 * Collects what a finished or running backup reports about itself: a session file written through
 * the writer, small files in the account's upload folder, and a summary for the dashboard.
 * initializeDesktopBackupReport has to succeed first, since it configures the writer and sets the
 * flag that append, the session path and the upload folder depend on. Until then messages are
 * dropped and the file-writing methods return false. The account stored there supplies the names,
 * server type and credentials for the later steps.
 */
#include "daemon/engine/OperationSessionReport.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace session_report_detail {

constexpr unsigned kSharedFileMode = 0644;

// The user type takes precedence: types 1 and 2 use the dedup key whatever the server type is, and
// only the others are told apart by server type 3.
std::string executerPathKey(const OperationSessionReport::Account& account) {
  if (account.typeOfUser == 1 || account.typeOfUser == 2) return "ExecuterPathDedupZTS";
  return account.serverType == 3 ? "ExecuterPath" : "ExecuterPathZTS";
}

bool writeDaemonFile(const std::string& folder, std::string_view name, std::string_view bytes) {
  // The folder is created first because it may not exist yet. The result here is not looked at;
  // the return value tells only how the write went.
  createDirectoryHierarchyAtPath(folder);
  return platform::SecureFile::writeAtomically(platform::Paths::join(folder, name), bytes, kSharedFileMode)
      .ok();
}

}  // namespace session_report_detail

OperationSessionReport::OperationSessionReport(std::shared_ptr<platform::Clock> clock)
    : writer_(clock ? std::move(clock) : platform::Clock::real()) {}

void OperationSessionReport::initializeDesktopBackupReport(const Account& account, const std::string& profile,
                                                           const std::string& startTime,
                                                           const std::string& status,
                                                           bool continuousProtection) {
  // Stored ahead of the checks, so sendDashboardSummary has the account even when the report
  // itself is not prepared.
  account_ = account;
  const auto root = ConfiguredPath::forKey("RootUserFolder", {account.userName});
  // Both names become parts of folder paths, so they must be valid before any path is handed to
  // the writer. Leaving here keeps prepared_ false on a fresh object, and the methods that ask for
  // it then do nothing.
  if (!isValidAccountName(account.userName) || !isSinglePathComponent(account.mpcName) || !root) return;
  writer_.setProfileName(profile);
  writer_.SetSessionPath(platform::Paths::join(*root, "SessionUpload/Int"));
  writer_.setOperationStartTime(startTime);
  writer_.setOperationStatus(status);
  writer_.SetUserName(account.userName);
  writer_.SetPassword(account.encodedPwd);
  writer_.SetPrivateKeyPath(account.encodedPrivKey);
  writer_.SetServerIP(account.server);
  writer_.SetPort(account.port);
  // A key without a localized value gives an empty path and does not stop the preparation.
  writer_.SetExecuterPath(
      platform::Bundle::main().localizedValue(session_report_detail::executerPathKey(account)).value_or(""));
  if (continuousProtection) {
    writer_.setIsCDP(true);
    writer_.setSingleSessionFilePerDay(true);
  }
  writer_.SetZTSUser(account.serverType != 3);
  writer_.SetDefaultKeyFlag(account.isDefaultKey);
  writer_.setMpcName(account.mpcName);
  // Set last, so the flag stands for a writer that has received all of its settings.
  prepared_ = true;
}

void OperationSessionReport::append(std::string_view message) {
  if (prepared_) writer_.AppendOperationMessage(message);
}

std::optional<std::string> OperationSessionReport::sessionFilePath() const {
  if (!prepared_) return std::nullopt;
  return writer_.OperationSessionFile();
}

void OperationSessionReport::setCdpcompllog(std::string text) { writer_.setCdpcompllog(std::move(text)); }

// The preparation sets a status as well, so the final one has to be given after it or it is
// overwritten.
void OperationSessionReport::setStatus(std::string status) { writer_.setOperationStatus(std::move(status)); }

// The folder carries the mpcName: "PC1" gives "SessionUpload/PC1" below the account's root folder,
// beside the "SessionUpload/Int" folder that the session path uses.
std::optional<std::string> OperationSessionReport::uploadFolder() const {
  if (!prepared_) return std::nullopt;
  const auto root = ConfiguredPath::forKey("RootUserFolder", {account_.userName});
  if (!root) return std::nullopt;
  return platform::Paths::join(*root, "SessionUpload/" + account_.mpcName);
}

void OperationSessionReport::upload(std::string_view sessionRecord) {
  const auto folder = uploadFolder();
  if (!folder) return;
  // The local folder is passed with a trailing slash, which the joined path lacks, while the
  // remote one ends in the mpcName without a slash.
  writer_.AppendMessageSessionUpload(sessionRecord, *folder + "/",
                                     "/backup_restore_logs_do_not_delete/" + account_.mpcName);
}

// Converts the logs' twelve-hour time to the form chosen by server type. An end time of 02:07:09
// PM stays in that form for server type 3 and becomes 14:07:09 for the others, with the year first
// in the date. Text that does not parse gives an empty string.
std::string OperationSessionReport::backupTimeText(std::string_view endTime, std::int32_t serverType) {
  const auto time = DKUtility::parseDate(endTime, "LL/dd/yyyy hh:mm:ss a");
  if (!time) return "";
  return DKUtility::formatDate(*time, serverType == 3 ? "MM/dd/yyyy hh:mm:ss a" : "yyyy-MM-dd HH:mm:ss");
}

bool OperationSessionReport::writeBackupTime(std::string_view endTime) const {
  const auto folder = uploadFolder();
  // An end time that cannot be parsed still writes the file, with no content, so true means
  // written and not that a time is in it.
  return folder && session_report_detail::writeDaemonFile(*folder, "BackupTime.txt",
                                                          backupTimeText(endTime, account_.serverType));
}

std::string OperationSessionReport::fileCountInfoPlist(std::string_view detailName,
                                                       const VelmorCoreOperationStatsModel& stats) {
  platform::PlistDict info{{"opType", platform::PlistValue(detailName)}};
  // Counts are stored as texts, not as property list integers, and a reader of the file has to
  // expect that.
  const auto count = [](std::uint64_t value) { return platform::PlistValue(std::to_string(value)); };
  // Zero counts are left out instead of being written as "0". With 10 considered, 8 successful, 2
  // failed and none in sync, the list has FileCount, totalSize, SuccessCount and FailureCount but
  // no AlreadyPresent. The size depends on the considered count, and opType is there in every
  // case.
  if (stats.fileCountConsideredForEngine() != 0) {
    info["FileCount"] = count(stats.fileCountConsideredForEngine());
    info["totalSize"] = platform::PlistValue(
        DKUtility::formatedFileSizeAsString(stats.totalBackedUpSizeConsideredForEngine()));
  }
  if (stats.fileCountSuccessForEngine() != 0) info["SuccessCount"] = count(stats.fileCountSuccessForEngine());
  if (stats.fileCountSyncForEngine() != 0) info["AlreadyPresent"] = count(stats.fileCountSyncForEngine());
  if (stats.fileCountFailureForEngine() != 0) info["FailureCount"] = count(stats.fileCountFailureForEngine());
  return platform::PropertyList::toXml(platform::PlistValue(info));
}

bool OperationSessionReport::writeFileCountInfo(std::string_view detailName,
                                                const VelmorCoreOperationStatsModel& stats) const {
  const auto folder = uploadFolder();
  return folder && session_report_detail::writeDaemonFile(*folder, "FileCountInfo.plist",
                                                          fileCountInfoPlist(detailName, stats));
}

std::string OperationSessionReport::statusLetter(std::string_view status) {
  if (status == "Success") return "S";
  if (status == "Failure") return "F";
  return "C";
}

bool OperationSessionReport::sendDashboardSummary(std::string_view status, std::string_view detailName,
                                                  std::string_view endTime,
                                                  const VelmorCoreOperationStatsModel& stats) {
  // The model counts unsigned while the summary is given signed 64-bit numbers, hence the explicit
  // conversion.
  const auto counted = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
  // Zero counts are passed on as 0 here, unlike in the property list. The time goes through the
  // same conversion as BackupTime.txt, so both show the same text for the same end time.
  return writer_.sendDashboardInfoforUser(
      account_.userName, decryptedString(account_.password), 2, statusLetter(status), std::string(detailName),
      DKUtility::formatedFileSizeAsString(stats.totalBackedUpSizeConsideredForEngine()),
      backupTimeText(endTime, account_.serverType), account_.mpcName,
      counted(stats.fileCountConsideredForEngine()), counted(stats.fileCountSuccessForEngine()),
      counted(stats.fileCountFailureForEngine()), counted(stats.fileCountSyncForEngine()));
}

}  // namespace velmor::daemon
