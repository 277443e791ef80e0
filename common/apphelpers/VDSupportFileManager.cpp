/*
 * Turns a numeric file id into a path in two lookups: the id indexes a constant table that gives a
 * resource key and a form, and the key's resource text is then tilde-expanded, filled with names
 * and normalised as the form says. The names come from the setters and are read at the moment of
 * the call, so they have to be set before a per-user path is asked for. Reading a login detail
 * takes the same route to find its property list. Failures are reported as an empty string, not by
 * an exception of this code's own.
 */
#include "common/apphelpers/VDSupportFileManager.h"

#include <array>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace detail_filemanager {

using F = AppPathForm;

// The position of a row is its file id, because entryForFileId indexes the array without searching
// for a key. A row inserted or deleted in the middle moves every later id; the numbers at the
// right are comments that nothing checks. The two empty rows hold ids 92 and 93 so that
// "ProxySetting" stays at 94. The array has kLastFileId + 1 = 123 places: a surplus row does not
// compile, but a missing last row would silently become an empty key with the form AsIs, not None.
constexpr std::array<AppFileIdEntry, VDSupportFileManager::kLastFileId + 1> kAppFileIds = {{
    {"RestoresetPathTS", F::UserNormalised},                // 0
    {"RestoresetPathSnapShot", F::UserNormalised},          // 1
    {"RestoreSetSizePathTS", F::UserNormalised},            // 2
    {"RestoreSetSizePathSnapShot", F::UserNormalised},      // 3
    {"DestinationDrivePermissionCheck", F::UserNormalised}, // 4
    {"UserStatusForDedup", F::UserNormalised},              // 5
    {"DestinationDrivePath", F::UserNormalised},            // 6
    {"DeduplicationTraceFilePath", F::AsIs},                // 7
    {"WifvAvizePath", F::Normalised},                       // 8
    {"ApplicationRootFolderPath", F::AsIs},                 // 9
    {"ApplicationUserFolderPath", F::Normalised},           // 10
    {"DeamonPreferencePath", F::AsIs},                      // 11
    {"ShortcutPreferencePath", F::Normalised},              // 12
    {"ShortcutPath", F::Normalised},                        // 13
    {"SourceAFilePath", F::UserNormalised},                 // 14
    {"SourceBFilePath", F::UserNormalised},                 // 15
    {"Engine1ErrorPath", F::UserNormalised},                // 16
    {"Engine2ErrorPath", F::UserNormalised},                // 17
    {"NodeChecklistPath", F::User},                         // 18
    {"BackupsetPath", F::UserNormalised},                   // 19
    {"networkDriveBackupSetPath", F::UserNormalised},       // 20
    {"LocalBackupsetPath", F::UserNormalised},              // 21
    {"TempLocalBackupsetPath", F::UserNormalised},          // 22
    {"ApplicationStatusPath", F::AsIs},                     // 23
    {"MultiplePCStateFilePath", F::AsIs},                   // 24
    {"InteractiveTraceFilePath", F::AsIs},                  // 25
    {"OperationTraceFilePath", F::AsIs},                    // 26
    {"AppInterfaceTraceFilePath", F::AsIs},                 // 27
    {"MonitorTraceFilePath", F::AsIs},                      // 28
    {"DaemonTraceFilePath", F::AsIs},                       // 29
    {"ScheduleTraceFilePath", F::AsIs},                     // 30
    {"InteractiveSessionLog", F::AsIs},                     // 31
    {"ScheduledBackupLog", F::AsIs},                        // 32
    {"UserDetailsPath", F::User},                           // 33
    {"UserInfoPath", F::User},                              // 34
    {"LoginDetailsFilePath", F::UserNormalised},            // 35
    {"SyncDetailsFilePath", F::UserNormalised},             // 36
    {"InProcessState", F::UserNormalised},                  // 37
    {"LogsFolderPath", F::AsIs},                            // 38
    {"SessionLogsFolderPath", F::Normalised},               // 39
    {"InteractiveBackupFolderPath", F::UserNormalised},     // 40
    {"InteractiveBackupProgressFilePath", F::UserCounterNormalised},// 41
    {"InteractiveBackupRequestListA", F::UserNormalised},   // 42
    {"InteractiveBackupRequestListB", F::UserNormalised},   // 43
    {"InteractiveBackupRequestIncrementListA", F::UserNormalised},// 44
    {"InteractiveBackupRequestIncrementListB", F::UserNormalised},// 45
    {"InteractiveBackupRequestSizeA", F::UserNormalised},   // 46
    {"InteractiveBackupRequestSizeB", F::UserNormalised},   // 47
    {"LoginCheckilePath", F::UserNormalised},               // 48
    {"LastUserLoginDetailsFilePath", F::Normalised},        // 49
    {"LastSyncUserLoginDetailsFilePath", F::Normalised},    // 50
    {"SyncFolderReference", F::Normalised},                 // 51
    {"SyncUnlinkFilePath", F::Normalised},                  // 52
    {"SyncEnableStateFilePath", F::Normalised},             // 53
    {"UserFolder", F::UserNormalised},                      // 54
    {"RootUserFolder", F::User},                            // 55
    {"LoginInfo", F::Normalised},                           // 56
    {"STunnelRelativePath", F::AsIs},                       // 57
    {"STunnelPath", F::Normalised},                         // 58
    {"STunnelConfName", F::Normalised},                     // 59
    {"STunnelPIDName", F::Normalised},                      // 60
    {"BandwidthThrottleFilePath", F::UserNormalised},       // 61
    {"BandwidthThrottleFilePathForZts", F::UserNormalised}, // 62
    {"SchedulerSettingsFile", F::AsIs},                     // 63
    {"SchedulerState", F::AsIs},                            // 64
    {"MachineAdoptStatus", F::User},                        // 65
    {"RemoteEnumerationFileListPath", F::Normalised},       // 66
    {"LDBFolder", F::User},                                 // 67
    {"LDBDetailsFilePath", F::User},                        // 68
    {"LDBTempFolderPath", F::User},                         // 69
    {"BGFilePath", F::Normalised},                          // 70
    {"LDBLocalFolder", F::DriveUser},                       // 71
    {"WifiLDBLocalFolder", F::DriveUser},                   // 72
    {"LDBDetailsLocalFilePath", F::User},                   // 73
    {"LDBTempLocalFolderPath", F::User},                    // 74
    {"BGLocalFilePath", F::Normalised},                     // 75
    {"BackupsetSizePath", F::UserNormalised},               // 76
    {"networkDriveSizePath", F::UserNormalised},            // 77
    {"DedupBackupsetSize", F::UserNormalised},              // 78
    {"DedupBackupsetOrder", F::UserNormalised},             // 79
    {"OldBackupsetSize", F::UserNormalised},                // 80
    {"OldBackupsetOrder", F::UserNormalised},               // 81
    {"LocalBackupsetSizePath", F::UserNormalised},          // 82
    {"RestoreSetSizePath", F::UserNormalised},              // 83
    {"BackupsetSizeFlagPath", F::UserNormalised},           // 84
    {"LocalBackupsetSizeFlagPath", F::UserNormalised},      // 85
    {"DrivePermissions", F::AsIs},                          // 86
    {"LocalDriveUsedSpace", F::User},                       // 87
    {"SyncErrorFile", F::UserNormalised},                   // 88
    {"SyncCommandOutput", F::UserNormalised},               // 89
    {"TempFile", F::UserNormalised},                        // 90
    {"TempFileOne", F::UserNormalised},                     // 91
    {"", F::None},                                          // 92
    {"", F::None},                                          // 93
    {"ProxySetting", F::Normalised},                        // 94
    {"LoggedInUserNamesListPath", F::AsIs},                 // 95
    {"EncryptionKeyPath", F::UserNormalised},               // 96
    {"DefaultKeyPath", F::UserNormalised},                  // 97
    {"TempEncryptionKeyPath", F::UserNormalised},           // 98
    {"DecryptionKeyPath", F::UserNormalised},               // 99
    {"ZtsUserDetails", F::UserNormalised},                  // 100
    {"RSyncCancelFilePath", F::Normalised},                 // 101
    {"WebManagementLogFilePath", F::AsIs},                  // 102
    {"ApplicationBandwidthThrottleForRestore", F::User},    // 103
    {"EncPrefKeyPath", F::Normalised},                      // 104
    {"EncKeyPath", F::UserNormalised},                      // 105
    {"CDPFilePath", F::User},                               // 106
    {"MonitorPreferenceFile", F::Normalised},               // 107
    {"RestoresetPath", F::UserNormalised},                  // 108
    {"LocalRestoresetPath", F::UserNormalised},             // 109
    {"LocalRestoreSetSizePath", F::UserNormalised},         // 110
    {"DatabaseReIndexingStatusPath", F::AsIs},              // 111
    {"AppDefaultSettings", F::Normalised},                  // 112
    {"lockDetailsPath", F::UserNormalised},                 // 113
    {"EnumerationVerifySelectionSettings", F::AccountNormalised},// 114
    {"ExpendCollapse", F::AccountNormalised},               // 115
    {"DeviceInfoPath", F::User},                            // 116
    {"RootDeviceInfoPath", F::AsIs},                        // 117
    {"ArchiveCleanupRecreateDBDetails", F::UserNormalised}, // 118
    {"PermissionDeniedFilePath", F::UserNormalised},        // 119
    {"SyncFirstTimeUsageDetails", F::UserNormalised},       // 120
    {"NewOnlineBackupsetSizePath", F::UserNormalised},      // 121
    {"NewLocalBackupsetSizePath", F::UserNormalised},       // 122
}};

