// Who holds an account on this machine follows a proof, not a file the sender wrote: a sign-in ("AutoLogin",
// "NormalLogin") of a profile that does not hold its account yet is put to the account service, with the
// password the profile's own programs stored (the user's keychain item, read without following links and
// only when the user owns it; the older scrambled login-details value when there is no item). When the
// service accepts it the profile is recorded as verified (MachineAccounts) and, as the first verified user
// of the account, holds it: a claim nobody proved never holds anything, so the owner's verified sign-in
// takes over the account from it. The sign-in's machine-wide files (SignInAccountFiles) are then written
// for the holder, at once when it held the account already. The service is asked off the caller's
// thread, one sign-in of a profile at a time: a sign-in of a profile whose verification is under way is
// taken again once that one is answered (at most kMaxWaiting wait; a further one changes nothing). Safe
// from any thread. Requires: the record outlives the asks in flight (the process's
// record does), and the main queue runs the waiting requests only while their owner lives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "daemon/core/SignInAccountFiles.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class MachineAccounts;

class SignInVerification {
 public:
  enum class Answer { accepted, refused, unanswered };
  // Asks the service whether the profile's own stored password of the account opens it.
  using Ask = std::function<Answer(const std::string& profile, const std::string& account)>;
  // Where each outcome is told (the daemon's trace).
  using Trace = std::function<void(const std::string& line)>;

  // Empty ask and trace: the account service (askService) and the daemon's trace.
  SignInVerification(MachineAccounts& record, std::shared_ptr<platform::Clock> clock, Ask ask = {},
                     Trace trace = {});

  // The sign-in of the profile (a local user) to the account, with the machine-wide files it asks for
  // (none for a sign-in that carries none).
  void signedIn(const std::string& account, const std::string& profile,
                const std::optional<SignInAccountFiles::Request>& files);

  // Runs then once no sign-in of the profile is being verified: at once when none is, else on the main
  // queue after the service answered, so a request that the verdict decides (an account setting sent right
  // after the sign-in) waits for it. At most kMaxWaiting wait per profile; a further one runs at once.
  void afterVerificationOf(const std::string& profile, std::function<void()> then);
  static constexpr std::size_t kMaxWaiting = 16;
  // What still waits is dropped with the object.
  ~SignInVerification();

  // The account service's answer: the user-details script with the account and the profile's own stored
  // password, through the proxy gate, on the host of the setting "AccountWebServiceHost".
  static Answer askService(const std::string& profile, const std::string& account);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmor::daemon
