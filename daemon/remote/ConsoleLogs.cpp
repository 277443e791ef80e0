#include "daemon/remote/ConsoleLogs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/DailyLogIndex.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "daemon/remote/LogChangeWatch.h"
#include "common/logging/LogParseOperation.h"
#include "daemon/remote/RemoteText.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace logs_detail {

constexpr const char* kDatePattern = "MMM dd, yyyy hh:mm:ss a";
constexpr std::size_t kMaxIndexFiles = 10'000;


// A file's text as the calling thread's user, regular files only and at most limit bytes.
std::optional<std::string> readBounded(const std::string& path, std::size_t limit) {
  auto fd = platform::SecureFile::openForReading(path);
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::size_t>(info.st_size) > limit)
    return std::nullopt;
  return platform::SecureFile::readAll(fd.get(), limit);
}

long typeNumber(const std::string& text) {
  try {
    return std::stol(text);
  } catch (const std::exception&) {
    return 0;
  }
}

bool isBackupType(long type) { return type == 1 || type == 2 || type == 13 || type == 14; }

}  // namespace logs_detail

using namespace logs_detail;

ConsoleLogs::ConsoleLogs(PageCommandContext context, Now now) : context_(std::move(context)), now_(std::move(now)) {}

int ConsoleLogs::getAlertCodeForAlert(const std::string& alert) {
  static const std::pair<const char*, int> kPhrases[] = {
      {"there are no files to backup", 103},
      {"there are no items found in the backup set", 103},
      {"account has been cancelled", 104},
      {"has been canceled", 104},
      {"account is under maintenance", 105},
      {"under maintenance", 105},
      {"account has been blocked", 106},
      {"account has been expired", 107},
      {"write permission is denied to local destination", 108},
      {"destination volume has been ejected or lack proper permissions. please choose another volume", 108},
      {"kindly load the disk again", 108},
      {"destination drive is not connected", 109},
      {"destination wi-fi device is not connected", 110},
      {"backup engine on this computer has stopped", 111},
      {"ensure that you do not have an intermittent internet connection", 112},
      {"check if you have granted the necessary privileges on local firewall settings for it to run correctly", 112},
      {"show desktop notification option is not selected", 201},
      {"start the missed backup when computer is turned on option is not selected", 202},
      {"there are no scheduled jobs", 203},
      {"the most common reason for a scheduled backup not to take place is that the computer is shut down at the "
       "time of schedule",
       101},
      {"you have not scheduled any backups. to protect your data automatically, we recommend you to schedule your "
       "important files / folders backup",
       102},
      {"some files / folders could not be backed up due to an unexpected error", 100},
      {"password mismatch", 113},
  };
  const std::string lowered = remote_text::lowerAscii(alert);
  for (const auto& [phrase, code] : kPhrases)
    if (lowered.find(phrase) != std::string::npos) return code;
  return 100;
}

std::vector<LogNode> ConsoleLogs::readIndexRecords(const OperationProfile& profile) {
  std::vector<LogNode> records;
  const auto folder = LogChangeWatch::logFolder(profile);
  if (!folder) return records;
  const platform::FileIdentity identity(profile.fileUser());
  if (!identity.ok()) return records;
  auto fd = platform::SecureFile::openFolder(*folder);
  if (!fd.valid()) return records;
  // Listed through the folder that was opened without following a link.
  const int listed = ::dup(fd.get());
  if (listed < 0) return records;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (!dir) {
    ::close(listed);
    return records;
  }
  std::size_t seen = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name.ends_with(".lock")) continue;
    if (++seen > kMaxIndexFiles) break;
    const auto text = readBounded(platform::Paths::join(*folder, name), DailyLogIndex::kMaxIndexBytes);
    if (!text) continue;
    const LogParseOperation parsed(*text);
    if (!parsed.parsedData()) continue;
    records.insert(records.end(), parsed.parsedData()->begin(), parsed.parsedData()->end());
  }
  return records;
}

std::vector<LogNode> ConsoleLogs::recentRecords(const OperationProfile& profile, const std::string& account,
                                                std::chrono::system_clock::time_point now, long days) {
  const auto earliest = now - std::chrono::hours(24) * std::max(0L, days);
  const std::string wanted = remote_text::lowerAscii(account);
  std::vector<LogNode> kept;
  for (LogNode& node : readIndexRecords(profile)) {
    // A record without a readable date cannot be placed in the period: it is left out.
    const auto date = velmor::DKUtility::parseDate(node.datetime, kDatePattern);
    if (!date || *date < earliest) continue;
    if (remote_text::lowerAscii(node.uname) != wanted) continue;
    kept.push_back(std::move(node));
  }
  return kept;
}

