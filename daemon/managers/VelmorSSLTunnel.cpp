#include "daemon/managers/VelmorSSLTunnel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/Settings.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::daemon {

namespace ssltunnel {

std::optional<std::uint16_t> portNumber(std::string_view text) { return SSLTunnelConfiguration::portNumber(text); }

// One path component taken from an account name.
bool isComponent(std::string_view text) {
  return !text.empty() && text != "." && text != ".." && text.find('/') == text.npos &&
         SSLTunnelConfiguration::isLineValue(text);
}

std::chrono::milliseconds startWait(std::string_view text) {
  char* end = nullptr;
  const std::string s(text);
  const double seconds = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !(seconds > 0) || seconds > 120) return std::chrono::milliseconds(5000);
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

}  // namespace ssltunnel

using namespace ssltunnel;

std::optional<VelmorSSLTunnel::Configuration> VelmorSSLTunnel::configurationFor(Role role,
                                                                                std::string_view userName,
                                                                                std::string_view server,
                                                                                const ProxySettings& proxy,
                                                                                std::string& error) {
  const bool backup = role == Role::Backup;
  if (!isComponent(userName)) {
    error = "the account name cannot name the tunnel's files";
    return std::nullopt;
  }
  Configuration c;
  c.role = role;
  const auto program = ConfiguredPath::forKey(backup ? "STunnelPath" : "SchedulerSTunnelPath");
  const auto conf =
      ConfiguredPath::forKey(backup ? "STunnelConfName" : "SchedulerSTunnelConfName", {userName});
  const auto pid = ConfiguredPath::forKey(backup ? "STunnelPIDName" : "SchedulerSTunnelPIDName", {userName});
  if (!program || !conf || !pid) {
    error = "the resource names no tunnel program or no place for its files";
    return std::nullopt;
  }
  c.program = *program;
  c.configurationPath = *conf;
  c.pidPath = *pid;
  c.server = std::string(server);
  auto& settings = Settings::shared();
  c.acceptPort = settings.text(backup ? "STunnelAcceptPort" : "SchedulerSTunnelAcceptPort", "0");
  c.serverPort = settings.text("STunnelServerPort", "443");
  c.caFile = settings.text("STunnelCAFile", "/etc/ssl/certs/ca-certificates.crt");
  c.user = settings.text("STunnelUser", "nobody");
  c.group = settings.text("STunnelGroup", "nogroup");
  c.startWait = startWait(settings.text("STunnelStartWait", "5"));
  c.proxy = proxy;
  return c;
}

std::optional<std::string> VelmorSSLTunnel::configurationText(const Configuration& c, std::string& error) {
  SSLTunnelConfiguration text;
  text.pidPath = c.pidPath;
  text.server = c.server;
  text.serverPort = c.serverPort;
  text.acceptPort = c.acceptPort;
  if (c.proxy.usesProxy()) {
    text.proxy = SSLTunnelConfiguration::Proxy{c.proxy.address, c.proxy.port, {}, {}};
    if (c.proxy.hasCredentials()) {
      text.proxy->userName = c.proxy.userName;
      text.proxy->password = c.proxy.password;
    }
  }
  text.compactProtocolLine = c.role == Role::Restore || c.compactProtocolLine;
  text.section = c.section;
  text.caFile = c.caFile;
  // The daemon runs the tunnel as root, so it always drops to an account: an empty one is refused.
  if (c.user.empty() || c.group.empty()) {
    error = "the tunnel's user or group is not an account name";
    return std::nullopt;
  }
  text.user = c.user;
  text.group = c.group;
  return text.text(error);
}

bool VelmorSSLTunnel::shouldEnableSSL() {
  const auto file = ConfiguredPath::forKey("DeamonPreferencePath");
  const auto dict = file ? platform::PropertyList::readDictionary(*file) : std::nullopt;
  if (!dict) return true;
  const auto it = dict->find("SKeyL");
  if (it == dict->end()) return true;
  if (it->second.isBool()) return it->second.boolValue();
  // A number or text written by hand counts as its truth value.
  if (it->second.isInteger()) return it->second.intValue() != 0;
  if (it->second.isString()) {
    const std::string& text = it->second.stringValue();
    return !(text == "0" || text == "NO" || text == "no" || text == "false" || text == "FALSE");
  }
  return true;
}

