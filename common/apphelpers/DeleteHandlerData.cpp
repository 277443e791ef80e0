#include "common/apphelpers/DeleteHandlerData.h"

namespace velmor {

void DeleteHandlerData::ClearData() {
  mOperationStatus_.reset();
  mFileName_.reset();
  mTotalItemsDeleted_.reset();
}

void DeleteHandlerData::Data(std::string_view value, std::string_view forKey) {
  if (forKey == "op")
    mOperationStatus_ = std::string(value);
  else if (forKey == "fname")
    mFileName_ = std::string(value);
  else if (forKey == "tot_items_deleted")
    mTotalItemsDeleted_ = std::string(value);
}

}  // namespace velmor
