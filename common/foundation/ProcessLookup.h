// Look-ups in the kernel's process table (/proc): processes by command name, by executable name and
// owner, and the console user's processes. Matches are exact, never by substring. Reentrant; safe to call
// from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace platform {
class ConsoleUser;
}

namespace velmor {

// The kernel keeps at most this many characters of a command name (TASK_COMM_LEN less its NUL).
inline constexpr std::size_t kCommandNameLength = 15;

// Fills pids with the ids of the processes whose command name equals name in its first kCommandNameLength
// characters. 0 when at least one was found, -1 when none, -2 for a missing name, array or count or a
// capacity of 0, -3 when the table cannot be read (error gets errno), -5 when more processes match than
// the array holds (the array is then full).
int GetAllPIDsForProcessName(const char* name, pid_t* pids, std::size_t capacity, std::size_t* count,
                             int* error = nullptr, std::string_view procRoot = "/proc");
// The id of the one process of that command name; -1 when there is none, more than one, or an error.
pid_t GetPIDForProcessName(const char* name, std::string_view procRoot = "/proc");
// How many processes run an executable whose last path component is executableName and whose effective
// owner is userName; 0 for an unknown user.
int processIDsForUserName(std::string_view executableName, std::string_view userName,
                          std::string_view procRoot = "/proc");
// The ids of the console user's processes with that command name; {-1} when nobody is at the console.
// A console of nullptr means the system's.
std::vector<pid_t> processIDsForName(std::string_view commandName,
                                     std::shared_ptr<const platform::ConsoleUser> console = nullptr,
                                     std::string_view procRoot = "/proc");

}  // namespace velmor
