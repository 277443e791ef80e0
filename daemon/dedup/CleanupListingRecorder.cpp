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

namespace cleanup_recorder_detail {

// The "fname" of a line as a view into the line, or into storage when it had to be decoded or parsed.
std::optional<std::string_view> fileNameView(std::string_view line, std::string& storage) {
  // Anything but an element line (bracketed columns, text before an element) takes the general parser.
  if (line.size() < 2 || line.front() != '<') {
    ZTSFileListHandler record;
    if (DKSYNCParser::ParseLineStr(line, record, 1) != DKSYNCParser::kParsed) return std::nullopt;
    if (!record.fileName()) return std::nullopt;
    storage = *record.fileName();
    return std::string_view(storage);
  }
  // The general parser's walk over the attributes, without building every field: only "fname" is kept, and
  // as there the last one wins.
  std::optional<std::string_view> value;
  std::size_t location = 0;
  while (true) {
    const long next = nextAttribute(line, location);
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
  if (!value || value->find('&') == std::string_view::npos) return value;
  storage = DKSYNCParser::stringByDecodingXMLEntities(*value);
  return std::string_view(storage);
}

}  // namespace cleanup_recorder_detail

std::optional<std::string> CleanupListingRecorder::fileNameOfLine(std::string_view line) {
  std::string storage;
  const auto name = cleanup_recorder_detail::fileNameView(line, storage);
  if (!name) return std::nullopt;
  return std::string(*name);
}

bool CleanupListingRecorder::addOutput(std::string_view text) {
  if (refused_) return false;
  std::string decoded;
  std::size_t start = 0;
  while (start < text.size()) {
    // A line ends at LF or CR: the next LF, then a CR before it (find_first_of would test the set at
    // every character).
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (const std::size_t cr = text.substr(start, end - start).find('\r'); cr != std::string_view::npos) end = start + cr;
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const std::optional<std::string_view> name = cleanup_recorder_detail::fileNameView(line, decoded);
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
  // In name order the table's index grows at its end instead of being split all over. The utility lists in
  // name order already, and checking that costs a pass instead of a sort.
  if (!std::is_sorted(batch.begin(), batch.end())) std::sort(batch.begin(), batch.end());
  if (!store_ || !store_(std::move(batch))) {
    discard();
    return false;
  }
  return true;
}

}  // namespace velmor::daemon
