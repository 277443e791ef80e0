// Test set-up shared by the HTTP suites: a context that trusts the stand-in's CA, a settings folder, a
// capture of every trace line, and the proxy password lookup pointed at a test value.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "common/foundation/ClientIdentity.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/HttpTrace.h"
#include "common/http/ProxySettings.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace testsupport {

class HttpTestContext {
 public:
  HttpTestContext() {
    context.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
    context.proxySettingsPath = dir.file("ProxySetting.plist");
    context.defaultTimeout = std::chrono::seconds(10);
    apply();
    velmor::HttpTrace::setSink([this](velmor::TraceChannel, std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    velmor::ProxySettings::setPasswordLookup([this](uid_t) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      return keychainPassword;
    });
    velmor::DomainResponseHandler::resetForTesting();
  }
  ~HttpTestContext() {
    velmor::HttpTrace::setSink({});
    velmor::ProxySettings::setPasswordLookup({});
    velmor::HttpContext::setCurrent(velmor::HttpContext{});
  }

  void apply() { velmor::HttpContext::setCurrent(context); }

  void writeProxySettings(const platform::PlistDict& dict) {
    ASSERT_TRUE(platform::PropertyList::writeFile(context.proxySettingsPath, platform::PlistValue(dict), 0600));
  }

  void presentClientIdentity() {
    const auto& certs = HttpsStandIn::certificates();
    std::string error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(certs.clientPkcs12.data());
    auto identity = velmor::ClientIdentity::fromPkcs12(std::span(bytes, certs.clientPkcs12.size()),
                                                       certs.clientPkcs12Passphrase, error);
    ASSERT_TRUE(identity) << error;
    context.clientIdentity = [identity] { return identity; };
    apply();
  }

  std::vector<std::string> traceLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  TempDir dir;
  velmor::HttpContext context;
  std::optional<std::string> keychainPassword;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testsupport
