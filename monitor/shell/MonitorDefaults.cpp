#include "monitor/shell/MonitorDefaults.h"

#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "monitor/status/MonitorUserFiles.h"
#include "monitor/status/StatusHelpers.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {

MonitorDefaults::MonitorDefaults(std::string path) : path_(std::move(path)) {
  if (path_.empty()) {
    const std::string value = DKLocalizedString("MonitorUserDefaultsFile");
    if (value != "MonitorUserDefaultsFile") path_ = platform::Paths::standardize(value);
  }
  reset();
}

void MonitorDefaults::reset() {
  if (auto read = StatusHelpers::readDictionary(path_)) values_ = std::move(*read);
}

std::optional<platform::PlistValue> MonitorDefaults::objectForKey(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool MonitorDefaults::boolForKey(const std::string& key) const {
  auto value = objectForKey(key);
  return value && value->boolValue(false);
}

bool MonitorDefaults::setObject(const std::string& key, platform::PlistValue value) {
  // Another program's change since the last read is kept.
  reset();
  values_[key] = std::move(value);
  const std::string text = platform::PropertyList::toXml(platform::PlistValue(values_));
  return !text.empty() && MonitorUserFiles::write(path_, text);
}

}  // namespace velmor::monitor
