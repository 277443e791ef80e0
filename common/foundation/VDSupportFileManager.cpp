#include "common/foundation/VDSupportFileManager.h"

#include <array>

#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor {
namespace {

using F = PathForm;

constexpr std::array<FileIdEntry, VDSupportFileManager::kLastFileId + 1> kFileIds = {{
    {"ApplicationUserDefault", F::H},                   // 0
    {"RestoreSetSizePathTS", F::SHU},                   // 1
    {"RestoresetPathTS", F::SHU},                       // 2
    {"RestoresetPathSnapShot", F::SHU},                 // 3
    {"ApplicationPreferenceFile", F::H},                // 4
    {"MonitorUserDefaultsFile", F::SH},                 // 5
    {"DestinationDrivePermissionCheck", F::SHU},        // 6
    {"DestinationDrivePath", F::SHU},                   // 7
    {"WifvAvizePath", F::S},                            // 8
    {"ApplicationRootFolderPath", F::V},                // 9
    {"ApplicationUserFolderPath", F::S},                // 10
    {"UserStatusForDedup", F::SHU},                     // 11
    {"DeamonPreferencePath", F::V},                     // 12
    {"ShortcutPreferencePath", F::S},                   // 13
    {"ShortcutPath", F::S},                             // 14
    {"SourceAFilePath", F::SU},                         // 15
    {"SourceBFilePath", F::SU},                         // 16
    {"Engine1ErrorPath", F::SU},                        // 17
    {"Engine2ErrorPath", F::SU},                        // 18
    {"NodeChecklistPath", F::U},                        // 19
    {"BackupsetPath", F::SHU},                          // 20
    {"LocalBackupsetPath", F::SHU},                     // 21
    {"TempLocalBackupsetPath", F::SU},                  // 22
    {"ApplicationStatusPath", F::V},                    // 23
    {"ApplicationFolderName", F::V},                    // 24
    {"MultiplePCStateFilePath", F::V},                  // 25
    {"InteractiveTraceFilePath", F::V},                 // 26
    {"AppInterfaceTraceFilePath", F::V},                // 27
    {"MonitorTraceFilePath", F::V},                     // 28
    {"DaemonTraceFilePath", F::V},                      // 29
    {"DeduplicationTraceFilePath", F::V},               // 30
    {"RemoteTraceFile", F::V},                          // 31
    {"InteractiveSessionLog", F::V},                    // 32
    {"ScheduledBackupLog", F::V},                       // 33
    {"UserDetailsPath", F::U},                          // 34
    {"UserInfoPath", F::U},                             // 35
    {"LoginDetailsFilePath", F::SHP},                   // 36
    {"SyncDetailsFilePath", F::SU},                     // 37
    {"LogsFolderPath", F::V},                           // 38
    {"SessionLogsFolderPath", F::SH},                   // 39
    {"InteractiveBackupFolderPath", F::SHU},            // 40
    {"InteractiveBackupProgressFilePath", F::SUD},      // 41
    {"InteractiveBackupRequestListA", F::SU},           // 42
    {"InteractiveBackupRequestListB", F::SU},           // 43
    {"InteractiveBackupRequestIncrementListA", F::SU},  // 44
    {"InteractiveBackupRequestIncrementListB", F::SU},  // 45
    {"InteractiveBackupRequestSizeA", F::SU},           // 46
    {"InteractiveBackupRequestSizeB", F::SU},           // 47
    {"LoginCheckilePath", F::SU},                       // 48
    {"LastUserLoginDetailsFilePath", F::S},             // 49
    {"LastSyncUserLoginDetailsFilePath", F::S},         // 50
    {"SyncFolderReference", F::S},                      // 51
    {"SyncUnlinkFilePath", F::S},                       // 52
    {"SyncEnableStateFilePath", F::S},                  // 53
    {"UserFolder", F::SHU},                             // 54
    {"RootUserFolder", F::U},                           // 55
    {"LoginInfo", F::S},                                // 56
    {"STunnelRelativePath", F::V},                      // 57
    {"STunnelPath", F::S},                              // 58
    {"STunnelConfName", F::SU},                         // 59
    {"SchedulerSTunnelPath", F::V},                     // 60
    {"STunnelPIDName", F::SU},                          // 61
    {"BandwidthThrottleFilePath", F::SU},               // 62
    {"BandwidthThrottleFilePathForZts", F::SU},         // 63
    {"SchedulerSettingsFile", F::V},                    // 64
    {"SchedulerState", F::V},                           // 65
    {"SchedulerSTunnelConfName", F::SU},                // 66
    {"SchedulerSTunnelPIDName", F::SU},                 // 67
    {"RemoteEnumerationFileListPath", F::S},            // 68
    {"LDBFolder", F::U},                                // 69
    {"LDBDetailsFilePath", F::U},                       // 70
    {"LDBTempFolderPath", F::U},                        // 71
    {"BGFilePath", F::S},                               // 72
    {"LDBLocalFolder", F::DU},                          // 73
    {"WifiLDBLocalFolder", F::DU},                      // 74
    {"LDBDetailsLocalFilePath", F::U},                  // 75
    {"LDBTempLocalFolderPath", F::U},                   // 76
    {"BGLocalFilePath", F::S},                          // 77
    {"BackupsetSizePath", F::SHU},                      // 78
    {"LocalBackupsetSizePath", F::SHU},                 // 79
    {"RestoreSetSizePath", F::SHU},                     // 80
    {"RestoresetSizePathSnapShot", F::SHU},             // 81
    {"BackupsetSizeFlagPath", F::SU},                   // 82
    {"LocalBackupsetSizeFlagPath", F::SU},              // 83
    {"SyncErrorFile", F::SU},                           // 84
    {"SyncCommandOutput", F::SU},                       // 85
    {"TempFile", F::SU},                                // 86
    {"TempFileOne", F::SU},                             // 87
    {"", F::E},                                         // 88
    {"", F::E},                                         // 89
    {"ProxySetting", F::S},                             // 90
    {"LoggedInUserNamesListPath", F::V},                // 91
    {"EncryptionKeyPath", F::SU},                       // 92
    {"DefaultKeyPath", F::SU},                          // 93
    {"TempEncryptionKeyPath", F::SU},                   // 94
    {"DecryptionKeyPath", F::SU},                       // 95
    {"ZtsUserDetails", F::SU},                          // 96
    {"RSyncCancelFilePath", F::S},                      // 97
    {"WebManagementLogFilePath", F::V},                 // 98
    {"ApplicationBandwidthThrottleForRestore", F::U},   // 99
    {"EncPrefKeyPath", F::S},                           // 100
    {"EncKeyPath", F::SU},                              // 101
    {"CDPFilePath", F::U},                              // 102
    {"LocalDriveUsedSpace", F::HU},                     // 103
    {"MonitorPreferenceFile", F::H},                    // 104
    {"RestoresetPath", F::SHU},                         // 105
    {"LocalRestoresetPath", F::SHU},                    // 106
    {"DrivePermissions", F::SHU},                       // 107
    {"LocalRestoreSetSizePath", F::SHU},                // 108
    {"DatabaseReIndexingStatusPath", F::V},             // 109
    {"BackupFailCountFilePath", F::U},                  // 110
    {"DeviceInfoPath", F::U},                           // 111
    {"RootDeviceInfoPath", F::V},                       // 112
    {"DBPathXMLFilePath", F::PU},                       // 113
    {"NetworkBackupsetPath", F::SHU},                   // 114
    {"LocalFolderForDestinationDrive", F::DU},          // 115
}};

// The id of the last-login details file.
constexpr ApplicationFileId kLastUserLoginDetailsFileId = 49;

}  // namespace

