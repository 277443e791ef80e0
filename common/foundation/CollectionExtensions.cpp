#include "common/foundation/CollectionExtensions.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/KeyedArchiver.h"
#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace velmor {

bool writeToArchivedFile(const platform::PlistArray& array, const std::string& path, std::string_view withKey) {
  if (path.empty()) return false;
  return platform::KeyedArchiver::write(path, withKey, array);
}

std::optional<platform::PlistArray> initWithContentsOfArchivedFile(const std::string& path,
                                                                   std::string_view withKey) {
  if (path.empty()) return std::nullopt;
  return platform::KeyedArchiver::readArray(path, withKey);
}

std::optional<std::vector<std::string>> objectsWithPrefix(const std::vector<std::string>& array,
                                                          std::string_view prefix) {
  if (array.empty()) return std::nullopt;
  std::vector<std::string> matches;
  for (const std::string& element : array) {
    if (std::string_view(element).starts_with(prefix)) matches.push_back(element);
  }
  return matches;
}

bool hasPrefix(const std::set<std::string, std::less<>>& set, std::string_view prefix) {
  auto it = set.lower_bound(prefix);
  if (it != set.end() && it->empty()) ++it;  // only an empty prefix finds the empty member
  return it != set.end() && std::string_view(*it).starts_with(prefix);
}

void filterRemovableMediaFilePaths(std::vector<std::string>& paths) {
  filterRemovableMediaFilePaths(paths, platform::VolumeMonitor());
}

void filterRemovableMediaFilePaths(std::vector<std::string>& paths, const platform::VolumeMonitor& volumes) {
  for (const platform::Volume& volume : volumes.mountedVolumes()) {
    if (!volume.isRemovable || volume.mountPoint == "/") continue;
    std::erase_if(paths, [&](const std::string& path) { return platform::Paths::isInside(path, volume.mountPoint); });
  }
  std::erase_if(paths, [&](const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return true;
    const auto volume = volumes.volumeForPath(path);
    return !volume || volume->isNetwork;
  });
}

std::size_t filterEmptyEntries(std::vector<std::string>& array) {
  const std::size_t before = array.size();
  std::erase_if(array, [](const std::string& element) { return element.empty(); });
  return before - array.size();
}

namespace {

std::vector<std::string> keysWhere(const platform::PlistDict& dictionary, std::string_view text, bool equal) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : dictionary) {
    const std::string* s = value.asString();
    if ((s && *s == text) == equal) keys.push_back(key);
  }
  return keys;
}

}  // namespace

std::vector<std::string> allKeysThatContainValue(const platform::PlistDict& dictionary, std::string_view text) {
  return keysWhere(dictionary, text, true);
}

std::vector<std::string> allKeysThatDoNotContainValue(const platform::PlistDict& dictionary, std::string_view text) {
  return keysWhere(dictionary, text, false);
}

void filterUnselectedEntries(platform::PlistDict& dictionary) {
  std::erase_if(dictionary, [](const auto& entry) { return !entry.second.boolValue(false); });
}

}  // namespace velmor
