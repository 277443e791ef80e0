/*
 * Keeps one flat list of excluded paths in memory, merged by load from two lists of the account's
 * settings. isExcluded answers from that list without touching the file. setExcluded changes the
 * file first and then, through note, the list.
 */
#include "app/backup/TreeExclusions.h"

#include <algorithm>

#include "common/foundation/SettingsFiles.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace treeexclusions_detail {

constexpr const char* kUserSpecified = "User specified Exclusion";
constexpr const char* kProfileDefaults = "User Profile Default Exclusion";

}  // namespace treeexclusions_detail

void TreeExclusions::load(const std::string& settingsFile, const std::string& account) {
  paths_.clear();
  const auto settings = platform::PropertyList::readDictionary(settingsFile);
  // Without settings this iterator belongs to no dictionary; the next line tests settings first,
  // so it is never compared or read.
  const auto entry = settings ? settings->find(account) : platform::PlistDict::const_iterator();
  if (!settings || entry == settings->end() || !entry->second.asDict()) return;
  for (const char* list : {treeexclusions_detail::kUserSpecified, treeexclusions_detail::kProfileDefaults}) {
    const auto it = entry->second.asDict()->find(list);
    if (it == entry->second.asDict()->end() || !it->second.asDict()) continue;
    // Entries switched off and paths that are not absolute are left out.
    for (const auto& [path, on] : *it->second.asDict())
      if (on.boolValue() && !path.empty() && path.front() == '/') paths_.push_back(path);
  }
}

bool TreeExclusions::isExcluded(const std::string& realPath) const {
  for (const auto& path : paths_) {
    // Taken as a folder, "/" would cover every path, so it matches only itself.
    if (path == "/" ? realPath == "/" : platform::Paths::isInside(realPath, path)) return true;
  }
  return false;
}

}  // namespace velmor::app

namespace velmor::app {

bool TreeExclusions::setExcluded(const std::string& settingsFile, const std::string& account,
                                 const std::string& realPath, bool excluded,
                                 const std::vector<std::string>& profileDefaults) {
  using namespace treeexclusions_detail;
  // A settings file that cannot be read is not made anew from one path.
  if (!SettingsFiles::read(settingsFile)) return false;
  // Candidate "Library/Caches" matches "/Users/me/Library/Caches", where a slash stands before the
  // tail, but not "/Users/me/MyLibrary/Caches", where a "y" does.
  auto endsWith = [&](const std::string& candidate) {
    return realPath == candidate || (realPath.size() > candidate.size() && realPath.ends_with(candidate) &&
                                     realPath[realPath.size() - candidate.size() - 1] == '/');
  };
  const bool profileDefault = std::any_of(profileDefaults.begin(), profileDefaults.end(), endsWith);
  const bool written = SettingsFiles::updateEntry(
      settingsFile, account, SettingsFiles::Kind::user, [&](platform::PlistDict& entry, platform::PlistDict&) {
        auto setIn = [&](const char* list, bool on) {
          // Starts from a copy of the stored list, so its other paths survive; a missing list
          // starts empty.
          platform::PlistDict paths;
          if (const auto it = entry.find(list); it != entry.end() && it->second.asDict()) paths = *it->second.asDict();
          paths[realPath] = platform::PlistValue(static_cast<std::int64_t>(on ? 1 : 0));
          entry[list] = platform::PlistValue(std::move(paths));
        };
        if (excluded) {
          setIn(profileDefault ? kProfileDefaults : kUserSpecified, true);
        } else {
          // The path may be on in either list, and one left on would bring the mark back at the
          // next load.
          setIn(kUserSpecified, false);
          setIn(kProfileDefaults, false);
        }
      },
      false);
  if (!written) return false;
  note(realPath, excluded);
  return true;
}

void TreeExclusions::note(const std::string& realPath, bool excluded) {
  // Erasing first keeps the path from being listed twice. Only the exact path goes: with "/a"
  // listed, "/a/b" stays marked.
  paths_.erase(std::remove(paths_.begin(), paths_.end(), realPath), paths_.end());
  if (excluded) paths_.push_back(realPath);
}

}  // namespace velmor::app
