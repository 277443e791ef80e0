// The older runner's account check before a scheduled job: for an rsync account a dry-run listing of its
// module through the local TLS tunnel, up to six attempts, as the profile's user, with the password only in
// the child's environment; for a storage-service account the daily user-details rule and the server fields.
// The readers classify the captured output (standard output, then standard error) in the root-only
// validation file. The tunnel is never dropped: without it the check fails and nothing is stored. Owned by
// the older job's controller; one check at a time (the caller's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/legacy/OlderAccountFields.h"

namespace velmor::daemon {

class AccountServerLookups;

class AccountValidation {
 public:
  // One tunnel of a check: started to a server, its local port, stopped.
  class Tunnel {
   public:
    virtual ~Tunnel() = default;
    // The local port that leads to the server; nullopt (traced by the caller) when it did not come up.
    virtual std::optional<std::uint16_t> launch(const std::string& account, const std::string& server) = 0;
    virtual void stop() = 0;
  };

  struct Host {
    std::string rsyncProgram;  // absolute, root's ("ExecuterPath")
    std::string outputPath;    // the validation output file ("SchedulerLoginInfo")
    std::string localServerMarkerPath = "/ipAddress.txt";
    std::shared_ptr<Tunnel> tunnel;  // empty: the daemon's TLS tunnel with the scheduler's keys
    // Whether rsync may use the tunnel ("SKeyL"); empty: the daemon preference file.
    std::function<bool()> tunnelEnabled;
    std::function<void()> startRSyncOperation;  // clears the rsync cancel flag
    // The daily user-details rule (storage-service accounts) and the request between failed attempts.
    std::function<bool(OlderAccountFields&, const std::string& account, const std::string& profile)>
        makeScriptCallPerDay;
    std::function<void(OlderAccountFields&, const std::string& account, const std::string& profile)>
        afterFailedAttempt;
    std::function<std::string(const std::string& profile)> getZTSSrvPort;
    // Daemon trace, the interactive session log, and appending to a session-log file.
    std::function<void(const std::string&)> trace;
    std::function<void(const std::string&)> interactiveSession;
    std::function<void(const std::string& path, const std::string& text)> appendToSessionFile;
    std::string siteHost;  // the product's web site, for the outdated-version text
    std::string cancelledText = "Unable to connect to Velmor. Reason: account '%@' has been canceled.";
    static Host fromResource();
  };

  static constexpr int kAttempts = 6;
  static constexpr std::size_t kTracedOutputBytes = 4096;

  explicit AccountValidation(Host host);

  // The check of account U before its scheduled job; the rsync child runs as profile's user.
  bool isValidUser(OlderAccountFields& fields, const std::string& account, const std::string& profile);
  // The storage-service preparation: the local-server marker, the port, the server fields.
  bool isValidZtsUser(OlderAccountFields& fields, const std::string& profile, const AccountServerLookups& lookups);
  bool isLoginSuccess() const;
  bool isZtsLoginSuccess(const OlderAccountFields& fields, const std::string& sessionFilePath) const;
  // The environment of the next rsync child: the script password as RSYNC_PASSWORD (rsync accounts only).
  static std::map<std::string, std::string> SavePassword(const OlderAccountFields& fields);

  // The readers on a text.
  static bool isLoginSuccessText(std::string_view output);
  enum class ZtsOutcome { established, rootError, protocolMismatch, cancelled, other };
  static ZtsOutcome classifyZtsOutput(std::string_view output);

 private:
  bool runOnce(const OlderAccountFields& fields, const std::string& account, const std::string& profile);
  void trace(const std::string& line) const;
  std::optional<std::string> output() const;

  Host host_;
};

}  // namespace velmor::daemon
