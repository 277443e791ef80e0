#include "common/apphelpers/DKUtilityProcesses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/SSLTunnelProcess.h"
#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app::DKUtility {
namespace detail_processes {

constexpr ApplicationFileId kTunnelProgram = 58;
constexpr ApplicationFileId kTunnelConfiguration = 59;
constexpr ApplicationFileId kTunnelPidFile = 60;
// How long a start waits for the tunnel to be ready.
constexpr std::chrono::milliseconds kStunnelStartWait{5000};

void trace(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
}

// The tunnel this process started, and its files; stopped when the program ends.
struct Tunnel {
  std::mutex mutex;
  SSLTunnelProcess process;
  std::string configurationPath;
  std::string pidPath;
  ~Tunnel() { stop(std::chrono::milliseconds(200)); }

  void stop(std::chrono::milliseconds grace) {
    // A chance to close its connections first; killed when it does not take it.
    process.stop(grace);
    std::string configuration, pid;
    {
      std::lock_guard lock(mutex);
      configuration = std::move(configurationPath);
      pid = std::move(pidPath);
      configurationPath.clear();
      pidPath.clear();
    }
    if (!configuration.empty()) platform::SecureFile::remove(configuration);
    if (!pid.empty() && pid != configuration) platform::SecureFile::remove(pid);
  }
};

Tunnel& tunnel() {
  static Tunnel instance;
  return instance;
}

// The folder of a tunnel file: made with its missing parents, then given mode 0700 (it is the user's own).
bool prepareFolder(const std::string& file) {
  const std::string folder = platform::Paths::parent(file);
  std::error_code ignored;
  std::filesystem::create_directories(platform::Paths::parent(folder), ignored);
  const auto status = platform::SecureFile::createFolderInFolder(
      platform::Paths::parent(folder), platform::Paths::lastComponent(folder), 0700);
  if (!status) trace("SSL tunnel : the folder " + folder + " cannot be made: " + status.message());
  return status.ok();
}

}  // namespace detail_processes

std::optional<std::string> fullNameForPID(pid_t pid) {
  const auto entry = infoForPID(pid);
  if (!entry) return std::nullopt;
  if (!entry->executablePath.empty()) return platform::Paths::lastComponent(entry->executablePath);
  return entry->commandName;
}

SSLTunnelConfiguration stunnelConfiguration(const User& user, const ProxySettings& proxy) {
  SSLTunnelConfiguration c;
  c.pidPath = VDSupportFileManager::vdFileManager().pathForApplicationFile(detail_processes::kTunnelPidFile);
  c.server = user.zTSServerIP();
  // The same settings as the daemon's tunnels.
  c.serverPort = Settings::shared().text("STunnelServerPort", c.serverPort);
  c.caFile = Settings::shared().text("STunnelCAFile", c.caFile);
  c.acceptPort = Settings::shared().text("ApplicationSTunnelAcceptPort", kStunnelAcceptPort);
  c.compactProtocolLine = true;
  if (proxy.usesProxy()) {
    c.proxy = SSLTunnelConfiguration::Proxy{proxy.address, proxy.port, {}, {}};
    if (proxy.hasCredentials()) {
      c.proxy->userName = proxy.userName;
      c.proxy->password = proxy.password;
    }
  }
  return c;
}

bool launchStunnel(const User& user) {
  return launchStunnel(user, ProxySettings::load(ProxySettings::defaultFilePath()));
}

namespace detail_processes {

// The account's configuration written in its place (0600 in a folder of the user's own); false with a
// trace line when a value, the place or the write fails.
bool writeConfiguration(const SSLTunnelConfiguration& configuration, const std::string& configurationPath) {
  std::string error;
  const auto text = configuration.text(error);
  if (!text) {
    trace("SSL tunnel : not started, " + error);
    return false;
  }
  if (configurationPath.empty() || configurationPath.front() != '/') {
    trace("SSL tunnel : no place for its configuration");
    return false;
  }
  if (!prepareFolder(configurationPath) || !prepareFolder(configuration.pidPath)) return false;
  // It may hold the proxy password: the user's alone, and removed when the tunnel stops.
  const auto written = platform::SecureFile::writeAtomically(configurationPath, *text, 0600);
  if (!written) {
    trace("SSL tunnel : the configuration cannot be written: " + written.message());
    return false;
  }
  return true;
}

}  // namespace detail_processes

bool prepareStunnel(const User& user, const ProxySettings& proxy) {
  using namespace detail_processes;
  stopStunnel();
  const VDSupportFileManager& files = VDSupportFileManager::vdFileManager();
  const std::string configurationPath = files.pathForApplicationFile(kTunnelConfiguration);
  SSLTunnelConfiguration configuration = stunnelConfiguration(user, proxy);
  // No tunnel reads this file until one is started, and a start writes its own: the proxy's password is
  // not left on disk for nobody.
  if (configuration.proxy) configuration.proxy->userName = configuration.proxy->password = {};
  platform::SecureFile::remove(configurationPath);
  platform::SecureFile::remove(configuration.pidPath);
  return writeConfiguration(configuration, configurationPath);
}

bool launchStunnel(const User& user, const ProxySettings& proxy) {
  using namespace detail_processes;
  stopStunnel();
  const VDSupportFileManager& files = VDSupportFileManager::vdFileManager();
  const std::string program = files.pathForApplicationFile(kTunnelProgram);
  const std::string configurationPath = files.pathForApplicationFile(kTunnelConfiguration);
  const SSLTunnelConfiguration configuration = stunnelConfiguration(user, proxy);
  struct stat st {};
  if (program.empty() || ::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(program.c_str(), X_OK) != 0) {
    trace("SSL tunnel : the program " + program + " cannot be run");
    return false;
  }
  const auto port = SSLTunnelConfiguration::portNumber(configuration.acceptPort);
  Tunnel& own = tunnel();
  // This process holds the local port from here to the stop: no other user's program can listen there.
  std::string error;
  if (!port || !own.process.reserve(*port, error)) {
    trace("SSL tunnel : not started, the local port " + (port ? error : configuration.acceptPort));
    return false;
  }
  if (!writeConfiguration(configuration, configurationPath)) {
    own.process.stop();
    return false;
  }
  {
    std::lock_guard lock(own.mutex);
    own.configurationPath = configurationPath;
    own.pidPath = configuration.pidPath;
  }
  if (!own.process.start({program, configurationPath, configuration.pidPath, kStunnelStartWait}, error)) {
    trace("SSL tunnel : not started, " + error);
    own.stop(std::chrono::milliseconds(0));
    return false;
  }
  return true;
}

void stopStunnel(std::chrono::milliseconds grace) { detail_processes::tunnel().stop(grace); }

std::shared_ptr<platform::DispatchQueue> stunnelQueue() {
  static const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("application tunnel");
  return queue;
}

pid_t stunnelProcessID() { return detail_processes::tunnel().process.pid(); }

std::optional<std::uint16_t> runningStunnelPort() {
  const detail_processes::Tunnel& own = detail_processes::tunnel();
  if (!own.process.isRunning()) return std::nullopt;
  const std::uint16_t port = own.process.port();
  return port == 0 ? std::nullopt : std::optional<std::uint16_t>(port);
}

}  // namespace velmor::app::DKUtility
