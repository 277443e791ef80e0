/*
 * Splits incoming bytes into bodies through frames_, parses each one and passes it to one of two
 * handlers, chosen by message type.
 */
#include "common/widgets/DaemonLinkReader.h"

#include <utility>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor {

DaemonLinkReader::DaemonLinkReader(std::vector<std::string> trailingKeys)
    : frames_(ClientLinkMessage::kMaxBodyLength), trailingKeys_(std::move(trailingKeys)) {}

bool DaemonLinkReader::feed(std::string_view bytes, const Handlers& handlers) {
  return frames_.feed(bytes, [&](std::string_view body) { deliverBody(body, handlers); });
}

bool DaemonLinkReader::deliver(std::string_view body, const Handlers& handlers) {
  // The temporary reader has the default trailing keys, so the fields come in the application's
  // order whatever keys another reader was given.
  return DaemonLinkReader().deliverBody(body, handlers);
}

bool DaemonLinkReader::deliverBody(std::string_view body, const Handlers& handlers) const {
  auto message = ClientLinkMessage::parse(body);
  if (!message) return false;
  if (message->type == "operationProgress") {
    // The progress message is one flat object: hand it on whole.
    nlohmann::json progress = std::move(message->body);
    // The parsed message holds data apart from its body, so it goes back under its key.
    if (message->hasData) progress["data"] = std::move(message->data);
    if (handlers.progress) handlers.progress(std::move(progress));
    return true;
  }
  // An unset handler still yields true.
  if (handlers.message) handlers.message(DaemonMessageFields::fromMessage(*message, trailingKeys_));
  return true;
}

}  // namespace velmor
