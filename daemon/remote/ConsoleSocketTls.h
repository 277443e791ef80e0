// What both secure WebSockets to the console share: the "wss://" address form, the TLS context (peer
// verification always on; the pinned root as the only anchor for the service's hosts, else the context's
// anchors or the system's) and the peer name checked on the certificate. Stateless; safe from any thread.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <optional>
#include <string>

namespace velmor::daemon {

struct ConsoleSocketTls {
  struct Address {
    std::string host, port, target;
  };
  // "wss://host[:port]/path" (port 443 when none); nullopt for any other form.
  static std::optional<Address> parseAddress(const std::string& url);

  // Configures the context for the host; `pinnedDer` must outlive the context's connections. Returns the
  // reason when the trust rules cannot be met (an unusable pinned root).
  static std::optional<std::string> configure(boost::asio::ssl::context& tls, const std::string& host,
                                              std::string& pinnedDer);
  // The name (or address) the server's certificate must carry, and the name sent for it.
  static void setPeerName(SSL* ssl, const std::string& host);
  // Console texts in traces are cut short.
  static std::string cutForTrace(const std::string& text);
};

}  // namespace velmor::daemon
