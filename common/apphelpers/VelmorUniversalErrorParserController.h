// The classifier of the storage utility's error text for runs outside the engines (the restore search, the
// application's own runs): the shared rules with the universal options, one block record kept for the
// parser's life. Owned by its user; parseErrorWithOutput() runs on the owner's thread, the stop flag may be
// set from any thread.
#pragma once

#include <optional>
#include <string_view>

#include "common/apphelpers/ErrorTextClassifier.h"
#include "common/apphelpers/VelmorOperationErrorDataModel.h"

namespace velmor {

// Every method is optional: the defaults stand for a delegate that does not answer it.
class VelmorUniversalErrorParserProtocol {
 public:
  virtual ~VelmorUniversalErrorParserProtocol() = default;
  // Each record the text gave.
  virtual void errorReceivedWithErrorData(const VelmorOperationErrorDataModel& model) { (void)model; }
  // Whether missing files and paths are failures rather than skips; nullopt when not answered (skips).
  virtual std::optional<bool> notifySpecialFailureState() { return std::nullopt; }
};

class VelmorUniversalErrorParserController {
 public:
  VelmorUniversalErrorParserController() : classifier_(ErrorClassificationOptions::universal()) {}

  // Not owned; the owner keeps it alive while this parser is used, or clears it.
  void setDelegate(VelmorUniversalErrorParserProtocol* delegate) { delegate_ = delegate; }

  // Classifies one block of error text and returns the block record.
  VelmorOperationErrorDataModel parseErrorWithOutput(std::string_view text);

  void setShouldStopParsing(bool stop) { classifier_.setShouldStopParsing(stop); }

 private:
  VelmorUniversalErrorParserProtocol* delegate_ = nullptr;
  ErrorTextClassifier classifier_;
};

}  // namespace velmor
