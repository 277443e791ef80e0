#include "daemon/engine/DailyLogIndex.h"

#include <pugixml.hpp>
#include <sstream>
#include <string_view>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "platform/TextCodecs.h"

namespace velmor::daemon {

namespace log_index_detail {

constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
constexpr const char* kIndent = "  ";
constexpr const char* kNoSessionFile = "NO File";
constexpr const char* kRecordTimePattern = "MMM dd, yyyy hh:mm:ss a";
constexpr const char* kSessionRecordTimePattern = "yyyy-MM-dd HH:mm:ss";

// The length of a well-formed UTF-8 sequence at text[i] and its code point; 0 when it is not one.
std::size_t decodeUtf8(std::string_view text, std::size_t i, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return length;
}

bool isXmlCharacter(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Texts come from file names and the utility's output: anything XML cannot hold (invalid UTF-8, control
// characters) becomes U+FFFD, so one odd name never makes the whole day's index unreadable.
std::string xmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t c = 0;
    const std::size_t length = decodeUtf8(text, i, c);
    if (length == 0 || !isXmlCharacter(c)) {
      platform::appendUtf8(out, 0xFFFD);
      i += length == 0 ? 1 : length;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

void addText(pugi::xml_node parent, const char* name, std::string_view text) {
  pugi::xml_node child = parent.append_child(name);
  if (!text.empty()) child.text().set(xmlText(text).c_str());
}

// The library writes a "]]>" inside the text as the end of one CDATA section and the start of the next, so
// the text cannot close the section early.
void addCdata(pugi::xml_node parent, const char* name, std::string_view text) {
  parent.append_child(name).append_child(pugi::node_cdata).set_value(xmlText(text).c_str());
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string durationText(const VelmorLogsDataModel& record) {
  return DKUtility::getSessionDurationWithStartDate(record.startTime(), record.endTime().value_or(""));
}

// The summary line of `content`; "!!!" stands for a line break for the readers.
std::string contentText(const VelmorLogsDataModel& record, const DailyLogIndex::OperationFacts& facts) {
  const std::string computer =
      facts.serverType == 3 ? facts.computerName
                            : stringByAddingRFC3875PercentEscapesUsingEncodingForKey(facts.computerName);
  std::string text = "Ref : Username - ";
  text += stringByAddingRFC3875PercentEscapesUsingEncodingForKey(facts.userName) + "!!!";
  text += facts.version + " (" + facts.releaseDate + ")!!!";
  text += computer + "!!!";
  text += record.operationDetailName() + " location: " + record.opLocation() + "!!!";
  text += "Operation type: " + record.isIntOrSchForBackupStr() + "!!!";
  text += record.finalStatusStr() + "!!!";
  text += record.errorStr() + "!!!";
  text += "Start time: " + record.startTime() + "!!!";
  text += "End time: " + record.endTime().value_or("") + "!!!";
  text += replaceAll(record.fileCountInfoStr(), "\n", "!!!");
  return text;
}

// uname, status, duration, content and lpath: the head that the index record and the session record share.
void appendRecordHead(pugi::xml_node node, const VelmorLogsDataModel& record,
                      const DailyLogIndex::OperationFacts& facts) {
  addText(node, "uname", facts.userName);
  addText(node, "status", record.status());
  addText(node, "duration", durationText(record));
  addCdata(node, "content", contentText(record, facts));
  const bool hasSessionFile = facts.sessionReportPath && !lastPathComponent(*facts.sessionReportPath).empty();
  addCdata(node, "lpath", hasSessionFile ? lastPathComponent(*facts.sessionReportPath) : kNoSessionFile);
}

std::string serialise(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, kIndent, pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

// Whether any node lies too deep. Indented output grows with the square of the depth, so a small planted
// file nested deeply would otherwise make the writer produce gigabytes.
class DepthProbe : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node&) override {
    tooDeep = depth() >= DailyLogIndex::kMaxIndexDepth;
    return !tooDeep;
  }
  bool tooDeep = false;
};

// The index in a file's text, or null when it is unparsable, not an index or nested too deep.
std::unique_ptr<pugi::xml_document> parseIndex(std::string_view text) {
  auto document = std::make_unique<pugi::xml_document>();
  const auto parsed =
      document->load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed || std::string_view(document->document_element().name()) != "records") return nullptr;
  DepthProbe probe;
  document->traverse(probe);
  if (probe.tooDeep) return nullptr;
  return document;
}

// Makes every text and attribute value of a subtree one that XML can hold, and notes a name that is not
// UTF-8 (the parser takes any byte above 0x7F in a name).
class TextCleaner : public pugi::xml_tree_walker {
 public:
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
      node.set_value(xmlText(node.value()).c_str());
    if (node.type() == pugi::node_element) badName = badName || xmlText(node.name()) != node.name();
    for (pugi::xml_attribute attribute : node.attributes()) {
      badName = badName || xmlText(attribute.name()) != attribute.name();
      attribute.set_value(xmlText(attribute.value()).c_str());
    }
    return true;
  }
  bool badName = false;
};

// A new index holding the records of a parsed one and nothing else: whatever else the file held (text
// around the elements, other elements, a record with a name no reader could match) is not carried on.
std::unique_ptr<pugi::xml_document> recordsOf(const pugi::xml_document* parsed) {
  auto document = std::make_unique<pugi::xml_document>();
  pugi::xml_node root = document->append_child("records");
  if (!parsed) return document;
  for (pugi::xml_node record : parsed->document_element().children("record")) {
    pugi::xml_node copy = root.append_copy(record);
    // The walk covers what lies below the record; the record's own attributes are cleaned first.
    TextCleaner cleaner;
    cleaner.for_each(copy);
    copy.traverse(cleaner);
    if (cleaner.badName) root.remove_child(copy);
  }
  return document;
}

}  // namespace log_index_detail

using namespace log_index_detail;

DailyLogIndex::DailyLogIndex(std::string sessionLogsFolder, std::optional<ProfileLogFolder::Owner> owner,
                             std::shared_ptr<platform::Clock> clock,
                             std::weak_ptr<DailyLogIndexDelegate> delegate,
                             std::chrono::milliseconds lockTimeout)
    : sessionLogsFolder_(std::move(sessionLogsFolder)),
      owner_(owner),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      delegate_(std::move(delegate)),
      lockTimeout_(lockTimeout) {}

std::string DailyLogIndex::logName(std::chrono::system_clock::time_point now, bool continuousProtection) {
  return DKUtility::formatDate(now, "MM-dd-yyyy") + (continuousProtection ? "_cdp" : "");
}

std::string DailyLogIndex::logXmlFilePath(bool continuousProtection) const {
  const auto folder = ProfileLogFolder::open(sessionLogsFolder_, kFolderName, owner_);
  const std::string path = folder ? folder->path() : sessionLogsFolder_ + "/" + kFolderName;
  return path + "/" + logName(clock_->systemNow(), continuousProtection) + ".xml";
}

ProfileLogFolder::Status DailyLogIndex::createViewLogsXmlFile(const VelmorLogsDataModel& record,
                                                              const OperationFacts& facts) const {
  ProfileLogFolder::Status status;
  const auto folder = ProfileLogFolder::open(sessionLogsFolder_, kFolderName, owner_, &status);
  if (!folder) return status;
  // The record goes into the file of the day the operation ends on.
  const auto now = clock_->systemNow();
  const std::string fileName = logName(now, facts.continuousProtection) + ".xml";
  const auto lock = folder->lock(fileName + ".lock", lockTimeout_, &status);
  if (!lock) return status;

  // Continuous protection keeps the latest session's record only.
  std::optional<std::string> existing;
  if (!facts.continuousProtection) existing = folder->read(fileName, kMaxIndexBytes);
  return folder->replace(fileName, indexTextWithRecord(existing, record, facts, now));
}

std::string DailyLogIndex::indexTextWithRecord(const std::optional<std::string>& existing,
                                               const VelmorLogsDataModel& record, const OperationFacts& facts,
                                               std::chrono::system_clock::time_point now) {
  const std::unique_ptr<pugi::xml_document> parsed = existing ? parseIndex(*existing) : nullptr;
  const std::unique_ptr<pugi::xml_document> document = recordsOf(parsed.get());

  const VelmorCoreOperationStatsModel stats = facts.stats.value_or(VelmorCoreOperationStatsModel{});
  pugi::xml_node node = document->document_element().append_child("record");
  appendRecordHead(node, record, facts);
  addText(node, "datetime", DKUtility::formatDate(now, kRecordTimePattern));
  addText(node, "files", std::to_string(stats.fileCountConsideredForEngine()));
  addText(node, "filesinsync", std::to_string(stats.fileCountSyncForEngine()));
  addText(node, "optype", std::to_string(record.opCode()));
  addText(node, "logfile", record.pathForDetailsLogFile().value_or(""));
  addText(node, "logname", logName(now, facts.continuousProtection));
  addText(node, "size", std::to_string(stats.totalBackedUpSizeConsideredForEngine()));
  addText(node, "alert", record.errorStr());
  addText(node, "backedupfiles",
          std::to_string(stats.fileCountSuccessForEngine() + stats.fileCountSyncForEngine()));
  return kDeclaration + serialise(*document);
}

std::string DailyLogIndex::createSessionRecordXml(const VelmorLogsDataModel& record,
                                                  const OperationFacts& facts) const {
  pugi::xml_document document;
  pugi::xml_node node = document.append_child("record");
  appendRecordHead(node, record, facts);
  addText(node, "datetime", DKUtility::formatDate(clock_->systemNow(), kSessionRecordTimePattern));
  addText(node, "optype", record.isIntOrSchForBackupStr());
  return serialise(node);
}

InProgressLogMessage DailyLogIndex::inProgressLogMessage(const VelmorLogsDataModel& record,
                                                         const OperationFacts& facts) const {
  InProgressLogMessage message;
  message.operationCode = record.opCode();
  message.opType = record.operationDetailName();
  message.status = record.status();
  message.totalFileCount = facts.stats ? facts.stats->fileCountConsideredForEngine() : 0;
  // The file of the day the row is sent on: a start row before midnight names the first day.
  message.logfile = logName(clock_->systemNow(), facts.continuousProtection);
  const std::string startTime = record.startTime();
  if (!startTime.empty()) {
    if (const auto start = DKUtility::parseDate(startTime, DKUtility::sessionLogTimeFormat()))
      message.startTime = DKUtility::formatDate(*start, kRecordTimePattern);
    message.duration = durationText(record);
  }
  if (!facts.userName.empty()) message.username = facts.userName;
  message.logFilePath = record.pathForDetailsLogFile();
  return message;
}

void DailyLogIndex::showProgressInViewLogs(const VelmorLogsDataModel& record,
                                           const OperationFacts& facts) const {
  if (facts.continuousProtection) return;
  const auto why = record.LogsUpdateType();
  if (why == VelmorLogsDataModel::kUpdateSkippedForManualOperation ||
      why == VelmorLogsDataModel::kUpdateSkippedOtherReason)
    return;
  // Without a profile the row would go to every user's monitor.
  const auto profile = record.profile();
  if (!profile || profile->empty()) return;
  if (const auto delegate = delegate_.lock())
    delegate->sendInProgressLog(inProgressLogMessage(record, facts), *profile);
}

}  // namespace velmor::daemon
