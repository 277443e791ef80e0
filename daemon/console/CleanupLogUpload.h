// The record a cleanup run uploads with its session logs to the account's log folder on the server
// ("/backup_restore_logs_do_not_delete/<computer folder>", staged in "SessionUpload/<computer folder>/" of
// the account's root folder). Every value is escaped and "]]>" split inside CDATA, as in the day's index.
// The uploaded session log holds the run's operation messages (its "Deleted ..." lines and failures), in a
// root-owned copy named as the run's session file in the profile's home, which stays where it is. The
// uploads of cleanup runs go through one writer of their own, configured and fed under one lock, so
// another operation's upload settings never mix with a cleanup's. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/console/CleanupLogIndex.h"

namespace velmor::daemon {

class CleanupLogUpload {
 public:
  // What the upload signs in with; the password reaches the utility as a file, never as an argument.
  struct Settings {
    std::string userName, password, server, port, utilityPath, privateKeyPath;
    bool isZTS = false;
    bool isDefaultKey = false;
    bool singleSessionFilePerDay = false;
  };
  // sessionLog: the file of operation messages to upload with the record; none when the run had none.
  using Uploader = std::function<void(const Settings&, const CleanupLogIndex::Entry& entry, const std::string& record,
                                      const std::optional<std::string>& sessionLog, const std::string& stagingFolder,
                                      const std::string& serverFolder)>;

  // The default uploader hands the record to the cleanup runs' writer.
  explicit CleanupLogUpload(Uploader uploader = {});

  // The upload record: "<record><DateTime>…</DateTime>…<lpath>…</lpath>        \n</record>".
  static std::string recordText(const CleanupLogIndex::Entry& entry, std::chrono::system_clock::time_point now);
  // The computer's folder on the server: the machine folder when one is set, else the server folder name of
  // the computer name, without a trailing "_MAC"; nullopt when it is not one plain path component.
  static std::optional<std::string> computerFolder(std::string_view machineFolder, std::string_view computerName);

  // Stages and uploads the record for the account, with a session log of the operation messages (one a
  // line, as the session-log writer ends them) when the run wrote a session file and had messages; false
  // when the folders cannot be named.
  bool upload(const std::string& account, const Settings& settings, const CleanupLogIndex::Entry& entry,
              std::string_view machineFolder, std::chrono::system_clock::time_point now,
              const std::vector<std::string>& operationMessages = {}) const;

 private:
  Uploader uploader_;
};

}  // namespace velmor::daemon
