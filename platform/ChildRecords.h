// The children a long-lived process starts through Process, recorded so that a later run of the same program
// can stop any that outlived it, and tied to its life where Linux allows it.
//
// Once enabled, each running child has one small file in a folder only the process's own user may write,
// named by the child's pid and holding the boot it started in and its start time (field 22 of
// /proc/<pid>/stat); the file goes when the child has been reaped. A later run stops a recorded process only
// when both still match, so a pid the system has given to another process since is never signalled. Every
// child started after enable() also gets SIGKILL when the thread that started it ends (the parent-death
// signal, asked for after any change of user, which would clear it); Process starts each child on a thread
// that lives until that child has ended, so the signal comes only when the whole process goes.
//
// Process-wide; safe from any thread. enable() is meant for the start of the program, before any child.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class ChildRecords {
 public:
  // Records every later child in `folder` (made with its parents when missing, mode 0700) and ties each to
  // this process's life. False when the folder cannot be used (missing and not makeable, a link, another
  // owner's, or open to others): the children are then tied but not recorded.
  static bool enable(const std::string& folder);
  // Whether children started now get the parent-death signal.
  static bool tiesChildren();

  // Stops what an earlier run recorded in `folder` (or this run, at its own orderly end): each recorded
  // process that still runs with the recorded boot and start time gets SIGKILL, with its process group when
  // it leads one, and is waited for a short while; every record is removed. Nothing is done with a folder that is a link, another owner's or open
  // to others. Answers the pids signalled.
  static std::vector<pid_t> stopLeftovers(const std::string& folder, std::string_view procRoot = "/proc");

  // Called by Process: a child has been started, or has been reaped.
  static void childStarted(pid_t pid);
  static void childEnded(pid_t pid);

  // The start time of a running process in clock ticks after boot, from <procRoot>/<pid>/stat; nullopt when
  // no such process runs.
  static std::optional<std::uint64_t> startTime(pid_t pid, std::string_view procRoot = "/proc");
  // This boot's id, from <procRoot>/sys/kernel/random/boot_id; empty when it cannot be read.
  static std::string bootId(std::string_view procRoot = "/proc");
};

}  // namespace platform
