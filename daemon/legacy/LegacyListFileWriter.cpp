#include "daemon/legacy/LegacyListFileWriter.h"

namespace velmor::daemon {

LegacyListFileWriter::Written LegacyListFileWriter::writeFile(const std::string& path,
                                                              const std::vector<std::string>& paths,
                                                              std::optional<platform::SecureFile::Owner> owner) {
  Written written;
  std::string text;
  bool first = true;
  for (const std::string& entry : paths) {
    if (entry.find_first_of("\n\r") != std::string::npos) {
      written.skipped.push_back(entry);
      continue;
    }
    text += (first ? "" : "\n") + entry;
    first = false;
  }
  written.ok = platform::SecureFile::writeAtomically(path, text, 0600, owner).ok();
  return written;
}

std::pair<std::vector<std::string>, std::vector<std::string>> LegacyListFileWriter::split(
    const std::vector<std::string>& batch) {
  const std::size_t half = (batch.size() + 1) / 2;
  return {std::vector<std::string>(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(half)),
          std::vector<std::string>(batch.begin() + static_cast<std::ptrdiff_t>(half), batch.end())};
}

}  // namespace velmor::daemon
