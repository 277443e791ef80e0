// The status data of an operation that ends before any file was counted (a manager that could not run, or
// an operation that failed or was cancelled before its manager started): zero counters as "statsData",
// with the same keys a manager reports, and for a failure an "errorData" record of a critical error.
// Stateless; safe from any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace velmor::daemon {

class EarlyEndStatusData {
 public:
  // {"statsData": zeros, "errorData": {failure type 1, the description}}.
  static nlohmann::json failed(std::string_view description);
  // {"statsData": zeros}.
  static nlohmann::json cancelled();
};

}  // namespace velmor::daemon