// Has to stay equal to the position of "LastUserLoginDetailsFilePath" in the table above. That row
// has the form Normalised, which takes no user name, so login details can be looked up before any
// name has been set.
constexpr ApplicationFileId kLastUserLoginDetailsFileId = 49;

// "~" at the start (alone or before "/") becomes the process user's home folder: the per-user values name
// their files this way, and the home folder is in no value otherwise.
std::string expandTilde(const std::string& value) {
  // A value such as "~other/x" is returned unchanged, because there the tilde is not alone and not
  // followed by a slash. The size test comes before value[1] so that a lone "~" is not read past
  // its end.
  if (value.empty() || value[0] != '~' || (value.size() > 1 && value[1] != '/')) return value;
  // Dropping only the tilde keeps the slash as the separator: with the home folder "/home/u",
  // "~/logs" becomes "/home/u/logs" and "~" alone becomes "/home/u".
  return platform::Paths::homeDirectory() + value.substr(1);
}

}  // namespace detail_filemanager

using detail_filemanager::F;

// The language runs the static initialiser once even when several threads race to the first call.
// The fields behind the returned reference get no such guarantee.
VDSupportFileManager& VDSupportFileManager::vdFileManager() {
  static auto* shared = new VDSupportFileManager();  // never freed: paths are asked for until the very end
  return *shared;
}

