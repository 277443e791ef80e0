#include "common/http/VelmorRemoteAccessUrlDataModel.h"

namespace velmor {

VelmorRemoteAccessUrlDataModel::VelmorRemoteAccessUrlDataModel(const VelmorRemoteAccessUrlDataModel& other) {
  std::lock_guard lock(other.mutex_);
  parts_ = other.parts_;
}

VelmorRemoteAccessUrlDataModel& VelmorRemoteAccessUrlDataModel::operator=(const VelmorRemoteAccessUrlDataModel& other) {
  if (this == &other) return *this;
  Parts copy;
  {
    std::lock_guard lock(other.mutex_);
    copy = other.parts_;
  }
  std::lock_guard lock(mutex_);
  parts_ = std::move(copy);
  return *this;
}

std::optional<std::string> VelmorRemoteAccessUrlDataModel::get(std::optional<std::string> Parts::*field) const {
  std::lock_guard lock(mutex_);
  return parts_.*field;
}

void VelmorRemoteAccessUrlDataModel::set(std::optional<std::string> Parts::*field, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  parts_.*field = std::move(value);
}

VelmorRemoteAccessUrlDataModel::ExtraParameters VelmorRemoteAccessUrlDataModel::extraParameters() const {
  std::lock_guard lock(mutex_);
  return parts_.extraParameters;
}

void VelmorRemoteAccessUrlDataModel::setExtraParameters(ExtraParameters parameters) {
  std::lock_guard lock(mutex_);
  parts_.extraParameters = std::move(parameters);
}

void VelmorRemoteAccessUrlDataModel::setExtraParameter(const std::string& name, ExtraParameter parameter) {
  std::lock_guard lock(mutex_);
  parts_.extraParameters[name] = std::move(parameter);
}

void VelmorRemoteAccessUrlDataModel::removeExtraParameter(const std::string& name) {
  std::lock_guard lock(mutex_);
  parts_.extraParameters.erase(name);
}

}  // namespace velmor
