// A console whose state the test sets: nobody, the login window, or a named user. With the change signal
// on, changeSignal() hands a descriptor that the test's signalChange() makes readable, as logind's does.
// Safe from any thread.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/UniqueFd.h"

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

  void enableChangeSignal() {
    std::lock_guard lock(mutex_);
    signal_ = platform::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  }
  void signalChange() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(signal_.get(), &one, sizeof one);
  }
  std::unique_ptr<ChangeSignal> changeSignal() const override {
    std::lock_guard lock(mutex_);
    if (!signal_) return nullptr;
    return std::make_unique<Signal>(platform::UniqueFd(::dup(signal_.get())));
  }

 private:
  class Signal final : public ChangeSignal {
   public:
    explicit Signal(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    int descriptor() const override { return fd_.get(); }
    void flush() override {
      std::uint64_t count = 0;
      [[maybe_unused]] const auto read = ::read(fd_.get(), &count, sizeof count);
    }

   private:
    platform::UniqueFd fd_;
  };

  void set(platform::ConsoleSession session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }

  mutable std::mutex mutex_;
  platform::ConsoleSession session_;
  std::set<uid_t> sessions_;
  platform::UniqueFd signal_;
};

}  // namespace testsupport
