/*
 * Turns a job's final status text and its facts into the desktop message for the monitors, and
 * works out whether an e-mail report is wanted, its subject and its address list. jobStarts
 * re-arms the one report a job may send; sendNotificationReports claims it under the mutex, lets
 * desktopNotice choose the fields and passes the message to the host. desktopNotice is a table
 * read from the top in which the first matching row wins, so the order of its tests decides the
 * text.
 */
#include "daemon/legacy/LegacyNotices.h"

#include <algorithm>
#include <cctype>

#include "common/foundation/ClientLinkMessage.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyEmailReport.h"
#include "daemon/legacy/LegacyHost.h"

namespace velmor::daemon {

namespace legacy_notices_detail {

bool containsText(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool containsAnyCase(std::string_view text, std::string_view part) {
  // tolower is undefined for a negative char, hence the casts to unsigned char.
  return std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         }) != text.end();
}

// One text per kind of job: a restore, a local backup, an online backup.
std::string byKind(const LegacyNoticeFacts& f, std::string_view restore, std::string_view local,
                   std::string_view online) {
  // The restore flag is tested first and wins if localBackup is set as well.
  return std::string(f.restore ? restore : f.localBackup ? local : online);
}

constexpr std::string_view kEjected =
    "Backup failed since the selected disk for local backup was ejected. Kindly load the disk again to continue "
    "backups.";

// The rows both tables share for a cancelled job (the account-blocked row is the full table's only).
std::optional<std::string> cancelledText(std::string_view status, const LegacyNoticeFacts& f, bool blockedRow) {
  // Each path below returns a text, which is why the callers dereference the result without a
  // check.
  if (f.restore) return "Unable to perform the restore operation. Reason: Operation has been cancelled.";
  // The low-battery row picks its wording by backupType, not by localBackup like the rows after
  // it.
  if (f.lowBatteryStop)
    return f.backupType == 1
               ? "Unable to perform the local backup operation. Reason: Operation has been cancelled due to low battery"
               : "Unable to perform the backup operation. Reason: Operation has been cancelled due to low battery";
  if (blockedRow && status == LegacyNotices::kAccountBlocked) return std::string(status);
  // For a cancelled local backup an ejected disk is given as the reason instead of the plain
  // cancel.
  if (f.localBackup)
    return f.diskEjected ? std::string(kEjected)
                         : std::string("Unable to perform the local backup operation. Reason: Operation has been cancelled.");
  return "Unable to perform the backup operation. Reason: Operation has been cancelled.";
}

std::string maintenanceText(const LegacyNoticeFacts& f) {
  return byKind(f, "Unable to perform the restore operation. Reason: Account is under maintenance.",
                "Unable to perform the local backup operation. Reason: Account is under maintenance.",
                "Unable to perform the backup operation. Reason: Account is under maintenance.");
}

std::string cutoffText(const LegacyNoticeFacts& f) {
  return "Backup stopped! Some files selected for backup may not have been backed up as the operation stopped due "
         "to cut-off time (" +
         f.cutoffText + ") set by you.";
}

void counts(nlohmann::json& fields, const LegacyNoticeFacts& f) {
  // Figures travel as text. FailureCount is left out when nothing failed, so a reader has to take
  // its absence as zero.
  fields["SuccessCount"] = std::to_string(f.successes);
  if (f.failures > 0) fields["FailureCount"] = std::to_string(f.failures);
  fields["SyncFileCount"] = std::to_string(f.inSync);
  fields["TotalCount"] = std::to_string(f.total);
}

}  // namespace legacy_notices_detail

using namespace legacy_notices_detail;

