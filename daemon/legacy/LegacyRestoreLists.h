// The older driver's restore lists: the selected files below their common folder, then each selected
// folder's files as the server's search finds them, below that folder's parent. Every list starts with its
// source root, names one file a line below it and holds at most the list limit; a batch of twice the limit
// is split between the two engines. A name that climbs out of its root, holds a line break or lies outside
// the searched folder never enters a list. A folder search that fails before finding anything ends the
// restore on the account's errors (password, cancelled account, maintenance, encryption) and otherwise
// counts as an empty folder; one that fails after finding files keeps them and counts one failure. A
// cancelled job writes nothing more. Stateless; runs on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyRestoreEntry.h"
#include "daemon/managers/RestoreSearchEntry.h"

namespace velmor::daemon {

class LegacyRestoreLists {
 public:
  static constexpr std::size_t kListLimit = 950;
  // The most names a restore records as left out.
  static constexpr std::size_t kSkippedLimit = 10000;

  struct Hit {
    std::string name;  // the server path; a folder ends in "/"
    std::uint64_t size = 0;
  };
  // Adds a search's files to the hits: each one's "FileName" and "FileSize" (0 when it has none); a file
  // without a name is left out.
  static void appendHits(const std::vector<RestoreSearchEntry>& files, std::vector<Hit>& hits);
  // Searches one folder: hits go to `take` as they come; the error text of a failed search.
  using Search = std::function<std::optional<std::string>(const std::string& folder,
                                                           const std::function<void(const std::vector<Hit>&)>& take)>;
  // Writes one list (its source root, then names below it); the list's path, or nullopt when it failed.
  using WriteList = std::function<std::optional<std::string>(const std::string& root, const std::vector<std::string>& names)>;

  // An account error that ends the restore before any transfer: its texts and what it tells.
  struct EarlyEnd {
    std::string sessionLog;    // the daemon's session log
    std::string sessionFile;   // the job's session file and summary
    std::string notification;  // the job's end report
    bool underMaintenance = false;
    bool incorrectEncryptionKey = false;  // the account's application hears of the wrong key
    bool removeLists = false;
  };
  static std::optional<EarlyEnd> classify(const std::string& error, const std::string& accountUser);

  struct Result {
    std::vector<std::string> lists;          // in the order written
    std::vector<std::string> skipped;        // names no list can hold
    std::vector<std::string> restoredNames;  // the items that land directly in the restore location
    std::vector<std::string> sessionLines;   // empty folders, and searches that failed part way
    std::int64_t files = 0;
    std::uint64_t bytes = 0;
    int failures = 0;
    bool cancelled = false;
    std::optional<EarlyEnd> end;
  };
  // mirrorPath: every selected file lands at its full server path below the location (its lists' root is
  // "/"); folders are not searched and are reported as not restored.
  static Result build(const std::vector<LegacyRestoreEntry>& entries, const Search& search, const WriteList& write,
                      const std::function<bool()>& cancelled, const std::string& accountUser,
                      bool mirrorPath = false);
};

}  // namespace velmor::daemon
