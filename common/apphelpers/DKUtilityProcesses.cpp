#include "common/apphelpers/DKUtilityProcesses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"

namespace velmor::app::DKUtility {
namespace detail_processes {

constexpr ApplicationFileId kTunnelProgram = 58;
constexpr ApplicationFileId kTunnelConfiguration = 59;
constexpr ApplicationFileId kTunnelPidFile = 60;

void trace(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
}

// The tunnel this process started, and its files; stopped when the program ends.
struct Tunnel {
  std::mutex mutex;
  std::unique_ptr<platform::Process> process;
  std::string configurationPath;
  std::string pidPath;
  ~Tunnel() { stop(std::chrono::milliseconds(200)); }

  void stop(std::chrono::milliseconds grace) {
    std::unique_ptr<platform::Process> running;
    std::string configuration, pid;
    {
      std::lock_guard lock(mutex);
      running = std::move(process);
      configuration = std::move(configurationPath);
      pid = std::move(pidPath);
      configurationPath.clear();
      pidPath.clear();
    }
    if (running) {
      // A chance to close its connections first; killed when it does not take it.
      if (running->sendSignal(SIGTERM)) {
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (running->pid() > 0 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (running->pid() > 0) running->sendSignal(SIGKILL);
      }
      running->waitUntilExit();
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
  c.serverPort = "443";
  c.acceptPort = kStunnelAcceptPort;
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
  const SSLTunnelConfiguration configuration = stunnelConfiguration(user, proxy);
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
  if (!writeConfiguration(configuration, configurationPath)) return false;
  const std::string& pidPath = configuration.pidPath;
  auto process = std::make_unique<platform::Process>(program, std::vector<std::string>{configurationPath});
  process->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
  // Its output is read and dropped, so it never blocks on a full pipe.
  const auto drop = [](std::string_view) {};
  Tunnel& own = tunnel();
  std::lock_guard lock(own.mutex);
  own.configurationPath = configurationPath;
  own.pidPath = pidPath;
  if (!process->start(drop, drop, [](const platform::ProcessResult&) {})) {
    trace("SSL tunnel : the program could not be started");
    platform::SecureFile::remove(configurationPath);
    own.configurationPath.clear();
    own.pidPath.clear();
    return false;
  }
  own.process = std::move(process);
  return true;
}

void stopStunnel(std::chrono::milliseconds grace) { detail_processes::tunnel().stop(grace); }

pid_t stunnelProcessID() {
  detail_processes::Tunnel& own = detail_processes::tunnel();
  std::lock_guard lock(own.mutex);
  return own.process ? own.process->pid() : 0;
}

}  // namespace velmor::app::DKUtility
