// A desktop proxy that answers from a table of addresses: the proxy in effect for each, none for the rest.
// It also records which addresses were asked. Main thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/SystemProxy.h"

namespace testsupport {

class FakeSystemProxy : public platform::SystemProxy {
 public:
  std::map<std::string, Proxy> proxies;
  mutable std::vector<std::string> asked;

  std::optional<Proxy> proxyFor(const std::string& url) const override {
    asked.push_back(url);
    const auto it = proxies.find(url);
    return it == proxies.end() ? std::nullopt : std::optional<Proxy>(it->second);
  }
};

}  // namespace testsupport
