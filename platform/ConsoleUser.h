// The user at the machine's console: the active session of seat0 through logind; the login screen
// ("greeter" session) counts as no user. Without an active logind session (containers, CI) the user named
// by VELMOR_CONSOLE_USER. current() is safe from any thread; poll() from one thread (the watcher's).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

namespace platform {

struct ConsoleSession {
  enum class Kind { None, LoginWindow, User };
  Kind kind = Kind::None;
  std::string userName;  // set for Kind::User
  uid_t uid = 0;         // set for Kind::User

  bool operator==(const ConsoleSession&) const = default;
};

class ConsoleUser {
 public:
  // A descriptor that becomes readable when the machine's sessions or seats may have changed; after each
  // wake, flush() re-arms it. Owned by one watcher thread.
  class ChangeSignal {
   public:
    virtual ~ChangeSignal() = default;
    virtual int descriptor() const = 0;
    virtual void flush() = 0;
  };

  virtual ~ConsoleUser() = default;

  // logind's change signal (sd_login_monitor); nullptr without logind, where callers poll instead.
  virtual std::unique_ptr<ChangeSignal> changeSignal() const { return nullptr; }

  // What is at the console now.
  virtual ConsoleSession current() const = 0;

  // Whether the user has a login session on the machine (at the console or not): logind answers "active" or
  // "online" for the uid. Without logind, only the VELMOR_CONSOLE_USER user has one.
  virtual bool hasLoginSession(uid_t uid) const;

  // The console user's name; nullopt at the login window or with nobody logged in.
  std::optional<std::string> userName() const;
  // The new state when it differs from the one seen at the previous poll(); the first poll() reports the
  // state only when someone or the login window is at the console. Callers poll every few seconds.
  std::optional<ConsoleSession> poll();

  // The machine's console through logind. seatsFolder is where logind keeps its seats; logind is asked only
  // when it holds seat0. When there is no seat0 or no session active on it, VELMOR_CONSOLE_USER names the
  // user (unset, empty or a name the password database does not know means nobody).
  static std::shared_ptr<ConsoleUser> system(std::string seatsFolder = "/run/systemd/seats");

 private:
  std::mutex pollMutex_;
  ConsoleSession last_;
};

}  // namespace platform
