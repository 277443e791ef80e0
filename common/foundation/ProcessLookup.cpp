#include "common/foundation/ProcessLookup.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>

#include "platform/ConsoleUser.h"
#include "platform/Paths.h"
#include "platform/Process.h"

namespace velmor {

namespace {

bool sameCommandName(std::string_view commandName, std::string_view wanted) {
  return commandName.substr(0, kCommandNameLength) == wanted.substr(0, kCommandNameLength);
}

// The table is readable when its folder opens; the entries themselves may vanish while read.
int tableError(std::string_view procRoot) {
  DIR* folder = ::opendir(std::string(procRoot).c_str());
  if (folder == nullptr) return errno != 0 ? errno : EIO;
  ::closedir(folder);
  return 0;
}

}  // namespace

int GetAllPIDsForProcessName(const char* name, pid_t* pids, std::size_t capacity, std::size_t* count, int* error,
                             std::string_view procRoot) {
  if (count != nullptr) *count = 0;
  if (error != nullptr) *error = 0;
  if (name == nullptr || pids == nullptr || count == nullptr || capacity == 0) return -2;
  std::memset(pids, 0, capacity * sizeof(pid_t));
  if (const int failure = tableError(procRoot)) {
    if (error != nullptr) *error = failure;
    return -3;
  }
  const std::string_view wanted(name);
  for (const auto& entry : platform::Process::runningProcesses(procRoot)) {
    if (entry.pid <= 0 || !sameCommandName(entry.commandName, wanted)) continue;
    if (*count == capacity) return -5;
    pids[(*count)++] = entry.pid;
  }
  return *count > 0 ? 0 : -1;
}

pid_t GetPIDForProcessName(const char* name, std::string_view procRoot) {
  pid_t pid = 0;
  std::size_t count = 0;
  if (GetAllPIDsForProcessName(name, &pid, 1, &count, nullptr, procRoot) != 0 || count != 1) return -1;
  return pid;
}

int processIDsForUserName(std::string_view executableName, std::string_view userName, std::string_view procRoot) {
  if (executableName.empty() || executableName.find('/') != std::string_view::npos) return 0;
  const auto ids = platform::Paths::idsForUser(userName);
  if (!ids) return 0;
  return static_cast<int>(platform::Process::pidsForExecutable(executableName, ids->first, procRoot).size());
}

std::vector<pid_t> processIDsForName(std::string_view commandName,
                                     std::shared_ptr<const platform::ConsoleUser> console,
                                     std::string_view procRoot) {
  if (!console) console = platform::ConsoleUser::system();
  const platform::ConsoleSession session = console->current();
  if (session.kind != platform::ConsoleSession::Kind::User) return {-1};
  std::vector<pid_t> pids;
  for (const auto& entry : platform::Process::runningProcesses(procRoot)) {
    if (entry.effectiveUid == session.uid && sameCommandName(entry.commandName, commandName))
      pids.push_back(entry.pid);
  }
  return pids;
}

}  // namespace velmor
