/*
 * Builds a list in memory and hands it over in one atomic write, so a reader does not meet half a
 * list; split divides a batch beforehand.
 */
#include "daemon/legacy/LegacyListFileWriter.h"

#include <cstring>
#include <utility>

namespace velmor::daemon {

LegacyListFileWriter::Written LegacyListFileWriter::writeFile(const std::string& path,
                                                              const std::vector<std::string>& paths,
                                                              std::optional<platform::SecureFile::Owner> owner,
                                                              platform::SecureFile::Sync sync) {
  Written written;
  std::size_t size = 0;
  // An upper bound: skipped names and one separator too many are counted.
  for (const std::string& entry : paths) size += entry.size() + 1;
  std::string text;
  text.reserve(size);
  bool first = true;
  for (const std::string& entry : paths) {
    if (holdsLineBreak(entry)) {
      written.skipped.push_back(entry);
      continue;
    }
    // first changes only when a name is written, so skipped names leave no blank line: "a",
    // "b\nc", "d" gives "a\nd".
    if (!std::exchange(first, false)) text += '\n';
    text += entry;
  }
  // ok tells of the write alone; names left out do not make it false.
  written.ok = platform::SecureFile::writeAtomically(path, text, 0600, owner, sync).ok();
  return written;
}

bool LegacyListFileWriter::holdsLineBreak(std::string_view name) {
  // One pass over the name per character looked for.
  return std::memchr(name.data(), '\n', name.size()) != nullptr || std::memchr(name.data(), '\r', name.size()) != nullptr;
}

std::pair<std::vector<std::string>, std::vector<std::string>> LegacyListFileWriter::split(
    const std::vector<std::string>& batch) {
  // Five paths split into three and two, a single one into one and none.
  const std::size_t half = (batch.size() + 1) / 2;
  return {std::vector<std::string>(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(half)),
          std::vector<std::string>(batch.begin() + static_cast<std::ptrdiff_t>(half), batch.end())};
}

}  // namespace velmor::daemon
