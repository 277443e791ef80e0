// One value of a property list: nothing, boolean, integer, real, text, data, date, array or dictionary.
// A plain value type; copies are deep. Not synchronised: guard shared values yourself.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
struct PlistData {
  std::vector<std::uint8_t> bytes;
  bool operator==(const PlistData&) const = default;
};
struct PlistDate {
  // 2001-01-01 00:00:00 UTC, the property lists' epoch, in seconds since 1970.
  static constexpr std::int64_t kReferenceEpoch = 978307200;

  std::chrono::system_clock::time_point time;
  bool operator==(const PlistDate&) const = default;

  // A date given in seconds since 2001-01-01 00:00:00 UTC, the property lists' epoch, to the microsecond;
  // held to the 32-bit range of seconds the writer keeps. nullopt for NaN and infinities.
  static std::optional<PlistDate> fromReferenceSeconds(double seconds);
};

class PlistValue {
 public:
  using Storage = std::variant<std::monostate, bool, std::int64_t, double, std::string, PlistData, PlistDate,
                               PlistArray, PlistDict>;

  PlistValue() = default;
  PlistValue(bool b) : v_(b) {}
  PlistValue(int i) : v_(static_cast<std::int64_t>(i)) {}
  PlistValue(std::int64_t i) : v_(i) {}
  PlistValue(double d) : v_(d) {}
  PlistValue(const char* s) : v_(std::string(s)) {}
  PlistValue(std::string s) : v_(std::move(s)) {}
  PlistValue(std::string_view s) : v_(std::string(s)) {}
  PlistValue(PlistData d) : v_(std::move(d)) {}
  PlistValue(PlistDate d) : v_(d) {}
  PlistValue(PlistArray a) : v_(std::move(a)) {}
  PlistValue(PlistDict d) : v_(std::move(d)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isReal() const { return std::holds_alternative<double>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isData() const { return std::holds_alternative<PlistData>(v_); }
  bool isDate() const { return std::holds_alternative<PlistDate>(v_); }
  bool isArray() const { return std::holds_alternative<PlistArray>(v_); }
  bool isDict() const { return std::holds_alternative<PlistDict>(v_); }

  // Typed access; nullptr when the value is of another kind.
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const PlistArray* asArray() const { return std::get_if<PlistArray>(&v_); }
  PlistArray* asArray() { return std::get_if<PlistArray>(&v_); }
  const PlistDict* asDict() const { return std::get_if<PlistDict>(&v_); }
  PlistDict* asDict() { return std::get_if<PlistDict>(&v_); }
  const PlistData* asData() const { return std::get_if<PlistData>(&v_); }
  const PlistDate* asDate() const { return std::get_if<PlistDate>(&v_); }

  // Lenient reads in the manner of key-value coding: a number from a number, boolean or numeric text,
  // a text from a text or a number; the fallback otherwise.
  std::int64_t intValue(std::int64_t fallback = 0) const;
  double doubleValue(double fallback = 0) const;
  bool boolValue(bool fallback = false) const;
  std::string stringValue(std::string_view fallback = {}) const;

  // Dictionary member, or nullptr when this is no dictionary or lacks the key.
  const PlistValue* find(std::string_view key) const;

  const Storage& storage() const { return v_; }
  bool operator==(const PlistValue& other) const { return v_ == other.v_; }

 private:
  Storage v_;
};

}  // namespace platform
