// The application's process utilities and its SSL tunnel. The process-table readers and the program runner
// are common's and are named here with using-declarations. The tunnel is the one this process started: it
// is never looked for by name, so another program of the same name is left alone, and it listens on a
// socket at 127.0.0.1 this process binds and holds, so no other local user's program can take its place.
// Safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/http/ProxySettings.h"

namespace platform {
class DispatchQueue;
}

namespace velmor {
class User;
}

namespace velmor::app::DKUtility {

using velmor::DKUtility::executCommand;
using velmor::DKUtility::getBSDProcessList;
using velmor::DKUtility::infoForPID;
using velmor::DKUtility::isApplicationRunningForUser;
using velmor::DKUtility::killProcess;
using velmor::DKUtility::lastConsoleUserName;

// The executable name of the process; nullopt when it does not run.
std::optional<std::string> fullNameForPID(pid_t pid);

// The local port of the application's tunnel, unless the setting "ApplicationSTunnelAcceptPort" names
// another.
inline constexpr const char* kStunnelAcceptPort = "43718";

// The tunnel configuration of the account: the pid file of the file table, the account's storage server on
// port 443 (the setting "STunnelServerPort", checked against the trust file of "STunnelCAFile", as the
// daemon's tunnels are), the local port above and the proxy when one is switched on (its credentials when
// both are set).
SSLTunnelConfiguration stunnelConfiguration(const User& user, const ProxySettings& proxy);

// Stops the tunnel this process started, takes the local port, writes the account's configuration (0600, in
// a folder of the user with mode 0700) and starts the tunnel program of the file table with the file as its
// only argument on that port's socket; returns once the tunnel is ready (at most 5 s), and the tunnel runs
// on. False (with a trace line, nothing left behind) when the port is taken, the configuration or its
// folder cannot be written, or the program cannot be started or does not come up. The first form reads the
// proxy settings.
bool launchStunnel(const User& user);
bool launchStunnel(const User& user, const ProxySettings& proxy);
// The tunnel made ready without starting it: the one this process started is stopped, the old
// configuration and pid files go, and the account's configuration is written as launchStunnel writes it,
// but for the proxy's credentials: nothing reads the file, so the password is not written.
bool prepareStunnel(const User& user, const ProxySettings& proxy);
// Ends the tunnel this process started: SIGTERM, then SIGKILL when it has not ended within the grace
// period; removes its configuration and pid files. Nothing when none runs. Called at exit as well.
void stopStunnel(std::chrono::milliseconds grace = std::chrono::seconds(2));
// The serial queue on which this process's tunnel is started, made ready and stopped off the main thread:
// each waits for those asked before it, so a sign-in's preparation never stops a tunnel asked for later.
std::shared_ptr<platform::DispatchQueue> stunnelQueue();
// The process id of the running tunnel this process started; 0 when none runs.
pid_t stunnelProcessID();
// The local port of the running tunnel this process started; nullopt when none runs.
std::optional<std::uint16_t> runningStunnelPort();

}  // namespace velmor::app::DKUtility
