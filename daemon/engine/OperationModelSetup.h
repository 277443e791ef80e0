// Fills the model of an operation from its request: types and trace name, and by operation type the
// engine's destination, the local drive and its file system, the restore destination (checked and made as
// the profile's user), snapshot, trash and version data; a restore's device id and computer folder name go
// into the account record. Stateless; blocks while a restore destination is prepared; safe to call from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class OperationModelSetup {
 public:
  // Fills model (and the restore fields of record) from request. nullopt when the operation may run, else
  // the reason it fails before any manager starts: OperationAccountRecord::kInvalidAccountDetails when the
  // record's names cannot reach paths (checked before any file is touched), RestoreDestination::
  // kCannotBeWritten for a restore location the profile's user cannot have. An operation type outside 0-3
  // fills only the request's types.
  static std::optional<std::string> setOperationDataObjectWithDict(VelmorOperationDataModel& model,
                                                                   VelmorUserData& record,
                                                                   const CoreOperationRequest& request,
                                                                   const OperationProfile& profile);
  // The version record of a version restore.
  static void setOperationDataForVersionWithDetails(VelmorOperationDataModel& model,
                                                    const CoreOperationRequest& request);
  // The account's local drive as the profile's "DestinationDrivePath" file names it, without its line end;
  // empty when the file is missing or refused or does not hold an absolute path.
  static std::string getLocalBackupDrivePath(const OperationProfile& profile, std::string_view userName);
};

}  // namespace velmor::daemon
