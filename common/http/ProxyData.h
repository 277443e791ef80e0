// The proxy record of the storage utility's proxy option: user name, password, proxy host and port, each
// empty when not set. A plain value.
#pragma once

#include <string>

namespace velmor {

struct ProxyData {
  std::string userName;
  std::string password;
  std::string ipaddress;
  std::string port;
};

}  // namespace velmor
