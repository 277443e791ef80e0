#include "daemon/legacy/LegacySearchOutputReader.h"

#include "daemon/managers/OlderRestoreSearch.h"
#include "daemon/managers/RestoreSearchOutput.h"

namespace velmor::daemon {

void LegacySearchOutputReader::readChunks(const std::string& folder, const std::function<bool()>& shouldStop,
                                          const std::function<void(const std::vector<std::string>&)>& onLines) {
  for (const auto& name : OlderRestoreSearch::chunkFilesInWrittenOrder(folder)) {
    if (shouldStop && shouldStop()) return;
    onLines(OlderRestoreSearch::readDataFromFile(folder + "/" + name));
  }
}

std::vector<RestoreSearchEntry> LegacySearchOutputReader::fileDictionaries(const std::vector<std::string>& lines) {
  std::string block;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    block += line;
    block += '\n';
  }
  if (block.empty()) return {};
  return RestoreSearchOutput::parseSearchOutput(block, false).entries;
}

}  // namespace velmor::daemon
