// What the client link server hands each received message to. Called on the server's loop thread (the
// daemon's main thread), one message at a time in arrival order. Implementations must not throw; the
// server catches and logs what escapes.
#pragma once

#include <memory>

#include "daemon/core/ClientLinkConnection.h"
#include "common/foundation/ClientLinkMessage.h"

namespace velmor::daemon {

class ClientLinkDispatcher {
 public:
  virtual ~ClientLinkDispatcher() = default;
  // The message is an object with a string "type". Any profile it names at the top level of "data"
  // ("profileName", "ProfileName", "Profile", "profile") has been checked: the client may act for it.
  // The connection tells who the client is (peerUid, peerUserName) for anything the handler checks itself.
  virtual void didReceiveIPCMessage(const ClientLinkMessage& message,
                                    const std::shared_ptr<ClientLinkConnection>& socket) = 0;
};

}  // namespace velmor::daemon
