// The cleanup rebuild's output step: the storage utility's search lines become the cleanup paths of this
// machine, stored in batches of 5,000. Owned by the rebuild; one thread at a time (the run's output queue).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class CleanupListingRecorder {
 public:
  // Stores one batch of paths, which it may keep; false when the database refused it.
  using Store = std::function<bool(std::vector<std::string>)>;
  static constexpr std::size_t kBatch = 5000;

  // A dedup account's server names are the paths; others' begin with the machine folder, which goes.
  CleanupListingRecorder(bool isDedupUser, Store store) : isDedupUser_(isDedupUser), store_(std::move(store)) {}

  // Whole lines of the search output. false once a batch was refused; the paths waiting are then dropped
  // and later output is ignored.
  bool addOutput(std::string_view text);
  // Stores what waits; false when that batch, or an earlier one, was refused.
  bool finish();
  // Drops what waits and ignores later output (the run failed).
  void discard();

  // The cleanup path of a server name.
  static std::string GetFolderPathToBeInserted(std::string_view serverName, bool isDedupUser);
  // The "fname" of one listing line, read as the general listing parser reads it; nullopt when the line
  // is no record or names no file.
  static std::optional<std::string> fileNameOfLine(std::string_view line);

 private:
  bool storeWaiting();

  const bool isDedupUser_;
  const Store store_;
  std::vector<std::string> backedupFiles_;
  bool refused_ = false;
};

}  // namespace velmor::daemon
