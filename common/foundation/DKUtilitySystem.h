// Questions about the machine and its users (console user, computer name, machine id, system version,
// processes, network address), the small per-account and per-machine setting files, the account's stored
// private key, the per-user trusted-device record, and the HTTP user agent. Setting files are read afresh
// on every call; the only state is the account type and the last console user seen. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>
#include <sys/types.h>

#include "platform/Process.h"

namespace platform {
class ConsoleUser;
class Keychain;
}  // namespace platform

namespace velmor::DKUtility {

// --- Console user and processes ---

// The user at the console, "loginwindow" at the login screen, nullopt when nobody is there.
std::optional<std::string> currentConsoleUserName();
// The console user's short name (the last component of the home folder); lastConsoleUserName() when nobody
// is at the console or the user has no home folder.
std::string getConsoleUserName();
// The most recent user seen at the console by this program, kept across restarts in the file of
// "LastConsoleUserNameFilePath" when the program may write it; empty when none is known.
std::string lastConsoleUserName();
// A process of that user runs the executable `name` (its path or last component, never a part of it); also
// true when the process table cannot be read.
bool isApplicationRunningForUser(std::string_view name, std::string_view user);
// The executable name of every running process, in table order.
std::vector<std::string> getBSDProcessList();
std::optional<platform::ProcessEntry> infoForPID(pid_t pid);
// Sends SIGKILL; 0 for an id below 1 (nothing sent) and on success, -1 when the signal could not be sent.
int killProcess(pid_t pid);

// --- Machine identity ---

// The machine identifier every program of the system computes alike; empty when the machine has none.
std::string machineID();
std::string machineIDForRemoteMange();
// The computer name with only its letters and digits; a machine without a usable name gets "Linux" and the
// first 12 digits of machineID(), so two such machines never share a folder name.
std::string machineName();
// The computer name as it stands, "(null)" when there is none.
std::string currentMachineName();
// The IPv4 address of the interface of the default route, else of the first other interface that is up;
// never a loopback address; "error" when there is none.
std::string getIPAddress();
std::string getHardwareType();
inline std::string systemArchitecture() { return getHardwareType(); }
// "%d.%d" and "%d.%d.%d" of the operating system's version.
std::string MacOSVersion();
std::string MacOSVersionWithBugfix();
// Versions of another system. What the first gates (per-folder read refusals in the home) applies to every
// Linux, so it answers yes; what the second gates has no counterpart here.
inline bool isMojaveOrLaterOS() { return true; }
inline bool isVenturaOrLaterOS() { return false; }

// --- Account settings ---

bool shouldRetainLogs();
bool shouldRetainCoreOperationFiles();
// "ztssrvrport" of the profile's last-login details; "443" when the file or key is missing.
std::string getZTSSrvPort(std::string_view profile);
// The same for the user the process runs as.
std::string getZTSSrvPort();
// Remote management never falls back to plain HTTP.
inline bool shouldFallBackToOldHTTPcalls() { return false; }
// False only when the account's login details say "remote_manage_websock_server" = "yes".
bool shouldFollowPollingFlowForUser(std::string_view user, std::string_view forProfile);
// The account's dedup file index; a missing or unreadable file is created holding "0" and "0" answered;
// nullopt when the file exists without the key. The file belongs to the console user, mode 0600.
std::optional<std::string> getFileIndexForDedupUser(std::string_view user);
bool setFileIndexForDedupUser(std::string_view user, std::string_view withIndex);
void setUserTypeWithDedupServerState(bool isDedup);
bool isDedupServer();
std::int32_t isDedupUser();

// The account's stored key file: the fixed key-file name (setting "PrivateKeyFileName") followed by "ENCL"
// when that file exists (the key in the utility's encoded form), else the name alone, in the account's
// folder of "ApplicationRootFolderPath". Every program chooses the file by this one rule.
struct PrivateKeyFile {
  std::string path;
  bool encoded = false;
};
std::optional<PrivateKeyFile> privateKeyFileForUser(std::string_view user);
// The key read from that file with the older scramble undone; nullopt when there is no file.
std::optional<std::string> privateKeyEncodedStringForUser(std::string_view user);
// The host pairs of the setting "WebServerHostPairs" ("web=app;web2=app2"), in its order.
std::vector<std::pair<std::string, std::string>> webServerHostPairs();
// The application host paired with a web-server host of the service (setting "WebServerHostPairs":
// "web=app;web2=app2"); nullopt for any other host.
std::optional<std::string> getServername1(std::string_view host);
// The older product's form of an account name: lower-cased, then "_295A88EC".
std::string modifyDunmeerUserName(std::string_view name);
// "/" and this computer's folder name in the shared record's account, else "/" and machineName().
std::string mpcName();

// --- Trusted-device record, user agent ---

// Stores the value as this machine's trusted-device record of the account: a file of the folder of
// "macInfoPath" owned by the desktop user (mode 0600), sealed with an HMAC whose key is a secret of that
// user's keychain. False when it could not be written.
bool updateTrustInfoForUser(std::string_view user, const nlohmann::json& withValue);
// "twofaType" of the record; 0 when there is none, it belongs to another machine, or its seal fails.
std::int64_t readTrustInfoForUser(std::string_view user);
// The integer value of another key of the record (a number, a boolean as 0 or 1, or a number's text); 0 in
// the cases above and when the key is missing or holds anything else.
std::int64_t readTrustInfoForUser(std::string_view user, std::string_view key);
// "Dunmeer Mac:" and the bundle version.
std::string getUserAgent();

// --- Seams for tests (nullptr / nullopt / empty restore the system's) ---

void setConsoleUserForTesting(std::shared_ptr<platform::ConsoleUser> console);
void setSystemInfoRootForTesting(std::string root);
void setKeychainForTesting(std::shared_ptr<const platform::Keychain> keychain);
void resetLastConsoleUserForTesting();

// The interface of the default route in a /proc/net/route table; nullopt when it has none.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable);
struct InterfaceAddress {
  std::string name;
  std::string address;  // dotted IPv4
  bool isUp = false;
  bool isLoopback = false;
};
// The address getIPAddress answers for these interfaces.
std::string chooseIPAddress(const std::vector<InterfaceAddress>& interfaces,
                            const std::optional<std::string>& defaultInterface);

}  // namespace velmor::DKUtility
