// One run of the uninstall: the script and the privilege program are checked (each root's all the way up and
// writable by no one else), then `<privilege program> <script>` runs and waits; on success the monitor's
// login item goes. The outcome carries the exit status the program ends with and, on failure, the message for
// the person. Only from one thread.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmor::uninstaller {

struct UninstallOutcome {
  int exitStatus = 0;   // 0 only when the script ran and succeeded
  std::string message;  // what failed, for the person; empty on success
};

class UninstallRun {
 public:
  struct Config {
    std::string scriptPath;                  // "UninstallScriptPath"
    std::string privilegeProgramPath;        // "PrivilegeProgramPath"
    std::optional<std::string> monitorName;  // "MonitorName"; without it no login item matches
    uid_t trustedOwner = 0;                  // who must own the programs and the folders above them
  };
  // Removes the first login item of one of the names; whether one went.
  using RemoveLoginItem = std::function<bool(const std::vector<std::string>& names)>;

  // The default login-item removal is platform::LoginItems::removeFirstNamed.
  explicit UninstallRun(Config config, RemoveLoginItem removeLoginItem = {});

  // The checks, the script's run and, on success, the login item's removal.
  UninstallOutcome run();

  // Why a program may not be run with privilege, or empty when it may; `what` names it in the message.
  std::string refusal(const std::string& path, const std::string& what) const;
  // The last non-empty line of a program's standard error.
  static std::string lastLine(const std::string& text);

 private:
  Config config_;
  RemoveLoginItem removeLoginItem_;
};

}  // namespace velmor::uninstaller
