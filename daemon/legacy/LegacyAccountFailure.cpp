/*
 * Recognises account-level failures by fixed phrases in a text and turns them into client notices.
 * classify works in two stages: the first matching account phrase fills the record, then the
 * device and key phrases may replace its kind and message. tell reads the finished record and
 * sends the notices; a cancelled, expired or blocked account leads to none there, just to the
 * message in the record.
 */
#include "daemon/legacy/LegacyAccountFailure.h"

#include "common/foundation/ClientLinkMessage.h"

namespace velmor::daemon {

namespace legacy_account_failure_detail {

// A case-sensitive substring search: a text with "Password mismatch" is not matched by the key
// "password mismatch".
bool has(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

}  // namespace legacy_account_failure_detail

using legacy_account_failure_detail::has;

std::optional<LegacyAccountFailure::Failure> LegacyAccountFailure::classify(std::string_view text,
                                                                            std::string_view account,
                                                                            bool continuousBackup, Job job) {
  const std::string name(account);
  Failure f;
  bool found = false;
  // The first phrase found wins among these four, so their order matters. A text with both
  // "@ERROR: account has been expired" and "password mismatch" gives expired and adds no failed
  // file.
  if (has(text, "@ERROR: account has been cancelled")) {
    f = {Kind::cancelled, "Unable to connect to the server.\nReason: Account '" + name + "' has been canceled."};
    found = true;
  } else if (has(text, "@ERROR: account has been expired")) {
    f = {Kind::expired, "Unable to connect to the server.\nReason: Account '" + name + "' has been expired."};
    found = true;
  } else if (has(text, "@ERROR: account has been blocked")) {
    f = {Kind::blocked, continuousBackup
                            ? "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your "
                              "Administrator."
                            : "The scheduled backup has failed. Reason: Your account has been blocked. Contact your "
                              "Administrator."};
    found = true;
  } else if (has(text, "password mismatch")) {
    f = {Kind::passwordMismatch, "Unable to login to account '" + name + "'.\nReason: Password mismatch."};
    found = true;
  }
  if (found && f.kind == Kind::passwordMismatch) {
    f.passwordMismatch = true;
    f.addedFailures = 1;
    f.scheduledType = job == Job::restore ? "Restore" : "Backup";
    f.desktopError = job == Job::restore       ? "Unable to perform the restore operation. Reason: Password mismatch."
                     : job == Job::localBackup ? "Unable to perform the local backup operation. Reason: Password mismatch."
                                               : "Unable to perform the backup operation. Reason: Password mismatch.";
  }
  // The device and the key override what was found before.
  if (has(text, "Invalid device id") || has(text, "@ERROR: failed to get the device information")) {
    // Replaces kind and message alone. After a password mismatch in the same text,
    // passwordMismatch, addedFailures 1 and desktopError stay, so tell can send the desktop notice
    // as well as InvalidDeviceId.
    f.kind = Kind::invalidDevice;
    f.message = "Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information";
    found = true;
  }
  if (has(text, "encryption verification failed")) {
    // Checked last, so a rejected key wins over an unknown device when the text tells of both.
    f.kind = Kind::encryptionRejected;
    f.message = "Unable to perform backup operation.\nReason: encryption verification failed";
    found = true;
  }
  // A default Failure already reads Kind::cancelled, so found, not kind, tells whether anything
  // matched.
  if (!found) return std::nullopt;
  return f;
}

void LegacyAccountFailure::tell(LegacyHost& host, const Failure& failure, std::string_view account,
                                std::string_view scheduleProfile, bool desktopNotices) {
  // Tests the passwordMismatch flag and not kind, because kind may have been overridden. The
  // desktopError test also guards the dereference below.
  if (failure.passwordMismatch && failure.desktopError && desktopNotices && !scheduleProfile.empty()) {
    const nlohmann::json details{{"UserName", std::string(account)},
                                 {"ScheduledType", failure.scheduledType},
                                 {"ErrorMessage", *failure.desktopError}};
    host.sendToMonitorOfProfile(ClientLinkMessage::make("ShowDesktopNotification", details), kTagDesktopNotification,
                                scheduleProfile);
  }
  if (failure.kind == Kind::encryptionRejected)
    host.sendToApplicationsOfAccount(nlohmann::json{{"type", "IncorrectEncryptionKey"}}, kTagApplication, account);
  if (failure.kind == Kind::invalidDevice)
    host.sendToApplicationsOfAccount(nlohmann::json{{"type", "InvalidDeviceId"}}, kTagApplication, account);
}

}  // namespace velmor::daemon
