/*
 * Gathers the descriptive fields of an operation's logs from its model, user and profile into one
 * value. forOperation drives the steps: location first, then the names and the code, then the
 * detail name with the data set, and last the label, which is built from the detail name. Set
 * files are found through ConfiguredPath and read through ProfileFileReader, and a failure on that
 * way leaves the set empty instead of stopping the log. operationCode, startTypeLabel and
 * setContent work from their arguments alone.
 */
#include "daemon/engine/OperationLogDetails.h"

#include <algorithm>
#include <cctype>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/ProfileFileReader.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace log_details_detail {

using Request = CoreOperationRequest;

std::string lowerCased(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes of non-ASCII text can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A set file of the profile: the texts of an array, or the keys of a dictionary.
std::vector<std::string> setFileEntries(const OperationProfile& profile, const char* key,
                                        const std::string& userName, bool keysOfDictionary) {
  const auto path = ConfiguredPath::forKey(key, {profile.home, userName});
  // No configured path and an unreadable file get the same answer as an empty set, so callers need
  // no error handling.
  if (!path) return {};
  const auto value = ProfileFileReader::readPropertyList(profile, *path);
  if (!value) return {};
  std::vector<std::string> entries;
  // The root must have the form asked for: a dictionary where an array is expected, or the
  // reverse, gives no entries. Array items that are not texts are skipped.
  if (keysOfDictionary) {
    if (const auto* dict = value->asDict())
      for (const auto& [name, _] : *dict) entries.push_back(name);
  } else if (const auto* array = value->asArray()) {
    for (const auto& item : *array)
      if (const auto* text = item.asString()) entries.push_back(*text);
  }
  return entries;
}

// Operation types outside the four cases leave both fields empty.
void setLocation(OperationLogDetails& details, const VelmorOperationDataModel& model,
                 const VelmorUserData& user) {
  switch (model.operationType()) {
    case Request::kOnlineRestore:
    case Request::kLocalRestore:
      details.opLocation = model.restoreDestinationPath();
      details.locationType = "restore location";
      break;
    case Request::kLocalBackup: {
      // Set before the folder is looked up, so the log still names a device when no path can be
      // formed and opLocation stays empty.
      details.locationType = "device";
      const auto folder =
          ConfiguredPath::forKey("LDBLocalFolder", {model.localBackupDrivePath(), user.userName()});
      if (!folder) break;
      const bool dedup = DaemonServices::shared()->typeOfUser(user.userName()) != 0;
      // The last component of the configured folder is swapped for the backup's own name. If the
      // key resolves to /Volumes/Disk/App/jo and mpcName is Mac1, the location is
      // /Volumes/Disk/App/Mac1; a nonzero user type puts serverRoot in that place.
      details.opLocation =
          platform::Paths::parent(*folder) + "/" + (dedup ? user.serverRoot() : user.mpcName());
      break;
    }
    case Request::kOnlineBackup:
      details.opLocation = user.mpcName();
      details.locationType = "account";
      break;
    default:
      break;
  }
}

// The detailed types 0, 8, 9 and 1 are tested before the operation type and decide the name alone,
// so a restore has to carry another detailed type to be named as one. Backup sets are read as
// arrays, restore sets as the keys of a dictionary.
void setDetailTypeAndDataSet(OperationLogDetails& details, const VelmorOperationDataModel& model,
                             const VelmorUserData& user, const OperationProfile& profile,
                             const std::optional<std::vector<std::string>>& restoreSet) {
  const std::string& userName = user.userName();
  std::vector<std::string> entries;
  const auto detailed = model.operationDetailedType();
  const auto operationType = model.operationType();
  if (detailed == 0) {
    details.operationDetailName = "Backup";
    entries = setFileEntries(profile, "BackupsetPath", userName, false);
  } else if (detailed == 8 || detailed == 9) {
    details.operationDetailName = "Local backup";
    entries = setFileEntries(profile, "LocalBackupsetPath", userName, false);
  } else if (detailed == 1) {
    details.operationDetailName = "Network and External drive backup";
    entries = setFileEntries(profile, "NetworkBackupsetPath", userName, false);
  } else if (operationType == Request::kLocalRestore) {
    details.operationDetailName = "Local restore";
    // A set handed in with the request wins over the file even when it is empty, since the test is
    // for its presence and not its content.
    entries = restoreSet ? *restoreSet : setFileEntries(profile, "LocalRestoresetPath", userName, true);
  } else if (operationType == Request::kOnlineRestore) {
    details.operationDetailName = "Restore";
    if (detailed == 3) {
      // Every trash restore runs from the trash's set file (whatever form the account keeps its trash
      // in) or from a set of its own: the log names what it restores.
      entries = restoreSet ? *restoreSet : setFileEntries(profile, "RestoresetPathTS", userName, true);
    } else if (detailed == 5) {
      entries = restoreSet ? *restoreSet : setFileEntries(profile, "RestoresetPathSnapShot", userName, true);
    } else if ((detailed == 6 || detailed == 7) && model.versionModel().versionRestoreType() == 1) {
      // A version restore of this type works on a single file, so its name is the whole set. Other
      // version restore types fall through to the handed-in set or the general restore file.
      entries = {model.versionModel().fileName()};
    } else if (restoreSet) {
      entries = *restoreSet;
    } else {
      // Detailed type 4 shares its set file with type 3; the types left over read the general one.
      entries =
          setFileEntries(profile, detailed == 4 ? "RestoresetPathTS" : "RestoresetPath", userName, true);
    }
  } else if (operationType == Request::kOnlineBackup || operationType == Request::kLocalBackup) {
    // Reached by backups whose detailed type matched none of the first tests. No set file is read,
    // so the data set stays empty.
    details.operationDetailName = DKLocalizedString("Backup");
  }
  details.dataSetcontent = OperationLogDetails::setContent(entries);
}

}  // namespace log_details_detail

