// The records a put back or a delete forever of the trash view (or a delete of the search view) leaves: its session log in the "PutBack" or
// "Delete" folder of the session logs (header, one line per item, end lines), the operation's report head
// and tail with its day-index entry, the lines of the operation log uploaded with its record, its outcome
// for the console's log ("LogReports") and, for a put back, the monitor's notices at its start and end. Only an
// operation that moved or deleted something is a success. Main thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/restore/TrashViewWidget.h"

namespace velmor::app {

class TrashOperationLog {
 public:
  struct Hooks {
    std::string sessionLogsFolder;  // none: no session log is written
    // The search view's delete, whose end lines differ from the trash view's.
    bool searchView = false;
    // The tree trash's empty-trash run: its session log names no deleted items and ends "Emptied Trash".
    bool emptyTrash = false;
    std::string versionLine;
    std::string userName;
    std::function<std::string()> sessionTime;  // default: the session-log time
    std::function<std::string()> fileTime;     // default: the log file time
    std::function<void(const std::string& name)> recordStart;
    std::function<void(const std::string& name, bool success, long total, const std::string& log)> recordEnd;
    // The operation's record staged for the upload to the account, with the upload's name of it.
    std::function<void(const std::string& opType, bool success)> uploadSessionLog;
    // A line of the operation log the upload carries; interactive lines go to the interactive session log too.
    std::function<void(const std::string& line, bool interactive)> recordMessage;
    // A line of the interactive session log alone (a put back's moved items).
    std::function<void(const std::string& line)> interactiveLine;
    std::function<void(const nlohmann::json& details)> logReport;
    // A put back's notice to the monitor's log view: the notice's object and its details.
    std::function<void(const std::string& object, const nlohmann::json& info)> notifyMonitor;
    std::function<std::string()> noticeTime;  // default: now, as the monitor's notices give it
  };

  explicit TrashOperationLog(Hooks hooks) : hooks_(std::move(hooks)) {}

  void started(TrashViewWidget::Outcome::Operation operation, const std::vector<std::string>& paths);
  void ended(const TrashViewWidget::Outcome& outcome);

  const std::string& sessionLogPath() const { return sessionLogPath_; }

 private:
  std::string sessionTime() const;
  void log(const std::string& line) const;
  static bool unauthorized(const std::string& reason);
  static std::string reasonText(const std::string& what, const std::string& reason);
  void notifyMonitor(const std::string& status) const;
  // The trash views' lines for the operation log the upload carries and the interactive session log: the
  // items, then what was done or the failure's reason.
  enum class Lines { Both, OperationOnly, InteractiveOnly };
  void trashRecord(const std::string& line, Lines lines) const;
  void recordTrashEnd(const TrashViewWidget::Outcome& outcome) const;

  Hooks hooks_;
  std::string sessionLogPath_;
  std::size_t total_ = 0;
  std::string startTime_;
};

}  // namespace velmor::app
