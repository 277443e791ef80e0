// One line of the storage utility's data-transfer-rate output: its transfer type ("trf_type") and rate
// ("trf_rate"), each absent until a line carried it; other names are ignored. Owned by its reader; not
// synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class FileTransferRateData : public DataHandler {
 public:
  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const std::optional<std::string>& FileTransferType() const { return type_; }
  const std::optional<std::string>& FileTransferRate() const { return rate_; }

 private:
  std::optional<std::string> type_;
  std::optional<std::string> rate_;
};

}  // namespace velmor
