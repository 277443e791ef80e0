// Asks the system to suspend or to power the machine off, through logind over the system bus, honouring
// the inhibitors other programs hold. A power-off is refused while a user other than the given one has an
// active session, so one account's setting never powers off a machine someone else is using. Without
// logind every request is refused. Safe to call from any thread.
// A program that must never power the machine down (tests, demos) makes its actions with requests off: they
// then refuse everything without asking the system.
#pragma once

#include <sys/types.h>

#include <memory>

namespace platform {

class PowerActions {
 public:
  virtual ~PowerActions() = default;
  // True when the request was accepted.
  virtual bool suspend() = 0;
  // jobUser: the local user whose job asks for it; refused while anotherUserIsActive(jobUser).
  virtual bool powerOff(uid_t jobUser) = 0;
  // Whether a user other than jobUser has an active session now.
  virtual bool anotherUserIsActive(uid_t jobUser) = 0;
};

class LogindPowerActions final : public PowerActions {
 public:
  explicit LogindPowerActions(bool requestsAllowed) : requestsAllowed_(requestsAllowed) {}
  bool suspend() override;
  bool powerOff(uid_t jobUser) override;
  bool anotherUserIsActive(uid_t jobUser) override;

 private:
  const bool requestsAllowed_;
};

}  // namespace platform
