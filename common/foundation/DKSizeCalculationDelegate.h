// Callbacks of a size calculation, all from its calculation thread; the backup type is true for the local
// backup set. Every one has an empty default.
#pragma once

#include <cstdint>
#include <string>

namespace velmor {

class DKSizeCalculationDelegate {
 public:
  virtual ~DKSizeCalculationDelegate() = default;
  // A new run starts: its earlier results are void.
  virtual void sizeCalculationDidStart(bool /*backupType*/) {}
  virtual void didCalculateSize(std::int64_t /*size*/, std::int64_t /*count*/, const std::string& /*forFolder*/,
                                bool /*backupType*/) {}
  // Sent only after a run that measured every item.
  virtual void didFinishSizeCalculation(bool /*backupType*/) {}
  // The run was stopped or interrupted: its sizes are not complete.
  virtual void Cancel() {}
  // The run ended early because its set changed (no stop was asked): the request stands for the set as it
  // is now. Sent before Cancel.
  virtual void sizeCalculationDidStopForChangedSet(bool /*backupType*/) {}
};

}  // namespace velmor
