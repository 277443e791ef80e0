// The size and detail files of the set tables: dictionaries keyed by the set's entries. An entry that left
// the set leaves its file too, and the file is written again (the user's own, atomically, 0600).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

inline bool writeSetSizeFile(const std::string& file, const platform::PlistValue& value) {
  return !file.empty() && platform::SecureFile::writeAtomically(file, platform::PropertyList::toXml(value), 0600).ok();
}

// Drops the keys that are no set entry; when any went, the file is written again.
inline void keepOnlySetEntries(platform::PlistDict& sizes, const std::vector<std::string>& set,
                               const std::string& file) {
  const std::set<std::string> members(set.begin(), set.end());
  bool stale = false;
  for (auto it = sizes.begin(); it != sizes.end();) {
    if (members.count(it->first)) {
      ++it;
    } else {
      it = sizes.erase(it);
      stale = true;
    }
  }
  if (stale) writeSetSizeFile(file, platform::PlistValue(sizes));
}

}  // namespace velmor::app
