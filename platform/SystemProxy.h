// The proxy the desktop has in effect, as libproxy finds it (the desktop's settings, the environment, a
// PAC script). libproxy is loaded when first asked; without it every answer is "no proxy". Only the proxy
// in effect for the address is given: a proxy the settings hold but do not use is not. Safe from any
// thread (libproxy's factory is used under a lock).
#pragma once

#include <optional>
#include <string>

namespace platform {

class SystemProxy {
 public:
  struct Proxy {
    std::string host;
    std::string port;
    bool operator==(const Proxy&) const = default;
  };

  virtual ~SystemProxy() = default;
  // The first proxy libproxy gives for the address; nullopt for a direct connection or none known.
  virtual std::optional<Proxy> proxyFor(const std::string& url) const;
  // The proxy for "https://host/", else the one for "http://host/".
  std::optional<Proxy> proxyForHost(const std::string& host) const;

  // The host and port of one libproxy answer ("http://h:3128", "socks5://u@h:1080"); nullopt for
  // "direct://" and for anything without both.
  static std::optional<Proxy> parse(const std::string& answer);
};

}  // namespace platform
