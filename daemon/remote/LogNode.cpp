#include "daemon/remote/LogNode.h"

namespace velmor::daemon {

std::string* LogNode::field(const std::string& name) {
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

std::optional<std::string> LogNode::getOpName(long type) {
  static const char* const kNames[] = {"Backup",           "Scheduled Backup", "Restore",       "Search",
                                       "Delete",           "Rename",           "Continuous Backup",
                                       "Archive Cleanup",  "PutBack",          "Periodic Cleanup",
                                       "Schedule Restore", "Sync",             "Local Backup",
                                       "Local Scheduled Backup", "Local Restore", "Local Delete"};
  if (type < 1 || type > 16) return std::nullopt;
  return kNames[type - 1];
}

}  // namespace velmor::daemon
