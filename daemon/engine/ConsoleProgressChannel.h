// The item queue of one watching browser's progress channel at the web console. The channel drains it on
// its own queue, so each call is atomic with that drain. Implemented by the console sessions.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::daemon {

class ConsoleProgressChannel {
 public:
  virtual ~ConsoleProgressChannel() = default;
  virtual void appendItem(const std::string& item) = 0;
  virtual void clearItems() = 0;
  // Empties the queue and queues the item under one lock, so no older item follows it.
  virtual void clearItemsAndAppend(const std::string& item) = 0;

  // A session on the WebSocket route has no item queue: it takes each item as its attributes (one JSON
  // object of texts) and ignores the text calls above.
  virtual bool takesAttributes() const { return false; }
  virtual void pushAttributes(const nlohmann::json& /*attributes*/) {}
};

}  // namespace velmor::daemon
