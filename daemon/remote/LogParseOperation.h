// The reader of one log index file: a "records" element of "record" elements, each with one child
// element per field (names read in lower case). The text is bounded in size and depth like every index
// reader's; a damaged file yields nothing, not the records before the damage. A value made once; safe to
// read from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/remote/LogNode.h"

namespace velmor::daemon {

class LogParseOperation {
 public:
  // Parses the data at once.
  explicit LogParseOperation(std::string_view xmlData);

  // The records in document order; nullopt when the file was damaged, too large or too deep.
  const std::optional<std::vector<LogNode>>& parsedData() const { return parsedData_; }

 private:
  std::optional<std::vector<LogNode>> parsedData_;
};

}  // namespace velmor::daemon
