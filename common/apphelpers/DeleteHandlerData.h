// One output line of the storage utility's delete command, filled by DKSYNCParser: "op" the status, "fname"
// the file name, "tot_items_deleted" the count; other keys are ignored. Owned by its reader; not
// synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/foundation/DataHandler.h"

namespace velmor {

class DeleteHandlerData : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& operationStatus() const { return mOperationStatus_; }
  void setOperationStatus(Field value) { mOperationStatus_ = std::move(value); }
  const Field& fileName() const { return mFileName_; }
  void setFileName(Field value) { mFileName_ = std::move(value); }
  const Field& totalItemsDeleted() const { return mTotalItemsDeleted_; }
  void setTotalItemsDeleted(Field value) { mTotalItemsDeleted_ = std::move(value); }

 private:
  Field mOperationStatus_;
  Field mFileName_;
  Field mTotalItemsDeleted_;
};

}  // namespace velmor
