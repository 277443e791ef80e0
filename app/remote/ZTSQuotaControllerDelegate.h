// What a quota request tells the view that shows the quota, on the main queue: exactly one of the two calls
// per request. Bodies are empty by default.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace velmor::app {

class ZTSQuotaController;

// "usedquota", "totalquota", "filecount": always present, empty when the output did not carry them.
using QuotaOutput = std::map<std::string, std::string>;

class ZTSQuotaControllerDelegate {
 public:
  virtual ~ZTSQuotaControllerDelegate() = default;
  virtual void ZTSQuotaCalculationDidFinishSuccessfully(ZTSQuotaController& /*controller*/,
                                                        const QuotaOutput& /*withOutput*/) {}
  // text is nullopt when the run told nothing that says why.
  virtual void ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>& /*text*/,
                                                   ZTSQuotaController& /*controller*/) {}
};

}  // namespace velmor::app
