// The application's link to the daemon is the desktop programs' shared one.
#pragma once

#include "app/link/DaemonLinkReader.h"
#include "app/link/DaemonLinkReceiver.h"
#include "common/widgets/DaemonLink.h"

namespace velmor::app {
using velmor::DaemonLink;
}  // namespace velmor::app
