#include "daemon/dedup/CleanupListingRecorder.h"

#include <algorithm>

#include "common/apphelpers/ZTSFileListHandler.h"
#include "common/foundation/DKSYNCParser.h"

namespace velmor::daemon {

std::string CleanupListingRecorder::GetFolderPathToBeInserted(std::string_view serverName, bool isDedupUser) {
  if (isDedupUser) return std::string(serverName);
  // "/Mac1/Users/a/f" -> "/Users/a/f"
  const std::size_t start = serverName.starts_with("/") ? 1 : 0;
  const std::size_t slash = serverName.find('/', start);
  return slash == std::string_view::npos ? std::string() : std::string(serverName.substr(slash));
}

namespace cleanup_recorder_detail {

// DKSYNCParser::LocateNextDataLocation, with a quoted value crossed in one search for its closing quote
// (the values, file names, are most of a line).
long nextAttribute(std::string_view line, std::size_t from) {
  if (from >= line.size()) return -1;
  if (line[from] == '>' || line.substr(from, 2) == "/>") return 0;
  for (std::size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      const std::size_t close = line.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == ' ' || (c == '/' && i + 1 < line.size() && line[i + 1] == '>')) {
      return static_cast<long>(i + 1);
    }
  }
  return static_cast<long>(line.size() + 1);
}

}  // namespace cleanup_recorder_detail

std::optional<std::string> CleanupListingRecorder::fileNameOfLine(std::string_view line) {
  // Anything but an element line (bracketed columns, text before an element) takes the general parser.
  if (line.size() < 2 || line.front() != '<') {
    ZTSFileListHandler record;
    if (DKSYNCParser::ParseLineStr(line, record, 1) != DKSYNCParser::kParsed) return std::nullopt;
    return record.fileName();
  }
  // The general parser's walk over the attributes, without building every field: only "fname" is kept, and
  // as there the last one wins.
  std::optional<std::string_view> value;
  std::size_t location = 0;
  while (true) {
    const long next = cleanup_recorder_detail::nextAttribute(line, location);
    if (next <= 0) break;
    const std::size_t end = static_cast<std::size_t>(next);
    if (end <= line.size()) {
      const std::string_view token = line.substr(location, end - location);
      const std::size_t equals = token.find('=');
      if (equals != std::string_view::npos && token.substr(0, equals) == "fname")
        value = token.size() < equals + 4 ? std::string_view() : token.substr(equals + 2, token.size() - equals - 4);
    }
    location = end;
  }
  if (!value) return std::nullopt;
  if (value->find('&') == std::string_view::npos) return std::string(*value);
  return DKSYNCParser::stringByDecodingXMLEntities(*value);
}

bool CleanupListingRecorder::addOutput(std::string_view text) {
  if (refused_) return false;
  std::size_t start = 0;
  while (start < text.size()) {
    // A plain scan: find_first_of searches the set once a character.
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::optional<std::string> name = fileNameOfLine(line);
    if (!name || name->empty()) continue;
    std::string path = GetFolderPathToBeInserted(*name, isDedupUser_);
    if (path.empty()) continue;
    backedupFiles_.push_back(std::move(path));
    if (backedupFiles_.size() >= kBatch && !storeWaiting()) return false;
  }
  return true;
}

bool CleanupListingRecorder::finish() {
  if (refused_) return false;
  return backedupFiles_.empty() || storeWaiting();
}

void CleanupListingRecorder::discard() {
  refused_ = true;
  backedupFiles_.clear();
}

bool CleanupListingRecorder::storeWaiting() {
  std::vector<std::string> batch;
  batch.swap(backedupFiles_);
  backedupFiles_.reserve(kBatch);
  // In name order the table's index grows at its end instead of being split all over.
  std::sort(batch.begin(), batch.end());
  if (!store_ || !store_(batch)) {
    discard();
    return false;
  }
  return true;
}

}  // namespace velmor::daemon
