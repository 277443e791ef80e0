// The older in-controller job driver's home in the daemon. This share holds the helpers live code calls:
// the server folder name of a computer, the rsync cancel flag, the pause flag and the pause button, the
// show-progress preference, the "ScThrottlechanged" message, the driver's TLS tunnel, the root listing
// that decides whether the account keeps a folder per computer, and the preparing-list timer. The job's
// state changes under one recursive "controller lock", never held across a child run or a request.
// Owned by the daemon controller; safe from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/http/HttpRequest.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyJobState.h"
#include "daemon/legacy/LegacyTunnel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class LegacyJobPath {
 public:
  // Who sent a client message: root, or a user who may act for some profiles.
  struct Requester {
    bool isRoot = false;
    std::function<bool(std::string_view profile)> mayActForProfile;
  };
  // One request of the listing script: its answer, or nullopt when it failed.
  using Send = std::function<std::optional<std::string>(const HttpRequest&)>;

  static constexpr int kTagSetPauseState = 7;
  static constexpr int kTagSetResumeState = 8;
  static constexpr std::chrono::seconds kPreparingListInterval{5};

  // A clock of nullptr is the real clock (pause times, the preparing-list timer). isVelmorApplication
  // chooses the tunnel's product column.
  explicit LegacyJobPath(LegacyHost& host, bool isVelmorApplication = true,
                         std::shared_ptr<platform::Clock> clock = nullptr);
  ~LegacyJobPath();
  LegacyJobPath(const LegacyJobPath&) = delete;
  LegacyJobPath& operator=(const LegacyJobPath&) = delete;

  // --- helpers reached from live code ---
  static std::string getRemoteFolderName(std::string_view computerName);
  void startRSyncOperation();
  void stopRSyncOperation();
  // The scheduled job's pause flag; nothing without a scheduler user.
  void setPauseState(bool paused);
  // The pause button was pressed: its title tells whether the job pauses or resumes.
  void pauseResume();
  // "ScThrottlechanged": stored only from root or from a client that may act for the running job's profile,
  // and only for a percentage 0-100; anything else is refused and traced. True when stored.
  bool bandwidthThrottleVaclueChange(const nlohmann::json& value, const Requester& from);
  // The tunnel of the current account (nothing for storage-service accounts). False when it failed.
  bool launchStunnel();
  // The show-progress scripting command and the window's hide action.
  void showProgress();
  void hideShowProgress();
  // The listing of remotePath through the account's listing script; for "/" the answer decides the
  // multiple-computer state. proxyGate answers whether requests may go out (nullptr: the service check).
  void parseURL(std::string_view remotePath, const Send& send, std::function<bool()> proxyGate = nullptr);
  void remoteListingRoot(std::string_view answer);
  // Calls interactivePreparingList every 5 seconds on the clock until it answers false; returns then.
  void runInteractivePreparingListTimer(const std::function<bool()>& interactivePreparingList);
  void didThumbnailOperationFinished() {}

  LegacyTunnel& tunnel() { return tunnel_; }
  bool isVelmorApplication() const { return isVelmorApplication_; }
  const std::shared_ptr<platform::Clock>& clock() const { return clock_; }
  // The controller the path reports to.
  LegacyHost& host() const { return host_; }

  // The job's state, read or changed under the controller lock.
  LegacyJobState state() const;
  void withState(const std::function<void(LegacyJobState&)>& change);
  std::recursive_mutex& controllerLock() const { return lock_; }

 private:
  LegacyHost& host_;
  const bool isVelmorApplication_;
  std::shared_ptr<platform::Clock> clock_;
  mutable std::recursive_mutex lock_;
  LegacyJobState state_;
  LegacyTunnel tunnel_;
};

}  // namespace velmor::daemon
