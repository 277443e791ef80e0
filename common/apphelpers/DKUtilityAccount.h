// The application's answers about the account, the machine and a few stored switches. The account's port
// and server facts come from the signed-in account's login details (file id 35) and the port file of the
// resource key "PortFilePath"; where the daemon's answer is the application's too, its operation is named
// here with a using-declaration. Files are read afresh on every call; the only state is the account type.
// Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DKUtilitySystem.h"

namespace velmor::app::DKUtility {

// --- Console user, machine and system ---

using velmor::DKUtility::currentConsoleUserName;
using velmor::DKUtility::currentMachineName;
using velmor::DKUtility::getHardwareType;
using velmor::DKUtility::getUserAgent;
using velmor::DKUtility::machineID;
using velmor::DKUtility::MacOSVersion;
// The name of this computer's folder on the server: getRemoteFolderName of the computer name.
std::string machineName();
// validateText of the computer name.
std::string getValidMachineName();
// VERSION_ID of the system's os-release file; empty when it has none.
std::string getOSVersion();
// The file getOSVersion reads ("/etc/os-release"); an empty path restores it (tests only).
void setOSReleasePathForTesting(std::string path);
// Versions of another system: never here.
inline bool isMojaveOrLaterOS() { return false; }

// --- Account and server ---

inline void setUserTypeWithDedupState(bool isDedup) { velmor::DKUtility::setUserTypeWithDedupServerState(isDedup); }
using velmor::DKUtility::isDedupServer;
using velmor::DKUtility::isDedupUser;
// The login details hold "ztssrvrport".
bool isPrivateCloud();
// "ztssrvrport" of the login details, "443" when the file or the key is missing.
std::string getZTSSrvPort();
// "ztswebsrvrport" of the login details; nullopt when missing.
std::optional<std::string> getZTSWebSrvPort();
// The login details' value under the key, else the key itself.
std::string getWebSvrIP(std::string_view key);
// "/" and the account's "MultipleMacFolderName" of the multiple-PC state list, else "/" and machineName().
std::string mpcName();
// False only when the dedup status list exists and its "EnumerationStatus" is the text "0".
bool checkDedupStatusFromPlist();
// "--port=" and the port file's whole text when it exists, else "ztssrvrport", else "443".
std::string portParam();
// Replaces the port file with the text (0600; the file is the user's own). False when it could not be written.
bool writePort(std::string_view text);
inline bool isWifiDisk() { return false; }
inline bool isWifiDiskForUser(std::string_view) { return false; }

// --- Stored switches ---

// The signed-in account's "ShowHiddenFilesKey " (trailing blank) in the application settings; false when absent.
bool ShowHiddenFilesKey();
// "enableExcludeHiddenFilesKey" of the monitor preferences; false when absent.
bool EnableExcludeHiddenFiles();
using velmor::DKUtility::shouldRetainLogs;
// The "RunCLUCommand" list holds a non-zero "shouldRunCLUCommand".
bool shouldRunCLUCommand();
// The sync state list holds the signed-in account's lower-cased user name.
bool isSyncActivatedForUser();

}  // namespace velmor::app::DKUtility
