// The detailed kinds of a core operation, numbered as the daemon numbers them, and the names the
// application records them under while they run. Values; safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace velmor::app {

enum class OperationDetailedType {
  OnlineBackupOp = 0,
  OnlineBackupNetworkDriveOp = 1,
  OnlineRestoreOp = 2,
  OnlineRestoreTrashOp = 3,
  OnlineRestoreSearchOp = 4,
  OnlineRestoreSnapShotOp = 5,
  ERestoreVersionOp = 6,
  ERestoreVersionTrashOp = 7,
  LocalBackupOp = 8,
  LocalBackupWifiOp = 9,
  LocalRestoreOp = 10,
  LocalRestoreSearchOp = 11,
};

// "operationType" of a request.
enum class CoreOperationType { OnlineBackup = 0, LocalBackup = 1, OnlineRestore = 2, LocalRestore = 3 };
// "actionType" of a request.
enum class CoreOperationAction { Start = 0, Pause = 1, Resume = 2, Stop = 3 };

// The name of a detailed type ("OnlineBackupOp" ...); nullopt outside 0 to 11.
std::optional<std::string> detailedTypeName(long long detailedType);

}  // namespace velmor::app
