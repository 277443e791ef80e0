// The monitor's defaults as the preference tabs use them: a value by key, and a value set and written at
// once. The shell binds it to its MonitorDefaults; tests bind it to theirs. Main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/PlistValue.h"

namespace velmor::monitor {

struct DefaultsAccess {
  std::function<std::optional<platform::PlistValue>(const std::string& key)> get;
  std::function<bool(const std::string& key, platform::PlistValue value)> set;

  std::optional<platform::PlistValue> objectForKey(const std::string& key) const {
    return get ? get(key) : std::nullopt;
  }
  bool setObject(const std::string& key, platform::PlistValue value) const {
    return set && set(key, std::move(value));
  }
  // Bound to any store with objectForKey and setObject (the monitor's defaults).
  template <class Store>
  static DefaultsAccess of(Store& store) {
    return {[&store](const std::string& key) { return store.objectForKey(key); },
            [&store](const std::string& key, platform::PlistValue value) { return store.setObject(key, std::move(value)); }};
  }
};

}  // namespace velmor::monitor