std::vector<ConsoleItemRecord::Attributes> ConsoleLogs::logRecords(const OperationProfile& profile,
                                                                  const std::string& account, const std::string& mpc,
                                                                  std::chrono::system_clock::time_point now) {
  std::vector<ConsoleItemRecord::Attributes> records;
  // Newest first, so the session's cap on log records keeps the most recent ones.
  std::vector<LogNode> nodes = recentRecords(profile, account, now, kSessionDays);
  std::stable_sort(nodes.begin(), nodes.end(), [](const LogNode& a, const LogNode& b) {
    return velmor::DKUtility::parseDate(a.datetime, kDatePattern) > velmor::DKUtility::parseDate(b.datetime, kDatePattern);
  });
  for (const LogNode& node : nodes) {
    const long type = typeNumber(node.optype);
    const bool withPath = !node.lpath.empty() && node.lpath != "No File";
    ConsoleItemRecord::Attributes record;
    if (type == 7) {
      record = {{"optype", "Continuous Data Protection"}, {"datetime", node.datetime}, {"duration", node.duration},
                {"status", node.status},  {"files", node.files},      {"type", node.optype}};
    } else {
      record = {{"optype", LogNode::getOpName(type).value_or(std::string())},
                {"datetime", node.datetime},
                {"duration", node.duration},
                {"status", node.status},
                {"files", node.files},
                {"type", node.optype}};
      if (isBackupType(type)) {
        record.emplace_back("size", node.size);
        if (!node.alert.empty()) record.emplace_back("alert", std::to_string(getAlertCodeForAlert(node.alert)));
        record.emplace_back("bkpfiles", node.backedupfiles);
      }
    }
    record.emplace_back("filename", platform::Paths::lastComponent(node.logfile));
    if (withPath) {
      record.emplace_back("mpc", mpc);
      record.emplace_back("lpath", node.lpath);
    }
    record.emplace_back("prof", profile.name);
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<std::string> ConsoleLogs::fetchLogsForProfile(const OperationProfile& profile, const std::string& account,
                                                          const std::string& mpc,
                                                          std::chrono::system_clock::time_point now) {
  std::vector<std::string> lines;
  for (const auto& record : logRecords(profile, account, mpc, now)) lines.push_back(ConsoleItemRecord::write(record) + "\r\n");
  return lines;
}

nlohmann::json ConsoleLogs::fetchLogDictionariesForProfile(const OperationProfile& profile, const std::string& account,
                                                           const std::string& mpc,
                                                           std::chrono::system_clock::time_point now) {
  nlohmann::json dictionaries = nlohmann::json::array();
  for (const auto& record : logRecords(profile, account, mpc, now)) {
    nlohmann::json dictionary = nlohmann::json::object();
    for (const auto& [name, value] : record) dictionary[name] = value;
    dictionaries.push_back(std::move(dictionary));
  }
  return dictionaries;
}

std::string ConsoleLogs::fetchLogsAndSend(long days) const {
  DaemonTrace::remote(platform::format("Log channel. fetch and send logs. period: %@. %@", std::to_string(days),
                                       context_.traceTail()));
  if (!context_.profile) return "\r\n";
  const std::string answer =
      pageLogLines(*context_.profile, context_.account, now_ ? now_() : std::chrono::system_clock::now(), days);
  return answer.empty() ? std::string("\r\n") : answer;
}

std::string ConsoleLogs::pageLogLines(const OperationProfile& profile, const std::string& account,
                                      std::chrono::system_clock::time_point now, long days) {
  std::string lines;
  for (const LogNode& node : recentRecords(profile, account, now, days)) lines += pageLogLine(node);
  return lines;
}

std::string ConsoleLogs::pageLogLine(const LogNode& node) {
  return ConsoleItemRecord::write({{"optype", LogNode::getOpName(typeNumber(node.optype)).value_or(std::string())},
                                   {"datetime", node.datetime},
                                   {"duration", node.duration},
                                   {"status", node.status},
                                   {"files", node.files},
                                   {"type", node.optype},
                                   {"filename", platform::Paths::lastComponent(node.logfile)}}) +
         "\r\n";
}

std::string ConsoleLogs::sendLogDetailsOfFile(const std::string& fileName, const std::string& operation) const {
  DaemonTrace::remote(platform::format("Log channel. send log details for \t\t\tfile: %@. %@", fileName.substr(0, 256),
                                       context_.traceTail()));
  std::string folderName = operation;
  if (operation == "Scheduled Backup" || operation == "Local Scheduled Backup" || operation == "Local Backup" ||
      operation == "Continuous Data Protection")
    folderName = "Backup";
  else if (operation == "Scheduled Restore" || operation == "Local Scheduled Restore" || operation == "Local Restore")
    folderName = "Restore";
  if (!context_.profile || !platform::Paths::isSingleComponent(folderName) || !platform::Paths::isSingleComponent(fileName)) return "\r\n";
  const auto logs = ConfiguredPath::forKey("SessionLogsFolderPath", {context_.profile->home});
  if (!logs) return "\r\n";
  std::optional<std::string> text;
  {
    const platform::FileIdentity identity(context_.profile->fileUser());
    if (identity.ok()) text = readBounded(*logs + "/" + folderName + "/" + fileName, 64u << 20);
  }
  if (!text || text->empty()) return "\r\n";
  // The first kMaxLogText characters, never cutting one in two.
  std::size_t characters = 0, cut = 0;
  while (cut < text->size() && characters < kMaxLogText) {
    ++cut;
    while (cut < text->size() && (static_cast<unsigned char>((*text)[cut]) & 0xC0) == 0x80) ++cut;
    ++characters;
  }
  text->resize(cut);
  std::string answer;
  answer.reserve(text->size() + text->size() / 16);
  for (std::size_t i = 0; i < text->size(); ++i) {
    // A line already ending in CR LF keeps its one CR.
    if ((*text)[i] == '\n' && (i == 0 || (*text)[i - 1] != '\r')) answer += '\r';
    answer += (*text)[i];
  }
  return answer;
}

void ConsoleLogs::deleteLog(const std::string& fileName, const std::string& operation) const {
  DaemonTrace::remote(platform::format("Log channel. Delete log: %@. %@", fileName.substr(0, 256), context_.traceTail()));
  if (!platform::Paths::isSingleComponent(fileName)) {
    DaemonTrace::remote("Log channel. a log name that is no single name is not relayed. " + context_.traceTail());
    return;
  }
  if (context_.sendToMonitor)
    context_.sendToMonitor(PageCommandContext::remoteManage(
        {{"logFile", fileName}, {"operation", operation}, {"ChannelType", "DeleteLog"}}));
}

}  // namespace velmor::daemon
