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

bool CleanupListingRecorder::addOutput(std::string_view text) {
  if (refused_) return false;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    ZTSFileListHandler record;
    if (DKSYNCParser::ParseLineStr(line, record, 1) != DKSYNCParser::kParsed) continue;
    const auto& name = record.fileName();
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
