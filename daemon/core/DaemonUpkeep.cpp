#include "daemon/core/DaemonUpkeep.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/DaemonServices.h"
#include "common/foundation/Settings.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/SynchronousWrapper.h"
#include "common/http/URLConnection.h"
#include "common/logging/LogFiles.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/SizeResultFiles.h"
#include "daemon/core/TickThread.h"
#include "daemon/core/UserDS.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {
namespace upkeep_detail {

std::optional<std::string> configured(std::string_view key) { return ConfiguredPath::forKey(key); }

// A machine folder: made with its parents when missing, then root's and 0755 on its own descriptor, so a
// link in its place is refused and nothing is opened up for users.
void machineFolder(const std::string& folder) {
  velmor::createDirectoryHierarchyAtPath(folder);
  const platform::SecureFile::Fd fd = platform::SecureFile::openFolder(folder);
  if (!fd) return;
  if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0755) != 0)
    DaemonTrace::daemon("Support folder " + folder + " could not be given to root");
}

}  // namespace upkeep_detail

DaemonUpkeep::DaemonUpkeep(std::function<std::string()> consoleUserName,
                           std::function<void()> periodicCleanup)
    : consoleUserName_(consoleUserName ? std::move(consoleUserName) : std::function<std::string()>([] {
        return SizeResultFiles::consoleLoginName();
      })),
      periodicCleanup_(std::move(periodicCleanup)) {}

DaemonUpkeep::~DaemonUpkeep() {
  alive_->store(false);
  stopPeriodicCleanupTimer();
}

void DaemonUpkeep::cleanupLogFiles() {
  if (velmor::DKUtility::shouldRetainLogs()) return;
  for (const TraceLimit& limit : kTraceLimits) {
    const auto path = upkeep_detail::configured(limit.key);
    if (!path) continue;
    struct stat info {};
    if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (static_cast<std::int64_t>(info.st_size) < limit.deletedFrom) continue;
    if (std::string_view(limit.key) == "ScheduledBackupLog")
      DaemonTrace::daemon("Removing ScheduleBackupLog");
    // Moved aside rather than deleted: the lines stay in the log's kept generations.
    velmor::rotateLog(*path);
  }
}

