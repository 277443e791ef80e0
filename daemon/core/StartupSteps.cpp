#include "daemon/core/StartupSteps.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/ChildRecords.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

std::string StartupSteps::waitForConsoleUserName(const std::function<std::optional<std::string>()>& ask,
                                                 const std::function<void(std::chrono::seconds)>& sleep,
                                                 std::chrono::seconds step) {
  for (;;) {
    if (auto name = ask()) return *name;
    sleep(step);
  }
}

std::optional<std::string> StartupSteps::askConsoleUserName() {
  if (auto current = velmor::DKUtility::currentConsoleUserName()) return current;
  return velmor::DKUtility::lastConsoleUserName();
}

namespace startup_steps_detail {

// The folder of the resource key "ChildProcessesFolder"; empty without one.
std::string childProcessesFolder() {
  const std::string value = velmor::DKLocalizedString("ChildProcessesFolder");
  return value == "ChildProcessesFolder" ? std::string() : platform::Paths::standardize(value);
}

}  // namespace startup_steps_detail

void StartupSteps::stopChildrenOfThisRun() {
  const std::string folder = startup_steps_detail::childProcessesFolder();
  if (folder.empty() || folder.front() != '/') return;
  for (const pid_t pid : platform::ChildRecords::stopLeftovers(folder))
    DaemonTrace::daemon("Stopped process " + std::to_string(pid) + ", which was still running at the service's stop");
}

void StartupSteps::tieChildrenToThisRun() {
  const std::string folder = startup_steps_detail::childProcessesFolder();
  if (!folder.empty() && folder.front() == '/') {
    for (const pid_t pid : platform::ChildRecords::stopLeftovers(folder))
      DaemonTrace::daemon("Stopped process " + std::to_string(pid) + ", which an earlier run of the daemon left running");
  }
  if (!platform::ChildRecords::enable(folder))
    DaemonTrace::daemon("The children of this run are not recorded: the folder of ChildProcessesFolder cannot be used");
}

std::map<std::string, std::string> StartupSteps::homeDirProfile(const std::vector<LocalUser>& users) {
  std::map<std::string, std::string> table;
  for (const auto& user : users) {
    if (user.name.empty() || user.name.front() == '_') continue;
    if (user.name == "nobody" || user.name == "root" || user.name == "daemon") continue;
    if (user.home.empty()) continue;
    table[user.home] = user.name;
  }
  return table;
}

std::vector<StartupSteps::LocalUser> StartupSteps::localUsers() {
  // The password database's iteration is process-wide state.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::vector<LocalUser> users;
  setpwent();
  while (const passwd* entry = getpwent())
    users.push_back({entry->pw_name ? entry->pw_name : "", entry->pw_dir ? entry->pw_dir : ""});
  endpwent();
  return users;
}

bool StartupSteps::truncateLog(const std::string& path, std::uint64_t limitBytes, std::uint64_t keepBytes) {
  platform::SecureFile::Fd fd(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size <= limitBytes) return false;
  const std::uint64_t keep = std::min(keepBytes, size);
  std::string tail(static_cast<std::size_t>(keep), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    const ssize_t n = ::pread(fd.get(), tail.data() + got, tail.size() - got,
                              static_cast<off_t>(size - keep + got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  // Written back over the file in place, as the trace writers keep appending to it.
  std::size_t put = 0;
  while (put < tail.size()) {
    const ssize_t n = ::pwrite(fd.get(), tail.data() + put, tail.size() - put, static_cast<off_t>(put));
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return ::ftruncate(fd.get(), static_cast<off_t>(keep)) == 0;
}

}  // namespace velmor::daemon
