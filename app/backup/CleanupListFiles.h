// The archive cleanup's list files: one remote path a line, every line ended by a line feed. Merging an
// older and a newer list into one (each distinct line once, at its first place), counting lines, making the
// delete list read-only, cutting a list for the confirmation view, and the safety limit on the share of
// files a cleanup may delete. No shell and no outside tool: the lists can hold millions of lines. Stateless;
// safe on any thread (the tab runs the merge on its own serial queue).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velmor::app {

class CleanupListFiles {
 public:
  // The confirmation view shows at most this many bytes of the delete list.
  static constexpr std::size_t kDisplayLimit = 409'600;

  using Trace = std::function<void(const std::string&)>;

  enum class MergeOutcome { merged, copied, noSource, failed };

  // Writes target from the lists at older and newer: both present → their union (the older's lines, then the
  // newer's, each distinct line kept at its first occurrence); one present → that list; none → nothing (and
  // target is left absent). A line holding CR or NUL would name another path than the one listed, so it is
  // dropped with a trace line. The target (0600) appears whole or not at all; both sources are removed
  // afterwards in every case. trace may be empty.
  static MergeOutcome merge(const std::string& older, const std::string& newer, const std::string& target,
                            const Trace& trace = {});

  // The number of line feeds in the file; 0 when it cannot be read. An unterminated last line is not counted.
  static std::int64_t lineCount(const std::string& path);

  // Makes the file read-only for everyone (0444) through its descriptor; false when it is absent.
  static bool makeReadOnly(const std::string& path);

  // The text the confirmation view shows for the list at path.
  struct DisplayText {
    std::string text;      // UTF-8
    bool clipped = false;  // the list is longer: the view adds the clip note and the link to the whole list
    bool readable = true;  // false when the file could not be read at all
  };
  // A list of at most kDisplayLimit bytes whole; a longer one cut at kDisplayLimit, back to the last whole
  // UTF-8 character. Text that is still not UTF-8 shows as one space.
  static DisplayText displayText(const std::string& path, std::size_t limit = kDisplayLimit);

  // The safety limit: the share of files to delete (percent of the files considered) may not exceed the
  // limit. Nothing considered or a share above 100 means the lists are broken, and the run stops as well.
  struct LimitCheck {
    std::int64_t share = 0;  // (toDelete × 100) / considered; 0 when nothing was considered
    bool allowed = false;
  };
  static LimitCheck checkLimit(std::int64_t considered, std::int64_t toDelete, std::int64_t limitPercent);
};

}  // namespace velmor::app
