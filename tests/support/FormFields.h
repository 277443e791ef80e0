// Reads an "application/x-www-form-urlencoded" body as a strict server does: fields split at "&", the name
// at the first "=", "+" a blank and "%XX" one byte. Header-only; stateless.
#pragma once

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string decodeFormValue(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// name → decoded value; a later field of the same name wins.
inline std::map<std::string, std::string> decodeFormFields(std::string_view body) {
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string_view pair = body.substr(start, end - start);
    if (const auto equals = pair.find('='); equals != std::string_view::npos)
      fields[std::string(pair.substr(0, equals))] = decodeFormValue(pair.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

}  // namespace testsupport
