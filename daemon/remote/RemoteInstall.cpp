#include "daemon/remote/RemoteInstall.h"

#include "common/foundation/DKLocalizedString.h"
#include "daemon/core/DaemonTrace.h"
#include "platform/Format.h"
#include "platform/LockedPlist.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {
namespace install_detail {

// An absolute path from a resource key; empty when the key is missing or the value is no absolute path.
std::string absoluteResource(const char* key) {
  const std::string value = velmor::DKLocalizedString(key);
  if (value.empty() || value == key || value.front() != '/') return {};
  return platform::Paths::standardize(value);
}

}  // namespace install_detail

RemoteInstall::RemoteInstall(std::shared_ptr<platform::ConsoleUser> console, Launcher launcher, RunningCheck running)
    : console_(std::move(console)), launcher_(std::move(launcher)), running_(std::move(running)) {}

bool RemoteInstall::isMonitorRunning() const {
  const platform::ConsoleSession session = console_ ? console_->current() : platform::ConsoleSession{};
  const std::string monitor = install_detail::absoluteResource("MonitorExecPath");
  if (session.kind != platform::ConsoleSession::Kind::User || monitor.empty()) return false;
  if (running_) return running_(monitor, session.uid);
  return !platform::Process::pidsForExecutable(monitor, session.uid).empty();
}

bool RemoteInstall::writeRemoteInstallMarker() const {
  const std::string folder = install_detail::absoluteResource("ApplicationRootFolderPath");
  if (folder.empty()) return false;
  const auto group = platform::LockedPlist::sharedGroup();
  const auto status = platform::SecureFile::writeAtomically(
      platform::Paths::join(folder, kMarkerName), kMarkerName, 0660,
      platform::SecureFile::Owner{0, group ? *group : 0});
  return status.ok();
}

bool RemoteInstall::launchMonitor() const {
  const platform::ConsoleSession session = console_ ? console_->current() : platform::ConsoleSession{};
  if (session.kind != platform::ConsoleSession::Kind::User || session.uid == 0 || session.userName.empty() ||
      !console_->hasLoginSession(session.uid)) {
    DaemonTrace::remote("Remote install: nobody signed in at the console; the monitor starts at the next login");
    return false;
  }
  const std::string monitor = install_detail::absoluteResource("MonitorExecPath");
  const std::string serviceRun = install_detail::absoluteResource("SystemdRunPath");
  if (monitor.empty() || serviceRun.empty()) return false;
  const std::vector<std::string> argv = {serviceRun, "--user", "--machine=" + session.userName + "@.host", "--collect",
                                         monitor};
  if (launcher_) return launcher_(argv, session.uid);
  platform::Process process(argv.front(), {argv.begin() + 1, argv.end()});
  process.setTimeout(std::chrono::seconds(30));
  const platform::ProcessResult result = process.run();
  if (result.startError || result.exitStatus != 0) {
    DaemonTrace::remote(platform::format("Remote install: the monitor could not be started for %@", session.userName));
    return false;
  }
  return true;
}

}  // namespace velmor::daemon
