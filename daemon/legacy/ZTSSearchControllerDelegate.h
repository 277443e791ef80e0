// The callbacks of an older storage-service search; empty defaults. Called on the search's queue.
#pragma once

#include <string>
#include <vector>

#include "daemon/managers/RestoreSearchEntry.h"

namespace velmor::daemon {

class ZTSSearchController;

class ZTSSearchControllerDelegate {
 public:
  virtual ~ZTSSearchControllerDelegate() = default;
  virtual void searchDidStart(ZTSSearchController& /*controller*/) {}
  virtual void searchDidReceiveData(const std::vector<RestoreSearchEntry>& /*files*/, ZTSSearchController& /*controller*/) {}
  virtual void searchDidFinishSuccessfully(ZTSSearchController& /*controller*/) {}
  virtual void searchDidFailWithError(const std::string& /*error*/, ZTSSearchController& /*controller*/) {}
};

}  // namespace velmor::daemon
