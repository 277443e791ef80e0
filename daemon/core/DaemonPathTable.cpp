#include "daemon/core/DaemonPathTable.h"

#include <array>
#include <vector>

#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {
namespace {

using G = PathGroup;

constexpr std::array<PathTableEntry, DaemonPathTable::kLastFileId + 1> kEntries = {{
    {"RemoteTraceFile", G::Unchanged},                                // 0
    {"ApplicationUserDefault", G::Home},                              // 1
    {"ApplicationRootFolderPath", G::Unchanged},                      // 2
    {"ApplicationUserFolderPath", G::Home},                           // 3
    {"DeamonPreferencePath", G::Unchanged},                           // 4
    {"ApplicationPreferenceFile", G::Home},                           // 5
    {"ShortcutPreferencePath", G::Home},                              // 6
    {"ShortcutPath", G::Home},                                        // 7
    {"UserStatusForDedup", G::HomeUserStandardized},                  // 8
    {"SourceAFilePath", G::HomeUser},                                 // 9
    {"SourceBFilePath", G::HomeUser},                                 // 10
    {"Engine1ErrorPath", G::HomeUser},                                // 11
    {"Engine2ErrorPath", G::HomeUser},                                // 12
    {"SchedulerSourceAFilePath", G::User},                            // 13
    {"SchedulerSourceBFilePath", G::User},                            // 14
    {"SchedulerEngine1ErrorPath", G::User},                           // 15
    {"SchedulerEngine2ErrorPath", G::User},                           // 16
    {"NodeChecklistPath", G::HomeUser},                               // 17
    {"BackupsetPath", G::HomeUser},                                   // 18
    {"RestoresetPath", G::HomeUser},                                  // 19
    {"ApplicationStatusPath", G::Unchanged},                          // 20
    {"MultiplePCStateFilePath", G::Unchanged},                        // 21
    {"InteractiveTraceFilePath", G::Unchanged},                       // 22
    {"OperationTraceFilePath", G::Unchanged},                         // 23
    {"AppInterfaceTraceFilePath", G::Unchanged},                      // 24
    {"ScheduleTraceFilePath", G::Unchanged},                          // 25
    {"MonitorTraceFilePath", G::Unchanged},                           // 26
    {"DaemonTraceFilePath", G::Unchanged},                            // 27
    {"DeduplicationTraceFilePath", G::Unchanged},                     // 28
    {"OldDeduplicationTraceFilePath", G::Unchanged},                  // 29
    {"InteractiveSessionLog", G::Unchanged},                          // 30
    {"ScheduledBackupLog", G::Unchanged},                             // 31
    {"UserDetailsPath", G::CallerUser},                               // 32
    {"LoginDetailsFilePath", G::HomeCallerUser},                      // 33
    {"LastUserLoginDetailsFilePath", G::Home},                        // 34
    {"EnumerationVerifySelectionSettings", G::Home},                  // 35
    {"BandwidthThrottleFilePath", G::User},                           // 36
    {"BandwidthThrottleFilePathForZts", G::UserStandardized},         // 37
    {"SchedulerBandwidthThrottleFilePath", G::User},                  // 38
    {"LogsFolderPath", G::Unchanged},                                 // 39
    {"SessionLogsFolderPath", G::Home},                               // 40
    {"InteractiveBackupFolderPath", G::User},                         // 41
    {"InteractiveBackupProgressFilePath", G::User},                   // 42
    {"InteractiveBackupRequestListA", G::User},                       // 43
    {"InteractiveBackupRequestListB", G::User},                       // 44
    {"InteractiveBackupRequestIncrementListA", G::User},              // 45
    {"InteractiveBackupRequestIncrementListB", G::User},              // 46
    {"InteractiveBackupRequestSizeA", G::User},                       // 47
    {"InteractiveBackupRequestSizeB", G::User},                       // 48
    {"ScheduleBackupRequestListA", G::User},                          // 49
    {"ScheduleBackupRequestListB", G::User},                          // 50
    {"ScheduleBackupRequestIncrementListA", G::User},                 // 51
    {"ScheduleBackupRequestIncrementListB", G::User},                 // 52
    {"ScheduleBackupRequestSizeA", G::User},                          // 53
    {"ScheduleBackupRequestSizeB", G::User},                          // 54
    {"LoginCheckilePath", G::HomeUser},                               // 55
    {"", G::Empty},                                                   // 56
    {"UserFolder", G::HomeUserStandardized},                          // 57
    {"RootUserFolder", G::User},                                      // 58
    {"LoginInfo", G::Home},                                           // 59
    {"SchedulerLoginInfo", G::Unchanged},                             // 60
    {"SchedulerProgress", G::Unchanged},                              // 61
    {"UninstallPath", G::Unchanged},                                  // 62
    {"STunnelRelativePath", G::Unchanged},                            // 63
    {"STunnelPath", G::Home},                                         // 64
    {"STunnelConfName", G::Home},                                     // 65
    {"STunnelPIDName", G::Home},                                      // 66
    {"SchedulerSTunnelRelativePath", G::Unchanged},                   // 67
    {"SchedulerSTunnelPath", G::Copy},                                // 68
    {"SchedulerSTunnelConfName", G::Copy},                            // 69
    {"SchedulerSTunnelPIDName", G::Copy},                             // 70
    {"ScheduleBackupFolderPath", G::User},                            // 71
    {"ScheduleBackupProgressFilePath", G::UserNumber},                // 72
    {"ScheduleBackupProgressFilePath_ForLessThan3MB", G::UserNumber}, // 73
    {"SchedulerSettingsFile", G::Unchanged},                          // 74
    {"SchedulerState", G::Unchanged},                                 // 75
    {"LDBFolder", G::Unchanged},                                      // 76
    {"LDBLocalFolder", G::Unchanged},                                 // 77
    {"LDBDetailsFilePath", G::CallerUser},                            // 78
    {"LDBTempFolderPath", G::User},                                   // 79
    {"BGFilePath", G::Unchanged},                                     // 80
    {"BGLocalFilePath", G::Unchanged},                                // 81
    {"LDBMergeFolderPath", G::Unchanged},                             // 82
    {"LDBListingFolder", G::Unchanged},                               // 83
    {"LDBSearchMergeFolder", G::Unchanged},                           // 84
    {"SyncErrorFile", G::HomeUser},                                   // 85
    {"LogoutStatePath", G::Unchanged},                                // 86
    {"BackupFailCountFilePath", G::CallerUser},                       // 87
    {"MonitorExecPath", G::Unchanged},                                // 88
    {"MonitorExecName", G::Unchanged},                                // 89
    {"LogoutCommandOutputFilePath", G::Unchanged},                    // 90
    {"TempdFile", G::User},                                           // 91
    {"TempdFileOne", G::User},                                        // 92
    {"ApplicationStatus", G::Unchanged},                              // 93
    {"ApplicationFolderName", G::Unchanged},                          // 94
    {"ProxySetting", G::Unchanged},                                   // 95
    {"RSyncCancelFilePath", G::Unchanged},                            // 96
    {"LDBError", G::CallerUser},                                      // 97
    {"LDBSource", G::CallerUser},                                     // 98
    {"LDBDestination", G::CallerUser},                                // 99
    {"LDBRSyncCancelPath", G::Unchanged},                             // 100
    {"LDBListingSSLConfFile", G::Unchanged},                          // 101
    {"LDBListingSSLPIDFile", G::Unchanged},                           // 102
    {"LoggedInUserNamesListPath", G::Unchanged},                      // 103
    {"EncryptionKeyPath", G::UserStandardized},                       // 104
    {"DefaultKeyPath", G::UserStandardized},                          // 105
    {"TempEncryptionKeyPath", G::UserStandardized},                   // 106
    {"DecryptionKeyPath", G::UserStandardized},                       // 107
    {"ZtsUserDetails", G::UserStandardized},                          // 108
    {"EncKeyPath", G::UserStandardized},                              // 109
    {"CDPTempFile", G::User},                                         // 110
    {"CDPFilePath", G::User},                                         // 111
    {"LastSyncUserLoginDetailsFilePath", G::Home},                    // 112
    {"UserInfoPath", G::User},                                        // 113
    {"DeviceInfoPath", G::User},                                      // 114
    {"RootDeviceInfoPath", G::Unchanged},                             // 115
}};

constexpr std::int32_t kApplicationUserDefaultId = 1;

bool usesUser(PathGroup group) {
  switch (group) {
    case G::HomeUser:
    case G::HomeUserStandardized:
    case G::User:
    case G::UserStandardized:
    case G::UserNumber:
      return true;
    default:
      return false;
  }
}

bool isHomeGroup(PathGroup group) {
  return group == G::Home || group == G::HomeUser || group == G::HomeUserStandardized ||
         group == G::HomeCallerUser;
}

// An account name from a login file becomes one path component; anything that could step elsewhere is
// refused rather than formatted into a root-owned path.
bool isPlainName(std::string_view name) {
  return name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Fills the value with the arguments, putting the home folder first where the value has a place for it.
std::optional<std::string> fill(PathGroup group, std::string_view value, const std::optional<std::string>& home,
                                std::vector<platform::FormatArg> rest) {
  const bool homeFirst = value.substr(0, 2) == "%@";
  const bool relative = !value.empty() && value.front() != '/' && !homeFirst;
  if (homeFirst) {
    if (!home || home->empty()) return std::nullopt;
    rest.insert(rest.begin(), *home);
    return platform::formatString(value, rest);
  }
  if (isHomeGroup(group) && relative) {
    if (!home || home->empty()) return std::nullopt;
    return platform::Paths::join(*home, platform::formatString(value, rest));
  }
  return platform::formatString(value, rest);
}

}  // namespace

DaemonPathTable::DaemonPathTable(HomeLookup consoleHome, UserLookup accountUser)
    : consoleHome_(std::move(consoleHome)), accountUser_(std::move(accountUser)) {}

std::optional<PathTableEntry> DaemonPathTable::entryForFileId(std::int32_t fileId) {
  // Compared without sign, so every negative id is out of range too.
  if (static_cast<std::uint32_t>(fileId) > static_cast<std::uint32_t>(kLastFileId)) return std::nullopt;
  return kEntries[static_cast<std::size_t>(fileId)];
}

std::string DaemonPathTable::applicationName() { return velmor::DKLocalizedString("ApplicationName"); }

bool DaemonPathTable::isVelmorApplication() { return applicationName() == "Velmor"; }

std::string DaemonPathTable::form(PathGroup group, std::string_view value, const std::optional<std::string>& home,
                                  std::string_view user) {
  const std::string userText(user);
  std::optional<std::string> path;
  switch (group) {
    case G::Unchanged:
    case G::Copy:
      return std::string(value);
    case G::Home:
      path = fill(group, value, home, {});
      break;
    case G::HomeUser:
    case G::User:
      path = fill(group, value, home, {userText});
      break;
    case G::HomeUserStandardized:
    case G::UserStandardized:
      path = fill(group, value, home, {userText});
      if (path) path = platform::Paths::standardize(*path);
      break;
    case G::UserNumber:
      // The "%ld" stays in the result for the caller to fill with a number.
      path = fill(group, value, home, {userText, std::string("%ld")});
      break;
    case G::CallerUser:
      // The "%@" stays in the result for the caller to fill with a user name.
      path = fill(group, value, home, {std::string("%@")});
      break;
    case G::HomeCallerUser:
      path = fill(group, value, home, {std::string("%@")});
      break;
    case G::Empty:
      break;
  }
  return path.value_or(std::string());
}

std::string DaemonPathTable::pathForApplicationFile(std::int32_t fileId) const {
  const auto entry = entryForFileId(fileId);
  if (!entry || entry->group == G::Empty) return {};
  const std::string value = velmor::DKLocalizedString(entry->key);
  std::string user;
  if (usesUser(entry->group)) {
    user = accountUser_ ? accountUser_() : std::string();
    if (!isPlainName(user)) return {};
  }
  std::optional<std::string> home;
  if (entry->group != G::Unchanged && entry->group != G::Copy && entry->group != G::CallerUser && consoleHome_)
    home = consoleHome_();
  return form(entry->group, value, home, user);
}

std::optional<std::string> DaemonPathTable::pathForApplicationFile(std::int32_t fileId,
                                                                   std::string_view consoleUser) {
  if (fileId != kApplicationUserDefaultId) return std::nullopt;
  const auto home = platform::Paths::homeDirectoryForUser(consoleUser);
  if (!home || home->empty()) return std::nullopt;
  const std::string path =
      form(G::Home, velmor::DKLocalizedString(kEntries[kApplicationUserDefaultId].key), home, "");
  if (path.empty()) return std::nullopt;
  return path;
}

}  // namespace velmor::daemon
