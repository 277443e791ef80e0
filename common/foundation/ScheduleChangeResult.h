// The daemon's answer to a desktop program's schedule change (ScheduleChangeRequest): the client-link
// message "ScheduleChangeResult" with the request's id, what became of it and, when it was not saved, why
// in a sentence the program can show. Read and written here only. A value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor {

struct ScheduleChangeResult {
  static constexpr const char* kType = "ScheduleChangeResult";

  // busy: the archive's lock did not come in time; changedMeanwhile: the profile's items were no longer
  // the ones the program read.
  enum class Outcome { saved, changedMeanwhile, refused, busy };

  std::int64_t requestId = 0;
  Outcome outcome = Outcome::refused;
  std::string reason;

  nlohmann::json message() const;
  // The answer in a message's data; nullopt when it is none.
  static std::optional<ScheduleChangeResult> fromData(const nlohmann::json& data);
};

}  // namespace velmor
