#include "daemon/legacy/LegacyJobRecord.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <pugixml.hpp>
#include <sstream>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Bundle.h"

namespace velmor::daemon {

namespace legacy_job_record_detail {

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

template <std::size_t N>
bool containsAny(const std::string& text, const std::array<std::string_view, N>& parts) {
  return std::any_of(parts.begin(), parts.end(), [&](std::string_view part) { return contains(text, part); });
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

constexpr std::array<std::string_view, 12> kFailureParts = {
    "Connection Failed",
    "under maintenance",
    "Quota Exceeded",
    "exceeded the allocated quota limit",
    "Unable to establish connection",
    "interactive backup is in progress",
    "Download and install the latest version",
    "there are no items found in the Backup set",
    "Password mismatch",
    "Restore location does not exist",
    LegacyJobRecord::kLocalVolume,
    "Failed to get the device information",
};

constexpr std::array<std::string_view, 3> kFailureMessages = {
    "Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited computers "
    "and devices.",
    "The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.",
    "The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.",
};

// With none of these in the message, a job that counted no files shows no status.
constexpr std::array<std::string_view, 5> kCountedAnyway = {
    "Failed to get the device information", "encryption verification failed", LegacyJobRecord::kLocalVolume,
    "there are no items found in the Backup se", "Password mismatch"};

std::string line(std::string_view head, std::int64_t value, std::string_view tail = " !!!\n") {
  return std::string(head) + std::to_string(value) + std::string(tail);
}

}  // namespace legacy_job_record_detail

using namespace legacy_job_record_detail;

LegacyJobRecord::Facts LegacyJobRecord::factsOfJob(const std::string& account,
                                                   std::chrono::system_clock::time_point startedAt) {
  Facts facts;
  facts.account = account;
  facts.startTime = DKUtility::formatDate(startedAt, "MM/dd/yyyy hh:mm:ss a");
  facts.machineName = DKUtility::machineName();
  facts.versionText = DKLocalizedString("ApplicationName") + " Version: " +
                      platform::Bundle::main().localizedValue("CFBundleVersion").value_or("");
  return facts;
}

std::string LegacyJobRecord::shownMessage(const std::optional<std::string>& finalMessage) {
  if (!finalMessage) return {};
  if (*finalMessage == "network Error") return "Unable to establish connection with the server.";
  return *finalMessage;
}

std::string LegacyJobRecord::statusWord(const Facts& facts) {
  const std::string message = shownMessage(facts.finalMessage);
  const bool failed = containsAny(message, kFailureParts) ||
                      std::find(kFailureMessages.begin(), kFailureMessages.end(), message) != kFailureMessages.end() ||
                      (contains(message, "has been canceled") && contains(message, "Account")) ||
                      contains(message, "encryption verification failed") || facts.diskEjected ||
                      facts.unauthorizedUser;
  if (failed) return "Failure";
  if (contains(message, "cancelled") || contains(message, "Backup stopped due to cut-off time")) return "Cancelled";
  switch (facts.operationStatus) {
    case 0:
      return "Success";
    case 1:
      return "Success*";
    default:
      return "Failure";
  }
}

LegacyJobRecord::Record LegacyJobRecord::build(
    const Facts& facts, std::chrono::system_clock::time_point now,
    const std::function<std::optional<std::string>(const std::string&)>& createSessionFile) {
  Record out;
  const std::string message = shownMessage(facts.finalMessage);
  const bool lowBattery = message == kLowBattery;
  std::string word = statusWord(facts);

  std::string statusElement = word;
  if (lowBattery) {
    word = "Cancelled";
    statusElement = word;
  } else if (facts.totalFiles == 0 && !containsAny(message, kCountedAnyway) && !facts.diskEjected &&
             !(facts.local && contains(message, "has been canceled"))) {
    statusElement = "--";
  }
  if (facts.totalFiles == 0 && !containsAny(message, kCountedAnyway) && !lowBattery && !facts.diskEjected)
    word.clear();
  out.finalStatus = lowBattery ? "Cancelled" : word;
  out.successTime = out.finalStatus == "Success" && !facts.local && !facts.restore;

  // The text for the user; "!!!" separates the console's lines.
  std::string shown = message;
  if (shown == "Completed Successfully")
    shown = facts.continuous ? "Continuous backup completed successfully" : "Scheduled job completed successfully";
  const std::string endTime = DKUtility::formatDate(now, "MM/dd/yyyy hh:mm:ss a");
  std::string content = "Ref : Username - " + facts.account + "!!!" + facts.versionText + "!!!Computer Name : " +
                        facts.machineName + "!!!" + shown + "!!!" +
                        (facts.restore ? "Restore Start Time : " : "Backup Start Time : ") + upper(facts.startTime) +
                        "!!!" + (facts.restore ? "Restore End Time : " : "Backup End Time : ") + upper(endTime) +
                        "!!!";
  if (facts.totalFiles >= 0)
    content += line(facts.restore ? "Files considered for restore: " : "Files considered for backup: ", facts.totalFiles);
  if (facts.restore)
    content += line("Files already present in the restore location: ", facts.inSync);
  else if (!facts.continuous && !facts.local && facts.inSync != 0 && facts.accountType == 0)
    content += line("Files already present* in your account: ", facts.inSync);
  else
    content += line("Files already present in your account: ", facts.inSync);
  if (facts.successes >= 0) {
    if (facts.restore)
      content += line("Files restored now: ", facts.successes);
    else
      content += line("Files backed up now: ", facts.successes, " Size: ") +
                 DKUtility::formatedFileSizeAsString(facts.backedUpBytes) + " !!!\n";
  }
  out.failures = facts.failures;
  if (out.failures > 0) {
    if (facts.quotaExceeded && out.failures <= facts.totalFiles && !facts.underMaintenance)
      out.failures = facts.totalFiles - facts.successes - facts.databaseInSync;
    content += line(facts.restore ? "Files failed to restore: " : "Files failed to backup: ", out.failures);
  }
  if (facts.accountType == 0 && facts.inSync > 0 && !facts.local && !facts.continuous && !facts.restore)
    content +=
        "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
        "set items during backup. These files will be included in the 'Files already present' count.!!!\n";
  out.content = content;

  if (facts.continuous)
    out.completionLog = "Username - " + facts.account + "\nBackup Start Time : " + facts.startTime +
                        "\nBackup End Time : " + endTime + "\nFiles considered for Backup: " +
                        std::to_string(facts.totalFiles) + "\nFiles backed up now: " +
                        std::to_string(facts.successes) + "\n" + std::string(92, '_');

  out.operationKind = facts.continuous ? "Continuous Backup"
                      : facts.restore  ? "Schedule Restore"
                      : facts.local    ? "Local Backup"
                                       : "Schedule Backup";

  std::optional<std::string> sessionFile = facts.sessionFileName;
  if (!sessionFile && out.finalStatus == "Success") {
    out.sessionMessage = "Backed up  successfully,\n" + std::string(50, '-') + "\nFiles considered for backup :" +
                         std::to_string(facts.totalFiles) + "\nFiles already present in your account :" +
                         std::to_string(facts.inSync) + "\nFiles backed up now :" + std::to_string(facts.successes);
    if (createSessionFile) sessionFile = createSessionFile(*out.sessionMessage);
  }

  if (facts.totalFiles >= 0) out.counts["FileCount"] = std::to_string(facts.totalFiles);
  out.counts["AlreadyPresent"] = std::to_string(facts.inSync);
  if (facts.successes >= 0) out.counts["SuccessCount"] = std::to_string(facts.successes);
  if (out.failures > 0) out.counts["FailureCount"] = std::to_string(out.failures);

  // Values are escaped and a "]]>" inside a section is split across two.
  pugi::xml_document document;
  pugi::xml_node record = document.append_child("record");
  record.append_child("DateTime").text().set(DKUtility::formatDate(now, "yyyy-MM-dd HH:mm:ss").c_str());
  record.append_child("uname").text().set(facts.account.c_str());
  record.append_child("status").text().set(statusElement.c_str());
  record.append_child("content").append_child(pugi::node_cdata).set_value(content.c_str());
  record.append_child("optype").text().set(out.operationKind.c_str());
  if (!facts.local)
    record.append_child("lpath").append_child(pugi::node_cdata).set_value(sessionFile.value_or("No File").c_str());
  std::ostringstream text;
  record.print(text, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  out.text = text.str();
  constexpr std::string_view kClose = "</record>";
  if (out.text.size() >= kClose.size() && out.text.compare(out.text.size() - kClose.size(), kClose.size(), kClose) == 0)
    out.text.insert(out.text.size() - kClose.size(), "        \n");
  return out;
}

}  // namespace velmor::daemon
