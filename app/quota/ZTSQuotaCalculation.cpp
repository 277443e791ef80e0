#include "app/quota/ZTSQuotaCalculation.h"

#include <algorithm>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKXMLParserController.h"

namespace velmor::app {

std::optional<QuotaFigures> ZTSQuotaCalculation::figuresOf(const std::string& reply, const char* totalKey,
                                                         const char* usedKey) {
  DKXMLParserController parser(reply);
  if (!parser.parseXML() || parser.iTemArray().empty()) return std::nullopt;
  const auto& first = parser.iTemArray().front();
  const auto value = [&first](const char* key) {
    const auto it = first.find(key);
    return it == first.end() ? std::string() : it->second;
  };
  return QuotaFigures{{"totalquota", value(totalKey)}, {"usedquota", value(usedKey)}};
}

void ZTSQuotaCalculation::calculateQuota(const Account& account) {
  isRunning_ = true;
  std::string user = account.userName;
  std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return std::tolower(c); });
  request_.post("https://" + account.webHost + kPath,
                QuotaScriptRequest::formBody({{"uid", user}, {"pwd", account.password}}), std::nullopt,
                [this](std::optional<std::string> data, std::optional<HttpError>) {
                  isRunning_ = false;
                  const auto figures = data ? figuresOf(*data, "totalquota", "usedquota") : std::nullopt;
                  if (!delegate_) return;
                  if (figures)
                    delegate_->ZTSRestQuotaCalculationDidFinishSuccessfully(*figures);
                  else
                    delegate_->ZTSRestQuotaCalculationDidFailWithError(kFailure, *this);
                });
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace("\nZTScalculateQuota \n", true);
}

}  // namespace velmor::app
