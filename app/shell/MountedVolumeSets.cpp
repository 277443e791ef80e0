#include "app/shell/MountedVolumeSets.h"

#include <optional>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace volumesets_detail {

// The first entry of the set file on the volume.
std::optional<std::string> firstEntryOn(const std::string& setFile, const std::string& volumePath) {
  if (setFile.empty()) return std::nullopt;
  const auto set = platform::PropertyList::readFile(setFile);
  if (!set || !set->asArray()) return std::nullopt;
  for (const auto& entry : *set->asArray()) {
    const auto* text = entry.asString();
    if (text && MountedVolumeSets::isOnVolume(*text, volumePath)) return *text;
  }
  return std::nullopt;
}

}  // namespace volumesets_detail

bool MountedVolumeSets::isOnVolume(const std::string& entry, const std::string& volumePath) {
  if (volumePath.empty() || entry.compare(0, volumePath.size(), volumePath) != 0) return false;
  return entry.size() == volumePath.size() || volumePath.back() == '/' || entry[volumePath.size()] == '/';
}

MountedVolumeSets::Found MountedVolumeSets::CheckForBackupSetInVolume(
    const std::string& volumePath, const Files& files, const std::string& userName,
    const std::function<void(const std::string&)>& trace) {
  Found found;
  struct Set {
    const std::string& list;
    const std::string& flag;
    const char* what;
    bool& found;
  };
  for (const Set& set : {Set{files.onlineSet, files.onlineFlag, "online Backup set", found.online},
                         Set{files.localSet, files.localFlag, "Local Backup set", found.local}}) {
    const auto entry = volumesets_detail::firstEntryOn(set.list, volumePath);
    if (!entry) continue;
    if (trace) trace("Volume mounted = " + volumePath + " Path (part of " + set.what + ") =" + *entry + "\n");
    if (!set.flag.empty()) platform::SecureFile::writeAtomically(set.flag, userName, 0600);
    set.found = true;
  }
  return found;
}

}  // namespace velmor::app
