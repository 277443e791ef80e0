// What a version listing tells its screen (the Restore tab, the search results, the trash views), on the
// main queue: exactly one of the two calls per request. Bodies are empty by default.
#pragma once

#include <string>
#include <vector>

#include "app/backup/model/FileSystemNode.h"

namespace velmor::app {

class ZTSVersionHistoryController;

class ZTSVersionHistoryControllerDelegate {
 public:
  virtual ~ZTSVersionHistoryControllerDelegate() = default;
  // One node per stored version, in the utility's order; possibly none.
  virtual void ZTSVersionHistoryDidFinishSuccessfully(ZTSVersionHistoryController& /*controller*/,
                                                      const std::vector<FileSystemNode>& /*withOutput*/) {}
  virtual void ZTSVersionHistoryDidFailWithError(const std::string& /*error*/,
                                                 ZTSVersionHistoryController& /*controller*/) {}
};

}  // namespace velmor::app
