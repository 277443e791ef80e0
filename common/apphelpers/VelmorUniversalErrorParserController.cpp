/*
 * Classifies one block of error text through the shared classifier, passing records to an optional
 * delegate through a sink and returning the classifier's block record at the end.
 */
#include "common/apphelpers/VelmorUniversalErrorParserController.h"

namespace velmor {

namespace detail_universal_parser {

// Hands records to the delegate, when there is one.
class DelegateSink : public ErrorClassificationSink {
 public:
  explicit DelegateSink(VelmorUniversalErrorParserProtocol* delegate) : delegate_(delegate) {}
  void deliver(const VelmorOperationErrorDataModel& model) override {
    if (delegate_ != nullptr) delegate_->errorReceivedWithErrorData(model);
  }

 private:
  VelmorUniversalErrorParserProtocol* delegate_;
};

}  // namespace detail_universal_parser

VelmorOperationErrorDataModel VelmorUniversalErrorParserController::parseErrorWithOutput(
    std::string_view text) {
  ErrorTextContext context;
  // Asked again for each block, so a delegate may change its answer between calls; no answer
  // counts as false.
  if (delegate_ != nullptr)
    context.notifySpecialFailureState = delegate_->notifySpecialFailureState().value_or(false);
  detail_universal_parser::DelegateSink sink(delegate_);
  classifier_.classify(text, context, sink);
  return classifier_.errorModel();
}

}  // namespace velmor
