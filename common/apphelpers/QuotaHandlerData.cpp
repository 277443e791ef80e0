#include "common/apphelpers/QuotaHandlerData.h"

namespace velmor::app {

void QuotaHandlerData::ClearData() {
  mUsedQuota_.reset();
  mTotalFilesCount_.reset();
  mTotalQuota_.reset();
}

void QuotaHandlerData::Data(std::string_view value, std::string_view forKey) {
  if (forKey == "quota_used" || forKey == "usedquota")
    mUsedQuota_ = std::string(value);
  else if (forKey == "files_count" || forKey == "filecount")
    mTotalFilesCount_ = std::string(value);
  else if (forKey == "totalquota")
    mTotalQuota_ = std::string(value);
}

}  // namespace velmor::app
