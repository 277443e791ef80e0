// Whether a program may be run with privilege: it and every folder above it belong to one owner (root, for a
// program root runs) and no one else can replace it. Stateless; safe to call from any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

class TrustedProgram {
 public:
  // The path is absolute and leads (links resolved) to a regular executable file that `owner` owns and no one
  // else may write, and every folder above it belongs to `owner` and is writable by no one else. A root-owned
  // folder with the sticky bit counts as safe: others may add names there but not replace root's entries.
  static bool isTrusted(const std::string& path, uid_t owner);
};

}  // namespace platform
