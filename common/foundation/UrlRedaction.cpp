#include "common/foundation/UrlRedaction.h"

namespace velmor {
namespace {

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool endsUrl(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>'; }

}  // namespace

std::string redactUrl(std::string_view url) {
  std::string_view rest = url;
  std::string out;
  if (const std::size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    out.append(rest.substr(0, scheme + 3));
    rest.remove_prefix(scheme + 3);
    // User information ends at the last "@" of the authority.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  }
  const std::size_t cut = rest.find_first_of("?#");
  out.append(rest.substr(0, cut));
  if (cut != std::string_view::npos && rest[cut] == '?') out.append("?<redacted>");
  return out;
}

std::string redactUrlsInText(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t mark = text.find("://", from);
    if (mark == std::string_view::npos) break;
    std::size_t start = mark;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    std::size_t end = mark + 3;
    while (end < text.size() && !endsUrl(text[end])) ++end;
    if (start == mark) {  // "://" without a scheme is no URL
      from = mark + 3;
      continue;
    }
    out.append(text.substr(copied, start - copied)).append(redactUrl(text.substr(start, end - start)));
    copied = from = end;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace velmor
