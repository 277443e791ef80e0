// One output line of the storage utility's quota command, filled by DKSYNCParser: the used quota
// ("quota_used" or "usedquota"), the file count ("files_count" or "filecount") and the total quota
// ("totalquota"); other keys are ignored. Owned by its reader; not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor::app {

class QuotaHandlerData : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& usedQuota() const { return mUsedQuota_; }
  const Field& totalFilesCount() const { return mTotalFilesCount_; }
  const Field& totalQuota() const { return mTotalQuota_; }

 private:
  Field mUsedQuota_;
  Field mTotalFilesCount_;
  Field mTotalQuota_;
};

}  // namespace velmor::app
