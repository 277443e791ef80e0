// What the two web quota requests tell the quota area, on the main queue: the figures ("totalquota" and
// "usedquota", byte counts as the service writes them) or the failure text "EmailValidationFailure".
// Bodies are empty by default.
#pragma once

#include <map>
#include <string>

namespace velmor::app {

class ZTSQuotaCalculation;
class CGIQuotaController;

using QuotaFigures = std::map<std::string, std::string>;

class QuotaCalculationDelegate {
 public:
  virtual ~QuotaCalculationDelegate() = default;
  virtual void ZTSRestQuotaCalculationDidFinishSuccessfully(const QuotaFigures& /*output*/) {}
  virtual void ZTSRestQuotaCalculationDidFailWithError(const std::string& /*error*/, ZTSQuotaCalculation& /*controller*/) {}
  virtual void CGIQuotaCalculationDidFinishSuccessfully(const QuotaFigures& /*output*/) {}
  virtual void CGIQuotaCalculationDidFailWithError(const std::string& /*error*/, CGIQuotaController& /*controller*/) {}
};

}  // namespace velmor::app
