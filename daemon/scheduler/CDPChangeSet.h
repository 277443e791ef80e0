// The paths changed since the last continuous-protection backup. Held in memory under one lock; while a
// backup runs and the set reaches 1,000 paths it moves to the spill file (root-only, one path a line,
// always replaced whole), so a long backup never holds an unbounded set.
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

  explicit CDPChangeSet(std::string spillPath = {}) : spillPath_(std::move(spillPath)) {}

  // The account's spill file; empty: none (spilling fails, the set stays in memory).
  void setSpillPath(std::string spillPath);

  void add(const std::string& path);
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
  // Takes the spill file back into the set and removes it.
  void cdpFilesFromTempFileList();

  // Empties the set and answers what a backup should send: existing items of at most kLargestItem bytes,
  // without a path whose direct parent folder is in the set as well.
  // before, when given, gets every path that was in the set.
  std::vector<std::string> takeForBackup(std::vector<std::string>* before = nullptr);

 private:
  std::string spillPath() const;

  mutable std::mutex mutex_;
  std::string spillPath_;
  std::set<std::string> paths_;
};

}  // namespace velmor::daemon
