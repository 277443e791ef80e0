// Small readers the older controllers share: a value of an engine's progress record or of a client's
// message as text or as a flag, ASCII case changes of the session log's texts, and the profile's home as
// the start found it (for reads and writes with the profile user's rights).
#pragma once

#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "daemon/engine/OperationProfile.h"
#include "platform/Paths.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon::legacy_text {

// A string as it is, any other value in its JSON form; "" when the key is missing.
inline std::string recordText(const nlohmann::json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end()) return {};
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// true, a non-zero number, "1" or "true".
inline bool flagOf(const nlohmann::json& message, const char* key) {
  const auto found = message.find(key);
  if (found == message.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  if (found->is_string()) return found->get<std::string>() == "1" || found->get<std::string>() == "true";
  return false;
}

inline std::string upperText(std::string value) {
  for (char& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return value;
}

inline std::string lowerText(std::string value) {
  for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return value;
}

inline platform::ProfileFiles::Profile profileFiles(const OperationProfile& profile) {
  return {platform::Paths::standardize(profile.home), profile.uid, profile.gid};
}

}  // namespace velmor::daemon::legacy_text
