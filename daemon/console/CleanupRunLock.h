// The process-wide lock of the runs that delete server files and change records after them (the automatic
// sync, the record-database cleaning, the unlimited-plan cleanup, the periodic cleanup): one run at a time,
// held for the whole run. A guard releases it on every way out of a run, an exception or an early return
// included, so a run that ends badly never leaves the next one locked out. Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace velmor::daemon {

class CleanupRunLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

   private:
    friend class CleanupRunLock;
    Guard() = default;
    bool held_ = false;
  };

  // Waits until no other run holds the lock.
  static Guard acquire(const std::string& run);
  // nullopt at once while another run holds it.
  static std::optional<Guard> tryAcquire(const std::string& run);
  // A run holds the lock now.
  static bool isCleanupRunning();
  // The run holding it; empty when none.
  static std::string holder();
};

}  // namespace velmor::daemon
