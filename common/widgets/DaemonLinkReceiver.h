// What the daemon link hands on: progress objects, every other message as its positional fields, and the
// first loss of the link after a connection. Empty defaults. Called on the main thread only, one message
// at a time, except the answers a request waits for (takesAtOnce), which come as they are read.
#pragma once

#include <nlohmann/json.hpp>

#include "common/widgets/DaemonMessageFields.h"

namespace velmor {

class DaemonLinkReceiver {
 public:
  virtual ~DaemonLinkReceiver() = default;
  virtual void didReceiveIPCMessageOperationForProgress(const nlohmann::json& /*progress*/) {}
  virtual void didReceiveIPCMessage(const DaemonMessageFields& /*fields*/) {}
  // An answer that a request of the program waits for, taken as soon as it is read, even while another
  // message's handler runs (that handler may be the one waiting); true when taken, and then not handed on.
  // It must only note the answer.
  virtual bool takesAtOnce(const DaemonMessageFields& /*fields*/) { return false; }
  // Once per loss of the link, not once per failed attempt after it: the screens are reset here.
  virtual void daemonLinkWasLost() {}
};

}  // namespace velmor
