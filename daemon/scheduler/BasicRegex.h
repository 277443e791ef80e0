// A wildcard pattern that must consume a path's text from a start position to its end. ".*" matches any
// run of characters (none included); every other character matches itself; a leading "*" and every "\" are
// passed over. Each matcher has its own case setting, so one caller's choice never changes another's.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/scheduler/FileRef.h"

namespace velmor::daemon {

class BasicRegex {
 public:
  explicit BasicRegex(std::string pattern) { SetRegex(std::move(pattern)); }

  void SetRegex(std::string pattern);
  // true: characters compare exactly; false: the subject's a-z compare as A-Z (patterns written upper-case).
  void SetCaseInsensitiveL(bool exact) { exact_ = exact; }

  bool matchesFileRef(const FileRef& path) const { return MatchesIndexFileRef(path, 0); }
  bool MatchesIndexFileRef(const FileRef& path, int fromIndex) const;

  // Any matcher of the list matches; false for an empty list.
  static bool MatchList(const std::vector<std::unique_ptr<BasicRegex>>& list, const FileRef& path, int fromIndex);

 private:
  // The pattern as tokens: a literal byte, or kAny for ".*".
  static constexpr int kAny = -1;
  std::vector<int> tokens_;
  bool exact_ = true;
};

}  // namespace velmor::daemon
