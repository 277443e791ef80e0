// How the shell ends what runs: the sign-out (marker, the user's interactive operations stopped, the
// daemon told), the power-off (scheduled backups spared, restores stopped), the stop before another
// account signs in, the close dialog's question and the language switch of this profile. What runs is
// read from the daemon's current-jobs file: only the signed-in account's entries of this console user
// count. Main thread only; the screens are kept alive by the main controller.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/link/AppScreens.h"
#include "app/shell/AccountRecord.h"
#include "app/shell/VDMainControllerState.h"

namespace velmor::app {

class SessionEnd {
 public:
  static constexpr int kLogoutTag = 678;

  struct CurrentJob {
    long long startType = 0;  // 0 interactive, 1 scheduled, 2 continuous protection
    long long type = 0;       // 0 online backup, 1 local backup, 2 online restore, 3 local restore
    long long detailedType = 0;
  };
  enum class Stop { Backup, Restore, LocalBackup };
  enum class Reason { SignOut, PowerOff };

  struct Hooks {
    std::function<bool(const nlohmann::json& message, int tag)> send;
    std::function<std::string()> consoleUser;
    // The computer's backup folder name on the server.
    std::function<std::string()> mpcName;
  };
  struct Files {
    std::string currentJobs;       // "CurrentJobs"
    std::string disconnectMarker;  // "DisconnectFilePath" ("%@": the account)
  };

  SessionEnd(VDMainControllerState& state, const AccountRecord& account, AppScreens screens, Hooks hooks,
             Files files);

  // The counted entries of the file; nullopt when the file is missing or unreadable.
  static std::optional<std::vector<CurrentJob>> countedJobs(const std::string& path,
                                                            const std::string& account,
                                                            const std::string& consoleUser);
  // What a sign-out or a power-off stops, in the order of the entries.
  static std::vector<Stop> stopsFor(Reason reason, const std::vector<CurrentJob>& jobs);
  // The close dialog's word for what runs: "Backup", "Restore", "Backup/Restore", or "" (nothing to ask).
  static std::string closeQuestionSubject(const std::vector<CurrentJob>& jobs);

  void onDisconnect();
  // The web console blocked this profile: the account counts as signed out here.
  void blockProfileFromWeb();
  // The daemon stops the account's remote-management channels.
  void stopAllChannels(const std::string& userName);
  // Whether the login form is filled in at the next start: a "no" clears "RememberDetails" in the kept
  // login details (a missing or empty file is left alone).
  static bool rememberMe(bool remember, const std::string& lastLoginDetails);
  void profileLogut();
  // Before another account signs in: the daemon stops the interactive jobs of the account.
  void stopOngoingOperationsforUser(const std::string& userName);
  // The jobs the close dialog asks about; none while the account is signed out.
  std::vector<CurrentJob> jobsToAskAboutAtClose() const;
  // A language notice: applied only when it names this profile; the new language's code.
  std::optional<std::string> languageOfNotice(const nlohmann::json& userInfo) const;
  std::string disconnectMarkerPath() const;

 private:
  std::vector<CurrentJob> jobs() const;
  void writeDisconnectMarker();
  void stop(Stop what);

  VDMainControllerState& state_;
  const AccountRecord& account_;
  AppScreens screens_;
  Hooks hooks_;
  Files files_;
};

}  // namespace velmor::app
