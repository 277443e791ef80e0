#include "daemon/engine/MessageOnlyOperationLogs.h"

#include "daemon/engine/OperationMessageRouting.h"

namespace velmor::daemon {

void MessageOnlyOperationLogs::updateCompleteStatusInInLogFiles(int /*status*/,
                                                                const nlohmann::json& withStatusData) {
  nlohmann::json message = withStatusData;
  if (message.is_object()) {
    if (auto data = message.find("operationData"); data != message.end() && data->is_object())
      data->erase("errorData");
  }
  OperationMessageRouting::sendCompletion(host_, message);
}

}  // namespace velmor::daemon
