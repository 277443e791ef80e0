// The reader of one log index file: a "records" element of "record" elements, each with one child
// element per field (names read in lower case). The text is bounded in size and depth like every index
// reader's; a damaged file yields nothing, not the records before the damage. A value made once; safe to
// read from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/LogNode.h"

namespace velmor {

class LogParseOperation {
 public:
  // An index larger than this is no index (a day holds a few thousand records at most).
  static constexpr std::size_t kMaxIndexBytes = 8u << 20;
  // An index is records / record / field / text; a file nesting nodes this deep or deeper is no index.
  static constexpr int kMaxIndexDepth = 8;

  // Parses the data at once. With a home folder, an absolute `logfile` that does not exist and does not lie under the
  // folder of the users' homes (the parent of homeFolder) is read as the same path inside homeFolder: older
  // versions wrote some logs to the system-wide twin of the user's log folder.
  explicit LogParseOperation(std::string_view xmlData,
                             const std::optional<std::string>& homeFolder = std::nullopt);
  // The same parse of a text the parse may take over and change (no copy of it is made).
  static LogParseOperation ofOwnedText(std::string xmlData, const std::optional<std::string>& homeFolder);

  // The records in document order; nullopt when the file was damaged, too large or too deep.
  const std::optional<std::vector<LogNode>>& parsedData() const { return parsedData_; }
  // The records, moved out (the parse holds none afterwards).
  std::optional<std::vector<LogNode>> takeParsedData() { return std::move(parsedData_); }

  // The deepest nesting of elements in the text, counted without a parse (so no depth can exhaust a stack).
  static int elementDepth(std::string_view text);

 private:
  LogParseOperation() = default;
  void parse(std::string& xmlData, const std::optional<std::string>& homeFolder);

  std::optional<std::vector<LogNode>> parsedData_;
};

}  // namespace velmor
