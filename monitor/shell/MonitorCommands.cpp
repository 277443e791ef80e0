#include "monitor/shell/MonitorCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "monitor/status/StatusHelpers.h"
#include "monitor/update/UpdateSchedule.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {
namespace commands_detail {

// The user's own files: 0600 in 0700 folders.
constexpr unsigned kFileMode = 0600;

bool exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// Removes the entry itself, never what a link points at; errors are ignored.
void removeQuietly(const std::string& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

bool takeMarker(const std::string& path) {
  if (!exists(path)) return false;
  removeQuietly(path);
  return true;
}

std::string key(const char* name) { return platform::Paths::standardize(DKLocalizedString(name)); }

}  // namespace commands_detail

MonitorCommands::Files MonitorCommands::resourceFiles() {
  using commands_detail::key;
  return Files{key("MonitorLaunchPath"),       key("MonitorViewLogsMarkerPath"),
               key("MonitorRemoteInstallMarkerPath"), key("MonitorManageSchedulesMarkerPath"),
               key("SilentInstallFilePath"),   key("SchedulerStatusInfoPath")};
}

MonitorCommands::Texts MonitorCommands::resourceTexts() {
  return Texts{DKLocalizedString("ApplicationFullName"), DKLocalizedString("DisablePreferencesNotification")};
}

MonitorCommands::MonitorCommands(Files files, Texts texts, MonitorShellActions& actions)
    : files_(std::move(files)), texts_(std::move(texts)), actions_(actions) {}

void MonitorCommands::actOnStartFiles(bool hasLoginDetails) {
  actOnCommandFile();
  if (!hasLoginDetails) actions_.disablePreferences();
}

bool MonitorCommands::actOnCommandFile() {
  if (!commands_detail::exists(files_.commandFile)) return false;
  const std::string text =
      platform::SecureFile::readAll(files_.commandFile, platform::SecureFile::kSmallFileBytes)
          .value_or(std::string());
  if (text == texts_.disableCommand) {
    actions_.disablePreferences();
    actions_.OpenPreferences();
  } else if (text == "ViewExclude") {
    actions_.selectPreferenceTab(1);
    actions_.OpenPreferences();
  } else if (text == "sendErrorReport") {
    actions_.showErrorReport();
  } else {
    actions_.OpenPreferences();
  }
  commands_detail::removeQuietly(files_.commandFile);
  return true;
}

void MonitorCommands::shouldShowLogView() {
  if (commands_detail::exists(files_.viewLogsMarker)) {
    actions_.showLogsFrom(0);
    commands_detail::removeQuietly(files_.viewLogsMarker);
    actions_.orderLogWindowFront();
  }
  if (commands_detail::takeMarker(files_.remoteInstallMarker)) actions_.remoteInstall();
  if (commands_detail::takeMarker(files_.manageSchedulesMarker)) actions_.manageSchedules();
}

void MonitorCommands::reportFinishedSilentInstall() {
  if (!commands_detail::takeMarker(files_.silentInstallFile)) return;
  actions_.showPopOverMessegeWithContent(texts_.applicationFullName + " is up-to-date");
}

void MonitorCommands::showUpdateInProgress() {
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(files_.silentInstallFile).parent_path();
  if (!folder.empty() && std::filesystem::create_directories(folder, ignored))
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
  platform::SecureFile::writeAtomically(files_.silentInstallFile, "", commands_detail::kFileMode);
  actions_.showPopOverMessegeWithContent(texts_.applicationFullName + " is updating");
}

std::string MonitorCommands::applySchedulesState() {
  const std::string state =
      commands_detail::exists(files_.schedulesStateFile)
          ? platform::SecureFile::readAll(files_.schedulesStateFile, platform::SecureFile::kSmallFileBytes)
                .value_or(std::string())
          : std::string();
  if (state == "2") {
    actions_.setSchedulerItemTitle(kPauseResumeItemTag, "Resume the scheduled job");
    actions_.setStatusMenuToolTipWithMessage("Scheduled backup is paused");
  } else if (state == "0") {
    actions_.setSchedulerItemTitle(kEnableAllItemTag, "Enable all scheduled jobs");
  } else {
    actions_.setStatusMenuToolTipWithMessage(texts_.applicationFullName);
  }
  return state;
}

std::optional<std::vector<std::string>> MonitorCommands::languagesForChange(const std::string& userName,
                                                                            const std::string& language,
                                                                            const std::string& signedInAccount) {
  if (userName != signedInAccount) return std::nullopt;
  if (language == "fr") return std::vector<std::string>{"fr", "en", "es", "de"};
  if (language == "de") return std::vector<std::string>{"de", "en", "fr", "es"};
  if (language == "es") return std::vector<std::string>{"es", "en", "fr", "de"};
  return std::vector<std::string>{"en", "fr", "de", "es"};
}

std::chrono::system_clock::time_point MonitorCommands::getdate(const std::string& dateFile,
                                                               std::chrono::system_clock::time_point now) {
  return UpdateSchedule::getdate(dateFile, now);
}

bool MonitorCommands::automaticUpdateDue(bool updateRunning, std::chrono::system_clock::time_point now,
                                         std::chrono::system_clock::time_point next, std::optional<bool> autoUpdate) {
  if (updateRunning || now < next) return false;
  return !autoUpdate || *autoUpdate;
}

}  // namespace velmor::monitor
