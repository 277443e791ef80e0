// The bandwidth side of a running operation: the value written to the bandwidth file at set-up and on each
// settings change, the pause value while paused, and the rsync rate limit computed from the preference.
// Owned by the operation's manager. Calls come from the operation's thread and the main controller's; each
// stands on its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class OperationBandwidthThrottle {
 public:
  // The folder of the bandwidth file (none until it exists) and the account whose preference applies.
  void setWorkFolder(std::shared_ptr<OperationWorkFolder> workFolder, std::string userName);

  // The preference that applies now (key and value).
  BandwidthThrottleSetting::Choice currentChoice() const;
  // Computes the value, keeps it and writes it to the bandwidth file.
  void setBandwidthThrottle();
  // As setBandwidthThrottle, except while the operation is paused.
  void resetBandwidthThrottle(const VelmorOperationDataModel& model);
  // Running -> paused with the pause value in the file; false (nothing written) from any other state.
  bool pauseOperation(VelmorOperationDataModel& model);
  // Paused -> running with the current preference in the file; false from any other state.
  bool resumeOperation(VelmorOperationDataModel& model);
  // The percentage an rsync rate is computed from: the file's value, the kept preference while the file
  // holds the pause value, 0 when the file cannot be read.
  double rsyncBandwidthValue() const;
  // The last value and key written ("throttleValue", "throttleKey").
  BandwidthThrottleSetting::Choice throttleDictionary() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<OperationWorkFolder> workFolder_;
  std::string userName_;
  BandwidthThrottleSetting::Choice throttleDictionary_;
};

}  // namespace velmor::daemon
