/*
 * Keeps the selected restore items in two property lists, a list of entries and a set keyed by
 * path. Saving combines the selection with the remote tree and, for items the tree does not know,
 * with the list file from the previous save. writeSet then replaces both files, while an empty
 * selection goes to saveEmptyDataToDisk instead. The reading methods all start from readList, so a
 * missing or unreadable list gives them no entries. No state is held between calls; the files are
 * the only memory.
 */
#include "app/restore/RestoreSetStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "common/apphelpers/DKLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {

namespace {

// Returns the first entry with that name, or null. The pointer leads into the given list, which
// must outlive its use.
const platform::PlistDict* entryNamed(const platform::PlistArray& list, const std::string& path) {
  for (const auto& entry : list) {
    const auto* dict = entry.asDict();
    if (!dict) continue;
    const auto it = dict->find("FileName");
    if (it != dict->end() && it->second.stringValue() == path) return dict;
  }
  return nullptr;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop: "a" to "aa" in "ab" gives "aab" and stops. An empty search text would match
// everywhere, so the text is returned unchanged.
std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool removeIfPresent(const std::string& path) {
  // A file that does not exist already counts as removed, so emptying twice succeeds.
  if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
  DKLogger::logAppInterfaceTrace("Could not remove the restore set file " + path);
  return false;
}

}  // namespace

RestoreSetFiles RestoreSetStore::filesForMode(RestoreSourceMode mode, const VDSupportFileManager& files) {
  switch (mode) {
    case RestoreSourceMode::Snapshot:
      return {files.pathForApplicationFile(1), files.pathForApplicationFile(3)};
    case RestoreSourceMode::Local:
      return {files.pathForApplicationFile(109), files.pathForApplicationFile(110)};
    case RestoreSourceMode::Online:
      // Online leaves the switch, so its pair of files below also serves as the fallback for a
      // value without a case.
      break;
  }
  return {files.pathForApplicationFile(108), files.pathForApplicationFile(83)};
}

platform::PlistArray RestoreSetStore::readList(const std::string& listFile) {
  const auto value = platform::PropertyList::readFile(listFile);
  if (!value || !value->asArray()) return {};
  return *value->asArray();
}

std::vector<std::string> RestoreSetStore::restoreFiles(const std::string& listFile) {
  std::vector<std::string> names;
  for (const auto& entry : readList(listFile)) {
    if (const auto* dict = entry.asDict()) {
      const auto it = dict->find("FileName");
      if (it != dict->end() && !it->second.stringValue().empty()) names.push_back(it->second.stringValue());
    }
  }
  return names;
}

std::vector<std::pair<std::string, bool>> RestoreSetStore::namesAndFolders(const std::string& listFile) {
  std::vector<std::pair<std::string, bool>> entries;
  for (const auto& value : readList(listFile)) {
    const auto* entry = value.asDict();
    if (!entry) continue;
    const auto name = entry->find("FileName");
    const auto type = entry->find("FileType");
    // The name must be a text value here. A missing or non-text type does not drop the entry; it
    // is then reported as not a folder.
    if (name == entry->end() || !name->second.asString()) continue;
    entries.emplace_back(*name->second.asString(),
                         type != entry->end() && type->second.asString() && *type->second.asString() == "Folder");
  }
  return entries;
}

RestoreSetStore::Stored RestoreSetStore::saveDataToDisk(const RestoreSetFiles& files,
                                                        const std::vector<std::string>& paths,
                                                        const RemoteTree& tree, const RestoreTabState& state) {
  // Tested before the file names, because emptying accepts an empty file name and writing does
  // not.
  if (paths.empty()) return saveEmptyDataToDisk(files);
  if (files.setFile.empty() || files.listFile.empty()) return Stored::Failed;
  const bool snapshot = state.mode() == RestoreSourceMode::Snapshot;
  // Must be read before writeSet overwrites the file; it is the source for items the tree does not
  // know, such as those in folders not listed.
  const platform::PlistArray previous = readList(files.listFile);
  platform::PlistDict set;
  platform::PlistArray list;
  for (const auto& selected : paths) {
    std::string path = selected;
    platform::PlistDict entry;
    if (const RemoteTreeNode* node = tree.nodeForPath(selected)) {
      // Each occurrence of the logged-in name is replaced, and both the set key and FileName take
      // the new path. With names u1 and u2, "/u1/BackUp_nightly/a" is stored as
      // "/u2/BackUp_nightly/a".
      if (!state.isZTSUser && path.find("BackUp_nightly") != std::string::npos) {
        path = replacedAll(path, state.loggedUserName, state.userName);
      }
      set[path] = node->isAFile;
      entry["FileType"] = node->isAFile ? "File" : "Folder";
      entry["fileSize"] = std::to_string(static_cast<long long>(node->mSize));
      if (snapshot && node->isAFile) entry["fileVersion"] = node->fileVersion;
    } else if (const auto* known = entryNamed(previous, selected)) {
      const auto type = known->find("FileType");
      set[path] = type != known->end() && type->second.stringValue() == "File";
      for (const char* key : {"FileType", "fileSize", "fileVersion"}) {
        // An old version number is carried over only into a snapshot set.
        if (std::string(key) == "fileVersion" && !snapshot) continue;
        if (const auto it = known->find(key); it != known->end()) entry[key] = it->second;
      }
    }
    // A path found in neither the tree nor the previous list still gets an entry with just its
    // name, but no key in the set.
    entry["FileName"] = path;
    list.emplace_back(std::move(entry));
  }
  return writeSet(files, std::move(list), std::move(set));
}

RestoreSetStore::Stored RestoreSetStore::writeSet(const RestoreSetFiles& files, platform::PlistArray list,
                                                  platform::PlistDict set) {
  if (files.setFile.empty() || files.listFile.empty()) return Stored::Failed;
  std::error_code error;
  // The error code keeps a failure here from throwing; the result of the two writes below decides
  // the outcome.
  std::filesystem::create_directories(platform::Paths::parent(files.listFile), error);
  std::filesystem::create_directories(platform::Paths::parent(files.setFile), error);
  // The set file is written only once the list file has succeeded.
  const bool written = platform::PropertyList::writeFile(files.listFile, platform::PlistValue(std::move(list)), 0600) &&
                       platform::PropertyList::writeFile(files.setFile, platform::PlistValue(std::move(set)), 0600);
  if (!written) {
    DKLogger::logAppInterfaceTrace("Could not store the restore set in " + files.listFile);
    return Stored::Failed;
  }
  return Stored::Written;
}

RestoreSetStore::Stored RestoreSetStore::saveEmptyDataToDisk(const RestoreSetFiles& files) {
  // Both removals are tried before the results are combined, so a failure on the set file does not
  // leave the list file untouched.
  const bool setGone = files.setFile.empty() || removeIfPresent(files.setFile);
  const bool listGone = files.listFile.empty() || removeIfPresent(files.listFile);
  return setGone && listGone ? Stored::Emptied : Stored::Failed;
}

}  // namespace velmor::app
