// A value bound to a "?" parameter of a statement: text, integer, real or NULL. Plain value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace velmor {

class SqlValue {
 public:
  using Storage = std::variant<std::monostate, std::int64_t, double, std::string>;

  SqlValue() = default;
  SqlValue(std::nullptr_t) {}
  SqlValue(std::string text) : value_(std::move(text)) {}
  SqlValue(std::string_view text) : value_(std::string(text)) {}
  SqlValue(const char* text) : value_(std::string(text)) {}
  SqlValue(double number) : value_(number) {}
  template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
  SqlValue(T number) : value_(static_cast<std::int64_t>(number)) {}
  // A missing text binds as NULL.
  SqlValue(const std::optional<std::string>& text) {
    if (text) value_ = *text;
  }

  const Storage& storage() const { return value_; }
  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }

 private:
  Storage value_;
};

}  // namespace velmor
