// Turns the daemon's byte stream into a desktop program's two kinds of message: an "operationProgress"
// object, whole, or the DaemonMessageFields of any other message. Bytes may arrive in any split; empty
// frames and bodies that are not a JSON object with a text "type" are dropped; a length past the link's
// 64 MiB limit fails the stream for good. Owned by one connection; not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/widgets/DaemonMessageFields.h"
#include "common/foundation/ClientLinkFrameReader.h"

namespace velmor {

class DaemonLinkReader {
 public:
  struct Handlers {
    std::function<void(nlohmann::json progress)> progress;
    std::function<void(DaemonMessageFields fields)> message;
  };

  // trailingKeys: the program's keys after "type" and "data" in each message's fields.
  explicit DaemonLinkReader(std::vector<std::string> trailingKeys = DaemonMessageFields::applicationKeys());

  // Hands each complete message of the bytes to the handlers, in order. False once the stream has failed
  // (messages completed before that are still handed over).
  bool feed(std::string_view bytes, const Handlers& handlers);
  bool failed() const { return frames_.failed(); }

  // One body as the application's reader hands it on; false when it is dropped.
  static bool deliver(std::string_view body, const Handlers& handlers);

 private:
  bool deliverBody(std::string_view body, const Handlers& handlers) const;

  ClientLinkFrameReader frames_;
  std::vector<std::string> trailingKeys_;
};

}  // namespace velmor
