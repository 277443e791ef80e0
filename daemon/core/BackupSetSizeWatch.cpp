/*
 * Treats the text of each channel's flag file as the state of its measurement: empty means no
 * request, a plain account name asks for a run, and the name with ".progress" marks a run already
 * taken up. A check moves the flag from the second state to the third and hands the chosen items
 * to the calculator, while the other entries rewrite flags, set switches or stop a calculator.
 * Both channels go through the same code and differ by a bool. The mutex guards just the start
 * times and the online account, and is not held during file or calculator calls.
 */
#include "daemon/core/BackupSetSizeWatch.h"

#include <utility>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/VDSizeCalculator.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"

namespace velmor::daemon {
namespace size_watch_detail {

constexpr std::string_view kProgress = ".progress";

// The daemon's calculator of one channel.
class BackgroundCalculator final : public BackupSetSizeWatch::Calculator {
 public:
  // The calculator gets a weak reference, so the shared pointer held by the watch is what keeps
  // the delegate alive.
  BackgroundCalculator(std::weak_ptr<velmor::DKSizeCalculationDelegate> delegate, bool local)
      : calculator_(std::move(delegate)), local_(local) {
    calculator_.setIsBackground(true);
    calculator_.setMIsLocalBackup(local);
  }
  bool isCalculating() const override {
    return calculator_.isCalculatingSize() || calculator_.isBackupSetSizeCalculationGoingOn();
  }
  void setShouldStopSizeCalculation(bool stop) override { calculator_.setShouldStopSizeCalculation(stop); }
  int processIdentifier() const override { return velmor::VDSizeCalculator::processIdentifier(); }
  void initializeExcludeControllerWithUserName(std::string_view userName,
                                               std::string_view profileName) override {
    calculator_.initializeExcludeControllerWithUserName(userName, profileName);
  }
  void calculateSizeForFilePaths(std::vector<std::string> paths,
                                 platform::FileIdentity::User asUser) override {
    // Set before the call below, which starts the measurement that needs these rights.
    calculator_.setMeasuringUser(std::move(asUser));
    calculator_.calculateSizeForFilePaths(std::move(paths));
  }
  void setShouldBackupsetChanged(bool changed) override {
    if (local_)
      calculator_.setShouldLocalBackupsetChanged(changed);
    else
      calculator_.setShouldOnlineBackupsetChanged(changed);
  }

