/*
 * Builds the XML record of a run for the profile's daily log index and the JSON message for a run
 * still in progress. sessionLogInformation reads the clock once and passes that time to
 * recordText, which embeds summaryText, and to the append, so every date in a record agrees. The
 * job's kind decides which elements appear, in what order and in what form. The object holds just
 * its profile, kind and clock, and its methods change none of them.
 */
#include "daemon/legacy/LegacyDailyRecord.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <pugixml.hpp>
#include <sstream>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/DailyLogIndexAppender.h"
#include "daemon/console/CleanupLogIndex.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace legacy_record_detail {

std::string upper(std::string text) {
  // The unsigned char matters: std::toupper is undefined for a negative char, which a byte of
  // UTF-8 text can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

void addText(pugi::xml_node parent, const char* name, const std::string& text) {
  // pugixml escapes characters such as "&" and "<" when it prints the text, so callers pass it
  // raw.
  parent.append_child(name).text().set(text.c_str());
}

// pugixml writes a "]]>" inside as the end of one section and the start of the next.
void addCdata(pugi::xml_node parent, const char* name, const std::string& text) {
  parent.append_child(name).append_child(pugi::node_cdata).set_value(text.c_str());
}

std::string versionText() {
  const std::string version = platform::Bundle::main().localizedValue("CFBundleVersion").value_or("");
  return DKLocalizedString("ApplicationName") + " Version: " + version;
}

}  // namespace legacy_record_detail

using namespace legacy_record_detail;

LegacyDailyRecord::LegacyDailyRecord(OperationProfile profile, LegacyKindFacts kind,
                                     std::shared_ptr<platform::Clock> clock)
    : profile_(std::move(profile)), kind_(kind), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

std::optional<std::string> LegacyDailyRecord::operationType(std::string_view operationName) {
  // The match is exact and case-sensitive: "Local Restore" gives "15", while "local restore" gives
  // nothing.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kCodes = {{
      {"Backup", "1"}, {"Scheduled Backup", "2"}, {"Restore", "3"}, {"Search", "4"}, {"Delete", "5"},
      {"Rename", "6"}, {"Continuous Backup", "7"}, {"Archive Cleanup", "8"}, {"PutBack", "9"},
      {"Periodic Cleanup", "10"}, {"Local Backup", "13"}, {"Local Scheduled Backup", "14"},
      {"Local Restore", "15"}, {"Local Delete", "16"}, {"", ""},
  }};
  // The table's last pair is empty. Without the test for an empty name, an empty operation name
  // would match it and return an empty code instead of nullopt.
  for (const auto& [name, code] : kCodes)
    if (!name.empty() && name == operationName) return std::string(code);
  return std::nullopt;
}