// Gives the fields to show, or nullopt when nothing is to be sent. Several facts can hold at once,
// such as a cancelled job with an ejected disk; moving a row changes which text the user sees.
std::optional<LegacyNotices::Desktop> LegacyNotices::desktopNotice(std::string_view status, const LegacyNoticeFacts& f) {
  Desktop d;
  auto& fields = d.fields;
  fields["ScheduledType"] = f.restore ? "Restore" : "Backup";
  if (!f.restore) fields["isLocalBackup"] = f.localBackup;
  // Returns a copy of d as it stands, so any other field or flag has to be set before this is
  // called.
  const auto error = [&](std::string text) {
    fields["ErrorMessage"] = std::move(text);
    return d;
  };
  if (f.quotaLimitStop) {
    // At the quota limit only these rows send anything.
    if (f.cancelled) return error(*cancelledText(status, f, false));
    if (f.destinationNotFound) return error("Unable to perform the restore operation. Reason: restore location does not exist.");
    if (f.underMaintenance) return error(maintenanceText(f));
    // At the quota limit a cut-off is reported as a status with counts and log path; further down
    // the same sentence goes out as an error without them.
    if (f.cutoff) {
      fields["StatusMessage"] = cutoffText(f);
      counts(fields, f);
      fields["SessionLogPath"] = f.sessionLogPath;
      return d;
    }
    if (f.unauthorized) return error("Unable to continue the backup operation. Reason : Unexpected error.");
    // Other outcomes, an empty backup set or a password mismatch among them, stay silent at the
    // quota limit.
    return std::nullopt;
  }
  if (f.cancelled) return error(*cancelledText(status, f, true));
  if (f.destinationNotFound) return error("Unable to perform the restore operation. Reason: Restore location does not exist.");
  if (status == kAccountBlocked) return error(std::string(status));
  if (f.underMaintenance) return error(maintenanceText(f));
  if (f.cutoff) return error(cutoffText(f));
  if (f.backupSetNil)
    return error(byKind(
        f,
        "Unable to perform the restore operation. Reason: There are no items in the Restore set. Check the contents of "
        "the Restore set.",
        "Unable to perform the local backup operation. Reason: There are no items in the Backup set. Check the "
        "contents of the Backup set.",
        "Unable to perform the backup operation. Reason: There are no items in the Backup set. Check the contents of "
        "the Backup set."));
  if (containsText(status, "Password mismatch.")) {
    // Set before error() copies the notice; it makes the sender address all monitors instead of
    // the profile's own.
    d.everyMonitor = true;
    return error(byKind(f, "Unable to perform the restore operation. Reason: Password mismatch",
                        "Unable to perform the local backup operation. Reason: Password mismatch",
                        "Unable to perform the backup operation. Reason: Password mismatch"));
  }
  // The whole text has to match, line break and account name included, so f.account must be
  // spelled as in the status.
  if (status == "Unable to connect to the server.\nReason: Account '" + f.account + "' has been canceled." ||
      status == "Unable to perform the local backup operation.\nReason: Account '" + f.account + "' has been canceled.") {
    fields["shouldDisplayUpgrade"] = 0;
    return error(std::string(status));
  }
  static constexpr std::string_view kShownAsTheyAre[] = {
      "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information",
      "Unable to perform scheduled local backup as database re-indexing is in progress.",
      "Unable to perform scheduled local backup as destination volume has been ejected or lack proper permissions. "
      "Please choose another volume.",
      "Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited computers and "
      "devices.",
      "Backup has been skipped due to low battery"};
  // Compared as whole texts: a status that differs by one character falls through to the rows
  // below.
  if (std::find(std::begin(kShownAsTheyAre), std::end(kShownAsTheyAre), status) != std::end(kShownAsTheyAre))
    return error(std::string(status));
  if (containsText(status, "encryption verification failed"))
    return error("Unable to perform the Backup operation. Reason : Private encryption key verification has failed.");
  // Reached by jobs that were not cancelled; a cancelled one has already returned above.
  if (f.diskEjected) return error(std::string(kEjected));
  if (f.unauthorized) return error("Unable to continue the backup operation. Reason : Unexpected error.");
  if (containsAnyCase(status, "account has been expired"))
    return error("Unable to perform the backup operation. Reason: Account has been expired.");
  // No row matched, so the job is reported by its figures, next run and log, with no ErrorMessage.
  counts(fields, f);
  fields["NextScheduledItem"] = f.nextScheduledItem;
  fields["SessionLogPath"] = f.sessionLogPath;
  return d;
}

// Mode 0 mails after any job. Mode 1 mails only for operation status 2, an ejected disk or a job
// with no files: status 0 with 12 files sends nothing, with 0 files it does. Other modes send
// nothing.
bool LegacyNotices::emailWanted(int enabled, int mode, int operationStatus, bool diskEjected, std::int64_t total) {
  if (enabled == 0) return false;
  if (mode == 0) return true;
  return mode == 1 && (operationStatus == 2 || diskEjected || total == 0);
}

std::string LegacyNotices::subject(const LegacyNoticeFacts& f, std::string_view accountName, int operationStatus,
                                   std::string_view backupStatus) {
  std::string tag;
  // Failure is tested first, so operation status 2 or an ejected disk outweighs whatever
  // backupStatus says. With no match the tag stays empty.
  if (operationStatus == 2 || backupStatus == "Failure" || f.diskEjected)
    tag = "[Failed Backup]";
  else if (backupStatus == "Cancelled")
    tag = "[Backup Cancelled]";
  else if (operationStatus == 0 || backupStatus == "Success")
    tag = "[Successful Backup]";
  else if (operationStatus == 1 || backupStatus == "Success*")
    tag = "[Successful Backup*]";
  const std::string name(accountName);
  // Files that were not already in sync, the most a backup could have copied.
  const std::int64_t left = f.total - f.inSync;
  // The counts appear only for a backup whose successes lie between 1 and that remainder. With 100
  // files and 40 in sync, 55 successes give "55 of 100", while 61 exceed the 60 left and give the
  // plain subject, which carries no tag either.
  if (f.successes == 0 || f.successes > left || f.total <= f.inSync || f.restore)
    return byKind(f, "Restore Status Report [" + name + "]", "Local Backup Status Report [" + name + "]",
                  "Backup Status Report [" + name + "]");
  return std::string(f.localBackup ? "Local Backup Status Report [" : "Backup Status Report [") + name +
         "] [Backed up file(s): " + std::to_string(f.successes) + " of " + std::to_string(f.total) + "] " + tag;
}

