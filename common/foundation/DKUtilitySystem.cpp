/*
 * Answers questions about the machine, its users and their small setting files by combining
 * resource strings, property lists, the password database and the keychain. Shared state sits
 * behind one mutex; helpers copy what they need out of it and release the lock before doing file
 * or system work. The mutex is not recursive, so code holding it must not call console(),
 * systemInfo(), keychain() or recordConsoleUser(). Per-user files run through one path: check the
 * account name, fill a path pattern, then read or write as the desktop or console user. Failures
 * mostly come back as defaults such as "443", "0" or an empty value rather than as errors.
 */
#include "common/foundation/DKUtilitySystem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilityListings.h"
#include "common/foundation/DKUtilityPaths.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/User.h"
#include "platform/Bundle.h"
#include "platform/ConsoleUser.h"
#include "platform/Format.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/SystemInfo.h"

namespace velmor::DKUtility {
namespace {

constexpr std::string_view kDefaultPrivateKeyFileName = "VELMORPRIVATEKEY";
constexpr std::string_view kTrustService = "Velmor trusted device";
constexpr std::string_view kDedupIndexKey = "FILE_INDEX_FOR_DEDUP_USER";

// Fields are read and written with the mutex held. Null pointers mean "not created yet" and are
// filled on first use; lastConsoleUser is empty until a console user has been seen.
struct SystemState {
  std::mutex mutex;
  std::shared_ptr<platform::ConsoleUser> console;
  std::string systemRoot = "/";
  std::shared_ptr<const platform::Keychain> keychain;
  std::string lastConsoleUser;
};

// A function-local static is built on first use, and the language makes that first construction
// thread-safe, so no caller depends on the start-up order of globals.
SystemState& state() {
  static SystemState s;
  return s;
}

// Account type for the whole process, not per account: setUserTypeWithDedupServerState stores 2 or
// 0, and it is 0 until then. Being atomic, it needs no lock.
std::atomic<std::int32_t> gUserType{0};

// Returns a copy of the shared pointer, so the object stays alive for the caller even if a test
// seam swaps it meanwhile.
std::shared_ptr<platform::ConsoleUser> console() {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.console) s.console = platform::ConsoleUser::system();
  return s.console;
}

// Builds a new object per call from the current root, so a root changed through the test seam
// takes effect on the next question.
platform::SystemInfo systemInfo() {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  return platform::SystemInfo(s.systemRoot);
}

std::shared_ptr<const platform::Keychain> keychain() {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.keychain) s.keychain = std::make_shared<const platform::Keychain>();
  return s.keychain;
}

