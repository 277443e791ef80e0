// Runs a function with a local user's file-system rights: in a forked child that has taken the user's uid,
// gid and supplementary groups (as Process::setUser does for a program), with no exec, handing the function's
// int back to the caller. For the few steps root must take with a user's rights on that user's data (making
// a restore folder, fixing modes inside a restored tree): whatever the child does, the kernel checks it as
// that user. Blocks the caller until the child has ended. Safe to call from any thread.
//
// Requires of the function: only system calls and memory allocation (glibc keeps malloc usable in a forked
// child). The child of a multi-threaded process has one thread, so a lock another thread held at the fork
// (a logger's, a queue's) stays held there: no logging, no locks, no queues. Capture what it needs by value
// or by reference to data prepared before the call.
#pragma once

#include <functional>
#include <string_view>
#include <system_error>

namespace platform {

class AsUser {
 public:
  struct Result {
    // Set when the function did not run to its end: unknown user (EINVAL), fork or the identity switch
    // failed (their errno), an exception left the function (ECANCELED), or the child died first (ECHILD).
    std::error_code error;
    // The function's value when error is empty.
    int status = -1;

    bool succeeded() const { return !error && status == 0; }
  };

  static Result run(std::string_view userName, const std::function<int()>& function);
};

}  // namespace platform
