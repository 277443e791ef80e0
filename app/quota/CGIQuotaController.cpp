/*
 * Sends an account's name and password to the login script and passes the quota figures, or one
 * fixed failure text, to the delegate. The proxy gate is asked before anything is posted;
 * otherwise the outcome arrives later in the request's callback. With no delegate set a run still
 * ends, but silently.
 */
#include "app/quota/CGIQuotaController.h"

#include "app/quota/ZTSQuotaCalculation.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/http/DomainResponseHandler.h"

namespace velmor::app {

CGIQuotaController::CGIQuotaController(Options options) : options_(std::move(options)), request_(options_.executor) {
  if (!options_.proxyGate) options_.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
}

void CGIQuotaController::runCalQuota(const std::string& userName, const std::string& password) {
  isRunning_ = true;
  auto& logger = DKBackupProgressLogger::progressLogger();
  if (!options_.proxyGate()) {
    logger.logAppInterfaceTrace("Proxy Failure: Login script failed.", true);
    request_.cancel();
    isRunning_ = false;
    if (delegate_) delegate_->CGIQuotaCalculationDidFailWithError(kFailure, *this);
    return;
  }
  request_.post(options_.scriptServer + kPath,
                QuotaScriptRequest::formBody({{"username", userName}, {"password", password}}), std::nullopt,
                [this](std::optional<std::string> data, std::optional<HttpError>) {
                  // Cleared before the delegate is called, so a delegate that asks isRunning()
                  // already gets false.
                  isRunning_ = false;
                  // No reply and a reply without usable figures both become nullopt here, so they
                  // share the failure path below.
                  const auto figures = data ? ZTSQuotaCalculation::figuresOf(*data, "quota", "quota_used") : std::nullopt;
                  if (!delegate_) return;
                  if (figures)
                    delegate_->CGIQuotaCalculationDidFinishSuccessfully(*figures);
                  else
                    delegate_->CGIQuotaCalculationDidFailWithError(kFailure, *this);
                });
  logger.logAppInterfaceTrace("\nrunCalQuota \n", true);
}

}  // namespace velmor::app
