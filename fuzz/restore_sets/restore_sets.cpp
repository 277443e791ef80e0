// A restore set as a client or the web console hands it over (the request's JSON array, or a size file's
// property list), through the restore lists: its items, the parent-folder groups of a local restore and
// each item's line in a list of every kind. Checks what the lists rely on: every item is a normalised path,
// every refused item is a failure of its own, every list line has one leading "/" and no "." or ".."
// component, no line or root holds NUL, LF or CR, and no list holds more than 999 paths.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/managers/FoundItemName.h"
#include "daemon/managers/RestoreListSplitter.h"
#include "daemon/managers/RestoreSetEntry.h"
#include "daemon/managers/VelmorRestoreProcessesFilesCreator.h"
#include "platform/PropertyList.h"

namespace {

using velmor::daemon::FoundItemName;
using velmor::daemon::RestoreListSplitter;
using velmor::daemon::RestoreSetEntry;
using velmor::daemon::VelmorRestoreProcessesFilesCreator;

void check(bool condition) {
  if (!condition) std::abort();
}

bool breaksLines(const std::string& text) {
  return text.find_first_of(std::string("\0\n\r", 3)) != std::string::npos;
}

// The client link refuses deeper messages before any restore sees them.
bool nestedTooDeep(const std::string& text) {
  int depth = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') --depth;
    if (depth > 64) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  RestoreListSplitter::Batch batch;
  batch.noParent = in.ConsumeBool();
  batch.local = in.ConsumeBool();
  batch.rsync = in.ConsumeBool();
  batch.currentPathForSearch = in.ConsumeRandomLengthString(128);
  const bool asJson = in.ConsumeBool();
  const std::string text = in.ConsumeRemainingBytesAsString();

  RestoreSetEntry::List list;
  if (asJson) {
    if (nestedTooDeep(text)) return 0;
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return 0;
    list = RestoreSetEntry::fromJson(parsed);
  } else {
    const auto value = platform::PropertyList::parse(text);
    if (!value) return 0;
    list = RestoreSetEntry::fromPlist(*value);
  }
  for (const auto& error : list.refused) check(error.FailureType() == velmor::OperationFailureType::failure);

  std::vector<std::string> paths;
  for (const RestoreSetEntry& entry : list.entries) {
    check(FoundItemName::normalisedPath(entry.fileName) == entry.fileName);
    check(entry.fileSize >= 0);
    paths.push_back(entry.fileName);
  }
  for (const auto& group : VelmorRestoreProcessesFilesCreator::getParentFolderFileDictWithFileArray(paths))
    check(!group.second.empty());

  check(!breaksLines(RestoreListSplitter::rootLine(batch)) || breaksLines(batch.currentPathForSearch));
  std::size_t listed = 0;
  std::size_t refused = 0;
  RestoreListSplitter::split(
      paths, batch, [] { return false; },
      [&](const std::vector<std::string>& lines, const auto& frame) {
        check(!lines.empty() && lines.size() <= RestoreListSplitter::kPathsPerList);
        check(frame.lastLine.has_value() == batch.rsync);
        for (const std::string& line : lines) {
          check(line.size() >= 2 && line[0] == '/' && line[1] != '/');
          check(!breaksLines(line));
          check(FoundItemName::normalisedPath(line).has_value());
        }
        listed += lines.size();
      },
      [&](const std::string&) { ++refused; });
  check(listed + refused == paths.size());
  return 0;
}
