// A block of the storage utility's search output (also read as an rsync account's listing), or of device
// index rows, through the restore search's reading. Checks what the restore lists rely on: every delivered
// name is a normalised path with no "." or
// ".." component and no NUL, LF or CR (normalising it again changes nothing), no folder is delivered, every
// refused item is a failure of its own, and the failure markers are found whatever else the block holds.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/managers/FoundItemName.h"
#include "daemon/managers/RestoreSearchOutput.h"

namespace {

using velmor::daemon::FoundItemName;
using velmor::daemon::RestoreSearchOutput;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkName(const std::string& name) {
  check(!name.empty() && name.front() == '/');
  check(name.find_first_of(std::string("\0\n\r", 3)) == std::string::npos);
  check(name.find("/./") == std::string::npos && name.find("/../") == std::string::npos);
  check(FoundItemName::normalisedPath(name) == name);
}

void checkFound(const RestoreSearchOutput::Found& found, std::size_t items) {
  check(found.entries.size() + found.refused.size() <= items);
  for (const auto& error : found.refused) check(error.FailureType() == velmor::OperationFailureType::failure);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const bool snapshot = in.ConsumeBool();
  const bool rows = in.ConsumeBool();

  if (rows) {
    // Rows of (FileName, mpcName, folderID, encFilename), each value possibly absent.
    std::vector<velmor::LocalIndexResultRecord> records;
    while (in.remaining_bytes() > 0 && records.size() < 64) {
      velmor::LocalIndexResultRecord record;
      for (const char* key : {"FileName", "mpcName", "folderID", "encFilename"})
        if (in.ConsumeBool()) record.set(key, in.ConsumeRandomLengthString(256));
      records.push_back(std::move(record));
    }
    const std::size_t count = records.size();
    const auto found = RestoreSearchOutput::checkIndexRows(std::move(records));
    checkFound(found, count);
    check(found.entries.size() + found.refused.size() == count);
    for (const auto& entry : found.entries) {
      if (const auto it = entry.find("FileName"); it != entry.end()) checkName(it->second);
      for (const char* key : {"mpcName", "folderID", "encFilename"})
        if (const auto it = entry.find(key); it != entry.end()) check(FoundItemName::isSafePart(it->second));
    }
    return 0;
  }

  const std::string block = in.ConsumeRemainingBytesAsString();
  std::size_t lines = 1;
  for (const char c : block) lines += c == '\n';
  const auto found = RestoreSearchOutput::parseSearchOutput(block, snapshot);
  checkFound(found, lines);
  for (const auto& entry : found.entries) {
    const auto it = entry.find("FileName");
    check(it != entry.end());
    checkName(it->second);
    check(it->second.back() != '/');
    if (snapshot)
      check(it->second.find("_DKVER") != std::string::npos ||
            entry.at("VersionInfo").find_first_not_of('0') == std::string::npos);
  }
  // The same block as an rsync account's listing below a folder: names stay inside it.
  const auto listed = RestoreSearchOutput::parseRsyncSearchOutput(block, "/p/", "");
  checkFound(listed, lines);
  for (const auto& entry : listed.entries) {
    const std::string& name = entry.at("FileName");
    checkName(name);
    check(name.rfind("/p/", 0) == 0 && name.back() != '/');
  }
  (void)RestoreSearchOutput::containsFailureMarker(block);
  check(RestoreSearchOutput::containsFailureMarker(block + "vdzts error:"));
  return 0;
}
