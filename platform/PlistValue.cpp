#include "platform/PlistValue.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.

// A real as an integer the way a number's integer value reads: toward zero, held to the 64-bit range;
// nullopt for NaN.
std::optional<std::int64_t> integerOf(double d) {
  if (std::isnan(d)) return std::nullopt;
  // 2^63 is exactly representable; every double below it converts without overflow.
  constexpr double kTop = 9223372036854775808.0;
  if (d >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (d < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::optional<double> parseNumber(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end == s.c_str()) return std::nullopt;
  return d;
}

}  // namespace

std::int64_t PlistValue::intValue(std::int64_t fallback) const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return integerOf(*d).value_or(fallback);
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
  if (auto* s = std::get_if<std::string>(&v_)) {
    char* end = nullptr;
    const long long n = std::strtoll(s->c_str(), &end, 10);
    if (end != s->c_str()) return n;
  }
  return fallback;
}

double PlistValue::doubleValue(double fallback) const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  if (auto* s = std::get_if<std::string>(&v_)) return parseNumber(*s).value_or(fallback);
  return fallback;
}

bool PlistValue::boolValue(bool fallback) const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i != 0;
  if (auto* d = std::get_if<double>(&v_)) return *d != 0;
  if (auto* s = std::get_if<std::string>(&v_)) {
    // Key-value coding reads "YES"/"true" and non-zero numbers as true.
    if (s->empty()) return fallback;
    const char c = (*s)[0];
    if (c == 'Y' || c == 'y' || c == 'T' || c == 't') return true;
    if (c == 'N' || c == 'n' || c == 'F' || c == 'f') return false;
    // strtoll holds an out-of-range number at its limit, which is non-zero either way.
    return std::strtoll(s->c_str(), nullptr, 10) != 0;
  }
  return fallback;
}

std::string PlistValue::stringValue(std::string_view fallback) const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  if (auto* d = std::get_if<double>(&v_)) {
    std::string out = std::to_string(*d);
    // Drop trailing zeros the way a number's description does ("1.5", not "1.500000").
    if (out.find('.') != std::string::npos) {
      while (!out.empty() && out.back() == '0') out.pop_back();
      if (!out.empty() && out.back() == '.') out.pop_back();
    }
    return out;
  }
  if (auto* b = std::get_if<bool>(&v_)) return *b ? "1" : "0";
  return std::string(fallback);
}

std::optional<PlistDate> PlistDate::fromReferenceSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  if (seconds < lo) seconds = lo;
  if (seconds > hi) seconds = hi;
  using namespace std::chrono;
  const auto micros = static_cast<std::int64_t>(std::llround(seconds * 1e6)) + PlistDate::kReferenceEpoch * 1000000;
  return PlistDate{system_clock::time_point(duration_cast<system_clock::duration>(microseconds(micros)))};
}

const PlistValue* PlistValue::find(std::string_view key) const {
  const auto* d = asDict();
  if (!d) return nullptr;
  auto it = d->find(std::string(key));
  return it == d->end() ? nullptr : &it->second;
}

}  // namespace platform
