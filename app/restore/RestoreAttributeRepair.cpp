/*
 * Works out where each restored path landed below the destination, walks the folders there and
 * hands those named kBackupsDb to the repair callback. searchXattributesIn drives this:
 * restoredLocation gives the starting point, restoreXattributes recurses from it, and
 * depthBelowDestination limits the recursion. A folder that cannot be listed is passed over
 * silently.
 */
#include "app/restore/RestoreAttributeRepair.h"

#include <filesystem>

#include "platform/Paths.h"

namespace velmor::app {

namespace {

constexpr const char* kBackupsDb = "Backups.backupdb";

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      // Empty parts are dropped, so "/a//b/" gives "a" and "b".
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

}  // namespace

// With destination "/R", the path "/a/b/c" gives "/R/c" for isZTSUser alone, "/R/a/b/c" with
// localDisk as well, and "/R/a" without isZTSUser. A path without components, such as "/", gives
// an empty text, which searchXattributesIn skips.
std::string RestoreAttributeRepair::restoredLocation(const std::string& path, const std::string& destination,
                                                     bool isZTSUser, bool localDisk) {
  const auto parts = components(path);
  if (parts.empty()) return {};
  std::string below;
  if (isZTSUser && !localDisk) {
    below = parts.back();
  } else if (isZTSUser) {
    below = path.front() == '/' ? path.substr(1) : path;
  } else {
    below = parts.front();
  }
  return destination + "/" + below;
}

void RestoreAttributeRepair::searchXattributesIn(const std::vector<std::string>& paths, bool isZTSUser,
                                                 bool localDisk) {
  for (const auto& path : paths) {
    const std::string location = restoredLocation(path, destination_, isZTSUser, localDisk);
    if (!location.empty()) restoreXattributes(location);
  }
}

std::size_t RestoreAttributeRepair::depthBelowDestination(const std::string& path) const {
  if (!platform::Paths::isInside(path, destination_)) return 0;
  return components(path.substr(destination_.size())).size();
}

void RestoreAttributeRepair::restoreXattributes(const std::string& path) {
  if (platform::Paths::lastComponent(path) == kBackupsDb) {
    if (repair_) repair_(path);
    return;
  }
  std::error_code error;
  std::filesystem::directory_iterator it(path, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    const std::string entry = it->path().string();
    // is_directory follows links, so the link test is what keeps the walk from leaving the
    // restored tree or going in circles.
    if (!it->is_directory(error) || it->is_symlink(error)) continue;
    // A match is repaired as a whole and not entered.
    if (name == kBackupsDb) {
      if (repair_) repair_(entry);
    } else if (depthBelowDestination(entry) <= kMaxDepth) {
      restoreXattributes(entry);
    }
  }
}

}  // namespace velmor::app
