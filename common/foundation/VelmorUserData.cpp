#include "common/foundation/VelmorUserData.h"

namespace velmor {

VelmorUserData::VelmorUserData(const VelmorUserData& other) {
  std::lock_guard lock(other.mutex_);
  fields_ = other.fields_;
}

VelmorUserData& VelmorUserData::operator=(const VelmorUserData& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  fields_ = other.fields_;
  return *this;
}

}  // namespace velmor
