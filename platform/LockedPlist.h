// Property lists that several threads or programs change (the pending-update, details and quota files, the
// schedule archive): every change is a read-modify-write under an exclusive flock on the sibling
// "<path>.lock", and the file is replaced atomically, so no writer loses another's change and no reader sees
// half a file. No lock is waited for longer than kLockTimeout unless the caller gives its own time-out: a
// program that holds a lock for ever stops no one. Stateless; safe to call from any thread and from several
// processes at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/PlistValue.h"
#include "platform/UniqueFd.h"

namespace platform {

class LockedPlist {
 public:
  // The longest wait for a lock when the caller names none.
  static constexpr std::chrono::seconds kLockTimeout{10};

  // Holds the exclusive flock on "<path>.lock" for its lifetime. The lock file is made with the data
  // file's mode, and with the shared group when that mode gives the group access, so the other side can
  // take the lock too.
  class Lock {
   public:
    // Gives up after kLockTimeout (timedOut() then says so).
    explicit Lock(const std::string& path, unsigned mode = 0660) : Lock(path, mode, kLockTimeout) {}
    // As above, giving up once the lock has not come within timeout (timedOut() then says so).
    Lock(const std::string& path, unsigned mode, std::chrono::milliseconds timeout);
    bool held() const { return fd_.valid(); }
    bool timedOut() const { return timedOut_; }

   private:
    void open(const std::string& path, unsigned mode);

    UniqueFd fd_;  // closing it releases the lock
    bool timedOut_ = false;
  };

  struct Options {
    unsigned mode = 0660;
    // Group "velmor" (when it exists) on the file and its lock, for files the users' programs change.
    bool sharedGroup = true;
    // false: a missing file stays missing and the change is not asked for.
    bool createWhenMissing = true;
  };

  // Under the lock: reads the root dictionary (empty when the file is missing; a damaged file is moved to
  // "<path>.damaged" and the change starts from empty), hands it to change and writes it back when it
  // changed or the file is new. true when the file now holds the change (or was left missing as asked);
  // false on failure, when change throws (nothing written) or for a damaged file that may not be created.
  static bool update(const std::string& path, const std::function<void(PlistDict&)>& change,
                     const Options& options);
  static bool update(const std::string& path, const std::function<void(PlistDict&)>& change) {
    return update(path, change, Options{});
  }
  // The root dictionary, nullopt when the file is missing, unreadable or no dictionary. Writers replace
  // the file whole, so a read needs no lock.
  static std::optional<PlistDict> read(const std::string& path);

  // The group of the files shared with the users' programs, when the system has it.
  static std::optional<gid_t> sharedGroup();
  // Writes the value as XML atomically with the options' mode and group (no lock; callers hold it).
  static bool writeLocked(const std::string& path, const PlistValue& value, const Options& options);
};

}  // namespace platform
