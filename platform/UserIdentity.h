// A local user's process identity (uid, primary gid, supplementary groups) as the password and group
// databases give it, and the switch of the calling process to it. Look it up before fork; adopt() makes only
// system calls, so a forked child may call it before exec or instead of exec. A value; safe to copy.
#pragma once

#include <sys/types.h>

#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

class UserIdentity {
 public:
  // The identity of the named user: EINVAL for an unknown user, the lookup's error when it failed.
  static std::error_code forUser(std::string_view userName, UserIdentity& out);

  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  const std::vector<gid_t>& groups() const { return groups_; }
  // False when an unprivileged process looked up its own user: it already is that user and could not call
  // setgroups anyway.
  bool needsSwitch() const { return needsSwitch_; }

  // Sets the supplementary groups, then real, effective and saved gid, then uid, in that order (the uid last,
  // while the process may still change the others). 0, or the errno of the step that failed.
  // Async-signal-safe.
  int adopt() const noexcept;

 private:
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::vector<gid_t> groups_;
  bool needsSwitch_ = false;
};

}  // namespace platform
