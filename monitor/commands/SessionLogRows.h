// The rows of the session-log list: one per file of the session-logs folder whose name does not begin with
// ".", its description (the name up to the first blank) and its start time (the second blank-separated
// part read as "%m-%d-%Y-%H-%M-%S" or "%m-%d-%Y-%H-%M", local time), newest first; rows without a start
// time come last, in name order. Deleting removes the files of the chosen rows and keeps the rows whose
// file stays. Stateless; any thread.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::monitor {

class SessionLogRows {
 public:
  struct Row {
    std::string filepath;
    std::string description;
    std::optional<std::time_t> startTime;
    bool operator==(const Row&) const = default;
  };

  // `reloadSessionLogs`: an unreadable folder gives no rows.
  static std::vector<Row> reloadSessionLogs(const std::string& folder);
  // The row of one file name in the folder; nullopt for a name beginning with ".".
  static std::optional<Row> rowOf(const std::string& folder, const std::string& name);
  // The start-time part of a name read as a local calendar date; nullopt when neither form reads whole.
  static std::optional<std::time_t> startTimeOf(const std::string& part);
  // `sortByDate`: later start times first, undated rows last.
  static void sortByDate(std::vector<Row>& rows);
  // `deleteSelectedSessionLogs:`: remove (default: unlink) the file of every selected row; the rows whose
  // file went leave the list. Indices outside the list are ignored.
  static void deleteSelected(std::vector<Row>& rows, const std::vector<int>& selected,
                             const std::function<bool(const std::string&)>& remove = {});
};

}  // namespace velmor::monitor
