// The real monitor running as a profile's user on a private X display, on the given resource, without a
// session bus unless the extras name one (the test's bus is root's); ended on SIGTERM when it goes. And a
// scheduled backup due now in the daemon's archive. For the end-to-end tests of the monitor; the tray its
// icon shows in is in tests/support/DisplayProgram.h.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/foundation/ScheduleArchive.h"
#include "platform/Process.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/DisplayProgram.h"
#include "tests/support/TestProfile.h"
#include "tests/support/XvfbSession.h"

namespace testsupport {

class RunningMonitor {
 public:
  RunningMonitor(const XvfbSession& display, const TestProfile& profile, const std::string& bundle,
                 const std::map<std::string, std::string>& extra = {})
      : process_(env("VELMOR_TEST_BINARY_DIR") + "/monitor/VelmorMonitor") {
    auto environment = display.environment();
    environment.erase("DBUS_SESSION_BUS_ADDRESS");
    // Extras come last: a test may give it a bus of its own.
    for (const auto& [key, value] : extra) environment[key] = value;
    environment["HOME"] = profile.home();
    environment["USER"] = profile.name();
    environment["VELMOR_BUNDLE_DIR"] = bundle;
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["XDG_CONFIG_HOME"] = profile.home() + "/.config";
    process_.setEnvironment(environment);
    process_.setUser(profile.name());
    process_.setWorkingDirectory(profile.home());
    started_ = process_.start([](std::string_view) {}, [this](std::string_view chunk) { errors_ += chunk; },
                              [this](const platform::ProcessResult&) { ended_ = true; });
  }
  ~RunningMonitor() {
    if (!started_) return;
    process_.sendSignal(SIGTERM);
    process_.waitUntilExit();
  }
  bool started() const { return started_; }
  const std::atomic<bool>& ended() const { return ended_; }
  // What it wrote on its standard error so far (read once it ended or while the test waits).
  const std::string& errors() const { return errors_; }

 private:
  platform::Process process_;
  bool started_ = false;
  std::atomic<bool> ended_{false};
  std::string errors_;
};

// The account's backup for the profile, due now, as the archive's only item (readable by all, as the
// installation keeps it); false when it could not be written.
inline bool writeBackupDueNow(const std::string& archive, const std::string& account, const std::string& profile,
                              const std::string& referenceFile) {
  velmor::VelmorScheduleItem item(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  item.setVelmorUserName(account);
  item.setUsername(account + ": " + profile);
  item.setProfileName(profile);
  item.setProcessReferenceFile(referenceFile);
  if (!velmor::ScheduleArchive::write(archive, {velmor::ScheduleArchive::Entry::of(item)})) return false;
  ::chmod(archive.c_str(), 0644);
  return true;
}

}  // namespace testsupport
