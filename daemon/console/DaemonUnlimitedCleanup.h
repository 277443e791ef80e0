// The daemon's 48-hour tick of the unlimited-plan cleanup: the account named "DunmeerUserName" in the
// console user's last-login details, when its account information says the unlimited plan with full
// access, is cleaned on a thread this object owns (exceptions stop there; a tick while a run goes starts
// none), with presence from the live mount table, its own record-database details and credentials, and
// the ceiling of the machine setting "UnlimitedCleanupMaxPercent". tick() returns at once; call it on the
// main run loop. The destructor waits for a run that is going.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

class DaemonUnlimitedCleanup {
 public:
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;

  DaemonUnlimitedCleanup(Send send, std::function<void()> trimTraces);
  ~DaemonUnlimitedCleanup();
  DaemonUnlimitedCleanup(const DaemonUnlimitedCleanup&) = delete;
  DaemonUnlimitedCleanup& operator=(const DaemonUnlimitedCleanup&) = delete;

  void tick();
  // The run itself, on the caller's thread.
  void perform(const std::string& account, const std::string& consoleUser) const;
  // Starts work on the owned thread unless a run is going; false when one is (work is then dropped).
  bool startRun(std::function<void()> work);

 private:
  Send send_;
  std::function<void()> trimTraces_;
  std::mutex mutex_;
  std::thread worker_;
  std::atomic<bool> running_{false};
};

}  // namespace velmor::daemon
