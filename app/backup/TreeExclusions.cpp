#include "app/backup/TreeExclusions.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

void TreeExclusions::load(const std::string& settingsFile, const std::string& account) {
  paths_.clear();
  const auto settings = platform::PropertyList::readDictionary(settingsFile);
  const auto entry = settings ? settings->find(account) : platform::PlistDict::const_iterator();
  if (!settings || entry == settings->end() || !entry->second.asDict()) return;
  for (const char* list : {"User specified Exclusion", "Default Exclusion"}) {
    const auto it = entry->second.asDict()->find(list);
    if (it == entry->second.asDict()->end() || !it->second.asDict()) continue;
    for (const auto& [path, on] : *it->second.asDict())
      if (on.boolValue() && !path.empty() && path.front() == '/') paths_.push_back(path);
  }
}

bool TreeExclusions::isExcluded(const std::string& realPath) const {
  for (const auto& path : paths_) {
    if (path == "/" ? realPath == "/" : platform::Paths::isInside(realPath, path)) return true;
  }
  return false;
}

}  // namespace velmor::app
