// One batch of listing changes written as a new change file of a listing folder: backed-up paths that are
// files now become "INSERT" rows, deleted paths "DELETE" rows, each in the stored form of the account. The
// listing managers of the daemon and of the application write their batches through it. Stateless; the
// change file belongs to the calling thread.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "common/db/VDDatabaseWrapper.h"

namespace velmor {

class ListingChangeBatch {
 public:
  using Pause = std::function<void(std::chrono::milliseconds)>;
  using Trace = std::function<void(const std::string& line)>;
  static constexpr std::size_t kPauseEvery = 50;
  static constexpr std::chrono::milliseconds kPause{50};

  struct Target {
    std::string folder;  // the listing folder the change file goes in
    std::string mpcName;
    bool isZtsUser = false;
    bool ownerOnly = false;           // a user's own folder: 0700 and 0600
    std::string backupStamp = "NA";   // BKSET_LMD of the backed-up rows
  };

  // Empties a manager's pending set under its lock and hands back what it held.
  static std::set<std::string> takePending(std::mutex& lock, std::set<std::string>& pending) {
    std::set<std::string> taken;
    std::lock_guard guard(lock);
    taken.swap(pending);
    return taken;
  }
  // A new change file with a transaction begun; nullptr (error set) when it cannot be made.
  static std::unique_ptr<VDDatabaseWrapper> open(const Target& target, const Pause& pause, std::string* error);
  // Pauses after every 50th path; a set stop flag ends the batch before its next path.
  static void addBackedUp(VDDatabaseWrapper& file, const std::set<std::string>& paths, const Target& target,
                          const Pause& pause, const std::atomic<bool>& stop);
  // Empty paths are passed over; a failed row is traced ("deleteFilesFromLDB Error : ...").
  static void addDeleted(VDDatabaseWrapper& file, const std::set<std::string>& paths, const Target& target,
                         const Pause& pause, const std::atomic<bool>& stop, const Trace& trace);
  // Commits and finishes the change file (".dkt").
  static void close(VDDatabaseWrapper& file);
};

}  // namespace velmor
