// The reader of the daemon's byte stream is the desktop programs' shared one.
#pragma once

#include "app/link/DaemonMessageFields.h"
#include "common/widgets/DaemonLinkReader.h"

namespace velmor::app {
using velmor::DaemonLinkReader;
}  // namespace velmor::app
