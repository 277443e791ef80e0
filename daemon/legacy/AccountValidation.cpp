#include "daemon/legacy/AccountValidation.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <vector>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/Settings.h"
#include "common/http/ProxySettings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/legacy/AccountServerLookups.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/Format.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"
#include "platform/TrustedProgram.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

// rsync's own time-out is 60 seconds; the child is ended when it runs far past it.
constexpr auto kRunBound = 180s;

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A line without a leading "[role] " of the rsync process that wrote it.
std::string_view withoutRole(std::string_view line) {
  if (line.empty() || line.front() != '[') return line;
  const std::size_t close = line.find("] ");
  if (close == std::string_view::npos || close == 1) return line;
  for (const char c : line.substr(1, close - 1))
    if (c == ' ' || c == '[') return line;
  return line.substr(close + 2);
}

// The daemon's tunnel with the scheduler's own keys, to the account's storage server.
class DaemonTunnel final : public AccountValidation::Tunnel {
 public:
  std::optional<std::uint16_t> launch(const std::string& account, const std::string& server) override {
    std::string error;
    const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath());
    const auto configuration =
        VelmorSSLTunnel::configurationFor(VelmorSSLTunnel::Role::Restore, account, server, proxy, error);
    if (!configuration || !tunnel_.launchStunnel(*configuration, error)) {
      DKBackupProgressLogger::progressLogger().logDaemonTrace("The secure channel did not come up: " + error, true);
      return std::nullopt;
    }
    return tunnel_.acceptPort();
  }
  void stop() override { tunnel_.stop(); }

 private:
  VelmorSSLTunnel tunnel_;
};

}  // namespace

AccountValidation::Host AccountValidation::Host::fromResource() {
  Host host;
  host.rsyncProgram = ConfiguredPath::forKey("ExecuterPath").value_or("");
  host.outputPath = ConfiguredPath::forKey("SchedulerLoginInfo").value_or("");
  host.localServerMarkerPath = Settings::shared().text("LocalServerMarkerPath", "/ipAddress.txt");
  host.siteHost = Settings::shared().text("ServiceWebSite", "");
  host.cancelledText = DKLocalizedString("Unable to connect to Velmor. Reason: account '%@' has been canceled.");
  return host;
}

AccountValidation::AccountValidation(Host host) : host_(std::move(host)) {
  if (!host_.tunnel) host_.tunnel = std::make_shared<DaemonTunnel>();
  if (!host_.tunnelEnabled) host_.tunnelEnabled = [] { return VelmorSSLTunnel::shouldEnableSSL(); };
  if (!host_.startRSyncOperation)
    host_.startRSyncOperation = [] { LegacyFlagFiles::startRSyncOperation(); };
}

void AccountValidation::trace(const std::string& line) const {
  if (host_.trace) host_.trace(line);
  else DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
}

std::optional<std::string> AccountValidation::output() const {
  if (host_.outputPath.empty()) return std::nullopt;
  return platform::SecureFile::readAll(host_.outputPath, platform::SecureFile::kSmallFileBytes);
}

std::map<std::string, std::string> AccountValidation::SavePassword(const OlderAccountFields& fields) {
  if (fields.mIsZTSUser) return {};
  return {{"RSYNC_PASSWORD", fields.scriptPassword}};
}

bool AccountValidation::isLoginSuccessText(std::string_view text) {
  static constexpr std::string_view kMarker = "_exit_cleanup(code=";
  for (const std::string_view full : lines(text)) {
    const std::string_view line = withoutRole(full);
    if (!line.starts_with("_exit_cleanup")) continue;
    const std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = line.substr(at + kMarker.size());
    const std::string_view number = rest.substr(0, rest.find(','));
    int code = -1;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), code);
    return error == std::errc() && end == number.data() + number.size() && code == 0;
  }
  return false;
}

AccountValidation::ZtsOutcome AccountValidation::classifyZtsOutput(std::string_view text) {
  if (text.find("@ERROR: Connection failed. Reason: failed to establish user root") != std::string_view::npos ||
      text.find("@ERROR: Connection failed. Reason: failed to locate server root") != std::string_view::npos)
    return ZtsOutcome::rootError;
  for (const std::string_view line : lines(text)) {
    if (line.empty()) continue;
    if (line.starts_with("connection established")) return ZtsOutcome::established;
    break;
  }
  if (text.find("@ERROR: protocol version mismatch") != std::string_view::npos) return ZtsOutcome::protocolMismatch;
  if (text.find("account has been cancelled") != std::string_view::npos) return ZtsOutcome::cancelled;
  return ZtsOutcome::other;
}

bool AccountValidation::isLoginSuccess() const {
  trace("Start of isLoginSuccess  ");
  const auto text = output();
  return text && isLoginSuccessText(*text);
}

