/*
 * Turns messages into log entries and appends each to a file, mostly one whose path is looked up
 * in the bundle by key. Session and trace entries take the same route: LogLines builds and
 * rewrites the text, then writeToFile adds it. Around that, the code moves large logs aside,
 * merges a session's log into an earlier one, names session files and reads the end of a log. The
 * clock and the last session name are shared by the whole process, each behind its own mutex.
 */
#include "common/logging/LineLogWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "common/logging/LogFiles.h"
#include "common/logging/LogLines.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor {
namespace {

// Built on first use, so it is ready even for a static object that logs while the program is still
// starting.
std::mutex& clockMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<platform::Clock>& clockSlot() {
  static std::shared_ptr<platform::Clock> clock;
  return clock;
}

LineLogWriter::TimePoint now() {
  std::shared_ptr<platform::Clock> clock;
  {
    std::lock_guard lock(clockMutex());
    // The copy keeps the clock alive if setClock replaces it meanwhile, and lets systemNow run
    // outside the mutex.
    clock = clockSlot();
  }
  return clock ? clock->systemNow() : std::chrono::system_clock::now();
}

// Without a value in the bundle the path is empty, a case that callers have to expect.
std::string keyPath(std::string_view key) { return platform::Bundle::main().localizedValue(key).value_or(""); }

// The words begin session file names. An unlisted number gives an empty view, which the name
// builder tests for.
std::string_view operationWord(std::int32_t operation) {
  switch (operation) {
    case 1: return "Backup";
    case 2: return "Restore";
    case 3: return "Schedule";
    case 4: return "Delete";
    case 5: return "Automatic_Sync";
    case 6: return "Sync";
    case 7: return "Put_Back";
    case 8: return "Empty_Trash";
    case 9: return "Rename";
    case 10: return "Delete_Forever";
    case 11: return "Continuous_Backup";
    default: return {};
  }
}

// Session names have one-second resolution; a second name in the same second gets "_2", "_3", ...
std::string uniqueName(std::string base) {
  static std::mutex mutex;
  static std::string last;
  static int count = 0;
  std::lock_guard lock(mutex);
  // Three calls in a row with the same base give the base, then "_2", then "_3"; a different base
  // sets the count back to 1.
  if (base != last) {
    last = base;
    count = 1;
    return base;
  }
  return base + "_" + std::to_string(++count);
}

}  // namespace

void LineLogWriter::setClock(std::shared_ptr<platform::Clock> clock) {
  std::lock_guard lock(clockMutex());
  clockSlot() = std::move(clock);
}

void LineLogWriter::logMsg(Message message, int /*type: selects nothing written*/,
                           std::optional<std::string_view> toFile) const {
  // A missing message or path writes nothing, but an empty message is still a message and produces
  // an entry.
  if (!message || !toFile) return;
  writeToFile(*toFile, LogLines::rewriteLine(LogLines::sessionLine(*message)));
}

void LineLogWriter::trace(Trace which, Message message) const {
  std::string path;
  std::string pattern(LogLines::kLineDatePattern);
  switch (which) {
    case Trace::Interactive:
    case Trace::Daemon:
      path = keyPath(which == Trace::Interactive ? "InteractiveTraceFilePath" : "DaemonTraceFilePath");
      // Just the interactive and daemon traces may take their date format from the bundle; the
      // other two keep the fixed pattern in either flavour.
      if (flavor_.localizedFormats) pattern = LogLines::localizedPattern(LogLines::kLineDatePattern);
      break;
    case Trace::AppInterface:
      path = keyPath("AppInterfaceTraceFilePath");
      // The same flavour flag also decides whether this path is standardized, and an empty one is
      // left empty.
      if (flavor_.localizedFormats && !path.empty()) path = platform::Paths::standardize(path);
      break;
    case Trace::Monitor:
      path = keyPath("MonitorTraceFilePath");
      break;
  }
  if (message) {
    // Every entry ends with a line feed, as the buffered logger's entries in the same files do.
    writeToFile(path, LogLines::rewriteLine(LogLines::traceLine(LogLines::dateText(now(), pattern), *message)));
  }
  // Comes after the write, so an entry that takes the file past the limit is moved aside together
  // with it.
  if (which == Trace::Monitor && flavor_.checksSize) clearLogs(path);
}

void LineLogWriter::logDaemonSession(Message message) const {
  if (message) logMsg(message, 0, keyPath("ScheduledBackupLog"));
}

void LineLogWriter::logDunmeerSession(Message message) const {
  const std::string path = keyPath("InteractiveSessionLog");
  if (message) logMsg(message, 0, path);
  if (flavor_.checksSize) clearLogs(path);
}

