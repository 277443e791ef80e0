// Lenient reads of the daemon's progress messages, shared by the backup tabs: a member of an object (null
// when absent), presence, a boolean given as a boolean, number or text, counts and byte sizes given as
// numbers or decimal text. Header-only and stateless.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::app::progress_fields {

inline const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

inline bool has(const nlohmann::json& object, const char* key) { return object.is_object() && object.contains(key); }

inline bool isTrue(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    return text == "1" || text == "true" || text == "YES" || text == "yes";
  }
  return false;
}

// A count given as a number or a decimal text (leading digits); 0 when absent or unreadable.
inline long long countOf(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number()) return static_cast<long long>(value.get<double>());
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    long long count = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error == std::errc() && end != text.data()) return count;
  }
  return 0;
}

// A byte size given as a number or a whole decimal text; nullopt otherwise.
inline std::optional<std::uint64_t> bytesOf(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return static_cast<std::uint64_t>(std::max<long long>(0, value.get<long long>()));
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    std::uint64_t bytes = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error == std::errc() && end == text.data() + text.size()) return bytes;
  }
  return std::nullopt;
}

inline std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace velmor::app::progress_fields
