// Spreads the paths of one batch of a restore over two input lists in turn (even elements to the first,
// odd to the second), each list begun with the batch's root line, and has a list written whenever it holds
// 999 paths; for rsync accounts each list ends with the snapshot its paths come from ("*" for none), and
// among files chosen one by one a change of snapshot closes the lists. What is left is written at the end,
// first list first. Paths of a searched folder become relative to its parent; one that does not lie in the
// searched folder cannot be named that way and is refused. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/managers/VelmorOperationProcessesFilesCreator.h"

namespace velmor::daemon {

class RestoreListSplitter {
 public:
  // The most paths one restore list holds (with its root line, 1000 lines).
  static constexpr std::size_t kPathsPerList = 999;
  // The root line of files chosen one by one, which share no parent.
  static constexpr std::string_view kNoParentRootLine = "$$$$$$$$$$$$$$###############";
  // The root line of a local restore's lists.
  static constexpr std::string_view kLocalRootLine = "//";
  // The folder name that marks an rsync account's nightly snapshot.
  static constexpr std::string_view kNightlyMarker = "BackUp_nightly.";

  struct Batch {
    // Files chosen one by one (no common parent) rather than the results of a folder's search.
    bool noParent = false;
    bool local = false;
    bool rsync = false;
    // The folder whose search found the paths (not used for chosen files or local restores).
    std::string currentPathForSearch;
  };

  // Writes one list (and, once written, moves on to the next list number).
  using Writer = std::function<void(const std::vector<std::string>& paths,
                                    const VelmorOperationProcessesFilesCreator::ListFrame& frame)>;
  // A path that cannot be put in a list of this batch.
  using Refuser = std::function<void(const std::string& path)>;

  // The root line of a batch: the no-parent line, "//" for a local restore, an rsync account's searched
  // snapshot folder itself, else the searched folder's parent.
  static std::string rootLine(const Batch& batch);
  // The line of one path in a list of the batch, with exactly one leading "/", and its snapshot name
  // (empty when none); nullopt when it cannot be put in one.
  struct Line {
    std::string text;
    std::string snapshot;
  };
  static std::optional<Line> lineForPath(const Batch& batch, std::string_view path);

  // Splits the paths into lists; stops as soon as stopped() answers true.
  static void split(const std::vector<std::string>& paths, const Batch& batch,
                    const std::function<bool()>& stopped, const Writer& write, const Refuser& refuse);
};

}  // namespace velmor::daemon