void LineLogWriter::writeErrorMessageForScheduledBackup(Message message) const {
  logMsg(message, 2, keyPath("ErrorLogOfSchedulerFilePath"));
}

void LineLogWriter::clearLogs(const std::string& path) const { rotateIfLarger(path, kLogSizeLimit); }

void LineLogWriter::insertCDPSessionLogFile(const std::string& sessionFile, const std::string& toFile) const {
  if (sessionFile.empty() || toFile.empty()) return;
  // Logs lie in the profile's folder: only files of that folder's owner are taken into one another.
  const auto front = platform::SecureFile::readFolderOwners(sessionFile, platform::SecureFile::kListFileBytes);
  platform::SecureFile::Status backStatus;
  const auto back = platform::SecureFile::readFolderOwners(toFile, platform::SecureFile::kListFileBytes, &backStatus);
  // An earlier log that is there but cannot be read is left as it is rather than replaced without it.
  if ((!front && !back) || (!back && backStatus.error != ENOENT)) return;
  std::string merged = front.value_or("");
  // The earlier log follows the session's text, rewritten and closed by a line feed.
  if (back && !back->empty()) merged += LogLines::rewriteLine(LogLines::sessionLine(*back));
  // The merged file keeps the owner and mode of the file it replaces.
  struct stat st {};
  // The second lstat runs only if the first fails, so the session file's owner and mode count only
  // when the log to be replaced cannot be examined. If both fail, st holds nothing usable and
  // known keeps it out.
  const bool known = ::lstat(toFile.c_str(), &st) == 0 || ::lstat(sessionFile.c_str(), &st) == 0;
  std::optional<platform::SecureFile::Owner> owner;
  // Giving a file to another owner takes root's rights; any other process leaves the owner unset.
  if (known && ::geteuid() == 0) owner = platform::SecureFile::Owner{st.st_uid, st.st_gid};
  // The mask keeps the permission bits and drops the file type and set-id bits: 0100640 becomes
  // 0640.
  const unsigned mode = known ? (st.st_mode & 0777) : kLogFileMode;
  // Written beside and renamed over, so a failure leaves both files as they were.
  if (!platform::SecureFile::writeAtomically(toFile, merged, mode, owner)) return;
  ::unlink(sessionFile.c_str());
}

std::string LineLogWriter::constructSessionFileNameforOperarion(std::int32_t operation) const {
  return constructSessionFileNameforOperarion(operation, now());
}

std::string LineLogWriter::constructSessionFileNameforOperarion(std::int32_t operation, TimePoint time) const {
  const std::string_view word = operationWord(operation);
  // Returning before uniqueName leaves its remembered name and count untouched by an unknown
  // operation.
  if (word.empty()) return {};
  constexpr std::string_view kNamePattern = "LL-d-yyyy-H-m-s";
  // The bundle may supply another order or other separators, so code that reads these names back
  // cannot count on fixed positions.
  const std::string pattern = flavor_.localizedFormats ? LogLines::localizedPattern(kNamePattern)
                                                       : std::string(kNamePattern);
  return uniqueName(std::string(word) + LogLines::dateText(time, pattern));
}

void LineLogWriter::clearErrorLogForScheduledBackup() const {
  const std::string path = keyPath("ErrorLogOfSchedulerFilePath");
  // The result is ignored, so clearing a log that does not exist does nothing.
  if (!path.empty()) ::unlink(path.c_str());
}

std::string LineLogWriter::getErrorLogContentForScheduledBackup() const {
  // Goes through the tail reader, so a long error log yields only its last kTailLength characters.
  return getUTT8StringFromFile(keyPath("ErrorLogOfSchedulerFilePath"));
}

std::string LineLogWriter::getUTT8StringFromFile(const std::string& path) {
  return getUTT8StringFromFile(path, kTailLength);
}

std::string LineLogWriter::getUTT8StringFromFile(const std::string& path, std::size_t length) {
  if (path.empty()) return {};
  const auto text = platform::SecureFile::readFolderOwners(path, platform::SecureFile::kListFileBytes);
  // The whole text is checked before the cut, so one invalid byte anywhere gives an empty result,
  // even if the tail itself would be valid.
  if (!text || !LogLines::isValidUtf8(*text)) return {};
  // The length counts UTF-16 units, not bytes: 20,000 letters "é" fill 40,000 bytes but count as
  // 20,000, of which the default limit keeps the last 13,312. A character outside the basic plane,
  // such as an emoji, counts as two.
  if (LogLines::utf16Length(*text) <= length) return *text;
  return LogLines::utf16Tail(*text, length);
}

}  // namespace velmor
