// What an upload run tells the object that started it: the final state (1 success, 0 failure) and the
// error text of a failed run. Called on the run's thread; empty defaults.
#pragma once

#include <string>

namespace velmor {

class StateUpdater {
 public:
  virtual ~StateUpdater() = default;
  virtual void OperationState(int /*state*/) {}
  virtual void errorOccuredDuringOperation(const std::string& /*error*/) {}
};

}  // namespace velmor
