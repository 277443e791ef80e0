#include "platform/Format.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {

namespace {

// Widths and precisions beyond this come only from broken texts; clamping keeps the output bounded.
constexpr int kMaxField = 4096;

struct Conversion {
  std::size_t end = 0;   // index just past the conversion character
  std::size_t position = 0;  // 1-based "%n$" argument, 0 for the next one
  std::string flags;
  int width = -1;
  bool widthFromArg = false;
  int precision = -1;
  bool precisionFromArg = false;
  char conversion = 0;
};

bool isConversion(char c) {
  switch (c) {
    case '@': case 's': case 'c': case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return true;
    default:
      return false;
  }
}

int readNumber(std::string_view s, std::size_t& i) {
  long n = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    n = n * 10 + (s[i] - '0');
    if (n > kMaxField) n = kMaxField;
    ++i;
  }
  return static_cast<int>(n);
}

// Parses the conversion that starts at s[start] == '%' (not "%%"); false when it is not a valid one.
bool parseConversion(std::string_view s, std::size_t start, Conversion& conv) {
  std::size_t i = start + 1;
  // "%n$" selects an argument by position.
  std::size_t j = i;
  const int pos = readNumber(s, j);
  if (j > i && j < s.size() && s[j] == '$' && pos > 0) {
    conv.position = static_cast<std::size_t>(pos);
    i = j + 1;
  }
  while (i < s.size() && std::string_view("-+ #0'").find(s[i]) != std::string_view::npos) {
    if (s[i] != '\'') conv.flags.push_back(s[i]);
    ++i;
  }
  if (i < s.size() && s[i] == '*') {
    conv.widthFromArg = true;
    ++i;
  } else if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    conv.width = readNumber(s, i);
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (i < s.size() && s[i] == '*') {
      conv.precisionFromArg = true;
      ++i;
    } else {
      conv.precision = readNumber(s, i);
    }
  }
  // Length modifiers change nothing here: every integer argument is 64 bits wide already.
  while (i < s.size() && std::string_view("hlqLzjt").find(s[i]) != std::string_view::npos) ++i;
  if (i >= s.size() || !isConversion(s[i])) return false;
  conv.conversion = s[i];
  conv.end = i + 1;
  return true;
}

std::int64_t asInteger(const FormatArg& arg) {
  if (auto* i = std::get_if<std::int64_t>(&arg)) return *i;
  if (auto* d = std::get_if<double>(&arg)) {
    if (!std::isfinite(*d)) return 0;
    if (*d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (*d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(*d);
  }
  return std::strtoll(std::get<std::string>(arg).c_str(), nullptr, 10);
}

double asReal(const FormatArg& arg) {
  if (auto* d = std::get_if<double>(&arg)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&arg)) return static_cast<double>(*i);
  return std::strtod(std::get<std::string>(arg).c_str(), nullptr);
}

std::string asText(const FormatArg& arg) {
  if (auto* s = std::get_if<std::string>(&arg)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&arg)) return std::to_string(*i);
  return fmt::format("{}", std::get<double>(arg));
}

std::string pad(std::string text, const Conversion& conv) {
  if (conv.precision >= 0 && text.size() > static_cast<std::size_t>(conv.precision))
    text.resize(static_cast<std::size_t>(conv.precision));
  if (conv.width > 0 && text.size() < static_cast<std::size_t>(conv.width)) {
    const std::string fill(static_cast<std::size_t>(conv.width) - text.size(), ' ');
    text = conv.flags.find('-') != std::string::npos ? text + fill : fill + text;
  }
  return text;
}

template <typename T>
std::string printNumber(const Conversion& conv, const char* length, T value) {
  std::string f = "%" + conv.flags;
  if (conv.width >= 0) f += std::to_string(conv.width);
  if (conv.precision >= 0) f += "." + std::to_string(conv.precision);
  f += length;
  f += conv.conversion;
  char small[128];
  const int n = std::snprintf(small, sizeof small, f.c_str(), value);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), f.c_str(), value);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string render(const Conversion& conv, const FormatArg& arg) {
  switch (conv.conversion) {
    case '@':
    case 's':
      return pad(asText(arg), conv);
    case 'c': {
      const auto* s = std::get_if<std::string>(&arg);
      Conversion one = conv;
      one.precision = -1;
      return pad(s ? s->substr(0, 1) : std::string(1, static_cast<char>(asInteger(arg))), one);
    }
    case 'd':
    case 'i':
      return printNumber(conv, "ll", static_cast<long long>(asInteger(arg)));
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      const std::int64_t v = asInteger(arg);
      // A negative int-sized value prints as its 32-bit pattern, as a C caller passing an int would see.
      const unsigned long long u =
          v < 0 && v >= std::numeric_limits<std::int32_t>::min()
              ? static_cast<unsigned long long>(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)))
              : static_cast<unsigned long long>(v);
      return printNumber(conv, "ll", u);
    }
    default:
      return printNumber(conv, "", asReal(arg));
  }
}

}  // namespace

std::string formatString(std::string_view format, const std::vector<FormatArg>& args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;  // next argument for conversions without a position
  auto take = [&](std::size_t position) -> const FormatArg* {
    const std::size_t index = position ? position - 1 : next++;
    return index < args.size() ? &args[index] : nullptr;
  };
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, percent - i));
    if (percent + 1 < format.size() && format[percent + 1] == '%') {
      out.push_back('%');
      i = percent + 2;
      continue;
    }
    Conversion conv;
    if (!parseConversion(format, percent, conv)) {
      // Not a conversion: keep the "%" as text.
      out.push_back('%');
      i = percent + 1;
      continue;
    }
    i = conv.end;
    if (conv.widthFromArg) {
      const FormatArg* w = take(0);
      const std::int64_t width = w ? asInteger(*w) : 0;
      if (width < 0) conv.flags.push_back('-');
      conv.width = static_cast<int>(std::min<std::int64_t>(width < 0 ? -width : width, kMaxField));
    }
    if (conv.precisionFromArg) {
      const FormatArg* p = take(0);
      const std::int64_t precision = p ? asInteger(*p) : -1;
      conv.precision = precision < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(precision, kMaxField));
    }
    if (const FormatArg* arg = take(conv.position)) out.append(render(conv, *arg));
  }
  return out;
}

std::size_t countPlaceholders(std::string_view format) {
  std::size_t count = 0;
  std::size_t i = 0;
  while ((i = format.find('%', i)) != std::string_view::npos) {
    if (i + 1 < format.size() && format[i + 1] == '%') {
      i += 2;
      continue;
    }
    Conversion conv;
    if (parseConversion(format, i, conv)) {
      ++count;
      i = conv.end;
    } else {
      ++i;
    }
  }
  return count;
}

}  // namespace platform
