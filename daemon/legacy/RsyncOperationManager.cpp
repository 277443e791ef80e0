/*
 * Drives one rsync backup or restore from start to cancel and hands the detailed work to helper
 * objects that share its state. A start joins the previous run thread, resets the flags and
 * counters, marks the run as going and then lets a new thread execute it. Output, errors and exits
 * of the two engine processes come back through a detachable forwarder, which turns the runner
 * into engine number 1 or 2 before the starter or the completion helper handles them. Counters are
 * read and written under one lock, while flags are atomic so that a cancel shows at once on the
 * other threads.
 */
#include "daemon/legacy/RsyncOperationManager.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "common/foundation/Settings.h"
#include "daemon/engine/BandwidthThrottleSetting.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncBackupRun.h"
#include "daemon/legacy/RsyncCompletion.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncQuotaTrimming.h"
#include "daemon/legacy/RsyncRestoreRun.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

// POSIX leaves the declaration of this variable to the program; rsyncEnvironment() copies from it.
extern char** environ;

namespace velmor::daemon {

// Forwards the runners' calls to the manager on the main queue while it lives.
class RsyncOperationManager::Events final : public VDRProcessLibController {
 public:
  explicit Events(RsyncOperationManager& manager) : m_(&manager) {}
  // Waits for a callback in progress on another thread, because callbacks hold the same mutex for
  // their whole call. Once it returns, no later callback reaches the manager.
  void detach() {
    std::lock_guard lock(mutex_);
    m_ = nullptr;
  }
  void updateProgress(std::string_view text, VDRProcessLib& runner) override {
    std::lock_guard lock(mutex_);
    if (m_) m_->updateProgress(text, m_->engineNumber(runner));
  }
  void getError(std::string_view text, VDRProcessLib& runner) override {
    std::lock_guard lock(mutex_);
    if (m_) m_->getError(text, m_->engineNumber(runner));
  }
  void processFinishedOfEngine(VDRProcessLib& runner) override {
    std::lock_guard lock(mutex_);
    if (m_) m_->processFinishedOfEngine(m_->engineNumber(runner));
  }

