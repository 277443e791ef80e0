// One output line of the storage utility's put-back: the operation word of an item ("op"), its path
// ("fname"), the count of items moved on the summary line ("tot_items_moved") and the end marker
// ("op_end"); other names are ignored. Filled by DKSYNCParser, which empties it before every line. Owned by
// its reader; not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor::app {

class PutBackData : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override {
    op_.reset();
    fname_.reset();
    totItemsMoved_.reset();
    opEnd_.reset();
  }
  void Data(std::string_view value, std::string_view forKey) override {
    if (forKey == "op")
      op_ = std::string(value);
    else if (forKey == "fname")
      fname_ = std::string(value);
    else if (forKey == "tot_items_moved")
      totItemsMoved_ = std::string(value);
    else if (forKey == "op_end")
      opEnd_ = std::string(value);
  }

  const Field& op() const { return op_; }
  const Field& fname() const { return fname_; }
  const Field& totItemsMoved() const { return totItemsMoved_; }
  const Field& opEnd() const { return opEnd_; }

 private:
  Field op_;
  Field fname_;
  Field totItemsMoved_;
  Field opEnd_;
};

}  // namespace velmor::app