void VDSupportFileManager::setVelmorUserName(std::optional<std::string_view> name) {
  if (!name) return;
  gVelmorUserName_ = *name;
  guserName_ = *name;
}

void VDSupportFileManager::setUserName(std::optional<std::string_view> name) {
  if (name) guserName_ = *name;
}

void VDSupportFileManager::setDestinationDrive(std::optional<std::string_view> path, bool /*isChanged*/) {
  if (path) gDestinationDrive_ = *path;
}

void VDSupportFileManager::setProfileName(std::optional<std::string_view> profile) {
  if (!profile) return;
  profile_ = *profile;
  homeDirectory_ = platform::Paths::homeDirectoryForUser(*profile).value_or(std::string());
}

std::string VDSupportFileManager::applicationName() const { return DKLocalizedString("ApplicationFullName"); }

std::string VDSupportFileManager::loginDetailForKey(std::string_view key) const {
  std::string path = pathForApplicationFile(kLastUserLoginDetailsFileId);
  if (path.empty()) return {};
  // The shipped value is relative to the profile's home folder (the same file DKUtility finds by profile).
  if (path.front() != '/') {
    if (homeDirectory_.empty()) return {};
    path = platform::Paths::join(homeDirectory_, path);
  }
  const auto details = platform::PropertyList::readDictionary(path);
  if (!details) return {};
  const auto found = details->find(std::string(key));
  return found == details->end() ? std::string() : found->second.stringValue();
}

std::optional<FileIdEntry> VDSupportFileManager::entryForFileId(ApplicationFileId fileId) {
  if (fileId < kFirstFileId || fileId > kLastFileId) return std::nullopt;
  return kFileIds[static_cast<std::size_t>(fileId)];
}

std::size_t VDSupportFileManager::placeholderCount(PathForm form) {
  switch (form) {
    case F::V:
    case F::S:
    case F::E:
      return 0;
    case F::U:
    case F::SU:
    case F::H:
    case F::SH:
      return 1;
    case F::SHU:
    case F::HU:
    case F::DU:
    case F::SHP:
    case F::SUD:
    case F::PU:
      return 2;
  }
  return 0;
}

std::string VDSupportFileManager::pathForApplicationFile(ApplicationFileId fileId) const {
  const auto entry = entryForFileId(fileId);
  if (!entry || entry->form == F::E) return {};

  const std::string value = DKLocalizedString(entry->key);
  const std::string& user = isVelmorApplication() ? gVelmorUserName_ : guserName_;
  const std::string& home = homeDirectory_;
  auto standardized = [](const std::string& path) { return platform::Paths::standardize(path); };

  switch (entry->form) {
    case F::V:
      return value;
    case F::S:
      return standardized(value);
    case F::U:
      return platform::format(value, user);
    case F::SU:
      return standardized(platform::format(value, user));
    case F::H:
      return platform::format(value, home);
    case F::SH:
      return standardized(platform::format(value, home));
    case F::SHU:
      return standardized(platform::format(value, home, user));
    case F::HU:
      return platform::format(value, home, user);
    case F::DU:
      return platform::format(value, gDestinationDrive_, user);
    case F::SHP:
      // The "%@" stays in the result for the caller to fill with the account user name.
      return standardized(platform::format(value, home, "%@"));
    case F::SUD:
      // The "%d" stays in the result for the caller to fill with a number.
      return standardized(platform::format(value, user, "%d"));
    case F::PU:
      // The leading "%@" stays in the result for the caller to fill with the drive path.
      return platform::format(value, "%@", user);
    case F::E:
      break;
  }
  return {};
}

}  // namespace velmor