namespace upkeep_detail {

// The folders where the daemon writes its tunnels' configuration files.
std::vector<std::string> tunnelConfigurationFolders() {
  std::vector<std::string> folders;
  for (const char* key : {"STunnelConfName", "SchedulerSTunnelConfName"})
    if (const auto path = ConfiguredPath::forKey(key, {"account"})) {
      std::string folder = platform::Paths::parent(*path);
      if (folder.size() > 1 && std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(std::move(folder));
    }
  return folders;
}

// Whether the process was started on a configuration file in one of those folders: its arguments after the
// program name, read from the process table (at most 64 KiB of them).
bool runsDaemonTunnelConfiguration(std::string_view procRoot, pid_t pid, const std::vector<std::string>& folders) {
  const std::string path = std::string(procRoot) + "/" + std::to_string(pid) + "/cmdline";
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  std::string text(64 * 1024, '\0');
  std::size_t length = 0;
  for (ssize_t got = 0; length < text.size(); length += static_cast<std::size_t>(got)) {
    got = ::read(fd.get(), text.data() + length, text.size() - length);
    if (got <= 0) break;
  }
  text.resize(length);
  std::size_t start = text.find('\0');
  while (start != std::string::npos && start + 1 < text.size()) {
    const std::size_t end = text.find('\0', start + 1);
    const std::string argument = text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    for (const auto& folder : folders)
      if (platform::Paths::parent(argument) == folder) return true;
    start = end;
  }
  return false;
}

}  // namespace upkeep_detail

std::vector<pid_t> DaemonUpkeep::killTunnelProcesses(std::string_view procRoot) {
  const auto tunnel = upkeep_detail::configured("SchedulerSTunnelPath");
  if (!tunnel) return {};
  const auto folders = upkeep_detail::tunnelConfigurationFolders();
  if (folders.empty()) return {};
  std::vector<pid_t> signalled;
  for (const pid_t pid : platform::Process::pidsForExecutable(*tunnel, std::nullopt, procRoot)) {
    if (pid < 1 || pid == ::getpid()) continue;
    if (!upkeep_detail::runsDaemonTunnelConfiguration(procRoot, pid, folders)) continue;
    if (!platform::Process::kill(pid, SIGKILL)) signalled.push_back(pid);
  }
  return signalled;
}

void DaemonUpkeep::killPreviousDunmeerSchRsyncExcutables() {
  stopRSyncOperation();
  for (int round = 0; round < kTunnelKillRounds; ++round) killTunnelProcesses();
}

void DaemonUpkeep::cleanExecutables() { killTunnelProcesses(); }

void DaemonUpkeep::killFileManagerWithProcessID(int processId) {
  if (processId >= 1) velmor::DKUtility::killProcess(processId);
}

void DaemonUpkeep::stopRSyncOperation() { LegacyFlagFiles::stopRSyncOperation(); }

void DaemonUpkeep::checkForApplicationSupportFolders() {
  for (const char* key : {"ApplicationRootFolderPath", "ApplicationUserFolderPath", "LogsFolderPath"})
    if (const auto folder = upkeep_detail::configured(key)) upkeep_detail::machineFolder(*folder);
  if (const auto port = upkeep_detail::configured("TCPPortFile"))
    upkeep_detail::machineFolder(platform::Paths::parent(*port));
  // The session logs are the console user's own.
  const std::string console = consoleUserName_();
  if (!UserDS::isValidName(console)) return;
  const auto profile = OperationProfile::forName(console);
  if (!profile) return;
  if (const auto folder = ConfiguredPath::forKey("SessionLogsFolderPath", {profile->home}))
    SizeResultFiles(*profile).ensureFolder(*folder);
}

void DaemonUpkeep::writeReatinOperationFile() {
  const auto path = upkeep_detail::configured("RetainDetailsFile");
  if (!path) return;
  struct stat info {};
  if (::lstat(path->c_str(), &info) == 0) return;
  upkeep_detail::machineFolder(platform::Paths::parent(*path));
  const platform::PlistDict values{{"ShouldRetainLogs", "0"}, {"ShouldRetainCoreOperationFiles", "0"}};
  platform::SecureFile::writeAtomically(*path, platform::PropertyList::toXml(platform::PlistValue(values)),
                                        0644, platform::SecureFile::Owner{0, 0});
}

void DaemonUpkeep::startPeriodicCleanupTimer() {
  stopPeriodicCleanupTimer();
  periodicThread_ = std::make_unique<TickThread>("PeriodicCleanup", kPeriodicCleanupInterval,
                                                 [this] { performPeriodicCleanupOperation(); });
  periodicThread_->start();
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  platform::DispatchQueue::global()->asyncAfter(firstPeriodicCleanupDelay(), [this, alive] {
    const auto live = alive.lock();
    if (live && live->load()) performPeriodicCleanupOperation();
  });
}

std::chrono::seconds DaemonUpkeep::firstPeriodicCleanupDelay() {
  const std::string text = velmor::Settings::shared().text("PeriodicCleanupFirstRunSeconds", "");
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || seconds < 0 || seconds > 86'400) return kFirstPeriodicCleanup;
  return std::chrono::seconds(seconds);
}

void DaemonUpkeep::stopPeriodicCleanupTimer() {
  if (periodicThread_) periodicThread_->stop();
  periodicThread_.reset();
}

void DaemonUpkeep::performPeriodicCleanupOperation() {
  try {
    if (periodicCleanup_) periodicCleanup_();
  } catch (const std::exception& e) {
    DaemonTrace::daemon(std::string("Periodic cleanup failed: ") + e.what());
  }
}

std::optional<std::string> DaemonUpkeep::convertDateFormatToUnix(std::string_view date) {
  if (date.empty()) return std::nullopt;
  std::tm parts{};
  const std::string text(date);
  const char* end = ::strptime(text.c_str(), "%m-%d-%Y %H:%M:%S", &parts);
  if (!end || *end != '\0') return std::nullopt;
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::to_string(static_cast<long long>(seconds));
}

std::optional<std::string> DaemonUpkeep::privateKeyValueForUser(std::string_view account) {
  if (!UserDS::isValidName(account)) return std::nullopt;
  const auto file = velmor::DKUtility::privateKeyFileForUser(account);
  encoded_.store(file && file->encoded);
  return velmor::DKUtility::privateKeyEncodedStringForUser(account);
}

std::optional<DaemonUpkeep::KeySessionFile> DaemonUpkeep::pvtKeySessionFileForUser(std::string_view account) {
  const auto key = privateKeyValueForUser(account);
  const auto folder = ConfiguredPath::forKey("RootUserFolder", {account});
  if (!key || !folder) return std::nullopt;
  upkeep_detail::machineFolder(*folder);
  KeySessionFile session{std::make_unique<velmor::UtilitySecretFiles>(*folder), {}};
  std::string error;
  auto path = session.files->write("key", *key, error);
  if (!path) {
    DaemonTrace::daemon("The private key file for one run could not be written: " + error);
    return std::nullopt;
  }
  session.path = std::move(*path);
  return session;
}

void DaemonUpkeep::sweepKeySessionFiles() {
  const auto anyAccount = ConfiguredPath::forKey("RootUserFolder", {"x"});
  if (!anyAccount) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(platform::Paths::parent(*anyAccount), ec)) {
    std::error_code kind;
    if (entry.is_directory(kind) && !entry.is_symlink(kind))
      velmor::UtilitySecretFiles::sweep(entry.path().string());
  }
}

std::optional<std::string> DaemonUpkeep::executeAsynchronousRequest(
    const std::optional<velmor::HttpRequest>& request, std::string& error) {
  if (!request) return std::nullopt;
  velmor::SynchronousWrapper wrapper;
  const velmor::ProxySettings proxy =
      velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
  if (proxy.hasCredentials()) wrapper.setUserName(proxy.userName, proxy.password);
  const velmor::HttpResult result = wrapper.sendSynchronousRequest(*request);
  if (result.error) {
    error = result.error->description;
    return std::nullopt;
  }
  return result.data.value_or(std::string());
}

std::optional<std::string> DaemonUpkeep::executeAsynchronousScript(std::string_view url, std::string& error) {
  velmor::HttpRequest request;
  request.url = url;
  request.timeout = kScriptTimeout;
  return executeAsynchronousRequest(request, error);
}

std::optional<std::string> DaemonUpkeep::executeAsynchronousScriptWithUrlConnection(std::string_view url,
                                                                                    std::string& error,
                                                                                    bool) {
  velmor::HttpRequest request;
  request.url = url;
  request.timeout = kScriptTimeout;
  velmor::URLConnection connection;
  const velmor::ProxySettings proxy =
      velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
  if (proxy.hasCredentials()) connection.setUserName(proxy.userName, proxy.password);
  const velmor::HttpResult result = connection.sendSynchronousRequest(request);
  if (result.error) {
    error = result.error->description;
    return std::nullopt;
  }
  return result.data.value_or(std::string());
}

}  // namespace velmor::daemon
