#include "daemon/engine/OperationBandwidthThrottle.h"

#include <algorithm>
#include <cstdlib>

#include "daemon/engine/ConfiguredPath.h"

namespace velmor::daemon {

using Model = VelmorOperationDataModel;

void OperationBandwidthThrottle::setWorkFolder(std::shared_ptr<OperationWorkFolder> workFolder,
                                               std::string userName) {
  std::lock_guard lock(mutex_);
  workFolder_ = std::move(workFolder);
  userName_ = std::move(userName);
}

BandwidthThrottleSetting::Choice OperationBandwidthThrottle::currentChoice() const {
  std::string user;
  {
    std::lock_guard lock(mutex_);
    user = userName_;
  }
  // A key missing from the resource reads as no preferences and a busy machine, never as a relative path.
  return BandwidthThrottleSetting::currentChoice(
      ConfiguredPath::forKey("DeamonPreferencePath").value_or(""), user,
      ConfiguredPath::forKey("SystemIdleStateFilePath").value_or(""));
}

void OperationBandwidthThrottle::setBandwidthThrottle() {
  const auto choice = currentChoice();
  std::lock_guard lock(mutex_);
  throttleDictionary_ = choice;
  // A failed write is left to the next one: the utility keeps reading the file.
  if (workFolder_) workFolder_->writeBandwidthThrottleValue(choice.value);
}

void OperationBandwidthThrottle::resetBandwidthThrottle(const VelmorOperationDataModel& model) {
  if (model.operationCurrentState() == Model::kStatePaused) return;
  setBandwidthThrottle();
}

bool OperationBandwidthThrottle::pauseOperation(VelmorOperationDataModel& model) {
  // Only a running operation pauses: a cancelled or failed one keeps its end.
  if (!model.exchangeOperationCurrentState(Model::kStateRunning, Model::kStatePaused)) return false;
  std::lock_guard lock(mutex_);
  if (workFolder_) workFolder_->writeBandwidthThrottleValue(OperationWorkFolder::kPausedBandwidthValue);
  return true;
}

bool OperationBandwidthThrottle::resumeOperation(VelmorOperationDataModel& model) {
  if (!model.exchangeOperationCurrentState(Model::kStatePaused, Model::kStateRunning)) return false;
  resetBandwidthThrottle(model);
  return true;
}

double OperationBandwidthThrottle::rsyncBandwidthValue() const {
  std::string preference;
  {
    std::lock_guard lock(mutex_);
    if (!workFolder_) return 0;
    const auto value = workFolder_->readBandwidthThrottleValue();
    if (!value) return 0;
    if (*value >= 0) return *value;
    preference = throttleDictionary_.value;
  }
  // Paused: the rate the run will have once resumed.
  if (preference.empty()) preference = currentChoice().value;
  char* end = nullptr;
  const double parsed = std::strtod(preference.c_str(), &end);
  return end == preference.c_str() ? 0 : std::max(parsed, 0.0);
}

BandwidthThrottleSetting::Choice OperationBandwidthThrottle::throttleDictionary() const {
  std::lock_guard lock(mutex_);
  return throttleDictionary_;
}

}  // namespace velmor::daemon
