// The status data an operation's manager hands its main controller at the end: the operation's counters as
// "statsData" and, after a failure, its error record as "errorData", each an object whose keys are the
// fields' names; and the reading of them back by the operation's logs. Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor::daemon {

class OperationStatusData {
 public:
  // The completion status of a state: 2 failed (state 3), 3 cancelled (state 2), 0 otherwise.
  static int completionStatusForState(int operationState);

  static nlohmann::json statsData(const VelmorCoreOperationStatsModel& stats);
  static nlohmann::json errorData(const VelmorOperationErrorDataModel& error);
  // {"statsData": ...} and, for a failed operation, "errorData".
  static nlohmann::json forState(int operationState, const VelmorCoreOperationStatsModel& stats,
                                 const VelmorOperationErrorDataModel& error);

  // The records back from those objects: a missing or mistyped field reads as 0, false or empty, a negative
  // count as 0, and a failure type outside 0-4 as none.
  static VelmorCoreOperationStatsModel statsFromData(const nlohmann::json& statsData);
  static VelmorOperationErrorDataModel errorFromData(const nlohmann::json& errorData);
};

}  // namespace velmor::daemon
