/*
 * Turns a request into the model a manager runs from, and returns a failure reason, or nullopt to
 * go on. The common types come first, then a restore's fields go into the account record, then the
 * record's names are checked, and only after that does the switch build paths from them. That
 * order matters, because the check has to see the names the request supplied. A failure leaves
 * model and record with whatever was already written.
 */
#include "daemon/engine/OperationModelSetup.h"

#include <cstdint>
#include <limits>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/engine/RestoreDestination.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace model_setup_detail {

constexpr std::int64_t kTrashRestore = 3;
constexpr std::int64_t kSnapshotRestore = 5;
constexpr std::int64_t kVersionRestore = 6;
constexpr std::int64_t kTrashVersionRestore = 7;
constexpr std::int64_t kWifiDiskBackup = 9;
constexpr std::int32_t kFATDrive = 0;
constexpr std::int32_t kOtherDrive = 1;
constexpr std::int32_t kOwnWifiDisk = 0;
constexpr std::int32_t kWifiDisk = 1;
constexpr std::int32_t kOrdinaryDrive = 2;

// A request's number as a 32-bit model field; one outside that range becomes -1, which names no type, so it
// can never wrap into a valid one.
std::int32_t narrow(std::int64_t value) {
  // Without the range check, 4294967296 would be cut to 0 and pass for an online backup.
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
    return -1;
  return static_cast<std::int32_t>(value);
}

// An absolute drive path, standardized; anything else names no drive.
std::string drivePath(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // Line ends are already gone here, so "/Volumes/Disk\r\n" is judged as "/Volumes/Disk". A
  // relative path, an empty text or one with an embedded NUL, which would cut the path short in C
  // calls, gives an empty string.
  if (text.empty() || text.front() != '/' || text.find('\0') != std::string_view::npos) return {};
  return platform::Paths::standardize(text);
}

bool isVersionRestore(std::int64_t detailedType) {
  return detailedType == kVersionRestore || detailedType == kTrashVersionRestore;
}

}  // namespace model_setup_detail

