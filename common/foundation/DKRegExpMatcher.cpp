#include "common/foundation/DKRegExpMatcher.h"


namespace velmor {

DKRegExpMatcher::DKRegExpMatcher(std::string_view pattern, int options) {
  const std::string text(pattern);
  const int rc = regcomp(&regex_, text.c_str(), options | REG_EXTENDED | REG_ICASE);
  if (rc != 0) {
    char error[256];
    regerror(rc, &regex_, error, sizeof error);
    // regcomp leaves nothing to free on failure.
    throw DKRegExpError("Could not compile DKRegExp \"" + text + "\": " + error);
  }
}

DKRegExpMatcher::~DKRegExpMatcher() { regfree(&regex_); }

std::unique_ptr<DKRegExpMatcher> DKRegExpMatcher::regexWithPattern(std::string_view pattern, int options) {
  return std::make_unique<DKRegExpMatcher>(pattern, options);
}

const std::string& DKRegExpMatcher::null() {
  static const std::string empty;
  return empty;
}

bool DKRegExpMatcher::matchesString(std::string_view text) const {
  const std::string subject(text);
  return regexec(&regex_, subject.c_str(), 0, nullptr, 0) == 0;
}

std::optional<std::string> DKRegExpMatcher::matchedSubstringOfString(std::string_view text) const {
  const std::string subject(text);
  regmatch_t match{};
  if (regexec(&regex_, subject.c_str(), 1, &match, 0) != 0) return std::nullopt;
  return subject.substr(static_cast<size_t>(match.rm_so), static_cast<size_t>(match.rm_eo - match.rm_so));
}

std::optional<std::vector<std::string>> DKRegExpMatcher::capturedSubstringsOfString(std::string_view text) const {
  const std::string subject(text);
  std::vector<regmatch_t> matches(regex_.re_nsub + 1);
  if (regexec(&regex_, subject.c_str(), matches.size(), matches.data(), 0) != 0) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(matches.size());
  for (const auto& m : matches) {
    if (m.rm_so < 0) {
      out.push_back(null());
    } else {
      out.push_back(subject.substr(static_cast<size_t>(m.rm_so), static_cast<size_t>(m.rm_eo - m.rm_so)));
    }
  }
  return out;
}

}  // namespace velmor
