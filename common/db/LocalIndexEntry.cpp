#include "common/db/LocalIndexEntry.h"

namespace velmor {

std::optional<LocalIndexEntry> LocalIndexEntry::fromValues(const std::vector<std::string>& values,
                                                           bool isDedup) {
  const std::size_t shift = isDedup ? 1 : 0;
  if (values.size() < 12 + shift || values[0].empty()) return std::nullopt;
  LocalIndexEntry entry;
  entry.path = values[0];
  if (isDedup) entry.checksum = values[1];
  entry.modificationDate = values[1 + shift];
  entry.size = values[2 + shift];
  entry.version = values[8 + shift];
  entry.folderID = values[9 + shift];
  entry.mpcName = values[10 + shift];
  entry.encFilename = values[11 + shift];
  return entry;
}

}  // namespace velmor
