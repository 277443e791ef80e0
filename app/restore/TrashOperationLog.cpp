/*
 * Turns the start and the outcome of a put back or delete into session log lines, hook calls and,
 * for a put back, monitor notices. started() must come first: it sets the item total, the start
 * time and the session log's path, and ended() relies on them for the notice, the report and the
 * end lines. Session log text goes through log(), while lines for the operation log and the
 * interactive session log go out through hooks, which are tested before they are called. A run
 * without a session log folder therefore still reaches the hooks.
 */
#include "app/restore/TrashOperationLog.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

using Operation = TrashViewWidget::Outcome::Operation;
using Kind = TrashViewWidget::Outcome::Kind;

// The same name goes to recordStart, recordEnd and logReport, so a change here changes the start,
// the end and the console's entry together.
const char* nameOf(Operation operation) { return operation == Operation::PutBack ? "PutBack" : "Delete"; }

const std::string kRule(50, '-');

}  // namespace

// Start and end times both come from here, so they share one clock and one format; a hook replaces
// the clock for both.
std::string TrashOperationLog::sessionTime() const {
  return hooks_.sessionTime ? hooks_.sessionTime() : velmor::DKUtility::getSessionLogTime();
}

// An empty path switches the session log off, so callers need no test of their own. The line break
// is added here: a line that already ends in "\n" leaves a blank line behind it. The mode 0600
// means read and write for the owner alone.
void TrashOperationLog::log(const std::string& line) const {
  if (!sessionLogPath_.empty()) platform::SecureFile::append(sessionLogPath_, line + "\n", 0600);
}

bool TrashOperationLog::unauthorized(const std::string& reason) {
  std::string lowered = reason;
  // The parameter is unsigned char because std::tolower is undefined for the negative values a
  // signed char gives for bytes above 0x7f.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  return lowered.find("unauthorized user") != std::string::npos;
}

// A refusal of rights is replaced by a neutral text. For "putback" and "disk full" the result is
// two lines: "Unable to perform putback operation." and "Reason: disk full".
std::string TrashOperationLog::reasonText(const std::string& what, const std::string& reason) {
  return "Unable to perform " + what + " operation.\nReason: " + (unauthorized(reason) ? "Unexpected error" : reason);
}

void TrashOperationLog::notifyMonitor(const std::string& status) const {
  if (!hooks_.notifyMonitor) return;
  nlohmann::json info = {{"opType", "PutBack"},
                         {"Status", status},
                         {"TotalFileCount", std::to_string(total_)},
                         {"SyncFileCount", "0"},
                         {"StartTime", startTime_}};
  // The duration runs from startTime_ to this moment, so a notice makes sense only once started()
  // has set the start time.
  const std::string now = hooks_.noticeTime ? hooks_.noticeTime() : velmor::DKUtility::getSessionLogTime();
  info["duration"] = velmor::DKUtility::getSessionDurationWithStartDate(startTime_, now);
  if (!hooks_.userName.empty()) info["username"] = hooks_.userName;
  hooks_.notifyMonitor("PutbackOperationDidFail", info);
}

// Both and OperationOnly share recordMessage and differ in its interactive flag, true for Both;
// InteractiveOnly takes a separate hook and leaves the operation log alone.
void TrashOperationLog::trashRecord(const std::string& line, Lines lines) const {
  if (lines == Lines::InteractiveOnly) {
    if (hooks_.interactiveLine) hooks_.interactiveLine(line);
  } else if (hooks_.recordMessage) {
    hooks_.recordMessage(line, lines == Lines::Both);
  }
}

void TrashOperationLog::recordTrashEnd(const TrashViewWidget::Outcome& outcome) const {
  const bool putBack = outcome.operation == Operation::PutBack;
  std::string items;
  // The separator depends on the text gathered so far, so none stands before the first item: "a"
  // and "b" give "a\nb".
  for (const auto& item : outcome.items) items += (items.empty() ? "" : "\n") + item;
  const std::string count = std::to_string(outcome.items.size()) + " " + SearchPaging::itemWord(outcome.items.size());
  switch (outcome.kind) {
    case Kind::Done:
      // Tested before the operation, so an empty-trash run gets this one line and no list of
      // items.
      if (hooks_.emptyTrash)
        trashRecord("Emptied Trash", Lines::OperationOnly);
      else if (putBack)
        trashRecord(items + " \n " + count + " Moved to original location successfully", Lines::OperationOnly);
      else
        trashRecord("Deleted items list:\n " + items + " \n " + count + " deleted from trash", Lines::OperationOnly);
      break;
    case Kind::Failed:
      // A failure without a reason adds no line, just like a cancelled run or one that did
      // nothing.
      if (!outcome.reason.empty())
        trashRecord(unauthorized(outcome.reason) ? "Unexpected error" : outcome.reason, Lines::OperationOnly);
      break;
    case Kind::Cancelled:
    case Kind::NothingDone:
      break;
  }
}

