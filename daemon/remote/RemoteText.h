// Small text helpers shared by remote management's sources.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::daemon::remote_text {

// A text member of an object, or the empty text.
inline std::string jsonText(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ASCII letters in lower case.
inline std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace velmor::daemon::remote_text
