/*
 * Finds out who is at the console by asking logind about seat0 and, when that yields nobody, by
 * looking up the user that VELMOR_CONSOLE_USER names. Both paths end in the password database, so
 * an unknown name or uid counts as nobody. The base class builds userName() and poll() on the
 * virtual current(), and poll() compares each answer with the session it saw last. A watcher waits
 * on the signal's descriptor, flushes it, then calls poll() to learn whether anything really
 * changed.
 */
#include "platform/ConsoleUser.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <systemd/sd-login.h>

namespace platform {

namespace {

// The strings in the returned entry point into `buffer`, so the caller keeps the buffer alive and
// unchanged while it reads them. With a non-null name, `uid` is ignored.
std::optional<passwd> lookUp(const char* name, uid_t uid, std::vector<char>& buffer) {
  buffer.assign(16384, 0);
  passwd entry{};
  passwd* found = nullptr;
  const int rc = name != nullptr ? ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found)
                                 : ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
  // An unknown user can come back as code 0 with `found` still null, so both are tested. An entry
  // too large for the buffer gives a non-zero code and ends as nullopt too.
  if (rc != 0 || found == nullptr) return std::nullopt;
  return entry;
}

// Frees what sd-login hands back.
struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using SdText = std::unique_ptr<char, FreeDeleter>;

// logind's monitor of sessions, seats and users.
class LoginMonitorSignal final : public ConsoleUser::ChangeSignal {
 public:
  // Takes over the monitor; the destructor releases it, which also closes the descriptor.
  explicit LoginMonitorSignal(sd_login_monitor* monitor) : monitor_(monitor) {}
  ~LoginMonitorSignal() override { sd_login_monitor_unref(monitor_); }
  int descriptor() const override { return sd_login_monitor_get_fd(monitor_); }
  void flush() override { sd_login_monitor_flush(monitor_); }

 private:
  sd_login_monitor* monitor_;
};

class SystemConsoleUser : public ConsoleUser {
 public:
  explicit SystemConsoleUser(std::string seatsFolder) : seatsFolder_(std::move(seatsFolder)) {}

  std::unique_ptr<ChangeSignal> changeSignal() const override {
    // Only where logind keeps its seats: elsewhere the monitor would watch folders that never change.
    struct stat info {};
    if (::stat(seatsFolder_.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
    sd_login_monitor* monitor = nullptr;
    if (sd_login_monitor_new(nullptr, &monitor) < 0 || !monitor) return nullptr;
    return std::make_unique<LoginMonitorSignal>(monitor);
  }

  ConsoleSession current() const override {
    // Containers and CI machines often have the seats folder but no seat with a session in it; there the
    // variable still names the user.
    if (const ConsoleSession session = fromLogind(); session.kind != ConsoleSession::Kind::None) return session;
    return fromEnvironment();
  }

 private:
  ConsoleSession fromLogind() const {
    ConsoleSession session;
    struct stat info {};
    const std::string seat = seatsFolder_ + "/seat0";
    if (::stat(seat.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return session;
    char* rawSession = nullptr;
    uid_t uid = 0;
    if (sd_seat_get_active("seat0", &rawSession, &uid) < 0 || rawSession == nullptr) return session;
    const SdText id(rawSession);
    char* rawClass = nullptr;
    // If the class cannot be read, the session is treated as a user's and the uid decides.
    if (sd_session_get_class(id.get(), &rawClass) >= 0 && rawClass != nullptr) {
      const SdText sessionClass(rawClass);
      if (std::strcmp(sessionClass.get(), "greeter") == 0) {
        session.kind = ConsoleSession::Kind::LoginWindow;
        // LoginWindow is a full answer: current() does not go on to the variable while a greeter
        // is active.
        return session;
      }
    }
    std::vector<char> buffer;
    if (const auto user = lookUp(nullptr, uid, buffer)) {
      session.kind = ConsoleSession::Kind::User;
      session.userName = user->pw_name;
      session.uid = user->pw_uid;
    }
    return session;
  }

  static ConsoleSession fromEnvironment() {
    ConsoleSession session;
    const char* name = std::getenv("VELMOR_CONSOLE_USER");
    if (name == nullptr || *name == '\0') return session;
    std::vector<char> buffer;
    if (const auto user = lookUp(name, 0, buffer)) {
      session.kind = ConsoleSession::Kind::User;
      session.userName = user->pw_name;
      session.uid = user->pw_uid;
    }
    return session;
  }

  std::string seatsFolder_;
};

}  // namespace

bool ConsoleUser::hasLoginSession(uid_t uid) const {
  char* rawState = nullptr;
  // Only these two states settle the answer. A failed query or another state, such as "lingering",
  // goes on to the variable.
  if (sd_uid_get_state(uid, &rawState) >= 0 && rawState != nullptr) {
    const SdText state(rawState);
    if (std::strcmp(state.get(), "active") == 0 || std::strcmp(state.get(), "online") == 0) return true;
  }
  const char* name = std::getenv("VELMOR_CONSOLE_USER");
  if (name == nullptr || *name == '\0') return false;
  std::vector<char> buffer;
  const auto user = lookUp(name, 0, buffer);
  return user && user->pw_uid == uid;
}

std::optional<std::string> ConsoleUser::userName() const {
  ConsoleSession session = current();
  if (session.kind != ConsoleSession::Kind::User) return std::nullopt;
  return std::move(session.userName);
}

std::optional<ConsoleSession> ConsoleUser::poll() {
  ConsoleSession now = current();
  std::lock_guard lock(pollMutex_);
  // The comparison covers kind, name and uid, so a switch from one user straight to another is
  // reported. nullopt means "no change", not "nobody": a logout returns a session of Kind::None.
  if (now == last_) return std::nullopt;
  last_ = now;
  return now;
}

std::shared_ptr<ConsoleUser> ConsoleUser::system(std::string seatsFolder) {
  return std::make_shared<SystemConsoleUser>(std::move(seatsFolder));
}

}  // namespace platform
