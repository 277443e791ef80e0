// The daemon's client link server: a loopback TCP listener on a port the system chooses, published in the
// port file, serving the application and the monitor. Each connection is read frame by frame; messages go
// to the dispatcher one at a time on the loop's thread, after the peer's right to the named profile is
// checked. A bad, over-long or slow client affects only its own connection: connections per uid, the
// memory of unfinished frames (in all and per uid, with a reserve for short frames), the memory a parsed
// body takes and the time a frame may take are bounded (ClientLinkLimits), long bodies are parsed off the
// loop so the other clients are served meanwhile, and a uid whose connections come and go by the thousand
// is summed up in the trace rather than followed line by line (ClientLinkTraceSummary).
// Lives on one io_context (the daemon's main loop): construct, call and destroy it on that loop's thread,
// or while the loop is not running.
// Requires: the dispatcher and the io_context outlive the server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/ClientLinkBodyParser.h"
#include "daemon/core/ClientLinkLimits.h"

namespace boost::asio {
class io_context;
}

namespace velmor::daemon {

class ClientLinkDispatcher;

class ClientLink {
 public:
  ClientLink(boost::asio::io_context& io, ClientLinkDispatcher& dispatcher);
  // Closes the listener and every connection; later sends to them are dropped.
  ~ClientLink();
  ClientLink(const ClientLink&) = delete;
  ClientLink& operator=(const ClientLink&) = delete;

  // Listens on 127.0.0.1 at a port the system chooses and writes {"port": n} to the port file (a
  // world-readable property list, replaced atomically). When listening fails it tries again after a
  // short pause on the loop until it succeeds. Answers true when listening now.
  bool initializeTCPServer(const std::string& portFilePath);

  // The listening port, 0 while not listening.
  std::uint16_t port() const;
  // Connections accepted and not yet closed.
  std::size_t connectedSocketCount() const;

  // The budgets of connections accepted from now on (default: the built-in ClientLinkLimits).
  void setLimits(const ClientLinkLimits& limits);
  // Longest body a client may send (default: ClientLinkMessage::kMaxBodyLength).
  void setMaxBodyLength(std::uint64_t length);
  // Bytes now held against the frame budget by unfinished frames and bodies waiting to be parsed.
  std::uint64_t frameBudgetUsed() const;

  // How the owner of a connecting socket is found (default: ClientLinkPeer). Arguments as
  // ClientLinkPeer::ownerOfTcpSocket for the client's socket. For tests.
  using PeerUidLookup = std::function<std::optional<uid_t>(std::uint32_t src, std::uint16_t srcPort,
                                                           std::uint32_t dst, std::uint16_t dstPort)>;
  void setPeerUidLookupForTesting(PeerUidLookup lookup);
  // How a body is parsed (default: ClientLinkBodyParser::parse). Called on the loop for short bodies and
  // on the parse queue for long ones. For tests.
  using BodyParser =
      std::function<ClientLinkBodyParser::Result(std::string_view body, const ClientLinkBodyParser::Limits&)>;
  void setBodyParserForTesting(BodyParser parser);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmor::daemon
