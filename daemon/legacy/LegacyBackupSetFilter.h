// The older route's filtration of a backup batch by the account's exclusion rules: a rule that covers
// everything empties the batch, a selected default "/" or "*" keeps only mounted volumes, and every other
// path passes the user, hidden-folder, default and link tests of the daemon's exclusion controller. A path
// holding a line feed or a carriage return is never kept, whatever the rules: a list names one path a line.
// Loaded once per run with the profile's rights; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/managers/VelmorOperationFileExcludeController.h"

namespace velmor::daemon {

class LegacyBackupSetFilter {
 public:
  struct Options {
    // Hidden folders are left out (the controller's setting).
    bool excludeHidden = false;
    // Links are left out, except inside a "Backups.backupdb" folder.
    bool skipLinks = true;
    // A rule that covers everything records the batch as one skipped entry (else each path).
    bool rootStarAsOneEntry = true;
    // The rules are traced on every tenth filtration (else every one).
    bool traceEveryTenth = true;
  };
  using Trace = std::function<void(std::string_view line)>;

  LegacyBackupSetFilter(std::string userName, std::string profileName, Options options);
  // Reads the rules again (the account's record in the profile's preference file).
  void load();
  void setTrace(Trace trace) { trace_ = std::move(trace); }

  // Whether a path is a link when the caller has just seen it (nullopt: look).
  using LinkOf = std::function<std::optional<bool>(const std::string& path)>;

  // The paths of the batch that are to be backed up, in order, without repeats.
  std::vector<std::string> filter(const std::vector<std::string>& batch, const LinkOf& linkOf = {});
  // A path a list cannot carry.
  static bool hasLineBreak(std::string_view path);

  // What the last filtration left out (a covered batch as one entry), and the paths left out so far.
  const std::vector<std::string>& skipped() const { return skipped_; }
  const std::vector<std::string>& unlistablePaths() const { return unlistable_; }
  std::uint64_t excludedCount() const { return excludedCount_; }
  bool anythingExcluded() const { return excludedCount_ > 0; }

 private:
  bool considered(const std::string& path, const LinkOf& linkOf);

  VelmorOperationFileExcludeController rules_;
  Options options_;
  Trace trace_;
  bool coversAll_ = false;
  bool noRules_ = true;
  bool defaultRoot_ = false;
  std::vector<std::string> tableKeys_;
  std::vector<std::string> skipped_;
  std::vector<std::string> unlistable_;
  std::uint64_t excludedCount_ = 0;
  int filtrations_ = 0;
};

}  // namespace velmor::daemon
