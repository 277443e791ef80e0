#include "app/restore/SearchResultRows.h"

#include <algorithm>

#include "app/restore/RemotePathRules.h"
#include "app/restore/RemoteTreeBuilder.h"
#include "common/foundation/DKUtilityFormats.h"

namespace velmor::app {

namespace {

std::string value(const RemoteEntryRecord& entry, const char* key) {
  const auto found = entry.find(key);
  return found == entry.end() ? std::string() : found->second;
}

}  // namespace

bool SearchResultRows::isSkipped(std::string_view fileName, bool showHidden) {
  if (fileName.ends_with(".idxlist")) return true;
  return !showHidden && remotepath::lastComponent(std::string(fileName)).starts_with('.');
}

std::optional<FileSystemNode> SearchResultRows::rowFor(const RemoteEntryRecord& entry,
                                                       const Context& context) {
  const std::string name = value(entry, "FileName");
  if (isSkipped(name, context.showHidden)) return std::nullopt;
  std::int64_t bytes = 0;
  try {
    const std::string size = value(entry, "FileSize");
    bytes = size.empty() ? 0 : std::stoll(size);
  } catch (const std::exception&) {
    bytes = 0;
  }
  const std::string date = value(entry, "FileModificationDate");
  FileSystemNode row(name, velmor::DKUtility::formatedFileSizeForOutlineView(platform::PlistValue(bytes)),
                     context.localSearch ? date : RemoteTreeBuilder::displayDate(date), true,
                     value(entry, "VersionInfo"));
  row.encFileName = value(entry, "encFilename");
  row.folderID = value(entry, "folderID");
  row.mpcName = context.dedup ? context.nickName : value(entry, "mpcName");
  row.mSize = bytes;
  row.sizeInBytes = row.mSize;
  return row;
}

void SearchResultRows::sort(std::vector<FileSystemNode>& rows, std::string_view key, bool ascending) {
  int (FileSystemNode::*order)(const FileSystemNode&) const = nullptr;
  if (key == "Size") {
    order = ascending ? &FileSystemNode::compareSizeForSearchAscending
                      : &FileSystemNode::compareSizeForSearchDescending;
  } else if (key == "Version") {
    order = ascending ? &FileSystemNode::compareVersionForSearchAscending
                      : &FileSystemNode::compareVersionForSearchDescending;
  } else if (key == "modificationDate") {
    order = ascending ? &FileSystemNode::compareDateAscending : &FileSystemNode::compareDateDescending;
  } else {
    order = ascending ? &FileSystemNode::compareNameAscending : &FileSystemNode::compareNameDescending;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [order](const FileSystemNode& a, const FileSystemNode& b) { return (a.*order)(b) < 0; });
}

std::string SearchResultRows::nameText(const FileSystemNode& row, const Context& context) {
  if (!(context.localSearch && context.dedup)) return row.fullPath;
  // "/<device id>/rest" shows as "<nick name>/rest".
  const auto start = row.fullPath.starts_with('/') ? 1u : 0u;
  const auto slash = row.fullPath.find('/', start);
  return context.nickName + (slash == std::string::npos ? std::string() : row.fullPath.substr(slash));
}

}  // namespace velmor::app