bool VelmorSSLTunnel::isPortFree(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  // As the tunnel binds it: a port left in TIME_WAIT is free, one with a listener is not.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

VelmorSSLTunnel::~VelmorSSLTunnel() { stop(); }

bool VelmorSSLTunnel::prepareFolders(const Configuration& c, uid_t uid, gid_t gid, std::string& error) {
  namespace fs = std::filesystem;
  const std::string confFolder = platform::Paths::parent(c.configurationPath);
  const std::string pidFolder = platform::Paths::parent(c.pidPath);
  if (confFolder == pidFolder) {
    error = "the tunnel's configuration and pid file must lie in different folders";
    return false;
  }
  std::error_code ignored;
  for (const std::string& folder : {confFolder, pidFolder}) {
    const std::string parent = platform::Paths::parent(folder);
    fs::create_directories(parent, ignored);
    const bool conf = folder == confFolder;
    const auto status = platform::SecureFile::createFolderInFolder(
        parent, platform::Paths::lastComponent(folder), 0700,
        conf ? platform::SecureFile::Owner{0, 0} : platform::SecureFile::Owner{uid, gid});
    if (!status) {
      error = "the folder " + folder + " cannot be made: " + status.message();
      return false;
    }
  }
  return true;
}

bool VelmorSSLTunnel::launchStunnel(const Configuration& c, std::string& error) {
  stop();
  // Every value is checked before anything is taken; the text is made again with the port the run holds.
  Configuration checked = c;
  const bool anyPort = c.acceptPort.empty() || c.acceptPort == "0";
  if (anyPort) checked.acceptPort = "1";
  if (!configurationText(checked, error)) return false;
  const std::uint16_t wanted = anyPort ? 0 : *portNumber(c.acceptPort);
  const auto ids = platform::Paths::idsForUser(c.user);
  if (!ids) {
    error = "the tunnel's user " + c.user + " does not exist";
    return false;
  }
  struct stat st {};
  if (c.program.empty() || ::stat(c.program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(c.program.c_str(), X_OK) != 0) {
    error = "the tunnel program " + c.program + " cannot be run";
    return false;
  }
  // The daemon holds the port from here to the stop. A port the kernel picks now is free and then the
  // run's own; a fixed one someone else listens on fails this run.
  std::string why;
  if (!process_.reserve(wanted, why)) {
    error = "the tunnel's local port " + why;
    return false;
  }
  const std::uint16_t port = process_.port();
  checked.acceptPort = std::to_string(port);
  const auto text = configurationText(checked, error);
  if (!text || !prepareFolders(c, ids->first, ids->second, error)) {
    process_.stop();
    return false;
  }
  const auto written = platform::SecureFile::writeAtomically(c.configurationPath, *text, 0600,
                                                             platform::SecureFile::Owner{0, 0});
  if (!written) {
    error = "the tunnel's configuration cannot be written: " + written.message();
    process_.stop();
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    configurationPath_ = c.configurationPath;
    pidPath_ = c.pidPath;
    acceptPort_ = port;
  }
  if (!process_.start({c.program, c.configurationPath, c.pidPath, c.startWait}, error)) {
    stop();
    return false;
  }
  return true;
}

void VelmorSSLTunnel::stop() {
  process_.stop();
  removeFiles();
}

void VelmorSSLTunnel::removeFiles() {
  std::string conf, pid;
  {
    std::lock_guard lock(mutex_);
    conf = std::move(configurationPath_);
    pid = std::move(pidPath_);
    configurationPath_.clear();
    pidPath_.clear();
  }
  if (!conf.empty()) platform::SecureFile::remove(conf);
  if (!pid.empty()) platform::SecureFile::remove(pid);
}

bool VelmorSSLTunnel::isRunning() const { return process_.isRunning(); }

std::uint16_t VelmorSSLTunnel::acceptPort() const {
  std::lock_guard lock(mutex_);
  return acceptPort_;
}

pid_t VelmorSSLTunnel::pid() const { return process_.pid(); }

}  // namespace velmor::daemon