std::optional<std::string> OperationModelSetup::setOperationDataObjectWithDict(
    VelmorOperationDataModel& model, VelmorUserData& record, const CoreOperationRequest& request,
    const OperationProfile& profile) {
  using namespace model_setup_detail;
  const std::int64_t type = request.operationType();
  const std::int64_t detailedType = request.operationDetailedType();
  model.setOperationType(narrow(type));
  model.setOperationDetailedType(narrow(detailedType));
  model.setServerType(narrow(request.serverType()));
  model.setOperationStartType(narrow(request.operationStartType()));
  model.setOperationNameForTrace(VelmorOperationDataModel::traceNameForOperationType(type).value_or(""));
  model.setOperationCurrentState(VelmorOperationDataModel::kStateRunning);
  model.setOperationErrorCode(0);
  model.setIsOpStartedFromRemote(request.isRemoteAction());

  // A restore names the device and computer folder it restores from.
  if (type == CoreOperationRequest::kLocalRestore) {
    // A local restore keeps the record's own device id or computer name when the request brings
    // none; an online restore below overwrites them with empty strings instead.
    if (const auto deviceID = request.deviceID()) {
      record.setDeviceID(*deviceID);
      record.setServerRoot(*deviceID);
    }
    if (const auto nickName = request.nickName()) record.setMpcName(*nickName);
  } else if (type == CoreOperationRequest::kOnlineRestore) {
    record.setDeviceID(request.deviceID().value_or(""));
    record.setMpcName(request.nickName().value_or(""));
  }
  // The types above are already stored, so a type outside this range returns without a failure
  // reason, sets no destination and never reaches the switch.
  if (type < CoreOperationRequest::kOnlineBackup || type > CoreOperationRequest::kLocalRestore)
    return std::nullopt;
  // Names become parts of paths from here on.
  if (!OperationAccountRecord::hasValidNames(record, type))
    return std::string(OperationAccountRecord::kInvalidAccountDetails);
  const std::string userName = record.userName();

  switch (type) {
    case CoreOperationRequest::kOnlineBackup:
      model.setDestinationForEngine(record.mpcName());
      break;
    case CoreOperationRequest::kLocalBackup: {
      const auto requested = request.localBackupDestination();
      // A drive named in the request wins even if it is not an absolute path: it then becomes
      // empty, and the profile's file is not consulted.
      const std::string drive =
          requested ? drivePath(*requested) : getLocalBackupDrivePath(profile, userName);
      model.setLocalBackupDrivePath(drive);
      model.setLocalBackupDriveFileSystem(!drive.empty() && DKUtility::isFATFileSystem(drive) ? kFATDrive
                                                                                              : kOtherDrive);
      if (DKUtility::isWifiDiskForUser(userName)) {
        // Replaces the detailed type taken from the request, so whoever reads the model later sees
        // 9 for this backup, whatever was asked for.
        model.setOperationDetailedType(static_cast<std::int32_t>(kWifiDiskBackup));
        model.setLocalBackupDriveType(DKUtility::isVelmorWifiDiskForProfile(profile.name) ? kOwnWifiDisk
                                                                                          : kWifiDisk);
      } else {
        model.setLocalBackupDriveType(kOrdinaryDrive);
      }
      model.setDestinationForEngine(record.mpcName());
      break;
    }
    case CoreOperationRequest::kOnlineRestore:
    case CoreOperationRequest::kLocalRestore: {
      const bool local = type == CoreOperationRequest::kLocalRestore;
      std::string drive;
      if (local) {
        const auto requested = request.localBackupDestination();
        drive = requested ? drivePath(*requested) : getLocalBackupDrivePath(profile, userName);
        model.setLocalBackupDrivePath(drive);
      }
      // detailedType is the request's full 64-bit number, not the narrowed model field. Snapshot
      // and trash data are set for online restores only, version data for both kinds.
      if (!local && detailedType == kSnapshotRestore)
        model.setSnapShotEndDate(request.snapShotEndDate().value_or(""));
      if (isVersionRestore(detailedType)) setOperationDataForVersionWithDetails(model, request);
      if (!local && detailedType == kTrashRestore) model.setTrashRestoreType(request.hasNewDBZTS() ? 1 : 0);
      // For the drive "/Volumes/Disk" and the user "ann" this gives "/Volumes/Disk/", the
      // application's name with "Local" added, then "/ann". An online restore gets the root.
      model.setDestinationForEngine(
          local ? platform::format("%@/%@Local/%@", drive, DKLocalizedString("ApplicationName"), userName)
                : std::string("/"));
      // This step comes last, so when it fails the fields above are filled but the restore
      // destination is not set.
      const auto destination = RestoreDestination::prepare(request.restoreLocation().value_or(""), profile);
      if (!destination) return std::string(RestoreDestination::kCannotBeWritten);
      model.setRestoreDestinationPath(*destination);
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

void OperationModelSetup::setOperationDataForVersionWithDetails(VelmorOperationDataModel& model,
                                                                const CoreOperationRequest& request) {
  VelmorVersionRestoreModel& version = model.versionModel();
  version.setVersionRestoreType(model_setup_detail::narrow(request.versionRestoreType()));
  version.setVersion(request.versionForRestore());
  // Only type 1 brings a file's name, date and sizes; for other types those fields are left as
  // they were.
  if (version.versionRestoreType() == 1) {
    version.setFileName(request.versionRestoreFileName().value_or(""));
    version.setLMD(request.versionRestoreFileModificationDate().value_or(""));
    version.setSize(request.versionRestoreFileSize().value_or(""));
    version.setMSizeinBytes(request.versionRestoreFileSizeInBytes());
  }
}

std::string OperationModelSetup::getLocalBackupDrivePath(const OperationProfile& profile,
                                                         std::string_view userName) {
  // The name becomes part of the configured path, so an invalid one is turned away before any path
  // is built or file read.
  if (!isValidAccountName(userName)) return {};
  const auto path = ConfiguredPath::forKey("DestinationDrivePath", {profile.home, userName});
  if (!path) return {};
  const auto text = ProfileFileReader::readText(profile, *path);
  return text ? model_setup_detail::drivePath(*text) : std::string();
}

}  // namespace velmor::daemon
