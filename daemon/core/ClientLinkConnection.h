// One client's end of the client link as the rest of the daemon sees it: send frames, know who is on the
// other side. The server owns the live connections; the registry keeps shared references, and a
// connection that has closed silently drops what is sent to it. Safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace velmor::daemon {

class ClientLinkConnection {
 public:
  virtual ~ClientLinkConnection() = default;

  // Queues a whole frame (length field and body) as one unit, so frames from different threads never
  // interleave. Dropped without notice when the connection has closed or its queue is full.
  virtual void send(std::string frame) = 0;
  virtual bool isOpen() const = 0;
  // Port of the daemon's end of the socket (for trace lines).
  virtual std::uint16_t localPort() const = 0;
  // The uid owning the client's socket, learnt when it connected; nullopt when it could not be learnt.
  virtual std::optional<uid_t> peerUid() const = 0;
  // The login name of peerUid, or nullopt.
  virtual std::optional<std::string> peerUserName() const = 0;

  // Frames and sends a JSON message. The tag is the caller's label of the write; it is not sent.
  void sendMessage(const nlohmann::json& body, int tag = 0);
  // True when this client may act for the profile: its own user name, or any name for root.
  bool mayActForProfile(std::string_view profile) const;
  // The trace line of a message of this client refused by its handler. A server connection writes it
  // against its uid's share of the trace, so a client that sends refused messages by the thousand is
  // summed up; by default it goes to the trace at once.
  virtual void traceRefusal(std::string_view line);
};

}  // namespace velmor::daemon
