// What a storage-utility quota request tells its delegate, on the main queue. Bodies are empty by default.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace velmor::app {

class ZTSQuotaController;

// "usedquota", "totalquota" and "filecount": the utility's texts, each present (empty when no line had it).
using QuotaOutput = std::map<std::string, std::string>;

class ZTSQuotaControllerDelegate {
 public:
  virtual ~ZTSQuotaControllerDelegate() = default;
  virtual void ZTSQuotaCalculationDidFinishSuccessfully(ZTSQuotaController& /*controller*/,
                                                       const QuotaOutput& /*output*/) {}
  virtual void ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>& /*error*/,
                                                  ZTSQuotaController& /*controller*/) {}
};

}  // namespace velmor::app
