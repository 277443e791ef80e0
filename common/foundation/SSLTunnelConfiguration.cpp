#include "common/foundation/SSLTunnelConfiguration.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

#include "common/foundation/LoopbackListener.h"

namespace velmor {
namespace detail_tunneltext {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isIPAddress(std::string_view text) {
  const std::string s(text);
  in_addr v4{};
  in6_addr v6{};
  return ::inet_pton(AF_INET, s.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, s.c_str(), &v6) == 1;
}

// A host name of letters, digits, dots and hyphens, or an IP address: nothing that could end a value.
bool isHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (isIPAddress(host)) return true;
  if (host.front() == '-' || host.front() == '.') return false;
  for (const char c : host)
    if (!isAlnum(c) && c != '.' && c != '-') return false;
  return true;
}

bool isAccountName(std::string_view text) {
  if (text.empty() || text.size() > 64 || text.front() == '-') return false;
  for (const char c : text)
    if (!isAlnum(c) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

std::string hostForLine(const std::string& host) {
  // A bare IPv6 address needs brackets before ":port".
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace detail_tunneltext

using namespace detail_tunneltext;

std::optional<std::uint16_t> SSLTunnelConfiguration::portNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!isDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::string SSLTunnelConfiguration::moduleThroughTunnel(std::string_view user) {
  return std::string(user) + "@" + std::string(LoopbackListener::kAddress) + "::dunmeer";
}

bool SSLTunnelConfiguration::isLineValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos;
}

std::optional<std::string> SSLTunnelConfiguration::text(std::string& error) const {
  const auto refuse = [&error](std::string why) {
    error = std::move(why);
    return std::nullopt;
  };
  if (!isHost(server)) return refuse("the storage server's address is not a host name or address");
  if (!portNumber(serverPort)) return refuse("the storage server's port is not a port number");
  if (!portNumber(acceptPort)) return refuse("the tunnel's local port is not a port number");
  if (section.empty() || section.size() > 64 || !std::all_of(section.begin(), section.end(), isAlnum))
    return refuse("the tunnel's section name is not a word of letters and digits");
  if (pidPath.empty() || pidPath.front() != '/' || !isLineValue(pidPath))
    return refuse("the tunnel's pid file is not an absolute path on one line");
  if (caFile.empty() || caFile.front() != '/' || !isLineValue(caFile))
    return refuse("the certificate authorities' file is not an absolute path on one line");
  const bool dropsRoot = !user.empty() || !group.empty();
  if (dropsRoot && (!isAccountName(user) || !isAccountName(group)))
    return refuse("the tunnel's user or group is not an account name");
  const bool credentials = proxy && !proxy->userName.empty() && !proxy->password.empty();
  if (proxy) {
    if (!isHost(proxy->address)) return refuse("the proxy's address is not a host name or address");
    if (!portNumber(proxy->port)) return refuse("the proxy's port is not a port number");
    if (credentials && (!isLineValue(proxy->userName) || !isLineValue(proxy->password)))
      return refuse("the proxy's user name or password holds a line break or NUL");
  }
  std::string out;
  const auto line = [&out](std::string_view value) {
    out += value;
    out += '\n';
  };
  line("pid=" + pidPath);
  line("foreground=yes");
  line("client=yes");
  line("socket = r:TCP_NODELAY=1");
  if (dropsRoot) {
    // Read as root, then dropped before any connection is served.
    line("setuid = " + user);
    line("setgid = " + group);
  }
  line("[" + section + "]");
  line("accept  = " + std::string(LoopbackListener::kAddress) + ":" + acceptPort);
  if (proxy) {
    line("connect = " + hostForLine(proxy->address) + ":" + proxy->port);
    line(compactProtocolLine ? "protocol=connect" : "protocol = connect");
    if (credentials) {
      line("protocolPassword = " + proxy->password);
      line("protocolUsername = " + proxy->userName);
    }
  }
  line(std::string(proxy ? "protocolHost" : "connect") + " = " + hostForLine(server) + ":" + serverPort);
  line("verifyChain = yes");
  line("CAfile = " + caFile);
  line(std::string(isIPAddress(server) ? "checkIP" : "checkHost") + " = " + server);
  return out;
}

}  // namespace velmor
