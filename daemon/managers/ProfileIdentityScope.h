// Acts with a profile user's file rights on the calling thread for as long as it lives, so the daemon
// reads and writes a user's files only as that user could. No user means the process's own rights (a
// profile that is the daemon's own user). Lives on one thread, for the length of a few file calls.
#pragma once

#include <optional>

#include "platform/FileIdentity.h"

namespace velmor::daemon {

class ProfileIdentityScope {
 public:
  explicit ProfileIdentityScope(const std::optional<platform::FileIdentity::User>& user) {
    if (user) identity_.emplace(*user);
  }
  ProfileIdentityScope(const ProfileIdentityScope&) = delete;
  ProfileIdentityScope& operator=(const ProfileIdentityScope&) = delete;

  // False when the user's identity could not be taken: the caller must then leave the user's files alone.
  bool permitted() const { return !identity_ || identity_->ok(); }
  int error() const { return identity_ ? identity_->error() : 0; }

 private:
  std::optional<platform::FileIdentity> identity_;
};

}  // namespace velmor::daemon
