// A plain struct of fields behind one lock, for records whose every accessor reads or writes one field
// atomically. There is no lock across fields: a reader may see fields of two writes. Copying locks the
// source (and the target). Safe from any thread.
#pragma once

#include <mutex>

namespace velmor {

template <typename Fields>
class LockedFields {
 public:
  LockedFields() = default;
  LockedFields(const LockedFields& other) {
    std::lock_guard lock(other.mutex_);
    fields_ = other.fields_;
  }
  LockedFields& operator=(const LockedFields& other) {
    if (this == &other) return *this;
    std::scoped_lock lock(mutex_, other.mutex_);
    fields_ = other.fields_;
    return *this;
  }

  template <typename T>
  T get(T Fields::*field) const {
    std::lock_guard lock(mutex_);
    return fields_.*field;
  }
  template <typename T, typename V>
  void set(T Fields::*field, const V& value) {
    std::lock_guard lock(mutex_);
    fields_.*field = T(value);
  }
  // Every field back to its initial value.
  void reset() {
    std::lock_guard lock(mutex_);
    fields_ = Fields{};
  }

 private:
  mutable std::mutex mutex_;
  Fields fields_;
};

}  // namespace velmor
