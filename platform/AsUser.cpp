#include "platform/AsUser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"
#include "platform/UserIdentity.h"

namespace platform {

namespace as_user_detail {

// What the child reports through its pipe: the function's value, or the step that stopped it.
struct AsUserReport {
  enum Stage : int { kFinished = 0, kSwitchFailed = 1, kThrew = 2 };
  int stage;
  int value;
};

[[noreturn]] void reportAndExit(int fd, AsUserReport report) {
  // Smaller than PIPE_BUF: written whole, and never blocks on an empty pipe.
  [[maybe_unused]] const auto written = ::write(fd, &report, sizeof report);
  ::_exit(report.stage == AsUserReport::kFinished ? 0 : 1);
}

// In the forked child: only async-signal-safe steps before the function.
[[noreturn]] void runChild(const UserIdentity& identity, const std::function<int()>& function, int reportFd,
                           pid_t parent) {
  if (identity.needsSwitch()) {
    if (const int error = identity.adopt(); error != 0)
      reportAndExit(reportFd, {AsUserReport::kSwitchFailed, error});
  }
  // A child left behind by a daemon that died must not go on with the user's rights unseen. Asked for after
  // the change of user, which clears it; a parent that ended before it was set sent no signal.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(1);
  int value = 0;
  try {
    value = function();
  } catch (...) {
    reportAndExit(reportFd, {AsUserReport::kThrew, ECANCELED});
  }
  reportAndExit(reportFd, {AsUserReport::kFinished, value});
}

}  // namespace as_user_detail

AsUser::Result AsUser::run(std::string_view userName, const std::function<int()>& function) {
  using namespace as_user_detail;
  Result result;
  UserIdentity identity;
  if ((result.error = UserIdentity::forUser(userName, identity))) return result;
  if (!function) {
    result.error = std::make_error_code(std::errc::invalid_argument);
    return result;
  }
  int fds[2];
  // Close-on-exec so programs other threads start never hold the write end; non-blocking so a write end
  // that another thread's forked child still holds never keeps the read below waiting.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    result.error = {errno, std::generic_category()};
    return result;
  }
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    result.error = {errno, std::generic_category()};
    return result;
  }
  if (child == 0) runChild(identity, function, writeEnd.get(), parent);
  writeEnd.reset();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      result.error = {errno, std::generic_category()};
      return result;
    }
  }
  AsUserReport report{};
  ssize_t got;
  do {
    got = ::read(readEnd.get(), &report, sizeof report);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof report)) {
    result.error = std::make_error_code(std::errc::no_child_process);
    return result;
  }
  switch (report.stage) {
    case AsUserReport::kFinished:
      result.status = report.value;
      break;
    case AsUserReport::kSwitchFailed:
      result.error = {report.value, std::generic_category()};
      break;
    default:
      result.error = std::make_error_code(std::errc::operation_canceled);
      break;
  }
  return result;
}

}  // namespace platform
