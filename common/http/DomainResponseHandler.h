// The proxy gate: may the next request to the service's servers go out? Without a proxy, yes at once;
// with one, only when a pinned test request through it passes. Every request to the service's hosts is
// pinned as well, so the gate remembers a passed proxy (address, port) for the life of the process only.
// Safe to call from any thread; two callers may both run a test.
#pragma once

#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor {

class DomainResponseHandler {
 public:
  static bool isValidResponse();
  // The property list at the path of the configuration key; nullopt when missing.
  static std::optional<platform::PlistDict> getProxySettings(const std::string& key);
  static bool isCertificateMatchingUsingURLSession();

  // Forgets the proxy that passed (tests, and a restart of the gate).
  static void resetForTesting();
};

}  // namespace velmor
