// One operation of a day's log index: every field is the text of the record's element of that name,
// empty when the record has none. A plain value.
#pragma once

#include <optional>
#include <string>

namespace velmor::daemon {

struct LogNode {
  std::string datetime;  // "MMM dd, yyyy hh:mm:ss a"
  std::string uname;
  std::string files;
  std::string filesinsync;
  std::string status;
  std::string duration;
  std::string optype;  // the operation type number
  std::string content;
  std::string lpath;  // "No File" or empty when there is none
  std::string logfile;
  std::string logname;
  std::string alert;
  std::string size;
  std::string backedupfiles;

  // The field of an element name in lower case; nullptr for another name.
  std::string* field(const std::string& name);
  // The console's name of an operation type number; nullopt for an unknown one.
  static std::optional<std::string> getOpName(long type);
};

}  // namespace velmor::daemon
