// The host of a dedup enumeration in a benchmark: the file database it is given, the account kind it is
// told, everything else silent. Safe from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "daemon/dedup/DedupEnumerationHost.h"

namespace benchsupport {

class DedupBenchHost : public velmor::daemon::DedupEnumerationHost {
 public:
  DedupBenchHost(std::shared_ptr<velmor::DataBaseController> db, int type) : db_(std::move(db)), type_(type) {}
  int typeOfUser(std::string_view) override { return type_; }
  std::shared_ptr<velmor::DataBaseController> fileDatabase(std::string_view, std::string_view) override { return db_; }

 private:
  std::shared_ptr<velmor::DataBaseController> db_;
  int type_;
};

}  // namespace benchsupport
