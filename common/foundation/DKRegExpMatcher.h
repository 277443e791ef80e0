// One compiled POSIX extended regular expression, always case-insensitive. The application's string helpers
// and the path filters use it. A pattern the compiler refuses throws DKRegExpError at construction.
#pragma once

#include <regex.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Carries the design's exception name ("DKRegExpMatcher") beside the reason text.
class DKRegExpError : public std::runtime_error {
 public:
  explicit DKRegExpError(const std::string& reason) : std::runtime_error(reason) {}
  static constexpr const char* kName = "DKRegExpMatcher";
  const char* name() const { return kName; }
};

class DKRegExpMatcher {
 public:
  // options are extra regcomp flags; REG_EXTENDED and REG_ICASE are always added.
  DKRegExpMatcher(std::string_view pattern, int options = 0);
  ~DKRegExpMatcher();
  DKRegExpMatcher(const DKRegExpMatcher&) = delete;
  DKRegExpMatcher& operator=(const DKRegExpMatcher&) = delete;

  static std::unique_ptr<DKRegExpMatcher> regexWithPattern(std::string_view pattern, int options = 0);

  bool matchesString(std::string_view text) const;
  // The text of the first match; nullopt when there is none.
  std::optional<std::string> matchedSubstringOfString(std::string_view text) const;
  // nullopt without a match; else the whole match, then one element per group (empty for a group that did
  // not take part).
  std::optional<std::vector<std::string>> capturedSubstringsOfString(std::string_view text) const;
  bool matchesFileRef(std::string_view path) const { return matchesString(path); }

  // The shared empty text that stands for a group without a match.
  static const std::string& null();

 private:
  regex_t regex_{};
};

}  // namespace velmor
