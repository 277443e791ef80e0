/*
 * Maps a log record to and from the XML of an index file. A parser asks for the field of an
 * element name and fills it in place, and the writer emits the same fourteen names in a fixed
 * order, so a field added to one side has to be added to the other. The remaining functions derive
 * an index file name and an operation name from the stored text.
 */
#include "common/logging/LogNode.h"

#include <cstdlib>
#include <cstring>

#include "common/logging/DailyLogIndexAppender.h"

namespace velmor {

namespace {

// A name already known to have the literal's length, compared with it; the fixed length lets the comparison
// be a few word compares rather than a library call.
template <std::size_t N>
bool sameAs(std::string_view name, const char (&literal)[N]) {
  // N counts the literal's closing zero, so N - 1 bytes are compared: 4 for "size". A shorter name
  // would be read past its end, which is why the caller selects by length first.
  return std::memcmp(name.data(), literal, N - 1) == 0;
}

}  // namespace

// The pointer leads into this record and holds while the record stays where it is. Names are
// compared exactly, so the caller lowers them first.
std::string* LogNode::field(std::string_view name) {
  // By length first, so a name is compared with the one or few fields of its length only.
  const auto is = [name](const auto& literal) { return sameAs(name, literal); };
  switch (name.size()) {
    case 4:
      return is("size") ? &size : nullptr;
    case 5:
      if (is("uname")) return &uname;
      if (is("files")) return &files;
      if (is("lpath")) return &lpath;
      return is("alert") ? &alert : nullptr;
    case 6:
      if (is("status")) return &status;
      return is("optype") ? &optype : nullptr;
    case 7:
      if (is("content")) return &content;
      if (is("logfile")) return &logfile;
      return is("logname") ? &logname : nullptr;
    case 8:
      if (is("datetime")) return &datetime;
      return is("duration") ? &duration : nullptr;
    case 11:
      return is("filesinsync") ? &filesinsync : nullptr;
    case 13:
      return is("backedupfiles") ? &backedupfiles : nullptr;
    // An element of unknown length ends here; the parser skips elements that give nullptr.
    default:
      return nullptr;
  }
}

std::string LogNode::flattenSelfToXML() const {
  const auto line = [](const char* element, const std::string& value) {
    // Escaping keeps a "<" or "&" in a path or message from being read as markup.
    return std::string("\t<") + element + ">" + DailyLogIndexAppender::escaped(value) + "</" + element + ">\n";
  };
  // optype passes through atol, so an empty or non-numeric text is written as 0.
  return "<record>\n" + line("datetime", datetime) + line("uname", uname) + line("files", files) +
         line("filesinsync", filesinsync) + line("status", status) + line("duration", duration) +
         line("content", content) + line("optype", std::to_string(std::atol(optype.c_str()))) +
         line("lpath", lpath) + line("logfile", logfile) + line("logname", logname) + line("alert", alert) +
         line("size", size) + line("backedupfiles", backedupfiles) + "</record>\n";
}

std::string LogNode::getLogName() const {
  const std::size_t slash = logfile.rfind('/');
  const std::string name = slash == std::string::npos ? logfile : logfile.substr(slash + 1);
  // For " 03-09-2024-14-05-07" the leading blank is skipped and "03-09-2024" remains. The size
  // test matters for an empty name, where substr(1) would throw.
  std::string logName = name.size() > 1 ? name.substr(1, 10) : std::string();
  // Type 7 is "Continuous Backup" in getOpName, whose records are kept in the day's "_cdp" file.
  if (std::atol(optype.c_str()) == 7) logName += "_cdp";
  return logName;
}

bool LogNode::isSyncNode() const { return logfile.ends_with("_sync"); }

std::optional<std::string> LogNode::getOpName(long type) {
  static const char* const kNames[] = {"Backup",           "Scheduled Backup", "Restore",       "Search",
                                       "Delete",           "Rename",           "Continuous Backup",
                                       "Archive Cleanup",  "PutBack",          "Periodic Cleanup",
                                       "Schedule Restore", "Sync",             "Local Backup",
                                       "Local Scheduled Backup", "Local Restore", "Local Delete"};
  // Types count from 1 and the array from 0, so 7 reads kNames[6]. The bound must follow the
  // array's length; 0, which an empty optype converts to, gives nullopt.
  if (type < 1 || type > 16) return std::nullopt;
  return kNames[type - 1];
}

}  // namespace velmor
