#include "common/logging/LogNode.h"

#include <cstdlib>

#include "common/logging/DailyLogIndexAppender.h"

namespace velmor {

std::string* LogNode::field(std::string_view name) {
  if (name == "datetime") return &datetime;
  if (name == "uname") return &uname;
  if (name == "files") return &files;
  if (name == "filesinsync") return &filesinsync;
  if (name == "status") return &status;
  if (name == "duration") return &duration;
  if (name == "optype") return &optype;
  if (name == "content") return &content;
  if (name == "lpath") return &lpath;
  if (name == "logfile") return &logfile;
  if (name == "logname") return &logname;
  if (name == "alert") return &alert;
  if (name == "size") return &size;
  if (name == "backedupfiles") return &backedupfiles;
  return nullptr;
}

std::string LogNode::flattenSelfToXML() const {
  const auto line = [](const char* element, const std::string& value) {
    return std::string("\t<") + element + ">" + DailyLogIndexAppender::escaped(value) + "</" + element + ">\n";
  };
  return "<record>\n" + line("datetime", datetime) + line("uname", uname) + line("files", files) +
         line("filesinsync", filesinsync) + line("status", status) + line("duration", duration) +
         line("content", content) + line("optype", std::to_string(std::atol(optype.c_str()))) +
         line("lpath", lpath) + line("logfile", logfile) + line("logname", logname) + line("alert", alert) +
         line("size", size) + line("backedupfiles", backedupfiles) + "</record>\n";
}

std::string LogNode::getLogName() const {
  const std::size_t slash = logfile.rfind('/');
  const std::string name = slash == std::string::npos ? logfile : logfile.substr(slash + 1);
  std::string logName = name.size() > 1 ? name.substr(1, 10) : std::string();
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
  if (type < 1 || type > 16) return std::nullopt;
  return kNames[type - 1];
}

}  // namespace velmor
