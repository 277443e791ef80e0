/*
 * Decides whether requests may go out through the configured proxy, by running a pinned test
 * request and remembering the last proxy that passed. isValidResponse drives this: it compares the
 * configured address and port with the remembered pair and runs the test only when they differ.
 * The pair is one process-wide slot, used only under its mutex.
 */
#include "common/http/DomainResponseHandler.h"

#include <mutex>

#include "common/foundation/DKLocalizedString.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/NSURLSessionPinning.h"
#include "common/http/ProxySettings.h"
#include "platform/Paths.h"

namespace velmor {

namespace {

std::mutex& passedMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference, so the caller must hold passedMutex for as long as it uses it. There is one
// slot: once proxy B passes, going back to proxy A runs the test again.
std::optional<std::pair<std::string, std::string>>& passedProxy() {
  static std::optional<std::pair<std::string, std::string>> passed;
  return passed;
}

void gateLine(const char* text) { HttpTrace::log(TraceChannel::AppInterface, text); }

}  // namespace

std::optional<platform::PlistDict> DomainResponseHandler::getProxySettings(const std::string& key) {
  return ProxySettings::readFile(platform::Paths::standardize(DKLocalizedString(key)));
}

bool DomainResponseHandler::isCertificateMatchingUsingURLSession() {
  NSURLSessionPinning test;
  test.setRootCertificateData(HttpContext::current().pinnedRootCertificate);
  return test.synchronousRequest();
}

bool DomainResponseHandler::isValidResponse() {
  const ProxySettings settings = ProxySettings::load(HttpContext::current().proxySettingsPath);
  if (settings.proxyEnable == 0) {
    gateLine("VELMOR-DOMAIN-CHEDCK :: No proxy setting enabled");
    return true;
  }
  const std::pair<std::string, std::string> proxy{settings.address, settings.port};
  {
    // The lock ends with this block, so other callers do not wait while the test request is on the
    // network.
    std::lock_guard lock(passedMutex());
    // An unset slot equals no pair, and settings with an empty address are tested on every call.
    if (passedProxy() == proxy && !proxy.first.empty()) {
      gateLine("VELMOR-DOMAIN-CHEDCK :: Already done for current proxy settings");
      return true;
    }
  }
  if (!isCertificateMatchingUsingURLSession()) {
    gateLine("VELMOR-DOMAIN-CHEDCK :: FAILED");
    return false;
  }
  {
    std::lock_guard lock(passedMutex());
    passedProxy() = proxy;
  }
  gateLine("VELMOR-DOMAIN-CHEDCK :: SUCCESSFULL");
  return true;
}

void DomainResponseHandler::resetForTesting() {
  std::lock_guard lock(passedMutex());
  passedProxy().reset();
}

}  // namespace velmor
