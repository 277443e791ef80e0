// printf-style formatting with the "%@" placeholder of the design's texts. "%@" takes a text; the
// numeric conversions (%d %i %u %ld %lld %lu %llu %f %.Nf %x %s %c, with flags and widths) take
// numbers or texts; "%2$@" takes the second argument. A placeholder without an argument is left out, a "%"
// that starts no conversion stays as text, and "%%" is one "%".
// Stateless; safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace platform {

using FormatArg = std::variant<std::string, std::int64_t, double>;

std::string formatString(std::string_view format, const std::vector<FormatArg>& args);

// Number of placeholders (conversions other than "%%") in a format.
std::size_t countPlaceholders(std::string_view format);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
  std::vector<FormatArg> list;
  list.reserve(sizeof...(args));
  auto add = [&list](const auto& a) {
    using T = std::decay_t<decltype(a)>;
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                  std::is_same_v<T, const char*> || std::is_same_v<T, char*>)
      list.emplace_back(std::string(a));
    else if constexpr (std::is_floating_point_v<T>)
      list.emplace_back(static_cast<double>(a));
    else if constexpr (std::is_array_v<std::remove_reference_t<decltype(a)>>)
      list.emplace_back(std::string(a));
    else
      list.emplace_back(static_cast<std::int64_t>(a));
  };
  (add(args), ...);
  return formatString(fmt, list);
}

}  // namespace platform
