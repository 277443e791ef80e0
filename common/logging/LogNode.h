// One operation of a day's log index: every field is the text of the record's element of that name,
// empty when the record has none. A plain value; the log viewers, the web console's log pages and the
// index writers share it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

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

  bool operator==(const LogNode&) const = default;

  // The field of an element name in lower case; nullptr for another name.
  std::string* field(std::string_view name);
  // The record as it stands in an index file: "<record>", one tab-indented line per field in the fixed
  // order (optype as an integer), "</record>", each line ending with a line feed; values escaped.
  std::string flattenSelfToXML() const;
  // The base name of the index file of the record's session log: the ten characters after the first of
  // the log's file name, with "_cdp" for continuous protection.
  std::string getLogName() const;
  // Whether the record belongs to the older sync product (its log ends with "_sync").
  bool isSyncNode() const;

  // The console's name of an operation type number; nullopt for an unknown one.
  static std::optional<std::string> getOpName(long type);
};

}  // namespace velmor