 private:
  // Recursive, so a callback that leads back into this object on the same thread does not lock
  // itself out.
  std::recursive_mutex mutex_;
  // Null after detach(); each callback checks it under the mutex before use.
  RsyncOperationManager* m_;
};

// The forwarder comes first because both runners take it at creation. The helpers receive a
// reference to a manager still under construction.
RsyncOperationManager::RsyncOperationManager(std::shared_ptr<platform::Clock> clock,
                                             std::shared_ptr<platform::DispatchQueue> mainQueue)
    : LegacyManagerSetup(std::move(clock), std::move(mainQueue), "The rsync run") {
  destination_ = "/";
  events_ = std::make_shared<Events>(*this);
  engineOne_ = VDRProcessLib::initWithController(events_, main_);
  engineTwo_ = VDRProcessLib::initWithController(events_, main_);
  delayed_ = std::make_unique<LegacyDelayedCalls>(clock_, main_);
  starter_ = std::make_unique<RsyncEngineStarter>(*this);
  completion_ = std::make_unique<RsyncCompletion>(*this);
  backupRun_ = std::make_unique<RsyncBackupRun>(*this);
  restoreRun_ = std::make_shared<RsyncRestoreRun>(*this);
  quota_ = std::make_unique<RsyncQuotaTrimming>(*this);
}

// The order matters. The cancel flag and the stop calls come before the join, so the run thread is
// told to end before it is waited for. The forwarder is detached before the engines are stopped,
// so their exits no longer enter a manager that is going away. The tunnel stops last, after both
// engines, which talk through it, have exited.
RsyncOperationManager::~RsyncOperationManager() {
  cancelled_.store(true);
  closeMainGate();
  backupRun_->stop();
  restoreRun_->stop();
  if (runThread_.joinable()) runThread_.join();
  delayed_->cancelAll();
  restoreRun_.reset();
  events_->detach();
  engineOne_->stopProcess();
  engineTwo_->stopProcess();
  engineOne_->waitUntilExit();
  engineTwo_->waitUntilExit();
  tunnel_.stop();
}

// An empty path becomes "/", "docs" becomes "/docs", and "/docs" stays as it is.
void RsyncOperationManager::setDestinationPath(const std::string& path) {
  destination_ = path.empty() ? "/" : (path.starts_with('/') ? path : "/" + path);
}

// Nullopt and an empty path mean the same, and both clear the proxy and the file name left by an
// earlier call.
void RsyncOperationManager::setProxyObjectWithSettingsFile(const std::optional<std::string>& path) {
  proxy_ = path && !path->empty() ? ProxySettings::load(*path) : ProxySettings{};
  proxyFile_ = path && !path->empty() ? path : std::nullopt;
}

// ---- work folder ----

void RsyncOperationManager::stopRSyncOperation() {
  // The cancel status is written before the engines are stopped, so it is already in the work
  // folder when they end. Without a work folder only the engines are stopped.
  if (workFolder_) workFolder_->writeCancelStatusInPlist(true);
  if (engineTwo_->isRunning()) engineTwo_->stopProcess();
  if (engineOne_->isRunning()) engineOne_->stopProcess();
}

// The file name is appended without a separator, so workFolder() has to end in "/" for the lists
// to lie inside it; errorFile() relies on the same.
std::string RsyncOperationManager::listPath(int number) const {
  return platform::format("%@File_%d", workFolder(), number);
}

std::string RsyncOperationManager::errorFile(int engine) const {
  return workFolder() + (engine == 1 ? "ErrorA" : "ErrorB");
}

// ---- bandwidth throttle ----

platform::PlistDict RsyncOperationManager::throttlePreferences() const {
  return BandwidthThrottleSetting::readPreferenceList(preferenceList_).value_or(platform::PlistDict{});
}

// 50 gives 16382.5 and so 16383; 100 gives 32765. Zero, negative, infinite and NaN input give 1,
// and large results are capped at the greatest 32-bit signed value.
std::int64_t RsyncOperationManager::bandwidthLimit(double percentage) {
  if (!std::isfinite(percentage) || percentage <= 0) return 1;
  // Narrowing to float before rounding up drops the tiny excess a double product can carry, which
  // ceil would otherwise turn into one unit too many.
  const float scaled = static_cast<float>(static_cast<double>(static_cast<float>(percentage)) * 327.65);
  const double limit = std::ceil(static_cast<double>(scaled));
  if (limit > 2147483647.0) return 2147483647;
  // A positive percentage too small for a float becomes 0 here, and rsync would take 0 as no
  // limit.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(limit));
}

std::string RsyncOperationManager::bandwidthArgument() const {
  std::optional<double> percentage = workFolder_ ? workFolder_->readBandwidthThrottleValue() : std::nullopt;
  // A paused run starts (or restarts) at the preference's rate: it is paused by the cancel file's steps,
  // never by a negative limit rsync would misread.
  if (!percentage || *percentage < 0) {
    // strtod leaves end at the start of the text when it finds no number; 100 percent is used
    // then, giving "--bwlimit=32765". Text after a leading number is ignored.
    const std::string text = getBandwidthThrottleVale();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    percentage = end != text.c_str() ? value : 100.0;
  }
  return platform::format("--bwlimit=%lld", static_cast<long long>(bandwidthLimit(*percentage)));
}

void RsyncOperationManager::pause(bool paused) {
  if (paused) {
    {
      std::lock_guard lock(counters_);
      // An empty or "-1" value is not remembered, so pausing twice keeps the rate that was in
      // force before the first pause.
      if (const auto current = bandWidthThrottleValue(); current && !current->empty() && *current != "-1")
        previousThrottle_ = *current;
    }
    setBandwidthThrottleValue(std::string(OperationWorkFolder::kPausedBandwidthValue));
    paused_.store(true);
    return;
  }
  // The remembered rate is copied under the lock and written back after the lock is released.
  std::string previous;
  {
    std::lock_guard lock(counters_);
    previous = previousThrottle_;
  }
  setBandwidthThrottleValue(previous);
  paused_.store(false);
}

// ---- the tunnel ----

bool RsyncOperationManager::shouldEnableSSL() const {
  // Read afresh on each call. The answer is no only for an explicit false, a zero or one of the
  // listed texts; a missing list, a missing key or a value of another type counts as yes.
  const auto list = platform::PropertyList::readDictionary(preferenceList_);
  if (!list) return true;
  const auto found = list->find("SKeyL");
  if (found == list->end()) return true;
  if (found->second.isBool()) return found->second.boolValue();
  if (found->second.isInteger()) return found->second.intValue() != 0;
  if (found->second.isString()) {
    const std::string& text = found->second.stringValue();
    return !(text == "0" || text == "NO" || text == "no" || text == "false" || text == "FALSE");
  }
  return true;
}

std::optional<VelmorSSLTunnel::Configuration> RsyncOperationManager::tunnelConfiguration(
    std::string& error) const {
  auto configuration = VelmorSSLTunnel::configurationFor(VelmorSSLTunnel::Role::Backup, user_.UserName(),
                                                         user_.ZTSServerIP(), proxy_, error);
  if (configuration) {
    configuration->acceptPort = acceptPortSetting();
    configuration->compactProtocolLine = true;
  }
  return configuration;
}

// On failure the stored port returns to 0, which makes tunnelPort() fall back to the setting. On
// success the port is taken from the tunnel itself, since with the setting "0" it is known only
// after the start.
bool RsyncOperationManager::launchStunnel() {
  std::string error;
  const auto configuration = tunnelConfiguration(error);
  if (!configuration || !tunnel_.launchStunnel(*configuration, error)) {
    EngineTrace::interactive("The secure tunnel did not start: " + error, true);
    tunnelPort_.store(0);
    return false;
  }
  tunnelPort_.store(tunnel_.acceptPort());
  EngineTrace::interactive("Secure tunnel started on local port " + std::to_string(tunnel_.acceptPort()), true);
  return true;
}

void RsyncOperationManager::cleanExecutables() { tunnel_.stop(); }

std::string RsyncOperationManager::acceptPortSetting() {
  // "0": a port the kernel picks for each run.
  return Settings::shared().text("RsyncSTunnelAcceptPort", "0");
}

// The setting counts only if the whole text is a number from 1 to 65535: "8730" gives 8730, while
// "0", "87x" and "70000" give 0, meaning no port is known yet.
std::uint16_t RsyncOperationManager::tunnelPort() const {
  if (const std::uint16_t running = tunnelPort_.load()) return running;
  const std::string text = acceptPortSetting();
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0' && value > 0 && value < 65536 ? static_cast<std::uint16_t>(value)
                                                                           : 0;
}

std::map<std::string, std::string> RsyncOperationManager::rsyncEnvironment() const {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    // Entries without a name or without "=" are skipped. The split is at the first "=", so "A=b=c"
    // gives the value "b=c".
    if (equals == std::string_view::npos || equals == 0) continue;
    environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  // Assigned after the copy so that these two replace inherited values. rsync reads the password
  // from this variable, which keeps it out of the argument list.
  environment["SHELL"] = "/bin/sh";
  environment["RSYNC_PASSWORD"] = user_.Password();
  return environment;
}

// ---- runs ----

void RsyncOperationManager::resetRun() {
  // Call it only after the previous run thread was joined, or that thread could still change what
  // is being cleared. The counting walk's totals and the restore size are not part of the reset
  // and keep their values.
  cancelled_.store(false);
  enumerationDone_.store(false);
  engine1Started_.store(false);
  engine2Started_.store(false);
  backupRunning_.store(true);
  paused_.store(false);
  std::lock_guard lock(counters_);
  listCount_ = 0;
  // -1 means no list was handed out yet, as list numbers begin at 0.
  onTheFly_ = -1;
  totalBytes_ = 0;
  filesConsidered_ = 0;
  excludedCount_ = 0;
  successCount_ = incSuccessCount_ = failureCount_ = verificationFailed_ = syncOnTheFly_ = 0;
  lastFileSent_.clear();
  lastFileIncSent_.clear();
  runStarted_ = clock_->now();
  lastArguments_[0].clear();
  lastArguments_[1].clear();
  // Both helpers are reset with the counter lock held; it is recursive, so they may take it again
  // on this thread.
  starter_->reset();
  completion_->reset();
}

void RsyncOperationManager::startBackup() {
  // Joined before the reset, not left to the assignment of the new thread below, which would join
  // only after the state had been cleared under a running walk.
  if (runThread_.joinable()) runThread_.join();
  isRestore_ = false;
  resetRun();
  running_.store(true);
  EngineTrace::interactive("StartBackup : Executing Backup", false);
  // The elapsed-time tick re-applies the bandwidth setting.
  delayed_->every(std::chrono::seconds(1), [this] { setBandwidthThrottle(); });
  runThread_ = std::jthread([this] { backupRun_->ExecuteBackup(); });
}

void RsyncOperationManager::setRestoreItems(std::vector<RsyncRestoreItem> items) {
  restoreRun_->setItems(std::move(items));
}

void RsyncOperationManager::startRestore() {
  if (runThread_.joinable()) runThread_.join();
  // Written after the join and before the new thread exists, so this plain flag is never shared
  // with a running run thread.
  isRestore_ = true;
  resetRun();
  running_.store(true);
  // The restore's start and its lists run on the run thread, never on the main loop.
  runThread_ = std::jthread([this] { restoreRun_->ExecuteRestore(); });
}

void RsyncOperationManager::CancelBackupProcess() {
  EngineTrace::interactive("Start of CancelBackupProcess:  ", false);
  // Set before the engines are stopped, so whoever handles their ends already sees a cancelled
  // run. Dropping the retries and marking the enumeration as done then leave nothing for the run
  // to wait for.
  cancelled_.store(true);
  stopRSyncOperation();
  backupRun_->stop();
  restoreRun_->stop();
  completion_->clearRetries();
  enumerationDone_.store(true);
  // The engines' ends report the cancel; with none running it is reported here, once.
  if (!enginesRunning() && !backupRun_->walking() && restoreRun_->runningListings() == 0)
    main_->async([this, gate = gate_] {
      // The block owns a share of the gate, so it can still lock and test it after the manager is
      // gone; the manager is touched only while the gate is alive.
      std::lock_guard lock(gate->mutex);
      if (gate->alive.load()) completion_->cancelRun();
    });
}

// This also ends the one-second bandwidth tick that startBackup() sets up.
void RsyncOperationManager::cancleAllperformSelector() { delayed_->cancelAll(); }

// ---- counters ----

std::int32_t RsyncOperationManager::succesFileCount() {
  std::lock_guard lock(counters_);
  // Computed, never stored: asking again subtracts nothing more.
  return std::max(0, successCount_ - verificationFailed_);
}
std::int32_t RsyncOperationManager::errorCode() const { return completion_->errorCode(); }
std::int32_t RsyncOperationManager::verificationFailedCount() const {
  std::lock_guard lock(counters_);
  return verificationFailed_;
}
std::int64_t RsyncOperationManager::filesConsideredForBackup() const {
  std::lock_guard lock(counters_);
  return static_cast<std::int64_t>(filesConsidered_);
}
std::string RsyncOperationManager::fileSuccessfullySynced() const {
  std::lock_guard lock(counters_);
  // Without a "/" rfind returns npos, and adding 1 wraps to 0, so the whole name is returned;
  // "/a/b.txt" gives "b.txt" and an empty path stays empty.
  return lastFileSent_.substr(lastFileSent_.rfind('/') + 1);
}
std::string RsyncOperationManager::fileIncSuccessSynced() const {
  std::lock_guard lock(counters_);
  return lastFileIncSent_.substr(lastFileIncSent_.rfind('/') + 1);
}
// Replaces the earlier sum; an empty list gives 0.
void RsyncOperationManager::setTotalRestoreSize(const std::vector<double>& sizes) {
  double sum = 0;
  for (const double size : sizes) sum += size;
  std::lock_guard lock(counters_);
  totalRestoreFileSize_ = sum;
}
double RsyncOperationManager::totalRestoreFileSize() const {
  std::lock_guard lock(counters_);
  return totalRestoreFileSize_;
}
std::int32_t RsyncOperationManager::incSuccessFileCount() const {
  std::lock_guard lock(counters_);
  return std::max(0, incSuccessCount_);
}
std::int32_t RsyncOperationManager::failureFileCount() const {
  std::lock_guard lock(counters_);
  return failureCount_;
}
std::int32_t RsyncOperationManager::syncFileCount() const {
  std::lock_guard lock(counters_);
  return syncOnTheFly_;
}
// Verification failures are not subtracted here: with 10 sent and 2 failed this gives 10, while
// succesFileCount() gives 8.
std::int32_t RsyncOperationManager::mSuccessCount() const {
  std::lock_guard lock(counters_);
  return std::max(0, successCount_);
}
// This and the next getter read the starter's own records without taking the counter lock here, so
// call them on the main queue, where the starter works.
std::int32_t RsyncOperationManager::mFileInSyncCount() const { return starter_->inSyncCount(); }
std::uint64_t RsyncOperationManager::mTotalBackedupSize() const { return starter_->transferredBytes(); }
std::int64_t RsyncOperationManager::mTotalBytes() const {
  std::lock_guard lock(counters_);
  return totalBytes_;
}
std::uint64_t RsyncOperationManager::excludedFilesCount() const {
  std::lock_guard lock(counters_);
  return excludedCount_;
}
std::int32_t RsyncOperationManager::mTotalFileCount() const {
  std::lock_guard lock(counters_);
  return totalFileCount_;
}
std::uint64_t RsyncOperationManager::mTotalBackupSize() const {
  std::lock_guard lock(counters_);
  return totalBackupSize_;
}
std::vector<std::string> RsyncOperationManager::excludedFiles() const {
  std::lock_guard lock(counters_);
  return skipped_;
}
int RsyncOperationManager::listsWritten() const {
  std::lock_guard lock(counters_);
  return listCount_;
}
// Returns a copy made under the lock; any number other than 1 selects the second engine.
std::vector<std::string> RsyncOperationManager::lastArguments(int engine) const {
  std::lock_guard lock(counters_);
  return lastArguments_[engine == 1 ? 0 : 1];
}
int RsyncOperationManager::retryCount(int engine) const { return completion_->retryCount(engine); }
std::vector<std::string> RsyncOperationManager::firstStartArguments(int engine) const {
  return starter_->firstStartArguments(engine);
}
std::vector<std::string> RsyncOperationManager::restartArguments(int engine) const {
  return starter_->restartArguments(engine);
}

void RsyncOperationManager::updateProgress(std::string_view lines, int engine) {
  starter_->updateProgress(lines, engine);
}
void RsyncOperationManager::getError(std::string_view text, int engine) {
  completion_->getError(text, engine);
}
void RsyncOperationManager::processFinishedOfEngine(int engine) {
  completion_->processFinishedOfEngine(engine);
}

}  // namespace velmor::daemon