void TrashOperationLog::started(Operation operation, const std::vector<std::string>& paths) {
  const bool putBack = operation == Operation::PutBack;
  total_ = paths.size();
  startTime_ = sessionTime();
  // Cleared before the folder is made: if that fails, the path stays empty and nothing is appended
  // to the previous operation's log.
  sessionLogPath_.clear();
  if (!hooks_.sessionLogsFolder.empty()) {
    const std::string folder = hooks_.sessionLogsFolder + (putBack ? "/PutBack" : "/Delete");
    std::error_code made;
    // The error_code form reports a failure instead of throwing, and a folder that already exists
    // is no error. A failure costs the session log but does not stop the operation.
    std::filesystem::create_directories(folder, made);
    if (!made) sessionLogPath_ = folder + "/" + (hooks_.fileTime ? hooks_.fileTime() : velmor::DKUtility::getLogTime());
  }
  log(hooks_.versionLine);
  log(putBack ? "PutBack Operation" : "Delete Operation");
  log("Username: " + hooks_.userName);
  log("Start Time: " + startTime_);
  std::string content = putBack ? "\nMoved Content:\n" : "\nDelete Content:\n";
  for (const auto& path : paths) content += path + "\n";
  // The list goes out as one entry; its own last line break plus the one from log() sets a blank
  // line after it.
  log(content);
  if (hooks_.recordStart) hooks_.recordStart(nameOf(operation));
  // Must follow the assignments of total_ and startTime_, which the notice carries.
  if (putBack) notifyMonitor("Inprogress");
}

void TrashOperationLog::ended(const TrashViewWidget::Outcome& outcome) {
  const bool putBack = outcome.operation == Operation::PutBack;
  const std::string time = sessionTime();
  // Just the per-item delete lines use the upper-case time; the end lines keep it as it came.
  std::string upper = time;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const bool success = outcome.kind == Kind::Done;
  // A put back never counts as a search operation, even with searchView set, so it keeps the trash
  // view's lines.
  const bool search = hooks_.searchView && !putBack;
  // The search view's delete names its items, its success and its failure in the operation log as well.
  const auto record = [&](const std::string& line, bool interactive) {
    if (search && hooks_.recordMessage) hooks_.recordMessage(line, interactive);
  };
  if (!hooks_.emptyTrash)
    for (const auto& item : outcome.items) {
      const std::string line = putBack ? "Moved file " + item : "Deleted [" + upper + "] File: " + item;
      log(line);
      record(line, true);
      // A put back's items go to the interactive log alone here, because recordTrashEnd() puts
      // their list into the operation log on success.
      if (!search) trashRecord(line, putBack ? Lines::InteractiveOnly : Lines::Both);
    }
  // Runs after the item loop so that the closing line follows the items it sums up.
  if (!search) recordTrashEnd(outcome);
  switch (outcome.kind) {
    case Kind::Failed:
      if (outcome.reason.empty()) {
        log(putBack ? "End time: " + time : "\nEnd Time: " + time);
      } else if (search) {
        // For the reason "disk full" the line reads "Delete operation failed with error: disk
        // full"; a refusal of rights goes through reasonText() instead, which hides its wording.
        const std::string line = unauthorized(outcome.reason) ? reasonText("delete", outcome.reason)
                                                              : "\nDelete operation failed with error: " + outcome.reason;
        log(line);
        record(line, true);
        log("\nEnd Time: " + time);
      } else {
        log(reasonText(putBack ? "putback" : "delete", outcome.reason) + "\nEnd Time:" + time + "\n");
      }
      break;
    case Kind::Cancelled:
      log(search ? "End Time: " + time : "\nEnd Time: " + time);
      break;
    case Kind::Done:
    case Kind::NothingDone:
      // The conditional binds weaker than "+", so the search view's extra line break belongs to
      // the delete branch and never reaches a put back.
      log(putBack ? "End time: " + time : "\nEnd Time: " + time + (search ? "\n" : ""));
      log(putBack ? "Moved successfully" : hooks_.emptyTrash ? "Emptied Trash successfully" : "Deleted successfully");
      log(kRule);
      record("Deleted successfully", false);
      break;
  }
  std::size_t count = 0;
  // The total for the report: items done after Done, the number asked for after a cancelled run or
  // a failed delete, and 0 for a failed put back or when nothing was done. A delete of 5 items
  // cancelled after 2 reports 5.
  switch (outcome.kind) {
    case Kind::Done: count = outcome.items.size(); break;
    case Kind::NothingDone: break;
    case Kind::Failed: count = putBack ? 0 : total_; break;
    case Kind::Cancelled: count = total_; break;
  }
  if (hooks_.recordEnd) hooks_.recordEnd(nameOf(outcome.operation), success, static_cast<long>(count), sessionLogPath_);
  // Staged for the upload: a put back that moved something, a delete that deleted something or failed.
  const bool staged = search ? outcome.kind == Kind::Done || outcome.kind == Kind::NothingDone ||
                                   (outcome.kind == Kind::Failed && !outcome.reason.empty())
                              : success || (!putBack && outcome.kind == Kind::Failed);
  if (staged && hooks_.uploadSessionLog) hooks_.uploadSessionLog(putBack ? "Move to Original" : "Delete", success);
  // Every end of a put back other than Done reads "Failed" on the monitor, including one that
  // moved nothing.
  if (putBack) notifyMonitor(success ? "Success" : "Failed");
  // A stopped delete tells the console nothing; every other end tells whether something was done.
  if (outcome.kind != Kind::Cancelled && hooks_.logReport)
    hooks_.logReport({{"operationType", nameOf(outcome.operation)}, {"operationStatus", success ? "Success" : "Failure"}});
}

}  // namespace velmor::app
