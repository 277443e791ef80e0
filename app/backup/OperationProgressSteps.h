// The steps of a screen's progress display by the "progressType" of the daemon's "operationProgress"
// message: 0 started, 1 figures, 2 input files written, 3 retrying, 4 paused, 5 resumed, 6 completed (the
// job removed, the panel hidden); any other type is traced and dropped. Shared by the backup and restore
// screens. Stateless; main thread only.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backup/CoreOperationSender.h"
#include "app/backup/OperationProgressDisplay.h"

namespace velmor::app {

namespace progress_detail {
// The integer of a number under the key; the fallback when the object lacks it or holds no number.
long long integerOf(const nlohmann::json& message, const char* key, long long fallback);
// A text or number under the key as text ("" when absent or of another kind).
std::string textOf(const nlohmann::json& object, const char* key);
}  // namespace progress_detail

class OperationProgressSteps {
 public:
  struct Screen {
    OperationProgressDisplay* display = nullptr;  // nothing shown when null
    CoreOperationSender* sender = nullptr;        // the job is not removed when null
    std::function<void()> onOperationStart;
    std::function<void(const nlohmann::json& message)> didReceiveCompleteOperationProgress;
    std::function<void(const std::string& line)> trace;  // the app-interface trace when empty
  };

  // Returns the progress type acted on, or -1 when the message was dropped.
  static int apply(const nlohmann::json& message, const Screen& screen);

  // A text value of the message's progress figures ("operationData"."progressData", else
  // "operationData"); empty when missing.
  static std::string figure(const nlohmann::json& message, const char* key);
};

}  // namespace velmor::app
