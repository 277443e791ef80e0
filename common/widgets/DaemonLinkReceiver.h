// What the daemon link hands on: progress objects, every other message as its positional fields, and the
// first loss of the link after a connection. Empty defaults. Called on the main thread only, one message
// at a time.
#pragma once

#include <nlohmann/json.hpp>

#include "common/widgets/DaemonMessageFields.h"

namespace velmor {

class DaemonLinkReceiver {
 public:
  virtual ~DaemonLinkReceiver() = default;
  virtual void didReceiveIPCMessageOperationForProgress(const nlohmann::json& /*progress*/) {}
  virtual void didReceiveIPCMessage(const DaemonMessageFields& /*fields*/) {}
  // Once per loss of the link, not once per failed attempt after it: the screens are reset here.
  virtual void daemonLinkWasLost() {}
};

}  // namespace velmor
