// What a put-back tells the trash view that asked for it, on the main queue: exactly one of the two calls
// per put-back. Bodies are empty by default.
#pragma once

#include <map>
#include <string>

namespace velmor::app {

class ZTSMoveToOriginalController;

// One entry per item moved: the operation word and the line's number among the parsed lines ("%@%d") mapped
// to the item's path. The views read the values and the number of entries.
using PutBackOutput = std::map<std::string, std::string>;

class ZTSMoveToOriginalControllerDelegate {
 public:
  virtual ~ZTSMoveToOriginalControllerDelegate() = default;
  virtual void MoveToOriginalFinishSuccessfully(ZTSMoveToOriginalController& /*controller*/,
                                                const PutBackOutput& /*withOutput*/) {}
  virtual void MoveToOriginalDidFailWithError(const std::string& /*text*/,
                                              ZTSMoveToOriginalController& /*controller*/) {}
  // The dedup computer whose trash the view lists, for "--device-id=".
  virtual std::string mRestoreDeviceId() const { return {}; }
};

}  // namespace velmor::app
