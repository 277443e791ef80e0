#include "common/apphelpers/VDXattrBackupManager.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "common/foundation/VDXattrWrapper.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace detail_xattrlists {

constexpr std::string_view kListSuffix = ".idxlist";
// A list holds one entry and its children's attributes: bounded like any file read from a user's folder.
constexpr std::size_t kMaxListBytes = 16u << 20;

bool isList(const std::string& name) {
  return name.size() >= kListSuffix.size() && name.compare(name.size() - kListSuffix.size(), kListSuffix.size(), kListSuffix) == 0;
}

// The names directly inside a folder (no link followed to reach it); empty when it cannot be listed.
std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  return names;
}

bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

platform::PlistValue attributesValue(const VDXattrWrapper::AttributeSet& set) {
  platform::PlistDict dict;
  for (const auto& [name, value] : set) dict[name] = platform::PlistValue(platform::PlistData{std::vector<std::uint8_t>(value.begin(), value.end())});
  return platform::PlistValue(dict);
}

VDXattrWrapper::AttributeSet attributeSetOf(const platform::PlistValue& value) {
  VDXattrWrapper::AttributeSet set;
  if (const platform::PlistDict* dict = value.asDict()) {
    for (const auto& [name, bytes] : *dict) {
      if (!VDXattrWrapper::isSavedName(name)) continue;
      if (const auto* data = bytes.asData()) set[name] = std::string(data->bytes.begin(), data->bytes.end());
    }
  }
  return set;
}

}  // namespace detail_xattrlists

VDXattrBackupManager& VDXattrBackupManager::SharedVDXattrBackupManager() {
  static VDXattrBackupManager shared;
  return shared;
}

std::string VDXattrBackupManager::attributeListPath(const std::string& folder, const std::string& entry) {
  return folder + "/.__" + entry + std::string(detail_xattrlists::kListSuffix);
}

void VDXattrBackupManager::storeXattributesForTimeMachine(const std::string& backupFolder, const std::string& inFile) {
  for (const std::string& entry : detail_xattrlists::entriesOf(backupFolder)) {
    const std::string entryPath = platform::Paths::join(backupFolder, entry);
    platform::PlistDict list;
    list[entry] = detail_xattrlists::attributesValue(VDXattrWrapper::allXattributes(entryPath, false));
    if (detail_xattrlists::isRealFolder(entryPath))
      for (const std::string& child : detail_xattrlists::entriesOf(entryPath))
        list[child] = detail_xattrlists::attributesValue(
            VDXattrWrapper::allXattributes(platform::Paths::join(entryPath, child), false));
    platform::PropertyList::writeFile(attributeListPath(inFile, entry), platform::PlistValue(list), 0600);
  }
}

void VDXattrBackupManager::resetXattributesForTimeMachine(const std::string& restoredFolder) {
  for (const std::string& entry : detail_xattrlists::entriesOf(restoredFolder)) {
    if (detail_xattrlists::isList(entry)) continue;
    const std::string listPath = attributeListPath(restoredFolder, entry);
    platform::SecureFile::Status status;
    const auto text = platform::SecureFile::readAll(listPath, &status);
    if (!text) continue;
    platform::SecureFile::remove(listPath);
    if (text->size() > detail_xattrlists::kMaxListBytes) continue;
    const auto list = platform::PropertyList::parse(*text);
    const platform::PlistDict* saved = list ? list->asDict() : nullptr;
    if (!saved || saved->empty()) continue;

    const std::string entryPath = platform::Paths::join(restoredFolder, entry);
    if (const auto own = saved->find(entry); own != saved->end())
      VDXattrWrapper::setAllXattributes(detail_xattrlists::attributeSetOf(own->second), entryPath, false);
    if (!detail_xattrlists::isRealFolder(entryPath)) continue;
    // Only children that are there: a saved name never becomes a path by itself.
    for (const std::string& child : detail_xattrlists::entriesOf(entryPath))
      if (const auto found = saved->find(child); found != saved->end())
        VDXattrWrapper::setAllXattributes(detail_xattrlists::attributeSetOf(found->second),
                                          platform::Paths::join(entryPath, child), false);
  }
}

}  // namespace velmor::app
