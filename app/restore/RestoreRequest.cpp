/*
 * Turns a restore request's fields into one JSON object: two type numbers and the operation data.
 * The switch picks the numbers and writes the kind's own keys over a copy of extra, so a key set
 * here wins over the same key in extra.
 */
#include "app/restore/RestoreRequest.h"

namespace velmor::app {

nlohmann::json RestoreRequest::details() const {
  int type = localDisk ? 3 : 2;
  int detailed = 2;
  // A null or array extra gives way to an empty object, since writing a string key into an array
  // would throw.
  nlohmann::json data = extra.is_object() ? extra : nlohmann::json::object();
  switch (kind) {
    case Kind::Plain:
      detailed = localDisk ? 10 : 2;
      if (!restoreLocation.empty()) data["restoreLocation"] = restoreLocation;
      if (localDisk) data["localBackupDestination"] = localBackupDestination;
      if (dedup) {
        // A snapshot date replaces the 2 or 10 chosen above with 5; without one, the number stays.
        if (snapShotEndDate) {
          detailed = 5;
          data["snapShotEndDate"] = *snapShotEndDate;
        }
        data["deviceID"] = deviceID;
        data["nickName"] = nickName;
      }
      break;
    case Kind::Trash:
      type = 2;
      detailed = 3;
      if (newDatabaseTrash) data["newDBZTS"] = "1";
      break;
    case Kind::Search:
      detailed = localDisk ? 11 : 4;
      break;
    case Kind::FolderVersion:
      detailed = 6;
      data["versionRestoreType"] = 0;
      data["versionForRestore"] = version;
      break;
    case Kind::FileVersion:
      detailed = inTrash ? 7 : 6;
      data["versionRestoreType"] = 1;
      data["versionForRestore"] = version;
      break;
    case Kind::Dragged:
      detailed = localDisk ? 10 : 2;
      data["restoreLocation"] = restoreLocation;
      break;
  }
  return {{"operationType", type}, {"operationDetailedType", detailed}, {"operationData", std::move(data)}};
}

}  // namespace velmor::app
