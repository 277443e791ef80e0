/*
 * Turns rows of search results into a restore set, picks the pair of files for it, and words the
 * reason a restore can't start. Local and remote searches differ in the files used, the form of
 * the path and the treatment of ticked folders.
 */
#include "app/restore/SearchActions.h"

#include "common/apphelpers/VDSupportFileManager.h"

namespace velmor::app {

namespace {

platform::PlistDict entryFor(const FileSystemNode& row, bool localSearch) {
  std::string name = row.fullPath;
  // One leading slash goes: "/docs/a.txt" becomes "docs/a.txt", while "/" alone stays, as it would
  // otherwise be empty.
  if (localSearch && name.size() > 1 && name.front() == '/') name.erase(0, 1);
  return {{"FileName", platform::PlistValue(name)},
          {"FileType", platform::PlistValue(row.isAFile ? "File" : "Folder")},
          {"fileSize", platform::PlistValue(std::to_string(static_cast<long long>(row.mSize)))}};
}

}  // namespace

RestoreSetFiles SearchActions::filesFor(bool localSearch, const VDSupportFileManager& files) {
  if (localSearch) return {files.pathForApplicationFile(109), files.pathForApplicationFile(110)};
  return {files.pathForApplicationFile(0), files.pathForApplicationFile(2)};
}

SearchActions::RestoreSet SearchActions::ofCheckedRows(const std::vector<FileSystemNode>& rows,
                                                       bool localSearch) {
  RestoreSet set;
  for (const auto& row : rows) {
    if (row.checkBoxState != 1) continue;
    // Despite its name, sizes maps the full path, slash kept, to whether the row is a file.
    set.sizes[row.fullPath] = platform::PlistValue(row.isAFile);
    // With "/a" and "/a/b.txt" ticked in a local search, sizes gets both but the list gets just
    // "a/b.txt".
    if (localSearch && !row.isAFile) continue;
    set.list.emplace_back(entryFor(row, localSearch));
  }
  return set;
}

// Takes the row whatever its tick, and lists a folder even in a local search.
SearchActions::RestoreSet SearchActions::ofRow(const FileSystemNode& row, bool localSearch) {
  RestoreSet set;
  set.sizes[row.fullPath] = platform::PlistValue(row.isAFile);
  set.list.emplace_back(entryFor(row, localSearch));
  return set;
}

std::string SearchActions::refusal(bool localSearch, bool volumePresent, bool restoreRunning,
                                   std::string* title) {
  // A missing volume is reported ahead of a running restore and leaves the title untouched; an
  // empty answer means nothing stands in the way.
  if (localSearch && !volumePresent) return kVolumeEjected;
  if (restoreRunning) {
    if (title) *title = kAlreadyRunningTitle;
    return kAlreadyRunning;
  }
  return {};
}

}  // namespace velmor::app
