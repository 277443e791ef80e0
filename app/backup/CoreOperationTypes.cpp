/*
 * Maps an operation's detailed type number to its name through a fixed table.
 */
#include "app/backup/CoreOperationTypes.h"

#include <array>

namespace velmor::app {

std::optional<std::string> detailedTypeName(long long detailedType) {
  // A name's position is its number, so reordering or inserting entries changes what existing
  // numbers mean.
  static const std::array<const char*, 12> kNames = {
      "OnlineBackupOp",     "OnlineBackupNetworkDriveOp", "OnlineRestoreOp",         "OnlineRestoreTrashOp",
      "OnlineRestoreSearchOp", "OnlineRestoreSnapShotOp", "ERestoreVersionOp",       "ERestoreVersionTrashOp",
      "LocalBackupOp",      "LocalBackupWifiOp",          "LocalRestoreOp",          "LocalRestoreSearchOp"};
  // 11 gives LocalRestoreSearchOp; 12 and -1 give no name.
  if (detailedType < 0 || detailedType >= static_cast<long long>(kNames.size())) return std::nullopt;
  return kNames[static_cast<std::size_t>(detailedType)];
}

}  // namespace velmor::app
