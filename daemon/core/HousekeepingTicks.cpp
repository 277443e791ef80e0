#include "daemon/core/HousekeepingTicks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include "daemon/core/DaemonTrace.h"
#include "daemon/core/TickThread.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

bool readsAsTrue(const platform::PlistValue& value) {
  if (value.isBool()) return value.boolValue();
  if (value.isInteger()) return value.intValue() == 1;
  if (value.isString()) {
    const std::string text = value.stringValue();
    return text == "YES" || text == "1";
  }
  return false;
}

}  // namespace

HousekeepingTicks::HousekeepingTicks(Host& host, std::string uninstallPath, std::shared_ptr<platform::Clock> clock)
    : host_(host), uninstallPath_(std::move(uninstallPath)), clock_(std::move(clock)) {}

HousekeepingTicks::~HousekeepingTicks() { stop(); }

void HousekeepingTicks::startCheckForUpdateTimer() {
  if (updateTick_) return;
  updateTick_ = std::make_unique<TickThread>("UpdateTick", kUpdateInterval, [this] { checkForUpdate(); }, clock_);
  updateTick_->start();
}

void HousekeepingTicks::checkForStopTransferTimer() {
  if (stopTransferTick_) return;
  stopTransferTick_ =
      std::make_unique<TickThread>("StopTransferTick", kStopTransferInterval, [this] { checkForStopTransfer(); }, clock_);
  stopTransferTick_->start();
}

void HousekeepingTicks::stop() {
  updateTick_.reset();
  stopTransferTick_.reset();
}

template <typename Step>
void HousekeepingTicks::guarded(const char* format, Step step) {
  try {
    step();
  } catch (const std::exception& error) {
    DaemonTrace::daemon(platform::format(format, error.what()));
  } catch (...) {
    DaemonTrace::daemon(platform::format(format, "unknown exception"));
  }
}

void HousekeepingTicks::checkForUpdate() {
  static constexpr const char* kTrace = "CheckForUpdate Exception rasied %@";
  guarded(kTrace, [this] { host_.handOverUpdate(); });
  guarded(kTrace, [this] {
    // Details read at the previous tick are applied now, one interval later.
    if (pendingAccountData_) {
      const auto details = std::move(*pendingAccountData_);
      pendingAccountData_.reset();
      host_.setUserData(details);
    }
    if (host_.accountNamesMissing()) {
      auto details = host_.readLastLoginDetails();
      if (details) pendingAccountData_ = std::move(details);
    }
  });
  guarded(kTrace, [this] { host_.checkForEnumeration(); });
  guarded(kTrace, [this] { checkKillForUninstall(); });
  guarded(kTrace, [this] { isZTSUser_.store(host_.hasStorageServiceDetails()); });
  guarded(kTrace, [this] { carryOutPendingRestart(); });
}

void HousekeepingTicks::checkForStopTransfer() {
  static constexpr const char* kTrace = "CheckFor stop Progress Exception rasied %@";
  guarded(kTrace, [this] {
    host_.backupSetDidChange();
    host_.localBackupSetDidChange();
  });
}

bool HousekeepingTicks::uninstallRequested(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  const platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Only the uninstall step, which runs as root, may ask the daemon to end.
  if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > kMaxRequestBytes) return false;
  const auto bytes = platform::SecureFile::readAll(fd.get(), kMaxRequestBytes);
  if (!bytes) return false;
  const auto value = platform::PropertyList::parse(*bytes);
  const auto* root = value ? value->asDict() : nullptr;
  if (!root) return false;
  const auto kill = root->find("KILLDAEMON");
  return kill != root->end() && readsAsTrue(kill->second);
}

void HousekeepingTicks::checkKillForUninstall() {
  if (!uninstallRequested(uninstallPath_)) return;
  DaemonTrace::daemon("Uninstall requested: stopping every operation");
  host_.stopAllOperations();
  for (auto waited = std::chrono::milliseconds(0); waited < kStopWait && host_.isAnyBackupOrRestoreRunning();
       waited += kStopPoll)
    std::this_thread::sleep_for(kStopPoll);
  host_.killPreviousDunmeerSchRsyncExcutables();
  DaemonTrace::daemon("cleanupLogFiles2");
  host_.cleanupLogFiles();
  ::unlink(uninstallPath_.c_str());
  host_.exitDaemon(0);
}

void HousekeepingTicks::carryOutPendingRestart() {
  if (!restartPending_.load() || host_.isAnyBackupOrRestoreRunning()) return;
  DaemonTrace::daemon("Restarting the daemon for the returning user");
  restartPending_.store(false);
  host_.exitDaemon(0);
}

}  // namespace velmor::daemon