// Keeps the first three dash-separated parts of the file name, which are the date: "
// 03-05-2024-10-20-30" becomes "03-05-2024", its leading blank trimmed away. A name with fewer
// dashes is kept whole, apart from blanks around its parts.
std::string LegacyDailyRecord::logfileName(std::string_view sessionLogPath) {
  const std::string name = platform::Paths::lastComponent(std::string(sessionLogPath));
  std::string cut;
  std::size_t start = 0;
  for (int part = 0; part < 3; ++part) {
    const std::size_t dash = name.find('-', start);
    const std::string_view piece =
        std::string_view(name).substr(start, dash == std::string::npos ? std::string::npos : dash - start);
    if (part > 0) cut += "-";
    cut += trimmed(piece);
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  return cut;
}

std::string LegacyDailyRecord::summaryText(const SessionInformation& info, const WriterState& writer,
                                           std::chrono::system_clock::time_point now) const {
  const std::string operation = kind_.operationName();
  // A restore's start time is put in capitals, so "am" becomes "AM"; a backup's stays as the
  // writer gave it. The end time below is in capitals for every kind.
  const std::string start = kind_.kind == LegacyKind::restore ? upper(writer.startTime) : writer.startTime;
  // "!!!" closes each field, the last one included, so text added later can follow directly.
  std::string text = "Ref : Username - " + writer.userName + "!!!" + versionText() + "!!!Computer Name : " +
                     DKUtility::currentMachineName() + "!!!" + writer.status + "!!!" + operation +
                     " Start Time : " + start + "!!!" + operation +
                     " End Time : " + upper(DKUtility::localTimeText(now, "%m/%d/%Y %I:%M:%S %p")) + "!!!";
  text += "Files considered for " + operation + ": " + std::to_string(info.totalFileCount) + "!!!";
  const std::string present = std::to_string(info.syncFileCount);
  // The wording follows the operation's name, not its kind. For "Backup" with 120 files and 100 in
  // sync, the text ends "Files considered for Backup: 120!!!Files already present in your account:
  // 100!!!".
  if (operation == "Backup")
    text += "Files already present in your account: " + present + "!!!";
  else if (operation == "Local Backup")
    text += "Files already present in your device: " + present + "!!!";
  else
    text += "Files already present in the restore location: " + present + "!!!";
  return text;
}

std::string LegacyDailyRecord::recordText(const SessionInformation& info, const WriterState& writer,
                                          std::chrono::system_clock::time_point now) const {
  pugi::xml_document document;
  pugi::xml_node record = document.append_child("record");
  addText(record, "datetime", DKUtility::formatDate(now, "MMM dd, yyyy hh:mm:ss a"));
  addText(record, "uname", writer.userName);
  addText(record, "status", writer.status);
  // A missing duration leaves its element out, as do a missing alert and a missing backed-up
  // count. A missing size or an unknown operation is written as "(null)" instead.
  if (info.duration) addText(record, "duration", *info.duration);
  addText(record, "files", std::to_string(info.totalFileCount));
  addText(record, "filesinsync", std::to_string(info.syncFileCount));
  addCdata(record, "content", summaryText(info, writer, now));
  if (info.opType) addText(record, "optype", operationType(*info.opType).value_or("(null)"));
  const std::string lpath = writer.uploadedSessionFile.value_or("No File");
  // The place of lpath depends on the kind: before logfile in a restore that is not local, at the
  // end in an online backup. Local backups and local restores have none.
  if (kind_.kind == LegacyKind::restore && !kind_.localRestore) addCdata(record, "lpath", lpath);
  const std::string logfile = info.logFilePath.value_or("No File");
  if (kind_.kind == LegacyKind::local)
    addCdata(record, "logfile", logfile);
  else
    addText(record, "logfile", logfile);
  addText(record, "logname", DKUtility::localTimeText(now, "%m-%d-%Y"));
  if (kind_.isBackup()) {
    addText(record, "size", info.backupSize.value_or("(null)"));
    if (info.alertString) addText(record, "alert", *info.alertString);
    if (info.totalfiles) addText(record, "backedupfiles", std::to_string(*info.totalfiles));
  }
  if (kind_.kind == LegacyKind::online) addCdata(record, "lpath", lpath);
  std::ostringstream out;
  // The declaration is left out because the record goes inside an index that is a document of its
  // own, where a second one would be malformed XML.
  record.print(out, "    ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  // The index's closing text comes after the record, so the appended text ends with it.
  return "\n" + out.str() + "        \n" + DailyLogIndexAppender::kClosing;
}

ProfileLogFolder::Status LegacyDailyRecord::sessionLogInformation(const SessionInformation& info,
                                                                  const WriterState& writer) const {
  const auto now = clock_->systemNow();
  return appendSessionXmlLogMessage(recordText(info, writer, now), now);
}

ProfileLogFolder::Status LegacyDailyRecord::appendSessionXmlLogMessage(
    const std::string& record, std::chrono::system_clock::time_point now) const {
  const auto folder = ConfiguredPath::forKey("SessionLogsFolderPath", {profile_.home});
  // When the folder's path cannot be worked out, nothing is written and the caller gets ENOENT as
  // the status.
  if (!folder) return ProfileLogFolder::Status{ENOENT};
  return CleanupLogIndex::appendRecordText(*folder, ProfileLogFolder::Owner{profile_.uid, profile_.gid}, record, now,
                                           "\r\n");
}

nlohmann::json LegacyDailyRecord::inProgressLogMessage(std::string_view opType, std::string_view status,
                                                       std::string_view startText, std::string_view endText,
                                                       std::int64_t totalFileCount,
                                                       const std::optional<std::string>& sessionLogPath,
                                                       const std::optional<std::string>& writerStartTime,
                                                       const std::optional<std::string>& userName) const {
  nlohmann::json data = nlohmann::json::object();
  data["opType"] = std::string(opType);
  data["Status"] = std::string(status);
  // Counts travel as text, and the sync count is a fixed "0" in this message.
  data["TotalFileCount"] = std::to_string(totalFileCount);
  data["SyncFileCount"] = "0";
  // No path and an empty path differ here: without one, logfile is sent empty, while an empty one
  // adds neither key. A real path gives both the full path and the short date name.
  if (!sessionLogPath) {
    data["logfile"] = "";
  } else if (!sessionLogPath->empty()) {
    data["logFilePath"] = *sessionLogPath;
    data["logfile"] = logfileName(*sessionLogPath);
  }
  // A restore sends both keys in either case, as empty text when there is no log.
  if (kind_.kind == LegacyKind::restore && (!sessionLogPath || sessionLogPath->empty())) {
    data["logFilePath"] = "";
    data["logfile"] = "";
  }
  data["StartTime"] = std::string(startText);
  // Without a start time from the writer the key is left out, so a reader must not expect a
  // duration.
  if (writerStartTime)
    data["duration"] = DKUtility::getSessionDurationWithStartDate(*writerStartTime, endText);
  if (userName) data["username"] = *userName;
  // nlohmann::json turns this list of pairs into an object because each pair begins with a string.
  // An element of another shape would turn the whole message into an array.
  return {{"type", "InProgressLog"}, {"data", std::move(data)}};
}

}  // namespace velmor::daemon
