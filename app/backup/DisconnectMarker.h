// The account's disconnect marker: a small file that holds "1" while the account is disconnected on this
// computer, after which a finished backup or restore leaves its start button off. Read without following a
// link; a missing or unreadable file is no mark.
#pragma once

#include <string>

namespace velmor::app {

class DisconnectMarker {
 public:
  static bool holdsOne(const std::string& path);
};

}  // namespace velmor::app
