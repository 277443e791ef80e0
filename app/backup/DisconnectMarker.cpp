/*
 * An empty path or failed read gives false; otherwise the text must equal "1" exactly.
 */
#include "app/backup/DisconnectMarker.h"

#include "platform/SecureFile.h"

namespace velmor::app {

bool DisconnectMarker::holdsOne(const std::string& path) {
  if (path.empty()) return false;
  const auto text = platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
  return text && *text == "1";
}

}  // namespace velmor::app
