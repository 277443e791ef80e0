// One output line of the storage utility's rename: the item's status ("op_status"), its old and new names
// ("oldname", "newname") and the service's description of a refusal ("desc"); other names are ignored.
// Filled by DKSYNCParser, which empties it before every line. Owned by its reader; not synchronised.
#pragma once

#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor::app {

class RenameHandlerData : public DataHandler {
 public:
  void ClearData() override {
    operationStatus_.clear();
    oldName_.clear();
    newName_.clear();
    errDesc_.clear();
  }
  void Data(std::string_view value, std::string_view forKey) override {
    if (forKey == "op_status")
      operationStatus_ = value;
    else if (forKey == "oldname")
      oldName_ = value;
    else if (forKey == "newname")
      newName_ = value;
    else if (forKey == "desc")
      errDesc_ = value;
  }

  const std::string& operationStatus() const { return operationStatus_; }
  const std::string& oldName() const { return oldName_; }
  const std::string& newName() const { return newName_; }
  const std::string& errDesc() const { return errDesc_; }

 private:
  std::string operationStatus_;
  std::string oldName_;
  std::string newName_;
  std::string errDesc_;
};

}  // namespace velmor::app
