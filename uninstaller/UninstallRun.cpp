/*
 * Runs the uninstall script through the privilege program and turns the result into a status and a
 * message. run() first puts both paths through refusal(), and the first objection ends it before
 * anything starts. After success the login item callback is called if a monitor name is known;
 * after failure the cause picks the message and lastLine() adds what was last written to standard
 * error.
 */
#include "uninstaller/UninstallRun.h"

#include <sys/stat.h>

#include "platform/Format.h"
#include "platform/LoginItems.h"
#include "platform/Process.h"
#include "platform/TrustedProgram.h"

namespace velmor::uninstaller {

namespace {

// pkexec's own answers: the person dismissed the password dialog; not authorised, or no agent to ask.
constexpr int kDismissed = 126;
constexpr int kNotAuthorised = 127;

}  // namespace

UninstallRun::UninstallRun(Config config, RemoveLoginItem removeLoginItem)
    : config_(std::move(config)), removeLoginItem_(std::move(removeLoginItem)) {
  if (!removeLoginItem_)
    removeLoginItem_ = [](const std::vector<std::string>& names) {
      return platform::LoginItems::removeFirstNamed(names);
    };
}

std::string UninstallRun::refusal(const std::string& path, const std::string& what) const {
  struct stat info {};
  // A relative path counts as missing even when the file exists, since what it names would depend
  // on the working directory.
  if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0)
    return platform::format("Velmor was not removed: %@ (%@) is missing.", what,
                            path.empty() ? "no path" : path);
  if (!platform::TrustedProgram::isTrusted(path, config_.trustedOwner))
    return platform::format(
        "Velmor was not removed: %@ (%@) cannot be trusted. It and every folder above it must belong to root "
        "and be writable by no one else.",
        what, path);
  return {};
}

std::string UninstallRun::lastLine(const std::string& text) {
  auto end = text.find_last_not_of("\r\n \t");
  if (end == std::string::npos) return {};
  // Searching back from end passes over trailing newlines: for "a\nb\n" end is 2, the newline
  // before it is at 1, so the text from 2 is returned, "b".
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1) + 1);
}

UninstallOutcome UninstallRun::run() {
  // The script comes first, so its message is the one shown when both are refused.
  for (const auto& [path, what] :
       {std::pair{config_.scriptPath, std::string("the uninstall script")},
        std::pair{config_.privilegeProgramPath, std::string("the administrator sign-in program")}}) {
    if (auto why = refusal(path, what); !why.empty()) return {1, why};
  }

  // No shell and no other argument: the policy names exactly this script.
  platform::Process process(config_.privilegeProgramPath, {config_.scriptPath});
  process.setInheritEnvironment(true);
  const auto result = process.run();

  if (result.succeeded()) {
    if (config_.monitorName) removeLoginItem_({*config_.monitorName, *config_.monitorName + ".app"});
    return {0, {}};
  }
  std::string message;
  // The order matters: after a start error or a signal there is no exit status of the script to
  // judge, so both are asked before exitStatus.
  if (result.startError) {
    message =
        platform::format("Velmor was not removed: the administrator sign-in program could not start (%@).",
                         result.startError.message());
  } else if (result.terminationSignal != 0) {
    message = platform::format("Removing Velmor stopped: the uninstall script was ended by signal %@.",
                               std::to_string(result.terminationSignal));
  } else if (result.exitStatus == kDismissed) {
    message = "Velmor was not removed: the administrator's authentication was dismissed.";
  } else if (result.exitStatus == kNotAuthorised) {
    message =
        "Velmor was not removed: the removal was not authorised, or no authentication agent is running.";
  } else {
    message = platform::format("Removing Velmor failed: the uninstall script ended with status %@.",
                               std::to_string(result.exitStatus));
  }
  // A script that writes "could not stop the unit" and ends with 1 gives the status sentence, then
  // that text on a line of its own, a break that AppDelegate::wrapped() keeps.
  if (const auto last = lastLine(result.error); !last.empty()) message += "\n" + last;
  return {1, message};
}

}  // namespace velmor::uninstaller
