// The positional fields of a daemon message are the desktop programs' shared ones.
#pragma once

#include "common/widgets/DaemonMessageFields.h"

namespace velmor::app {
using velmor::DaemonMessageFields;
}  // namespace velmor::app