// An empty resource string counts as missing. Callers can therefore test the optional once and
// never build a path from an empty pattern.
std::optional<std::string> resourceValue(std::string_view key) {
  auto value = platform::Bundle::main().localizedValue(key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// An account or user name that may become one folder or file name.
bool isSafeAccountName(std::string_view name) {
  // Beyond what isSafeServerName refuses, a slash would turn one name into several path components
  // ("a/b"), and "." would name the parent folder itself.
  return isSafeServerName(name) && name.find('/') == std::string_view::npos && name != ".";
}

// Takes an optional path so the result of resourceValue can be passed straight in. A missing path,
// an unreadable or oversized file, bad syntax and a top-level value that is no dictionary all give
// nullopt, and callers cannot tell them apart.
std::optional<platform::PlistDict> readDictionary(const std::optional<std::string>& path) {
  if (!path || path->empty()) return std::nullopt;
  const auto bytes = platform::SecureFile::readAll(*path, platform::PlistLimits{}.maxBytes);
  if (!bytes) return std::nullopt;
  const auto value = platform::PropertyList::parse(*bytes);
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

// A property list of a user's, read as root may read one: only a file of one name that the user (or root)
// owns, no link planted on the way, bounded.
std::optional<platform::PlistDict> readHomeDictionary(std::string_view user, const std::string& path) {
  // The ids come first because the read checks ownership against them; a user without ids in the
  // system gets nothing.
  const auto ids = platform::Paths::idsForUser(user);
  if (!ids || path.empty()) return std::nullopt;
  const auto bytes = platform::SecureFile::readOwned(path, platform::PlistLimits{}.maxBytes,
                                                     platform::SecureFile::Owner{ids->first, ids->second});
  const auto value = bytes ? platform::PropertyList::parse(*bytes) : std::nullopt;
  if (!value || !value->asDict()) return std::nullopt;
  return *value->asDict();
}

// Only strings and integers count as text. A boolean, date or nested container under the key is
// treated like a missing key.
std::optional<std::string> textOf(const platform::PlistDict& dict, std::string_view key) {
  const auto it = dict.find(std::string(key));
  if (it == dict.end() || (!it->second.isString() && !it->second.isInteger())) return std::nullopt;
  return it->second.stringValue();
}

// Goes by the effective user id. The name is copied into the returned string because pw_name
// points into the local buffer; an entry that does not fit 4096 bytes gives an empty name.
std::string processUserName() {
  passwd pw{};
  passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

// The desktop user whose files these are: the process's own user, or for root the console user by the
// name the password database knows (a home folder's last component need not be that name).
std::string desktopUser() { return geteuid() == 0 ? lastConsoleUserName() : processUserName(); }

// Writes a file that belongs to the desktop user (mode 0600) through a link-free chain of folders.
bool writeUserFile(const std::string& path, std::string_view bytes) {
  // Standardized before the check, so what is tested is the path actually written. A relative path
  // is refused, as it would depend on the working directory.
  const std::string standardized = platform::Paths::standardize(path);
  if (standardized.empty() || standardized.front() != '/') return false;
  std::optional<platform::SecureFile::Owner> owner;
  // Only root has to name an owner: its files would otherwise belong to root and be out of the
  // user's reach at mode 0600. If the user cannot be resolved, nothing is written.
  if (geteuid() == 0) {
    const auto ids = platform::Paths::idsForUser(desktopUser());
    if (!ids) return false;
    owner = platform::SecureFile::Owner{ids->first, ids->second};
  }
  // The chain of folders is opened without following any link a user could have planted.
  return platform::SecureFile::writeAtomically(standardized, bytes, 0600, owner).ok();
}

// Remembers the name in memory and, as root, in a file that survives a restart. It is called on
// every sighting of a user, so the early return keeps repeated questions from rewriting the file.
void recordConsoleUser(const std::string& name) {
  SystemState& s = state();
  {
    // The lock covers just the compare and store. It must be released before resourceValue and the
    // file write, so that slow disk work does not block other threads.
    std::lock_guard lock(s.mutex);
    if (s.lastConsoleUser == name) return;
    s.lastConsoleUser = name;
  }
  // Other users keep the name in memory only.
  if (geteuid() != 0) return;
  if (const auto path = resourceValue("LastConsoleUserNameFilePath"))
    platform::SecureFile::writeAtomically(*path, name + "\n", 0644);
}

// Writes two lower-case digits per byte, high half first: the byte 0x3f becomes "3f". Seals are
// compared as text, so case and order must stay as they are.
std::string hexText(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xf];
  }
  return out;
}

// The record is the desktop user's, sealed with that user's key and read by that user's application: a
// value beginning with "~/" names that user's home folder, in a root process as well.
std::optional<std::string> trustRecordPath(std::string_view user) {
  const auto pattern = resourceValue("macInfoPath");
  if (!pattern || !isSafeAccountName(user)) return std::nullopt;
  // The pattern takes the account name, then the name with "_sec". With "~/t/%@/%@", account "ann"
  // and a desktop home of /home/bob, the result is /home/bob/t/ann/ann_sec: the account and the
  // desktop user may differ.
  std::string path = platform::format(*pattern, user, platform::format("%@_sec", user));
  if (path.starts_with("~/")) {
    const auto home = platform::Paths::homeDirectoryForUser(desktopUser());
    if (!home || home->empty()) return std::nullopt;
    // substr(1) drops the tilde and keeps the slash that joins the home folder to the rest.
    path = *home + path.substr(1);
  }
  return platform::Paths::standardize(path);
}

// HMAC-SHA256 over a fixed label, account, machine id and record, joined by newlines. Binding
// account and machine makes a record copied to another account or machine fail the check. Changing
// the label, the order or a separator invalidates every stored seal.
std::string trustSeal(std::string_view secret, std::string_view user, std::string_view machine,
                      std::string_view record) {
  const std::string message =
      "velmor-trust\n" + std::string(user) + "\n" + std::string(machine) + "\n" + std::string(record);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
  return hexText(mac, length);
}

std::optional<std::string> dedupIndexPath(std::string_view user) {
  // The pattern takes the home folder first and the account name second.
  const auto pattern = resourceValue("FileIndexPathForDedupUser");
  if (!pattern || !isSafeAccountName(user)) return std::nullopt;
  const auto home = platform::Paths::homeDirectoryForUser(getConsoleUserName());
  if (!home || home->empty()) return std::nullopt;
  return platform::Paths::standardize(platform::format(*pattern, *home, user));
}

}  // namespace

// --- Console user and processes ---

std::optional<std::string> currentConsoleUserName() {
  // Only a real user is recorded. The login window and an empty console leave the last known user
  // in place for lastConsoleUserName().
  const platform::ConsoleSession session = console()->current();
  switch (session.kind) {
    case platform::ConsoleSession::Kind::User:
      recordConsoleUser(session.userName);
      return session.userName;
    case platform::ConsoleSession::Kind::LoginWindow:
      return std::string("loginwindow");
    case platform::ConsoleSession::Kind::None:
      break;
  }
  return std::nullopt;
}

// Differs from lastConsoleUserName() in answering the home folder's last component: user "ann"
// with home /home/ann.smith gives "ann.smith". Use the other function where a name must be looked
// up in the password database.
std::string getConsoleUserName() {
  const platform::ConsoleSession session = console()->current();
  if (session.kind == platform::ConsoleSession::Kind::User) {
    recordConsoleUser(session.userName);
    if (const auto home = platform::Paths::homeDirectoryForUser(session.userName); home && !home->empty())
      return platform::Paths::lastComponent(*home);
  }
  return lastConsoleUserName();
}

// Tries three sources in order of freshness: the live session, the name held in memory, then the
// file left by an earlier run.
std::string lastConsoleUserName() {
  const platform::ConsoleSession session = console()->current();
  if (session.kind == platform::ConsoleSession::Kind::User) {
    recordConsoleUser(session.userName);
    return session.userName;
  }
  {
    SystemState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.lastConsoleUser.empty()) return s.lastConsoleUser;
  }
  const auto path = resourceValue("LastConsoleUserNameFilePath");
  if (!path) return {};
  const auto text = platform::SecureFile::readAll(*path, platform::SecureFile::kSmallFileBytes);
  if (!text) return {};
  // Takes the first line, since the file is written with a trailing newline. Without a newline,
  // find gives npos and substr keeps the whole text.
  const std::string name = text->substr(0, text->find('\n'));
  // The stored name later serves in paths and ownership lookups, so it must be a plain name whose
  // account still has a home folder; a deleted account gives an empty answer.
  if (!isSafeAccountName(name) || !platform::Paths::homeDirectoryForUser(name)) return {};
  return name;
}

