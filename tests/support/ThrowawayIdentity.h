// A user identity that no account on the machine has (uid and gid free in the password and group
// databases), for tests that check access as "another user" without adding one to the system. Only a root
// test process can take it on.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>

#include "platform/FileIdentity.h"

namespace testsupport {

struct ThrowawayIdentity {
  // A free uid with a free gid of the same number, and a second free gid as its only supplementary group.
  static platform::FileIdentity::User user() {
    const gid_t base = freeIdFrom(61000);
    return platform::FileIdentity::User{static_cast<uid_t>(base), base, {freeIdFrom(base + 1)}};
  }
  // The process may lend its threads another identity.
  static bool available() { return ::geteuid() == 0; }

 private:
  static gid_t freeIdFrom(gid_t first) {
    for (gid_t id = first;; ++id) {
      if (::getpwuid(static_cast<uid_t>(id)) == nullptr && ::getgrgid(id) == nullptr) return id;
    }
  }
};

}  // namespace testsupport
