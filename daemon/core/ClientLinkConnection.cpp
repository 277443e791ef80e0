/*
 * Frames JSON for the subclass's send() and judges profile rights from the peer identity it
 * reports.
 */
#include "daemon/core/ClientLinkConnection.h"

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/ClientLinkTrace.h"

namespace velmor::daemon {

void ClientLinkConnection::sendMessage(const nlohmann::json& body, int /*tag*/) {
  send(ClientLinkMessage::frame(body));
}

bool ClientLinkConnection::mayActForProfile(std::string_view profile) const {
  const auto uid = peerUid();
  if (!uid) return false;
  // Root is let through before the name is looked up, so a missing login name does not matter.
  if (*uid == 0) return true;
  const auto name = peerUserName();
  return name && *name == profile;
}

void ClientLinkConnection::traceRefusal(std::string_view line) { ClientLinkTrace::log(line); }

}  // namespace velmor::daemon