 private:
  velmor::VDSizeCalculator calculator_;
  const bool local_;
};

// Strips every trailing CR and LF, so "user1\r\n" gives "user1". With the line end left on,
// "user1.progress\n" would fail the suffix test and a started run would not be recognised.
std::string withoutLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace size_watch_detail

std::unique_ptr<BackupSetSizeWatch> BackupSetSizeWatch::makeForDaemon(Environment environment) {
  using size_watch_detail::BackgroundCalculator;
  auto onlineDelegate =
      std::make_shared<DKSizeCalculationDelegate>(environment.accountType, environment.profileLookup);
  auto localDelegate =
      std::make_shared<DKSizeCalculationDelegate>(environment.accountType, environment.profileLookup);
  localDelegate->setMIsLocalBackup(true);
  auto online = std::make_unique<BackgroundCalculator>(onlineDelegate, false);
  auto local = std::make_unique<BackgroundCalculator>(localDelegate, true);
  // The environment is moved from last, because both delegates above still take their lookups from
  // it.
  return std::make_unique<BackupSetSizeWatch>(std::move(environment), std::move(online), std::move(local),
                                              std::move(onlineDelegate), std::move(localDelegate));
}

BackupSetSizeWatch::BackupSetSizeWatch(Environment environment, std::unique_ptr<Calculator> online,
                                       std::unique_ptr<Calculator> local,
                                       std::shared_ptr<DKSizeCalculationDelegate> onlineDelegate,
                                       std::shared_ptr<DKSizeCalculationDelegate> localDelegate)
    : env_(std::move(environment)),
      online_(std::move(online)),
      local_(std::move(local)),
      onlineDelegate_(std::move(onlineDelegate)),
      localDelegate_(std::move(localDelegate)) {
  // Each function left empty gets a default here, so the methods below call them without a test.
  // The pointers get no such default and must not be null.
  if (!env_.consoleUserName) env_.consoleUserName = [] { return SizeResultFiles::consoleLoginName(); };
  if (!env_.profileLookup)
    env_.profileLookup = [](std::string_view name) { return OperationProfile::forName(name); };
  if (!env_.identityLookup)
    env_.identityLookup = [](std::string_view name) { return platform::FileIdentity::User::forName(name); };
  if (!env_.accountType) env_.accountType = [](std::string_view) { return UserDS::kUserTypeStorage; };
  if (!env_.killProcess) env_.killProcess = [](int id) { velmor::DKUtility::killProcess(id); };
  if (!env_.clock) env_.clock = platform::Clock::real();
}

// The calculators stop their threads before the delegates they report to go.
BackupSetSizeWatch::~BackupSetSizeWatch() {
  // Members are destroyed in reverse order of declaration, which would release the delegates
  // first; the explicit resets turn that round.
  online_.reset();
  local_.reset();
}

std::string BackupSetSizeWatch::mBackugroundSizeCalculationUser() const {
  std::lock_guard lock(mutex_);
  return onlineUser_;
}

// Looks the console user up afresh on each call, so a change of user takes effect at the next
// check. The name is handed out even when the result is none, and it is validated before any
// profile lookup.
std::optional<SizeResultFiles> BackupSetSizeWatch::consoleFiles(std::string* consoleUser) const {
  const std::string console = env_.consoleUserName();
  if (consoleUser) *consoleUser = console;
  if (!UserDS::isValidName(console)) return std::nullopt;
  auto profile = env_.profileLookup(console);
  if (!profile) return std::nullopt;
  return SizeResultFiles(std::move(*profile));
}

void BackupSetSizeWatch::stopCalculator(Calculator& calculator) {
  calculator.setShouldStopSizeCalculation(true);
  env_.killProcess(calculator.processIdentifier());
}

void BackupSetSizeWatch::backupSetDidChange() { check(false); }

void BackupSetSizeWatch::localBackupSetDidChange() { check(true); }

void BackupSetSizeWatch::check(bool local) {
  using size_watch_detail::kProgress;
  Calculator& calculator = this->calculator(local);
  std::string console;
  const auto files = consoleFiles(&console);
  std::string account = files ? size_watch_detail::withoutLineEnd(files->readFlag(local)) : std::string();
  // No usable console user leads here as well as an emptied flag, so a run also ends when the
  // user's files can no longer be found.
  if (account.empty()) {
    stopCalculator(calculator);
    return;
  }
  // This request has been taken up already; without the return, each tick would restart its own
  // run.
  if (account.ends_with(kProgress)) return;
  // Only a plain account name can take part in a path; anything else is no request.
  if (!UserDS::isValidName(account)) {
    unscheduleSizeCalculation(local);
    return;
  }
  const auto listPath = local ? files->sizeListPath(true, account)
                              : files->onlineSizeListPath(account, env_.accountType(account));
  // A list the user left unreadable or malformed counts as empty.
  const auto list = listPath ? files->readDictionary(*listPath) : std::nullopt;
  // Nothing to measure ends the request, so later ticks do not read the same list again.
  if (!list || list->empty()) {
    unscheduleSizeCalculation(local);
    return;
  }
  DKSizeCalculationDelegate& delegate = this->delegate(local);
  const bool everyItem = delegate.shouldCalculateSizeForUIDisplay();
  std::vector<std::string> items;
  // Outside display mode only entries still showing "--" are measured: of {a: "--", b: "12 MB"}
  // just a is taken, while display mode takes both.
  for (const auto& [item, value] : *list)
    if (everyItem || value.stringValue() == "--") items.push_back(item);
  if (items.empty()) {
    unscheduleSizeCalculation(local);
    return;
  }
  const auto now = env_.clock->now();
  {
    std::lock_guard lock(mutex_);
    auto& previous = local ? localPreviousStart_ : previousStart_;
    if (previous) {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *previous);
      // The start time is cleared whether or not this check goes on, so a request is put off at
      // most once per start. With a start at 0 s and a new request seen at 3 s, this check returns
      // with the flag untouched, and the next one finds no earlier start and proceeds.
      previous.reset();
      if (seconds < kRestartInterval) return;
    }
  }
  if (calculator.isCalculating()) stopCalculator(calculator);
  if (!local) {
    // The application may have withdrawn or changed the request meanwhile.
    const std::string again = size_watch_detail::withoutLineEnd(files->readFlag(false));
    if (again.empty() || !UserDS::isValidName(again)) return;
    account = again;
  }
  // Rights come from the console user, not from the account in the flag. On failure the flag still
  // holds the plain name, so the next check tries again.
  const auto identity = env_.identityLookup(console);
  if (!identity) {
    DaemonTrace::daemon("Backupset size calculation not started: the console user is unknown");
    return;
  }
  // Marked before the measurement starts, so that the next check leaves this run alone.
  files->writeFlag(local, account + std::string(kProgress));
  if (!local) {
    std::lock_guard lock(mutex_);
    onlineUser_ = account;
  }
  delegate.setUserName(account);
  delegate.setConsoleUserName(console);
  calculator.initializeExcludeControllerWithUserName(account, console);
  if (local) delegate.setMIsLocalBackup(true);
  calculator.calculateSizeForFilePaths(std::move(items), *identity);
  if (!local) delegate.setMIsLocalBackup(false);
  // Recorded only once a run has been started; the early returns above leave no start time that
  // could delay the next request.
  std::lock_guard lock(mutex_);
  (local ? localPreviousStart_ : previousStart_) = now;
}

// Leaves the calculator alone: a run still going is stopped by the next check, which finds the
// flag empty. Without a usable console user nothing is written.
void BackupSetSizeWatch::unscheduleSizeCalculation(bool local) {
  if (const auto files = consoleFiles()) files->writeFlag(local, "");
}

void BackupSetSizeWatch::reStartSizeCalacualtion(bool local) {
  using size_watch_detail::kProgress;
  const auto files = consoleFiles();
  if (!files) return;
  const std::string flag = size_watch_detail::withoutLineEnd(files->readFlag(local));
  // "user1.progress" loses its last 9 characters and becomes "user1"; a flag without the suffix
  // stays as it is. If the old run is still going, the next check stops it before starting anew.
  if (flag.ends_with(kProgress)) files->writeFlag(local, flag.substr(0, flag.size() - kProgress.size()));
}

void BackupSetSizeWatch::stopLocalBackgroundSizeCalculator() {
  DaemonTrace::daemon("stopLocalBackgroundSizeCalculator");
  // The request is withdrawn before the stop, so a check reading the flag in between does not
  // start the calculator again.
  unscheduleSizeCalculation(true);
  if (local_->isCalculating()) stopCalculator(*local_);
}

// Starts nothing itself: it leaves a plain account name in the flag of each idle channel for the
// next check to pick up, and the display switch makes that check take every item. The name is
// validated first because it goes into the flag files.
void BackupSetSizeWatch::CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin(std::string_view account) {
  if (!UserDS::isValidName(account)) {
    DaemonTrace::daemon("CalculateSize refused: invalid account name");
    return;
  }
  const auto files = consoleFiles();
  if (!files) return;
  if (!online_->isCalculating()) {
    DaemonTrace::daemon("CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin Recalcualte for online backup");
    files->writeFlag(false, account);
    online_->setShouldBackupsetChanged(false);
    onlineDelegate_->setShouldCalculateSizeForUIDisplay(true);
  }
  if (!local_->isCalculating()) {
    DaemonTrace::daemon("CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin Recalcualte for local backup");
    files->writeFlag(true, account);
    local_->setShouldBackupsetChanged(false);
    localDelegate_->setShouldCalculateSizeForUIDisplay(true);
  }
  DaemonTrace::daemon("CalculateSizeOnVelmorAppLaunchAndSuccessfullLogin");
}

void BackupSetSizeWatch::StopSizeCalculationOfUIDisplay() {
  DaemonTrace::daemon("StopSizeCalculationOfUIDisplay");
  if (onlineDelegate_->shouldCalculateSizeForUIDisplay()) {
    DaemonTrace::daemon("StopSizeCalculationOfUIDisplay online backup stop calculation");
    online_->setShouldStopSizeCalculation(true);
  }
  if (localDelegate_->shouldCalculateSizeForUIDisplay()) {
    DaemonTrace::daemon("StopSizeCalculationOfUIDisplay local backup stop calculation");
    local_->setShouldStopSizeCalculation(true);
  }
  // Cleared only after both tests above, which use these switches to decide which channel to stop.
  // The flag files are not touched here.
  onlineDelegate_->setShouldCalculateSizeForUIDisplay(false);
  localDelegate_->setShouldCalculateSizeForUIDisplay(false);
}

void BackupSetSizeWatch::backupSetChanged(bool local) { calculator(local).setShouldBackupsetChanged(true); }

}  // namespace velmor::daemon
