/*
 * Parses each framed body of the daemon's stream and hands it to the progress or the message
 * handler.
 */
#include "app/link/DaemonLinkReader.h"

#include <utility>

#include "common/foundation/ClientLinkMessage.h"

namespace velmor::app {

DaemonLinkReader::DaemonLinkReader() : frames_(ClientLinkMessage::kMaxBodyLength) {}

bool DaemonLinkReader::feed(std::string_view bytes, const Handlers& handlers) {
  // The result of deliver is dropped, so a body that does not parse is passed over without ending
  // the read.
  return frames_.feed(bytes, [&](std::string_view body) { deliver(body, handlers); });
}

bool DaemonLinkReader::deliver(std::string_view body, const Handlers& handlers) {
  auto message = ClientLinkMessage::parse(body);
  if (!message) return false;
  if (message->type == "operationProgress") {
    // The progress message is one flat object: hand it on whole.
    nlohmann::json progress = std::move(message->body);
    // Parsing holds "data" apart from the body, so it is put back under its key.
    if (message->hasData) progress["data"] = std::move(message->data);
    if (handlers.progress) handlers.progress(std::move(progress));
    return true;
  }
  if (handlers.message) handlers.message(DaemonMessageFields::fromMessage(*message));
  return true;
}

}  // namespace velmor::app
