// What the monitor keeps of its log view until the log view itself comes: the live rows of the running
// operations, one slot each, fed by the daemon's "InProgressLog" messages and the application's log
// notices, and the deletion of a session log that the daemon's console asks for. The deletion takes only the
// base name of a regular file directly in the session-logs folder, never through a link, and its ".summary"
// and "_info" siblings. Main thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/PlistValue.h"

namespace velmor::monitor {

class MonitorLogView {
 public:
  // A live row, as the log view shows it.
  struct Row {
    std::string logname;   // "logfile"
    std::string logfile;   // "logFilePath", the session log
    std::string optype;    // "OperationCode", else the code of "opType"
    std::string datetime;  // "StartTime"
    std::string files;     // "TotalFileCount"
    std::string status;    // "In Progress" while running, else the notice's status
    std::string duration = "--:--:--";
    bool operator==(const Row&) const = default;
  };
  // The slots: Backup, Restore, Schedule Backup, Schedule Restore, Local Backup, Local Restore.
  static constexpr std::size_t kSlots = 6;

  MonitorLogView(std::string sessionLogsFolder, std::function<void(const std::string&)> trace);

  // `receivelogNotification:` with the daemon's data or a notification's user information.
  void receivelogNotification(const nlohmann::json& notice);
  void receivelogNotification(const platform::PlistDict& notice);
  // `removeInprogressLog`: once until allowed again, clears every running slot and keeps their names.
  void removeInprogressLog();
  void setRemovedCalledOnce(bool removed) { removedCalledOnce_ = removed; }
  const std::vector<std::string>& inProgressOperations() const { return inProgressOperations_; }
  // A new connection told the daemon those names: the list empties and the next loss may clear again.
  void inProgressOperationsSent() {
    inProgressOperations_.clear();
    removedCalledOnce_ = false;
  }

  // `deleteLogFromRemote:operation:`: deletes the session log named by logFile (its last path component)
  // with its siblings, and a live row of that operation and file. Nothing for a name that is not plain or
  // a file that is not regular. True when the log was deleted.
  bool deleteLogFromRemote(const nlohmann::json& logFile, const nlohmann::json& operation);

  const std::optional<Row>& slot(std::size_t index) const { return slots_.at(index); }
  // The slot of an operation's code or name; 0 for one outside the table.
  static std::size_t slotOf(const std::string& code, const std::string& name);
  // The code of an operation name ("Backup" "1"); empty for an unknown one.
  static std::string codeOf(const std::string& name);

 private:
  struct Notice {
    std::string logfile, logFilePath, code, name, startTime, files, status;
  };
  void receive(const Notice& notice);

  std::string folder_;
  std::function<void(const std::string&)> trace_;
  std::array<std::optional<Row>, kSlots> slots_;
  bool removedCalledOnce_ = false;
  std::vector<std::string> inProgressOperations_;
};

}  // namespace velmor::monitor
