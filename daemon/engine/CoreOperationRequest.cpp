#include "daemon/engine/CoreOperationRequest.h"

#include <cmath>
#include <limits>

namespace velmor::daemon {

namespace {

const nlohmann::json& emptyRequestObject() {
  static const nlohmann::json empty = nlohmann::json::object();
  return empty;
}

const nlohmann::json* memberOf(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

CoreOperationRequest::CoreOperationRequest(nlohmann::json value)
    : value_(value.is_object() ? std::move(value) : nlohmann::json::object()) {}

const nlohmann::json& CoreOperationRequest::operationData() const {
  const nlohmann::json* data = memberOf(value_, "operationData");
  return data != nullptr && data->is_object() ? *data : emptyRequestObject();
}

std::int64_t CoreOperationRequest::numberIn(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* value = memberOf(object, key);
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    double d = value->get<double>();
    // Outside this range the conversion is undefined; such a value is no valid number of a request.
    if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<std::int64_t>(d);
  }
  return 0;
}

std::string CoreOperationRequest::text(std::string_view key) const {
  const nlohmann::json* value = memberOf(value_, key);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

std::optional<std::string> CoreOperationRequest::dataText(std::string_view key) const {
  const nlohmann::json* value = memberOf(operationData(), key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::vector<std::int64_t> CoreOperationRequest::extraOperationSetting() const {
  std::vector<std::int64_t> settings;
  const nlohmann::json* value = memberOf(operationData(), "extraOperationSetting");
  if (value == nullptr || !value->is_array()) return settings;
  for (const auto& member : *value) {
    nlohmann::json wrapped = {{"v", member}};
    if (member.is_number()) settings.push_back(numberIn(wrapped, "v"));
  }
  return settings;
}

nlohmann::json CoreOperationRequest::restoreSetDictionary() const {
  const nlohmann::json* value = memberOf(operationData(), "restoreSetDictionary");
  return value != nullptr && value->is_object() ? *value : nlohmann::json::object();
}

std::vector<std::string> CoreOperationRequest::ztsCDPBackupSet() const {
  std::vector<std::string> paths;
  const nlohmann::json* value = memberOf(operationData(), "ztsCDPBackupSet");
  if (value == nullptr || !value->is_array()) return paths;
  for (const auto& member : *value) {
    if (member.is_string()) paths.push_back(member.get<std::string>());
  }
  return paths;
}

bool CoreOperationRequest::isRemoteAction() const {
  const nlohmann::json* value = memberOf(operationData(), "isRemoteAction");
  if (value == nullptr) return false;
  if (value->is_boolean()) return value->get<bool>();
  nlohmann::json wrapped = {{"v", *value}};
  return numberIn(wrapped, "v") != 0;
}

double CoreOperationRequest::versionRestoreFileSizeInBytes() const {
  const nlohmann::json* value = memberOf(operationData(), "OVersionRestoreFileSizeInBytes");
  if (value == nullptr || !value->is_number()) return 0;
  double d = value->get<double>();
  return std::isfinite(d) ? d : 0;
}

void CoreOperationRequest::setOperationDataValue(const std::string& key, nlohmann::json value) {
  nlohmann::json& data = value_["operationData"];
  if (!data.is_object()) data = nlohmann::json::object();
  data[key] = std::move(value);
}

}  // namespace velmor::daemon
