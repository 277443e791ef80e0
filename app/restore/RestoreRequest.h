// The core-operation requests of the restore and version screens, by kind: operation and detailed type
// and the operation data each kind carries. The shell's builder adds the account, the profile, the start
// type and the server type. Values; safe from any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::app {

struct RestoreRequest {
  enum class Kind { Plain, Trash, Search, FolderVersion, FileVersion, Dragged };

  Kind kind = Kind::Plain;
  bool localDisk = false;
  // A plain restore's chosen destination, or the drop location of dragged files.
  std::string restoreLocation;
  // The local destination of a local-disk restore.
  std::string localBackupDestination;
  // Dedup server facts of a plain restore.
  bool dedup = false;
  std::optional<long long> snapShotEndDate;  // a snapshot restore's end date as a Unix time
  std::string deviceID, nickName;
  // A dedup-trash restore of a storage-service account of the new database kind.
  bool newDatabaseTrash = false;
  // A file version shown in the trash.
  bool inTrash = false;
  // The version of a folder or file version restore, and the file version's own fields
  // ("OVersionRestoreFileModificationDate", ...); the dragged files' "restoreSetDictionary" and
  // "restoreSetSize".
  nlohmann::json version;
  nlohmann::json extra = nlohmann::json::object();

  // {"operationType", "operationDetailedType", "operationData"} of the kind.
  nlohmann::json details() const;
};

}  // namespace velmor::app
