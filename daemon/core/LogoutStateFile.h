// The logout-state file ("LogoutStatePath"): an array of dictionaries, one per profile, with its session
// and backup-in-progress marks. Every writer in the daemon goes through this class: one process-wide mutex
// and an flock on the sibling "<path>.lock" serialise each read-change-write, and the file is replaced
// atomically, so no writer loses another's change. A missing file is left missing. Safe from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class LogoutStateFile {
 public:
  explicit LogoutStateFile(std::string path);

  // The entries; nullopt when the file is missing or holds no array.
  std::optional<platform::PlistArray> read() const;
  // Under the lock: the entries of an existing file go to change, and are written back when it answers
  // true. False when there was no file or the write failed.
  bool update(const std::function<bool(platform::PlistArray&)>& change) const;

  // Under the lock: makes sure the file holds an entry for the user, creating the file (root-only) with
  // that one all-NO entry when it is missing. True when it added the entry.
  bool ensureEntryFor(std::string_view userName) const;

  // Every "BackupProgressState" YES becomes NO.
  bool clearBackupProgressStates() const;
  // Entries whose "VelmorUser" is the name and that hold a "Session" lose both keys; the sessions so taken
  // go to *taken in the file's order when given.
  bool removeSessionsOfVelmorUser(std::string_view velmorUserName, std::vector<std::string>* taken = nullptr) const;

 private:
  bool change_(const std::function<bool(platform::PlistArray&)>& change, bool createMissing) const;

  std::string path_;
};

}  // namespace velmor::daemon