std::string LegacyNotices::replcaeSpecialCharacters(std::string_view text) {
  std::string out;
  for (const char c : text) out += c == '&' ? std::string("%26") : std::string(1, c);
  // The second pass leaves the first one's "%26" alone, as it holds no "=": "a=1&b" ends as
  // "a%3D1%26b".
  std::string escaped;
  for (const char c : out) escaped += c == '=' ? std::string("%3D") : std::string(1, c);
  return escaped;
}

std::string LegacyNotices::emailAddresses(std::string_view addresses) {
  std::string out(addresses);
  // Semicolons and spaces both become commas: "a;b c" gives "a,b,c".
  for (char& c : out)
    if (c == ';' || c == ' ') c = ',';
  return out;
}

LegacyNotices::LegacyNotices(LegacyHost& host) : host_(host) {}

// Has to run before each job; until it does, the report of the job before keeps the next one from
// sending.
void LegacyNotices::jobStarts() {
  std::lock_guard lock(mutex_);
  sentOnce_ = false;
}

// True means that this call took the job's one report, even if the desktop notice was off or
// blocked; false means it was already taken or the status is one that sends nothing.
bool LegacyNotices::sendNotificationReports(std::string status, const LegacyNoticeFacts& facts,
                                            std::string_view profile, bool desktopOn) {
  auto& logger = DKBackupProgressLogger::progressLogger();
  // Done before the trace and the row tests, so all that follows sees the low-battery status.
  if (!facts.restore && facts.lowBatteryStop && status == kCancelled) status = std::string(kLowBatteryCancel);
  logger.logDaemonTrace("SendNotificationReports status : " + status, true);
  // These statuses return without using up the report, so a later call for the same job can still
  // send.
  static constexpr std::string_view kEndEarly[] = {"Backup completed successfully*.", "Backup failed.",
                                                   "Restore completed successfully*.", "Restore failed."};
  {
    std::lock_guard lock(mutex_);
    // Test and set share one lock, so of two threads reporting the same job only one goes on. The
    // lock is released before the host is called.
    if (sentOnce_ || std::find(std::begin(kEndEarly), std::end(kEndEarly), status) != std::end(kEndEarly)) return false;
    sentOnce_ = true;
  }
  logger.logDaemonTrace("Start of sendNotificationReports VelmorDaemonController", true);
  // The account's administrator may block its notices: the desktop one as well as the e-mail.
  if (desktopOn && !LegacyEmailReport::blockedByAdministrator(facts.account)) {
    nlohmann::json data = host_.desktopNotificationDetails(facts.account);
    // Writing by key into a JSON array or string throws, so anything but an object is replaced by
    // an empty one.
    if (!data.is_object()) data = nlohmann::json::object();
    data["ScheduledType"] = facts.restore ? "Restore" : "Backup";
    if (!facts.restore) data["isLocalBackup"] = facts.localBackup;
    if (const auto notice = desktopNotice(status, facts)) {
      // The notice's fields overwrite the host's details of the same name.
      for (const auto& [key, value] : notice->fields.items()) data[key] = value;
      const auto message = ClientLinkMessage::make("ShowDesktopNotification", data);
      if (notice->everyMonitor)
        host_.sendToAllMonitors(message, kTagDesktopNotification);
      else
        host_.sendToMonitorOfProfile(message, kTagDesktopNotification, profile);
    }
    // Sent even when the table gave no notice. It reuses data, so fields merged above go along and
    // only ErrorMessage is replaced.
    if (status == kNetworkError) {
      // A lost connection is told once more, in its own words.
      data["ErrorMessage"] = "Unable to establish connection with the server.";
      host_.sendToMonitorOfProfile(ClientLinkMessage::make("ShowDesktopNotification", data), kTagDesktopNotification,
                                   profile);
    }
  }
  logger.logDaemonTrace("Exit of sendNotificationReports VelmorDaemonController", true);
  return true;
}

}  // namespace velmor::daemon