// Start type 3 counts like 0 for operation type 0, giving 1. Start type 2 gives 7 whatever the
// operation type, and pairs not listed, such as type 2 with start 3, end at 12, which is also the
// field's default.
std::int64_t OperationLogDetails::operationCode(std::int64_t operationType, std::int64_t startType) {
  if (operationType == 0 && (startType == 0 || startType == 3)) return 1;
  if (operationType == 0 && startType == 1) return 2;
  if (operationType == 2 && startType == 0) return 3;
  if (operationType == 1 && startType == 0) return 13;
  if (operationType == 3 && startType == 0) return 15;
  if (operationType == 2 && startType == 1) return 11;
  if (operationType == 1 && startType == 1) return 14;
  if (startType == 2) return 7;
  return 12;
}

std::string OperationLogDetails::startTypeLabel(std::int64_t operationType, std::int64_t startType,
                                                const std::string& detailName) {
  using Request = CoreOperationRequest;
  // Restores leave before the start type is looked at, so a scheduled restore carries the plain
  // detail name.
  if (operationType == Request::kOnlineRestore || operationType == Request::kLocalRestore) return detailName;
  switch (startType) {
    case Request::kInteractiveStart:
      // The name is lowered because it now follows another word: "Local backup" becomes
      // "Interactive local backup".
      return "Interactive " + log_details_detail::lowerCased(detailName);
    case Request::kScheduleStart:
      return "Scheduled " + log_details_detail::lowerCased(detailName);
    case Request::kCDPStart:
    case Request::kCDPDedupStart:
      return "Continuous data protection";
    default:
      return detailName;
  }
}

// Example: "Users/a" and "/tmp" give "/Users/a", a line break and "/tmp". An empty entry becomes a
// line with "/" alone.
std::string OperationLogDetails::setContent(const std::vector<std::string>& entries) {
  std::string content;
  for (const auto& entry : entries) {
    // Each entry adds at least a "/", so empty content means the first entry; the break goes
    // between entries and none trails at the end.
    if (!content.empty()) content += "\n";
    if (entry.empty() || entry.front() != '/') content += "/";
    content += entry;
  }
  return content;
}

OperationLogDetails OperationLogDetails::forOperation(
    const VelmorOperationDataModel& model, const VelmorUserData& user, const OperationProfile& profile,
    const std::optional<std::vector<std::string>>& restoreSet) {
  using Request = CoreOperationRequest;
  OperationLogDetails details;
  log_details_detail::setLocation(details, model, user);
  switch (model.operationType()) {
    case Request::kOnlineBackup:
    case Request::kLocalBackup:
      details.opName = "backed up";
      details.operationTypeName = "Backup";
      break;
    case Request::kOnlineRestore:
    case Request::kLocalRestore:
      details.opName = "Restored";
      details.operationTypeName = "Restore";
      break;
    // An unknown type keeps both names empty, but its code, data set and label are still worked
    // out below.
    default:
      break;
  }
  details.opCode = operationCode(model.operationType(), model.operationStartType());
  log_details_detail::setDetailTypeAndDataSet(details, model, user, profile, restoreSet);
  // Has to follow setDetailTypeAndDataSet, which fills operationDetailName; earlier, the label
  // would be built from an empty name.
  details.label =
      startTypeLabel(model.operationType(), model.operationStartType(), details.operationDetailName);
  return details;
}

}  // namespace velmor::daemon
