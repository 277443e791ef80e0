/*
 * Builds one finished line per call and appends it to a file whose path comes from the caller or
 * from a resource key. Typed lines go through logMsg and traces through traceTo; both take the
 * date from one replaceable clock and pass the line through the application's rewrites. Paths are
 * looked up again on each call, so nothing but the clock is kept between calls.
 */
#include "common/apphelpers/DKLogger.h"

#include <array>
#include <atomic>
#include <mutex>

#include "common/apphelpers/AppLogRewrites.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/logging/LogFiles.h"
#include "common/logging/LogLines.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace detail_linelogger {

// Indexed by the type number of logMsg, so the order is fixed and a new name also needs the range
// check there widened.
constexpr std::array<const char*, 4> kTypeNames = {"Information", "Success", "Error", "Warning"};
constexpr std::string_view kLineDatePattern = "EEE LLL d yyyy h:m:s a";

std::mutex clockMutex;
std::shared_ptr<platform::Clock> clock;

// Takes the lock because setClock may replace the pointer at the same moment; without a clock set,
// the system time is used.
DKLogger::TimePoint now() {
  std::lock_guard lock(clockMutex);
  return clock ? clock->systemNow() : std::chrono::system_clock::now();
}

std::string date() { return LogLines::dateText(now(), kLineDatePattern); }

// The file of a key: "~" expanded and the path standardised where asked, else the value as it is.
std::string fileOfKey(std::string_view key, bool standardize) {
  const std::string value = DKLocalizedString(key);
  return standardize ? platform::Paths::standardize(value) : value;
}

void traceTo(const std::string& path, DKLogger::Message message) {
  if (!message) return;
  std::string line = date();
  line.append(" : ").append(*message).append(" ");
  writeToFile(path, AppLogRewrites::line(std::move(line)));
}

}  // namespace detail_linelogger

// Type 2 with "disk full" gives "Error : Tue Mar 5 2024 21:4:7" in twelve-hour form, that is
// "9:4:7 PM", then " : disk full ". A nil message is written as "(null)", but a nil path or a type
// outside 0-3 drops the entry.
void DKLogger::logMsg(Message message, std::int32_t ofType, Path toFile) {
  if (!toFile || ofType < 0 || ofType > 3) return;
  std::string line = detail_linelogger::kTypeNames[static_cast<std::size_t>(ofType)];
  line.append(" : ").append(detail_linelogger::date()).append(" : ").append(message.value_or("(null)")).append(" \n");
  writeToFile(*toFile, AppLogRewrites::line(std::move(line)));
}

void DKLogger::logAppInterfaceTrace(Message message) {
  detail_linelogger::traceTo(detail_linelogger::fileOfKey("AppInterfaceTraceFilePath", true), message);
}

void DKLogger::logInteractiveTrace(Message message) {
  detail_linelogger::traceTo(detail_linelogger::fileOfKey("InteractiveTraceFilePath", true), message);
}

void DKLogger::logDaemonTrace(Message message) {
  detail_linelogger::traceTo(detail_linelogger::fileOfKey("DaemonTraceFilePath", false), message);
}

void DKLogger::logMonitorTrace(Message message) {
  // Must come first, since the message is dereferenced before traceTo makes its own nil test.
  if (!message) return;
  const std::string text = LogLines::replaceIgnoringCase(*message, "::dunmeer", "::velmor");
  detail_linelogger::traceTo(detail_linelogger::fileOfKey("MonitorTraceFilePath", false), text);
}

void DKLogger::logDaemonSession(Message message) {
  // The nil test belongs here because logMsg would write "(null)". The path is a temporary that
  // lives until the call ends, so logMsg can safely view it.
  if (message) logMsg(message, 0, detail_linelogger::fileOfKey("ScheduledBackupLog", false));
}

void DKLogger::logDunmeerSession(Message message) {
  if (message) logMsg(message, 0, detail_linelogger::fileOfKey("InteractiveSessionLog", false));
}

std::string DKLogger::constructSessionFileNameforOperarion(std::int32_t operation) {
  return constructSessionFileNameforOperarion(operation, detail_linelogger::now());
}

std::string DKLogger::constructSessionFileNameforOperarion(std::int32_t operation, TimePoint now) {
  static constexpr std::array<const char*, 12> kNames = {
      "Backup", "Restore", "Rename", "Delete", "Automatic_Sync", "VersionRestore", "Put_Back", "Empty_Trash",
      "Rename", "Delete_Forever", "Continuous_Backup", "Create_Directory"};
  // Operations count from 1 and the table from 0: 5 reads entry 4, "Automatic_Sync". Operations 3
  // and 9 share "Rename", so the name alone does not tell them apart, and two runs of one
  // operation within the same second get the same name.
  if (operation < 1 || operation > 12) return {};
  return kNames[static_cast<std::size_t>(operation - 1)] + LogLines::dateText(now, "LL-d-yyyy-H-m-s");
}

void DKLogger::clearErrorLogForScheduledBackup() {
  const std::string path = errorLogPath();
  if (!path.empty()) platform::SecureFile::remove(path);
}

std::string DKLogger::getUTT8StringFromFile(const std::string& path) {
  const auto text = platform::SecureFile::readAll(path, platform::SecureFile::kListFileBytes);
  // The whole text is checked before the tail is cut, so one bad byte anywhere gives "".
  if (!text || !LogLines::isValidUtf8(*text)) return {};
  // The limit counts UTF-16 units, not bytes: 20,480 two-byte letters fill 40,960 bytes and are
  // still returned whole.
  if (LogLines::utf16Length(*text) <= kTailLength) return *text;
  return LogLines::utf16Tail(*text, kTailLength);
}

void DKLogger::setClock(std::shared_ptr<platform::Clock> clock) {
  std::lock_guard lock(detail_linelogger::clockMutex);
  // The parameter hides the shared clock of the same name, so the namespace must be spelled out.
  detail_linelogger::clock = std::move(clock);
}

std::string DKLogger::errorLogPath() { return detail_linelogger::fileOfKey("ErrorLogOfSchedulerFilePath", false); }

}  // namespace velmor::app
