// The paths changed since the last continuous-protection backup. Held in memory under one lock; while a
// backup runs and the set reaches 1,000 paths it moves to the spill file (root-only, one path a line,
// always replaced whole), so a long backup never holds an unbounded set. Memory and spill file together hold
// at most a bound of paths: past it the owner backs up whole backup-set items instead (collapseTo), so a
// burst of changes never exhausts the daemon and no change goes unsaved.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velmor::daemon {

class CDPChangeSet {
 public:
  static constexpr size_t kSpillAt = 1000;
  static constexpr int64_t kLargestItem = 524288000;

  static constexpr size_t kMaxPaths = 100000;

  explicit CDPChangeSet(std::string spillPath = {}, size_t maxPaths = kMaxPaths)
      : maxPaths_(maxPaths), spillPath_(std::move(spillPath)) {}

  // The account's spill file; empty: none (spilling fails, the set stays in memory).
  void setSpillPath(std::string spillPath);

  // False when the bound is reached and the path was not taken.
  bool add(const std::string& path);
  // Paths a refused start handed back.
  void putBack(const std::vector<std::string>& paths);
  void clear();
  size_t count() const;
  bool empty() const { return count() == 0; }
  bool spillFileExists() const;

  // While a backup runs: spills when the set holds kSpillAt paths or more. True when it spilled.
  bool spillIfFull();
  // Adds the set to the spill file and empties it; false when the file could not be written (the set is kept).
  bool writeCDPFilesToTempFileList();
  // Takes the spill file back into the set and removes it; false (nothing taken, the file removed) when it
  // holds more than the bound.
  bool cdpFilesFromTempFileList();
  // Replaces the set and the spill file by these paths.
  void collapseTo(const std::vector<std::string>& paths);

  // Empties the set and answers what a backup should send: existing items of at most kLargestItem bytes,
  // without a path whose direct parent folder is in the set as well.
  // before, when given, gets every path that was in the set.
  std::vector<std::string> takeForBackup(std::vector<std::string>* before = nullptr);

 private:
  std::string spillPath() const;

  const size_t maxPaths_;
  mutable std::mutex mutex_;
  std::string spillPath_;
  size_t spilledPaths_ = 0;  // lines this process wrote to the spill file
  std::set<std::string> paths_;
};

}  // namespace velmor::daemon
