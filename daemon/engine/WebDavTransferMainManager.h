// What the Wi-Fi disk's WebDAV transfers tell the local-backup manager above them: each uploaded file as
// the engine reported it, the errors, the engines' completions, and that the uploads have caught up with
// the reported files (or were stopped). Calls come from the transfers' serial thread and, for errors,
// from the engines' threads one at a time; empty defaults.
#pragma once

#include "daemon/engine/VelmorEngineOperationManagerProtocol.h"

namespace velmor::daemon {

class WebDavTransferMainManager : public VelmorEngineOperationManagerProtocol {
 public:
  virtual void webDavTransferCompleted() {}
};

}  // namespace velmor::daemon
