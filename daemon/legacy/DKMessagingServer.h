// The daemon's older messaging endpoint: it keeps no state and its two calls do nothing. Nothing in this
// build creates one; it stays for the names the older interfaces carry.
#pragma once

#include <string_view>

namespace velmor::daemon {

class DKMessagingServer {
 public:
  void connectionDidDie(const void* /*connection*/) {}
  void sendReceiveMessageString(std::string_view /*text*/) {}
};

}  // namespace velmor::daemon
