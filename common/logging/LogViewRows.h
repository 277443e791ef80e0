// The rows of a log viewer: the records of the chosen period, newest first, with the operations still
// running on top (one live row per slot: Backup, Restore, Schedule Backup, Schedule Restore, Local Backup,
// Local Restore). Each record's date is read once with the tolerant reader and sorts compare those values.
// Live rows are never offered for deletion. Only from the main thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/logging/LogNode.h"

namespace velmor {

class LogViewRows {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  static constexpr int kSlots = 6;
  static constexpr std::size_t kShownLogBytes = 10'240;
  static constexpr const char* kLiveStatus = "In Progress";
  static constexpr const char* kClipMark = "... \n [Log clipped]  ";

  enum class Column { operation, dateTime, duration, status, files };

  // A live notice: "logfile" (required), "logFilePath", "OperationCode" or "opType", "StartTime",
  // "TotalFileCount", "Status" ("Inprogress", "Cleanup" or a final status). False for a notice without
  // "logfile" (ignored); otherwise the rows are emptied and the caller refills them for its period.
  bool receivelogNotification(const std::map<std::string, std::string>& notice);
  // Clears the live rows once (until setRemovedCalledOnce(false)), noting the names of those running.
  bool removeInprogressLog();
  const std::vector<std::string>& inProgressOperations() const { return inProgressOperations_; }
  void setRemovedCalledOnce(bool value) { removedCalledOnce_ = value; }

  void clear() { rows_.clear(); }
  // Records of one index file, as the log manager hands them on.
  void xmlParsed(std::vector<LogNode> records);
  // Orders the rows newest first and puts the running operations on top.
  void displayLogsView();
  // Sorts by a column, then puts the running operations on top again in the same order.
  void sortBy(Column column, bool ascending);

  const std::vector<LogNode>& rows() const { return rows_; }
  static bool isLive(const LogNode& node) { return node.status == kLiveStatus; }
  // The rows of those indexes that may be deleted (live ones are left out), last index first.
  std::vector<LogNode> deletableRows(std::vector<std::size_t> indexes) const;

  // The slot of a code text or an operation name; slot 0 for any other.
  static int operationCodeForOp(std::string_view code);
  static int opCodeForOp(std::string_view name);
  static const char* slotName(int slot);
  // The shown name of an operation code; fullName (the program's) for 17 and unknown codes.
  static std::string getOperationName(std::string_view code, const std::string& fullName);
  // "MMM dd, yyyy hh:mm:ss a" in English, then in the user's locale, then with stand-alone month names.
  static std::optional<TimePoint> readDate(std::string_view text, const std::string& localeId);

  // The text a log view shows of a file: all of it up to 10,240 bytes, else that many followed by the clip
  // mark (a single blank when those bytes are no UTF-8). nullopt for an unreadable file.
  struct ShownLog {
    std::string text;
    bool clipped = false;
  };
  static std::optional<ShownLog> loadTextView(const std::string& path);

  void setLocaleId(std::string localeId) { localeId_ = std::move(localeId); }
  // The program's full name, shown (and sorted) for code 17 and unknown codes.
  void setFullName(std::string fullName) { fullName_ = std::move(fullName); }

 private:
  std::optional<TimePoint> dateOf(const LogNode& node);
  // Inserts the running records not yet listed at the top, in the order `before` gives.
  void putLiveRowsOnTop(const std::function<bool(const LogNode&, const LogNode&)>& before);

  std::vector<LogNode> rows_;
  std::array<std::optional<LogNode>, kSlots> slots_;
  std::vector<std::string> inProgressOperations_;
  bool removedCalledOnce_ = false;
  std::string localeId_ = "en_US_POSIX";
  std::string fullName_;
  std::unordered_map<std::string, std::optional<TimePoint>> dates_;  // datetime text -> its reading
};

}  // namespace velmor
