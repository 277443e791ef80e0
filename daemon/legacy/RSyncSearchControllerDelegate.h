// The callbacks of an rsync folder listing for an older restore; empty defaults. Called on the listing's
// queue.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace velmor::daemon {

class RSyncSearchController;

// One listed file: "FileName" (relative to the listed folder), "FileSize", "FileModificationDate".
using RSyncListedFile = std::map<std::string, std::string>;

class RSyncSearchControllerDelegate {
 public:
  virtual ~RSyncSearchControllerDelegate() = default;
  virtual void searchDidStart(RSyncSearchController& /*controller*/) {}
  virtual void searchDidReceiveData(const std::vector<RSyncListedFile>& /*files*/,
                                    RSyncSearchController& /*controller*/) {}
  virtual void searchDidFinishSuccessfully(RSyncSearchController& /*controller*/) {}
  virtual void searchDidFailWithError(const std::string& /*error*/, RSyncSearchController& /*controller*/) {}
  virtual void searchDidCancel(RSyncSearchController& /*controller*/) {}
};

}  // namespace velmor::daemon