// Writes both names, so the order of the two name setters matters. setVelmorUserName("a") followed
// by setUserName("b") leaves velmorUserName() at "a" while per-user paths use "b"; in the reverse
// order both end up as "a".
void VDSupportFileManager::setVelmorUserName(std::optional<std::string_view> name) {
  if (!name) return;
  gVelmorUserName_ = *name;
  guserName_ = *name;
}

// Only nullopt leaves the name alone. An empty text is a value like any other: it is stored, and
// the per-user paths are then formatted with an empty name.
void VDSupportFileManager::setUserName(std::optional<std::string_view> name) {
  if (name) guserName_ = *name;
}

// The stored drive starts out empty, so the first non-empty drive is reported as a change.
// Comparison is by exact text: "/mnt/d" and "/mnt/d/" count as different drives.
void VDSupportFileManager::setDestinationDrive(std::string_view drive, bool* isChanged) {
  // Has to run before the assignment below; afterwards the two texts would be equal and the answer
  // always false. The flag is written in both cases, so the caller need not initialise it.
  if (isChanged) *isChanged = drive != gDestinationDrive_;
  gDestinationDrive_ = drive;
}

std::string VDSupportFileManager::applicationName() const { return DKLocalizedString("ApplicationFullName"); }

// Reads and parses the file again on each call, so a newly written login is seen at once, at the
// price of one file read per key. An empty result does not tell a missing path, file or key from a
// stored empty text.
std::string VDSupportFileManager::loginDetailForKey(std::string_view key) const {
  const std::string path = pathForApplicationFile(detail_filemanager::kLastUserLoginDetailsFileId);
  if (path.empty()) return {};
  const auto details = platform::PropertyList::readDictionary(path);
  if (!details) return {};
  const auto found = details->find(std::string(key));
  return found == details->end() ? std::string() : found->second.stringValue();
}

