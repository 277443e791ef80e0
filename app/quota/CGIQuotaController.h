// The quota of an account as the older accounts' login script gives it ("/cgi-bin/v1/user-details.cgi"):
// the reply's first element with attributes gives "quota" (the total) and "quota_used". A second run drops
// the first, whose late reply is ignored. A refusing proxy gate fails the run at once. Every failure reaches
// the delegate as "EmailValidationFailure". Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/quota/QuotaCalculationDelegate.h"
#include "app/quota/QuotaScriptRequest.h"

namespace velmor::app {

class CGIQuotaController {
 public:
  static constexpr const char* kFailure = "EmailValidationFailure";
  static constexpr const char* kPath = "/cgi-bin/v1/user-details.cgi";

  struct Options {
    // "https://host" of the login script.
    std::string scriptServer;
    // The proxy gate; DomainResponseHandler's when empty.
    std::function<bool()> proxyGate;
    QuotaScriptRequest::Executor executor;
  };

  explicit CGIQuotaController(Options options);
  void setDelegate(QuotaCalculationDelegate* delegate) { delegate_ = delegate; }
  bool isRunning() const { return isRunning_; }

  void runCalQuota(const std::string& userName, const std::string& password);

 private:
  Options options_;
  QuotaCalculationDelegate* delegate_ = nullptr;
  bool isRunning_ = false;
  QuotaScriptRequest request_;
};

}  // namespace velmor::app
