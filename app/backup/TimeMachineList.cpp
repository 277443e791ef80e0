/*
 * Keeps a list of paths in a property-list file and holds nothing but the file's name in memory.
 * Each change reads the list through paths, alters that copy and hands it to write, which replaces
 * the whole array under the lock.
 */
#include "app/backup/TimeMachineList.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/foundation/SettingsFiles.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"

namespace velmor::app {

bool TimeMachineList::exists() const {
  struct stat info {};
  return !path_.empty() && ::stat(path_.c_str(), &info) == 0;
}

// A missing or unreadable file, or one that holds no array, gives an empty list; items that are
// not strings are passed over.
std::vector<std::string> TimeMachineList::paths() const {
  std::vector<std::string> out;
  const auto stored = path_.empty() ? std::nullopt : platform::PropertyList::readFile(path_);
  if (const platform::PlistArray* list = stored ? stored->asArray() : nullptr)
    for (const auto& item : *list)
      if (const std::string* text = item.asString()) out.push_back(*text);
  return out;
}

bool TimeMachineList::write(const std::vector<std::string>& paths) const {
  const auto options = SettingsFiles::options(SettingsFiles::Kind::user);
  SettingsFiles::makeUserFolder(path_);
  const platform::LockedPlist::Lock lock(path_, options.mode);
  if (!lock.held()) return false;
  platform::PlistArray array;
  for (const std::string& path : paths) array.emplace_back(path);
  return platform::LockedPlist::writeLocked(path_, platform::PlistValue(std::move(array)), options);
}

bool TimeMachineList::add(const std::string& path) {
  if (path_.empty() || path.empty()) return false;
  std::vector<std::string> list = paths();
  if (std::find(list.begin(), list.end(), path) != list.end() && exists()) return false;
  list.push_back(path);
  return write(list);
}

bool TimeMachineList::remove(const std::string& path) {
  if (!exists()) return false;
  std::vector<std::string> list = paths();
  const auto before = list.size();
  std::erase(list, path);
  // Duplicates go together: removing "/a" from "/a", "/b", "/a" takes the size from 3 to 1. An
  // unchanged size means nothing is written.
  return list.size() != before && write(list);
}

bool TimeMachineList::clear() {
  // An already empty list answers false and its file is left untouched.
  if (!exists() || paths().empty()) return false;
  return write({});
}

}  // namespace velmor::app