// Ids 92 and 93 lie inside the range and come back as an entry with the form None, so a caller has
// to check the form as well as the optional. The key in the returned copy is a view of a string
// literal and stays valid for the life of the program.
std::optional<AppFileIdEntry> VDSupportFileManager::entryForFileId(ApplicationFileId fileId) {
  // The id is signed and the array index below is neither signed nor checked: without the lower
  // bound, -1 would turn into a huge index after the cast.
  if (fileId < kFirstFileId || fileId > kLastFileId) return std::nullopt;
  return detail_filemanager::kAppFileIds[static_cast<std::size_t>(fileId)];
}

// These counts have to match the number of arguments pathForApplicationFile passes to
// platform::format for the same form. DriveUser takes the drive and the name;
// UserCounterNormalised also counts two, because its "%d" text fills a placeholder of the value
// although it remains in the finished path.
std::size_t VDSupportFileManager::placeholderCount(AppPathForm form) {
  switch (form) {
    case F::AsIs:
    case F::Normalised:
    case F::None:
      return 0;
    case F::User:
    case F::UserNormalised:
    case F::AccountNormalised:
      return 1;
    case F::DriveUser:
    case F::UserCounterNormalised:
      return 2;
  }
  // Reached only by a value that is none of the enumerators. With no default label in the switch,
  // a compiler can warn when a new form is left out.
  return 0;
}

// The order of the steps matters. The tilde is expanded while the text is still the resource's
// own, so expandTilde never sees a name that was filled in, and normalising comes last so that it
// works on the complete path.
std::string VDSupportFileManager::pathForApplicationFile(ApplicationFileId fileId) const {
  const auto entry = entryForFileId(fileId);
  // The form None leaves here, before the resource is asked for an empty key.
  if (!entry || entry->form == F::None) return {};

  // A key the resource lacks names no file: its bare name would be a file in whatever folder the program
  // was started from.
  const std::string stored = DKLocalizedString(entry->key);
  if (stored.empty() || stored == entry->key) return {};
  const std::string value = detail_filemanager::expandTilde(stored);
  // isVelmorApplication() returns false, so the name is guserName_. This is why setVelmorUserName
  // writes that field too: otherwise the account name would not reach the per-user paths.
  const std::string& name = isVelmorApplication() ? gVelmorUserName_ : guserName_;
  auto normalised = [](const std::string& path) { return platform::Paths::standardize(path); };

  // Two rows show the difference between the forms: id 33 (User) is the value with the name filled
  // in and nothing more, while id 35 (UserNormalised) gets the same filling and then passes
  // through standardize.
  switch (entry->form) {
    case F::AsIs:
      return value;
    case F::Normalised:
      return normalised(value);
    case F::User:
      return platform::format(value, name);
    case F::UserNormalised:
      return normalised(platform::format(value, name));
    case F::DriveUser:
      // The arguments fill the placeholders by position, so a value of this form has to name the
      // drive first and the user second. Ids 71 and 72 use it; until setDestinationDrive has been
      // called, the drive part is empty.
      return platform::format(value, gDestinationDrive_, name);
    // Takes the name from the shared account record, not from this object, so setUserName has no
    // effect on ids 114 and 115. The braces are needed because a later case label may not jump
    // past the initialisation of account.
    case F::AccountNormalised: {
      const std::string account = User::sharedUser().userName();
      if (account.empty()) return {};
      return normalised(platform::format(value, account));
    }
    case F::UserCounterNormalised:
      // The "%d" stays in the path for the caller to fill with a number.
      return normalised(platform::format(value, name, "%d"));
    // Already answered at the top of the method; the case is listed so that the switch names every
    // form.
    case F::None:
      break;
  }
  return {};
}

}  // namespace velmor::app
