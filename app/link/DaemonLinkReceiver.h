// What the daemon link hands on is the desktop programs' shared receiver.
#pragma once

#include "app/link/DaemonMessageFields.h"
#include "common/widgets/DaemonLinkReceiver.h"

namespace velmor::app {
using velmor::DaemonLinkReceiver;
}  // namespace velmor::app
