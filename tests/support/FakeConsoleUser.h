// A console whose state the test sets: nobody, the login window, or a named user.
// Safe from any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>

#include "platform/ConsoleUser.h"

namespace testsupport {

class FakeConsoleUser : public platform::ConsoleUser {
 public:
  platform::ConsoleSession current() const override {
    std::lock_guard lock(mutex_);
    return session_;
  }

  void setUser(std::string name, uid_t uid) {
    set({platform::ConsoleSession::Kind::User, std::move(name), uid});
  }
  void setLoginWindow() { set({platform::ConsoleSession::Kind::LoginWindow, {}, 0}); }
  void setNobody() { set({}); }

  // Users with a login session (at the console or switched away).
  bool hasLoginSession(uid_t uid) const override {
    std::lock_guard lock(mutex_);
    return sessions_.count(uid) > 0;
  }
  void setSession(uid_t uid, bool has) {
    std::lock_guard lock(mutex_);
    if (has)
      sessions_.insert(uid);
    else
      sessions_.erase(uid);
  }

 private:
  void set(platform::ConsoleSession session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }

  mutable std::mutex mutex_;
  platform::ConsoleSession session_;
  std::set<uid_t> sessions_;
};

}  // namespace testsupport
