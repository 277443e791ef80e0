// The configuration text of the local TLS tunnel that accounts of the older kind use to reach the rsync
// service, written alike by the daemon (root, dropping to an unprivileged account) and by the application
// (the desktop user). Every value is checked before it is written, so none can add, change or break a
// line; the tunnel listens on 127.0.0.1 only and checks the server's certificate chain and name.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct SSLTunnelConfiguration {
  // A proxy the tunnel connects through (HTTP CONNECT).
  struct Proxy {
    std::string address;
    std::string port;
    // Written only when both are given.
    std::string userName;
    std::string password;
  };

  std::string pidPath;  // absolute
  std::string server;   // the storage server's name or address
  std::string serverPort = "443";
  std::string acceptPort;  // the local port, on kAddress
  // The service section's name, letters and digits only ("[Dunmeer]").
  std::string section = "Dunmeer";
  std::optional<Proxy> proxy;
  // "protocol=connect" in place of "protocol = connect" (the restore and application form).
  bool compactProtocolLine = false;
  std::string caFile = "/etc/ssl/certs/ca-certificates.crt";
  // The account the tunnel drops to after reading its files; both empty for a tunnel started without root.
  std::string user;
  std::string group;

  // The text; nullopt (error says which value) when a value could add, change or break a line: hosts
  // outside their character sets, ports outside 1-65535, texts with CR, LF or NUL, paths not absolute.
  std::optional<std::string> text(std::string& error) const;

  // The rsync module of an account through the tunnel: "<user>@127.0.0.1::dunmeer". rsync dials the literal
  // address the tunnel listens on, never a name that could resolve to another address first.
  static std::string moduleThroughTunnel(std::string_view user);

  // A decimal port number 1-65535 and nothing else.
  static std::optional<std::uint16_t> portNumber(std::string_view text);
  // One line: no CR, LF or NUL.
  static bool isLineValue(std::string_view text);
};

}  // namespace velmor
