// The older (rsync) accounts' archive cleanup builds its delete list itself: the server paths that the
// account's old file database holds for the backup set become local paths (the machine folder taken off
// the front) and are kept when the file is gone from this computer. A file counts as gone only when its
// volume is mounted and the file system says it does not exist: an unplugged drive or an unreadable folder
// never lists files for deletion. Stateless apart from the presence test; any thread (the tab runs it on
// its cleanup queue).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/LocalPathPresence.h"

namespace velmor::app {

class ArchiveCleanupCandidates {
 public:
  explicit ArchiveCleanupCandidates(LocalPathPresence presence = LocalPathPresence()) : presence_(std::move(presence)) {}

  // The local path of a server path: "/" in front when it lacks one, and mpcName ("/" and the machine folder's
  // name) taken off when it is the whole first component, in exact case. An empty mpcName leaves the path.
  static std::string localPathOf(std::string_view serverPath, std::string_view mpcName);

  struct Result {
    std::vector<std::string> candidates;  // server paths: mpcName followed by the local path
    bool cancelled = false;
  };
  // The candidates among the server paths, in their order. Without a machine folder nothing is listed (the
  // server paths cannot be told from another computer's). cancelled is asked between paths.
  Result filesToDelete(const std::vector<std::string>& serverPaths, std::string_view mpcName,
                       const std::function<bool()>& cancelled = {}) const;

 private:
  LocalPathPresence presence_;
};

}  // namespace velmor::app