bool isApplicationRunningForUser(std::string_view name, std::string_view user) {
  const std::vector<platform::ProcessEntry> processes = platform::Process::runningProcesses();
  // An empty table means it could not be read, as at least this process would be listed. The
  // answer is then "running", so callers do not act as if the program were absent.
  if (processes.empty()) return true;
  const auto ids = platform::Paths::idsForUser(user);
  // The empty-name test matters: an entry without an executable path would otherwise equal an
  // empty name.
  if (!ids || name.empty()) return false;
  for (const platform::ProcessEntry& p : processes) {
    if (p.effectiveUid != ids->first) continue;
    // Exact identity: the executable's path or its last component. The kernel's short name is not used: it is
    // cut at 15 characters and stays on exiting processes, so it would match other programs.
    if (p.executablePath == name || platform::Paths::lastComponent(p.executablePath) == name) return true;
  }
  return false;
}

std::vector<std::string> getBSDProcessList() {
  std::vector<std::string> names;
  for (const platform::ProcessEntry& p : platform::Process::runningProcesses()) {
    // Falls back to the kernel's command name when the entry has no executable path. Duplicates
    // stay, one per process.
    std::string name = p.executablePath.empty() ? p.commandName : platform::Paths::lastComponent(p.executablePath);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

std::optional<platform::ProcessEntry> infoForPID(pid_t pid) {
  // Moving the entry out is fine because the table is a temporary that lives until the loop ends
  // and is then discarded.
  for (platform::ProcessEntry& p : platform::Process::runningProcesses())
    if (p.pid == pid) return std::move(p);
  return std::nullopt;
}

int killProcess(pid_t pid) {
  // On POSIX, kill treats 0 and negative ids as process groups or as every reachable process, so
  // they must not get through.
  if (pid < 1) return 0;
  return platform::Process::kill(pid, SIGKILL) ? -1 : 0;
}

// --- Machine identity ---

std::string machineID() { return systemInfo().machineIdentifier().value_or(""); }

// Removes slashes, so "ab/cd" becomes "abcd" and the id stays a single component inside a path.
std::string machineIDForRemoteMange() {
  std::string id = machineID();
  std::erase(id, '/');
  return id;
}

// Walks the name by code point rather than by byte, so letters outside ASCII survive: "Zoë's PC-2"
// gives "ZoësPC2".
std::string machineName() {
  const std::string name = systemInfo().computerName().value_or("");
  std::string kept;
  for (int32_t i = 0, length = static_cast<int32_t>(name.size()); i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(name.data(), i, length, c);
    // U8_NEXT has already moved i past the character, so start to i spans its bytes. It gives a
    // negative value for malformed UTF-8, which is dropped.
    if (c >= 0 && u_isalnum(c)) kept.append(name, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  if (!kept.empty()) return kept;
  const std::string id = machineID();
  return id.empty() ? "null" : "Linux" + id.substr(0, 12);
}

std::string currentMachineName() { return systemInfo().computerName().value_or("(null)"); }

// Picks the usable default route with the lowest metric: with eth0 at 100 and wlan0 at 600, eth0
// wins. On equal metrics the earlier line stays.
std::optional<std::string> defaultRouteInterface(std::string_view routeTable) {
  std::istringstream lines{std::string(routeTable)};
  std::string line;
  std::getline(lines, line);  // header
  std::optional<std::string> best;
  long bestMetric = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refCount, use, metric, mask;
    // Short or blank lines are skipped. All eight fields are read because the mask, needed below,
    // is the eighth.
    if (!(fields >> iface >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    const long flagBits = std::strtol(flags.c_str(), nullptr, 16);
    // A default route has both destination and mask zero; testing the destination alone would also
    // accept narrower routes from 0.0.0.0. Flag bit 0x1 marks a route that is up.
    if (destination != "00000000" || mask != "00000000" || (flagBits & 0x1) == 0) continue;
    const long m = std::strtol(metric.c_str(), nullptr, 10);
    if (!best || m < bestMetric) {
      best = iface;
      bestMetric = m;
    }
  }
  return best;
}

// The default interface is taken without asking isUp, because its route was already up. If it has
// no usable address, the first other interface that is up is chosen, in list order.
std::string chooseIPAddress(const std::vector<InterfaceAddress>& interfaces,
                            const std::optional<std::string>& defaultInterface) {
  auto usable = [](const InterfaceAddress& a) {
    return !a.isLoopback && !a.address.empty() && a.address.rfind("127.", 0) != 0;
  };
  if (defaultInterface)
    for (const InterfaceAddress& a : interfaces)
      if (a.name == *defaultInterface && usable(a)) return a.address;
  for (const InterfaceAddress& a : interfaces)
    if (a.isUp && usable(a)) return a.address;
  return "error";
}

// Gathers the route table and the IPv4 interfaces, then leaves the choice to the two functions
// above, which work on plain data. An unreadable route file yields an empty table and hence no
// default interface.
std::string getIPAddress() {
  std::string root;
  {
    SystemState& s = state();
    std::lock_guard lock(s.mutex);
    root = s.systemRoot;
  }
  std::ifstream routeFile(platform::Paths::join(root, "proc/net/route"));
  std::stringstream table;
  table << routeFile.rdbuf();

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return "error";
  std::vector<InterfaceAddress> interfaces;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // getifaddrs may list interfaces with a null address, so that test must come before the family
    // is read.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    interfaces.push_back({a->ifa_name, text, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return chooseIPAddress(interfaces, defaultRouteInterface(table.str()));
}

std::string getHardwareType() { return systemInfo().hardwareType(); }

std::string MacOSVersion() {
  const platform::OSVersion v = systemInfo().osVersion();
  return platform::format("%d.%d", v.major, v.minor);
}

std::string MacOSVersionWithBugfix() {
  const platform::OSVersion v = systemInfo().osVersion();
  return platform::format("%d.%d.%d", v.major, v.minor, v.patch);
}

// --- Account settings ---

bool shouldRetainLogs() {
  // The value must be the text "1" or an integer that reads as "1". A property-list boolean does
  // not count, and a missing file or key means no.
  const auto dict = readDictionary(resourceValue("RetainDetailsFile"));
  return dict && textOf(*dict, "ShouldRetainLogs") == "1";
}

bool shouldRetainCoreOperationFiles() {
  const auto dict = readDictionary(resourceValue("RetainDetailsFile"));
  return dict && textOf(*dict, "ShouldRetainCoreOperationFiles") == "1";
}

// The file is read under the profile's ownership rule, since it lies in that user's home.
std::string getZTSSrvPort(std::string_view profile) {
  const auto dict = readHomeDictionary(profile, pathForApplicationFile(profile));
  if (!dict) return "443";
  return textOf(*dict, "ztssrvrport").value_or("443");
}

std::string getZTSSrvPort() { return getZTSSrvPort(processUserName()); }

bool shouldFollowPollingFlowForUser(std::string_view user, std::string_view forProfile) {
  const auto pattern = resourceValue("LoginDetailsFilePath");
  const auto home = platform::Paths::homeDirectoryForUser(forProfile);
  // Polling is the default: a missing pattern, home, file or key, or a refused name, answers true.
  // forProfile supplies the home folder and expected owner, user the account name in the path.
  if (!pattern || !home || home->empty() || !isSafeAccountName(user)) return true;
  const auto dict =
      readHomeDictionary(forProfile, platform::Paths::standardize(platform::format(*pattern, *home, user)));
  return !(dict && textOf(*dict, "remote_manage_websock_server") == "yes");
}

std::optional<std::string> getFileIndexForDedupUser(std::string_view user) {
  const auto path = dedupIndexPath(user);
  const auto dict = path ? readHomeDictionary(getConsoleUserName(), *path) : std::nullopt;
  // Without a path the answer is still "0", but no file is created.
  if (!dict) {
    if (path) {
      const platform::PlistDict fresh = {{std::string(kDedupIndexKey), "0"}};
      writeUserFile(*path, platform::PropertyList::toXml(platform::PlistValue(fresh)));
    }
    return std::string("0");
  }
  return textOf(*dict, kDedupIndexKey);
}

bool setFileIndexForDedupUser(std::string_view user, std::string_view withIndex) {
  const auto path = dedupIndexPath(user);
  if (!path) return false;
  // Starts from the existing dictionary so other keys in the file survive the rewrite; an
  // unreadable file is replaced by one holding just the index.
  platform::PlistDict dict = readHomeDictionary(getConsoleUserName(), *path).value_or(platform::PlistDict{});
  dict[std::string(kDedupIndexKey)] = std::string(withIndex);
  return writeUserFile(*path, platform::PropertyList::toXml(platform::PlistValue(dict)));
}

void setUserTypeWithDedupServerState(bool isDedup) { gUserType.store(isDedup ? 2 : 0); }
bool isDedupServer() { return gUserType.load() == 2; }
std::int32_t isDedupUser() { return gUserType.load(); }

std::optional<PrivateKeyFile> privateKeyFileForUser(std::string_view user) {
  const auto root = resourceValue("ApplicationRootFolderPath");
  if (!root || !isSafeAccountName(user)) return std::nullopt;
  const std::string name = Settings::shared().text("PrivateKeyFileName", kDefaultPrivateKeyFileName);
  // The file name comes from a setting, so it gets the same one-component check as the account
  // name before it joins the path.
  if (!isSafeAccountName(name)) return std::nullopt;
  const std::string folder = platform::Paths::join(platform::Paths::standardize(*root), user);
  PrivateKeyFile encoded{platform::Paths::join(folder, name + "ENCL"), true};
  struct stat st {};
  // With the default name, VELMORPRIVATEKEYENCL is preferred over VELMORPRIVATEKEY. The plain path
  // is returned without a check, so a result does not prove that the file exists.
  if (::lstat(encoded.path.c_str(), &st) == 0) return encoded;
  return PrivateKeyFile{platform::Paths::join(folder, name), false};
}

std::optional<std::string> privateKeyEncodedStringForUser(std::string_view user) {
  const auto file = privateKeyFileForUser(user);
  if (!file) return std::nullopt;
  const auto text = platform::SecureFile::readAll(file->path, platform::SecureFile::kSmallFileBytes);
  if (!text) return std::nullopt;
  return decryptedString(*text);
}

// Splits at semicolons, then at the first equals sign: "a=b;c;d=e=f" gives (a, b) and (d, "e=f"),
// and the piece without a sign is dropped.
std::vector<std::pair<std::string, std::string>> webServerHostPairs() {
  const std::string text = Settings::shared().text("WebServerHostPairs", "");
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view pair = std::string_view(text).substr(start, end - start);
    if (const std::size_t eq = pair.find('='); eq != std::string_view::npos)
      pairs.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    // When the last piece ends at the text's end, this puts start one past the size and stops the
    // loop.
    start = end + 1;
  }
  return pairs;
}

// Compares whole host names exactly; if a host is listed twice, the first pair wins.
std::optional<std::string> getServername1(std::string_view host) {
  if (host.empty()) return std::nullopt;
  for (const auto& [web, app] : webServerHostPairs())
    if (web == host) return app;
  return std::nullopt;
}

// Lower-cases with the root locale so the result is the same under any system language; Turkish
// rules, for instance, would map "I" to a different letter. "ANN" gives "ann_295A88EC".
std::string modifyDunmeerUserName(std::string_view name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return platform::format("%@_295A88EC", lower);
}

// Looks up the current user's entry, then the folder name inside it. An absent entry or an empty
// name falls through to the machine name.
std::string mpcName() {
  if (const auto dict = readDictionary(resourceValue("MultiplePCStateFilePath"))) {
    if (const auto it = dict->find(User::sharedUser().userName()); it != dict->end()) {
      if (const platform::PlistValue* folder = it->second.find("MultipleMacFolderName");
          folder && folder->asString() && !folder->asString()->empty())
        return "/" + *folder->asString();
    }
  }
  return "/" + machineName();
}

// --- Trusted-device record, user agent ---

bool updateTrustInfoForUser(std::string_view user, const nlohmann::json& withValue) {
  const std::string machine = machineID();
  const auto path = trustRecordPath(user);
  const std::string owner = desktopUser();
  if (machine.empty() || !path || owner.empty()) return false;

  const auto keys = keychain();
  // An existing secret is reused. A new one would break the seal of the record already stored for
  // the account.
  std::optional<std::string> secret = keys->password(owner, kTrustService, user);
  if (!secret) {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // The secret is kept as 64 hex digits, and that text, not the 32 raw bytes, is the HMAC key on
    // both the writing and reading side.
    secret = hexText(bytes, sizeof bytes);
    // setPassword reports failure with a true value. Stopping here avoids writing a record whose
    // seal could never be checked.
    if (keys->setPassword(owner, kTrustService, user, *secret)) return false;
  }
  // The value is serialized once and stored as a string inside the outer object. The reader can
  // then check the seal over exactly these bytes, whatever formatting the outer JSON uses.
  const std::string record = withValue.dump();
  const nlohmann::json sealed = {
      {"machineID", machine}, {"record", record}, {"seal", trustSeal(*secret, user, machine, record)}};
  return writeUserFile(*path, sealed.dump(2));
}

std::int64_t readTrustInfoForUser(std::string_view user) { return readTrustInfoForUser(user, "twofaType"); }

std::int64_t readTrustInfoForUser(std::string_view user, std::string_view key) {
  const std::string machine = machineID();
  const auto path = trustRecordPath(user);
  const std::string owner = desktopUser();
  if (machine.empty() || !path || owner.empty()) return 0;
  const auto text = platform::SecureFile::readAll(*path, platform::SecureFile::kSmallFileBytes);
  if (!text) return 0;
  const nlohmann::json sealed = BoundedJson::value(*text).value_or(nlohmann::json());
  // Presence and string type are checked for all three fields first, because get<std::string>()
  // throws on another type.
  if (!sealed.is_object() || !sealed.contains("machineID") || !sealed["machineID"].is_string() ||
      !sealed.contains("record") || !sealed["record"].is_string() || !sealed.contains("seal") ||
      !sealed["seal"].is_string())
    return 0;
  if (sealed["machineID"].get<std::string>() != machine) return 0;
  const auto secret = keychain()->password(owner, kTrustService, user);
  if (!secret) return 0;
  const std::string record = sealed["record"].get<std::string>();
  const std::string expected = trustSeal(*secret, user, machine, record);
  const std::string seal = sealed["seal"].get<std::string>();
  // Lengths are compared first because CRYPTO_memcmp reads the given number of bytes from both
  // sides; it takes the same time wherever they differ.
  if (seal.size() != expected.size() || CRYPTO_memcmp(seal.data(), expected.data(), seal.size()) != 0) return 0;
  // The inner record is parsed only after its seal has matched.
  const nlohmann::json value = BoundedJson::value(record).value_or(nlohmann::json());
  const std::string name(key);
  if (!value.is_object() || !value.contains(name)) return 0;
  const nlohmann::json& field = value[name];
  if (field.is_number_integer()) return field.get<std::int64_t>();
  if (field.is_boolean()) return field.get<bool>() ? 1 : 0;
  // strtoll gives 0 for text without leading digits, the same answer as for a missing key.
  if (field.is_string()) return std::strtoll(field.get<std::string>().c_str(), nullptr, 10);
  return 0;
}

// A bundle without a version gives "Dunmeer Mac:" with nothing after the colon.
std::string getUserAgent() {
  return platform::format("%@:%@", "Dunmeer Mac", platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
}

// --- Seams for tests ---

void setConsoleUserForTesting(std::shared_ptr<platform::ConsoleUser> consoleUser) {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  // A null pointer makes console() create the system's object again on its next call.
  s.console = std::move(consoleUser);
}

void setSystemInfoRootForTesting(std::string root) {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  s.systemRoot = root.empty() ? "/" : std::move(root);
}

void setKeychainForTesting(std::shared_ptr<const platform::Keychain> keys) {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  s.keychain = std::move(keys);
}

// Clears only the name in memory; lastConsoleUserName() can still find one in the live session or
// the file.
void resetLastConsoleUserForTesting() {
  SystemState& s = state();
  std::lock_guard lock(s.mutex);
  s.lastConsoleUser.clear();
}

}  // namespace velmor::DKUtility