bool AccountValidation::isZtsLoginSuccess(const OlderAccountFields& fields, const std::string& sessionFilePath) const {
  trace("Start of isLoginSuccess  ");
  const auto text = output();
  if (!text) return false;
  switch (classifyZtsOutput(*text)) {
    case ZtsOutcome::established:
      return true;
    case ZtsOutcome::rootError:
      trace(text->substr(0, kTracedOutputBytes));
      return false;
    case ZtsOutcome::protocolMismatch: {
      const std::string advice =
          "You are currently using an older version of the application. Download and install the latest "
          "version from " +
          host_.siteHost;
      if (host_.appendToSessionFile && !sessionFilePath.empty()) host_.appendToSessionFile(sessionFilePath, advice);
      if (host_.interactiveSession) host_.interactiveSession(advice);
      else DKBackupProgressLogger::progressLogger().logDunmeerSession(advice, true);
      trace(advice);
      return false;
    }
    case ZtsOutcome::cancelled:
      trace(platform::format(host_.cancelledText, fields.gVelmorUserName));
      return false;
    case ZtsOutcome::other:
      return false;
  }
  return false;
}

bool AccountValidation::isValidZtsUser(OlderAccountFields& fields, const std::string& profile,
                                       const AccountServerLookups& lookups) {
  fields.mIsUseSSL = false;
  // Only root's own marker, which no one else can write, makes the account a local-server one.
  bool local = false;
  struct stat st {};
  if (::lstat(host_.localServerMarkerPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
      (st.st_mode & 022) == 0)
    if (auto text = platform::SecureFile::readAll(host_.localServerMarkerPath,
                                                  platform::SecureFile::kSmallFileBytes)) {
      while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' '))
        text->pop_back();
      local = *text != "dunmeer" && *text != "zts";
    }
  fields.LOCALSERVER = local;
  fields.portText = local ? "--port=873" : "--port=" + (host_.getZTSSrvPort ? host_.getZTSSrvPort(profile) : "");
  lookups.getServername(fields, fields.gServerName);
  trace("gServerName in Validation:" + fields.gServerName);
  if (fields.gServerName.empty()) {
    fields.isValidUser = false;
    return false;
  }
  fields.gUserAtServer = fields.currentdunmeerUserName + "@" + fields.gServerName + "::dunmeer";
  if (!host_.outputPath.empty()) platform::SecureFile::remove(host_.outputPath);
  trace("loginSuccess :YES");
  return true;
}

bool AccountValidation::isValidUser(OlderAccountFields& fields, const std::string& account,
                                    const std::string& profile) {
  if (fields.mIsZTSUser) {
    if (account.empty()) return true;
    if (host_.makeScriptCallPerDay) host_.makeScriptCallPerDay(fields, account, profile);
    return true;
  }
  // rsync logins and data never go in the clear: without the tunnel the check fails, and nothing is stored.
  if (!fields.mIsUseSSL || !host_.tunnelEnabled()) {
    trace("The account check of " + account + " needs the secure channel, which is off; the check fails");
    return false;
  }
  if (host_.rsyncProgram.empty() || !platform::TrustedProgram::isTrusted(host_.rsyncProgram, 0) ||
      host_.outputPath.empty()) {
    trace("The account check has no rsync program that root may run, or no output file");
    return false;
  }
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (runOnce(fields, account, profile)) return true;
    if (host_.afterFailedAttempt) host_.afterFailedAttempt(fields, account, profile);
  }
  return false;
}

bool AccountValidation::runOnce(const OlderAccountFields& fields, const std::string& account,
                                const std::string& profile) {
  // This check's own earlier tunnel goes; an earlier run's output must not answer for this one.
  host_.tunnel->stop();
  if (host_.startRSyncOperation) host_.startRSyncOperation();
  platform::SecureFile::remove(host_.outputPath);
  std::map<std::string, std::string> environment = SavePassword(fields);
  environment["PATH"] = "/usr/bin:/bin";
  const auto port = host_.tunnel->launch(account, fields.gServerName);
  if (!port) return false;
  // "--" ends the options: an account name may begin with "-", and the module stays an operand.
  const std::vector<std::string> arguments{"-n",       "-vvv", "-t", "-z", "--timeout=60",
                                           "--port=" + std::to_string(*port), "--",
                                           SSLTunnelConfiguration::moduleThroughTunnel(account)};
  std::string line = host_.rsyncProgram;
  for (const auto& argument : arguments) line += " " + argument;
  trace(line);
  platform::Process rsync(host_.rsyncProgram, arguments);
  rsync.setEnvironment(std::move(environment));
  rsync.setUser(profile);
  rsync.setTimeout(kRunBound);
  const platform::ProcessResult result = rsync.run();
  host_.tunnel->stop();
  if (result.startError) trace("The account check's rsync did not start: " + result.startError.message());
  // Refusals ("@ERROR: ...") come on standard error: both go to the file, output first.
  platform::SecureFile::writeAtomically(host_.outputPath, result.output + result.error, 0600);
  return isLoginSuccess();
}

}  // namespace velmor::daemon
