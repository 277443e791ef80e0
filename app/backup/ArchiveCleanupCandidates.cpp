#include "app/backup/ArchiveCleanupCandidates.h"

namespace velmor::app {

namespace {

std::string withLeadingSlash(std::string_view path) {
  return path.starts_with('/') ? std::string(path) : "/" + std::string(path);
}

// Whether the path lies in the folder: the folder is its whole first component (or more), exact case.
bool isBelow(std::string_view path, std::string_view folder) {
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

std::string ArchiveCleanupCandidates::localPathOf(std::string_view serverPath, std::string_view mpcName) {
  std::string path = withLeadingSlash(serverPath);
  if (mpcName.empty() || mpcName == "/") return path;
  const std::string folder = withLeadingSlash(mpcName);
  if (isBelow(path, folder)) {
    path.erase(0, folder.size());
    if (path.empty()) path = "/";
  }
  return path;
}

ArchiveCleanupCandidates::Result ArchiveCleanupCandidates::filesToDelete(const std::vector<std::string>& serverPaths,
                                                                         std::string_view mpcName,
                                                                         const std::function<bool()>& cancelled) const {
  Result result;
  if (mpcName.empty()) return result;
  const std::string folder = mpcName == "/" ? std::string() : withLeadingSlash(mpcName);
  for (const std::string& serverPath : serverPaths) {
    if (cancelled && cancelled()) {
      result.cancelled = true;
      break;
    }
    // The database matches the machine folder ignoring case, so rows of another computer's folder can come
    // along; they name no file of this computer.
    if (!folder.empty() && !isBelow(withLeadingSlash(serverPath), folder)) continue;
    const std::string local = localPathOf(serverPath, mpcName);
    if (presence_.stateOfPath(local) != LocalPathPresence::State::missing) continue;
    result.candidates.push_back(folder + local);
  }
  return result;
}

}  // namespace velmor::app
