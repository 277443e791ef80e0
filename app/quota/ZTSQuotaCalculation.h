// The quota of a private-cloud storage-service account, asked of the account's web server
// ("/zts/getAccountQuota"): the reply's first element with attributes gives "totalquota" and "usedquota".
// Every failure reaches the delegate as "EmailValidationFailure". Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/quota/QuotaCalculationDelegate.h"
#include "app/quota/QuotaScriptRequest.h"

namespace velmor::app {

class ZTSQuotaCalculation {
 public:
  static constexpr const char* kFailure = "EmailValidationFailure";
  static constexpr const char* kPath = "/zts/getAccountQuota";

  struct Account {
    std::string userName;
    std::string password;
    // "<address>:<port>" or the address alone.
    std::string webHost;
  };

  explicit ZTSQuotaCalculation(QuotaScriptRequest::Executor executor = {}) : request_(std::move(executor)) {}
  void setDelegate(QuotaCalculationDelegate* delegate) { delegate_ = delegate; }
  bool isRunning() const { return isRunning_; }

  void calculateQuota(const Account& account);
  // The reply's figures, or nullopt when no element has attributes.
  static std::optional<QuotaFigures> figuresOf(const std::string& reply, const char* totalKey, const char* usedKey);

 private:
  QuotaCalculationDelegate* delegate_ = nullptr;
  bool isRunning_ = false;
  QuotaScriptRequest request_;
};

}  // namespace velmor::app
