#include "monitor/shell/MonitorPathTable.h"

#include <cstdlib>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::monitor {
namespace paths_detail {

enum class Form { kAsIs, kStandardized, kKeepPlaceholder, kAccount, kHomeAndAccount };

struct Row {
  int id;
  const char* key;
  Form form;
};

constexpr Row kRows[] = {
    {0, "UserDetailsPath", Form::kKeepPlaceholder},
    {2, "LastUserLoginDetailsFilePath", Form::kStandardized},
    {3, "SessionLogsFolderPath", Form::kStandardized},
    {4, "SchedulerState", Form::kAsIs},
    {5, "ApplicationStatusPath", Form::kAsIs},
    {6, "ApplicationExecName", Form::kAsIs},
    {7, "ApplicationExecPath", Form::kAsIs},
    {9, "ApplicationRootFolderPath", Form::kAsIs},
    {34, "SchedulerSettingsFile", Form::kAsIs},
    {35, "SchedulerProgress", Form::kStandardized},
    {36, "BackupFailCountFilePath", Form::kKeepPlaceholder},
    {37, "ApplicationPreferenceFile", Form::kAsIs},
    {41, "UserInfoPath", Form::kAccount},
    {42, "InProcessState", Form::kHomeAndAccount},
    {43, "CDPFilePath", Form::kKeepPlaceholder},
};

}  // namespace paths_detail

MonitorPathTable::MonitorPathTable(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.value) sources_.value = [](std::string_view key) { return DKLocalizedString(key); };
  if (!sources_.homeFolder) sources_.homeFolder = [] {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "");
  };
}

std::string MonitorPathTable::pathForApplicationFile(int id) const {
  using paths_detail::Form;
  for (const auto& row : paths_detail::kRows) {
    if (row.id != id) continue;
    const std::string value = sources_.value(row.key);
    const std::string account = sources_.accountUserName ? sources_.accountUserName() : std::string();
    switch (row.form) {
      case Form::kAsIs: return value;
      case Form::kStandardized: return platform::Paths::standardize(value);
      case Form::kKeepPlaceholder: return platform::format(value, std::string("%@"));
      case Form::kAccount: return platform::format(value, account);
      case Form::kHomeAndAccount: return platform::format(value, sources_.homeFolder(), account);
    }
  }
  return {};
}

std::string MonitorPathTable::applicationName() const { return sources_.value("ApplicationName"); }

}  // namespace velmor::monitor
