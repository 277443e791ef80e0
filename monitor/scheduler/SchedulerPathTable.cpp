/*
 * Turns a numeric file id into a configuration path: the id picks a row of a constant table, the
 * row's key goes through the lookup given to the constructor, and the row's form says how the
 * value is finished. An unknown id, an absent lookup and a key without a value all give an empty
 * string, so callers have one case to test.
 */
#include "monitor/scheduler/SchedulerPathTable.h"

#include <utility>

#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::monitor {
namespace {

enum class Form { asIs, standardized, backupSet };

struct Row {
  int id;
  const char* key;
  Form form;
};

// The numbers have gaps, so rows are found by id and not by position. Ids 14 and 37 read the same
// key and differ only in form.
constexpr Row kRows[] = {
    {0, "UserDetailsPath", Form::asIs},
    {2, "LastUserLoginDetailsFilePath", Form::standardized},
    {3, "SessionLogsFolderPath", Form::standardized},
    {4, "SchedulerState", Form::asIs},
    {5, "ApplicationStatusPath", Form::asIs},
    {6, "ApplicationExecName", Form::asIs},
    {7, "ApplicationExecPath", Form::asIs},
    {8, "DeduplicationTraceFilePath", Form::asIs},
    {9, "ApplicationRootFolderPath", Form::asIs},
    {11, "DeamonPreferencePath", Form::asIs},
    {14, "ApplicationPreferenceFile", Form::standardized},
    {15, "BackupsetPath", Form::backupSet},
    {16, "MultiplePCStateFilePath", Form::asIs},
    {17, "InteractiveTraceFilePath", Form::asIs},
    {18, "OperationTraceFilePath", Form::asIs},
    {19, "AppInterfaceTraceFilePath", Form::asIs},
    {20, "MonitorTraceFilePath", Form::asIs},
    {21, "DaemonTraceFilePath", Form::asIs},
    {22, "ScheduleTraceFilePath", Form::asIs},
    {23, "RemoteTraceFile", Form::standardized},
    {24, "InteractiveSessionLog", Form::asIs},
    {25, "ScheduledBackupLog", Form::asIs},
    {26, "LogsFolderPath", Form::asIs},
    {34, "SchedulerSettingsFile", Form::asIs},
    {37, "ApplicationPreferenceFile", Form::asIs},
    {38, "SchedulerPreferencesFilePath", Form::asIs},
    {39, "WebManagementLogFilePath", Form::asIs},
};

}  // namespace

SchedulerPathTable::SchedulerPathTable(std::function<std::string(const std::string&)> lookup, std::string home)
    : lookup_(std::move(lookup)), home_(std::move(home)) {}

std::string SchedulerPathTable::pathForApplicationFile(int id) const {
  for (const Row& row : kRows) {
    if (row.id != id) continue;
    std::string value = lookup_ ? lookup_(row.key) : std::string();
    // The lookup echoes a key it has no value for; without this test the key's name would be
    // returned as if it were a path.
    if (value == row.key) value.clear();
    if (value.empty()) return value;
    switch (row.form) {
      case Form::asIs:
        return value;
      case Form::standardized:
        return platform::Paths::standardize(value);
      // With the home folder /home/u, the value %@/sets/%@ becomes /home/u/sets/%@. A value with
      // fewer than two placeholders is only standardized.
      case Form::backupSet:
        // The first placeholder is the home folder; the second stays for the account name.
        if (platform::countPlaceholders(value) >= 2) value = platform::format(value, home_, std::string("%@"));
        return platform::Paths::standardize(value);
    }
  }
  return {};
}

}  // namespace velmor::monitor
