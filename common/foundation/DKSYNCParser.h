// Reads one output line of the storage utility, in its bracketed-column form or its one-element XML form,
// and hands the fields to a caller's record one name-value pair at a time. Keeps no state between calls
// (the column tables are constants); reentrant, safe to call from any thread with a record per caller.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

// The daemon and monitor build differs from the application's in its column tables and in reading a line
// whose element follows some leading text.
enum class SyncParserBuild { daemon, application };

class DKSYNCParser {
 public:
  static constexpr int kParsed = 0;
  static constexpr int kTooShort = -1;   // fewer than two characters, or fewer fields than columns
  static constexpr int kNotARecord = -2;

  // Empties the record, then reads the line: "[" starts bracketed columns named by the option's table, "<"
  // one XML element whose attributes become fields. The daemon build also reads an element that follows
  // leading text. A bracketed line under an option without a table gives kTooShort and delivers nothing.
  static int ParseLineStr(std::string_view line, DataHandler& handler, int columnOption,
                          SyncParserBuild build = SyncParserBuild::daemon);

  // Column names of an option; empty for an option without a table.
  static std::span<const std::string_view> HeadderForType(int columnOption,
                                                          SyncParserBuild build = SyncParserBuild::daemon);

  // The bracketed form: each field stands after a "[" and ends at the next "]"; the last column takes the
  // rest of the line, so a file name holding "]" stays whole. kTooShort when fields are missing.
  static int FlatParseStringData(std::string_view line, DataHandler& handler,
                                 std::span<const std::string_view> columns);
  // The XML form: every name="value" attribute of the element, entities decoded. Always kParsed.
  static int xmlParseStringData(std::string_view line, DataHandler& handler);

  // Start of the attribute token after `from`: 0 at the end of the element (">" or "/>"), -1 past the end
  // of the line, the line length + 1 when the line ends inside the token.
  static long LocateNextDataLocation(std::string_view line, std::size_t from);
  // Splits a name="value"<blank or /> token; -1 when it holds no "=".
  static int ExtractData(std::string_view token, std::string& key, std::string& data);

  // The five named XML entities and numeric ones ("&#65;", "&#x1F600;", as UTF-8) decoded; anything else,
  // including "&#" without a number and unknown names, is kept as it stands.
  static std::string stringByDecodingXMLEntities(std::string_view text);
};

}  // namespace velmor
