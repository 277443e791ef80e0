/*
 * Runs the storage utility over one input list, again after retryable errors, and reports each
 * file's fate to the manager and the engine's end to the pool. main() loops over initializeRun(),
 * the retry wait and the next run; the runner calls back with output, errors and the end of the
 * run, and the two parsers turn text into per-file reports. Counters and file lists live under
 * statsMutex_ and build up over all runs, while the error flags and words belong to one run. An
 * engine ends either through finishEngine(), which settles its list and counts, or through
 * terminateEngineProcessing(), which only reports the end.
 */
#include "daemon/engine/VelmorCoreOperationEngineOperation.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include "common/apphelpers/FileTailer.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/UnreportedListedFiles.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

// Held by shared_ptr so that the clock's callback can still touch it after the engine is gone.
// "fired" is cleared before each wait; "stopped" is never cleared, so a stop that comes between
// two waits is not lost.
struct VelmorCoreOperationEngineOperation::RetryWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool fired = false;
  bool stopped = false;
};

namespace detail_engine_operation {

// Error text in a trace line is cut here: the rest is the utility's, at any length.
constexpr std::size_t kTracedTextLength = 4096;
constexpr std::string_view kNonRegularLinePrefix = "skipping non-regular file ";

void writeInteractiveTrace(std::string_view line, bool flush) {
  DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, flush);
}

std::string cutForTrace(std::string_view text) {
  if (text.size() <= kTracedTextLength) return std::string(text);
  return std::string(text.substr(0, kTracedTextLength)) + "...";
}

uid_t ownerOfRunFiles(const std::string& runAsUser) {
  if (runAsUser.empty()) return ::geteuid();
  const auto ids = platform::Paths::idsForUser(runAsUser);
  // An unknown user owns nothing, so no file is read or deleted on its behalf.
  return ids ? ids->first : static_cast<uid_t>(-1);
}

// Changes only a to z; all other bytes, including those of UTF-8 characters, stay as they are.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The negated test also catches NaN, which compares false with everything. The literal below
// rounds to 2^64 as a double, so whatever passes both tests fits the cast: 1536.7 becomes 1536, -1
// becomes 0.
std::uint64_t sizeOf(double filesize) {
  if (!(filesize > 0)) return 0;
  if (filesize >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(filesize);
}

}  // namespace detail_engine_operation

using detail_engine_operation::writeInteractiveTrace;

// The settings are moved into the base first, so the members read this->settings(); the parameter
// must not be read after that move.
VelmorCoreOperationEngineOperation::VelmorCoreOperationEngineOperation(
    EngineOperationSettings settings, std::weak_ptr<VelmorEngineControllerProtocol> pool,
    std::weak_ptr<VelmorEngineOperationManagerProtocol> manager)
    : EngineOperation(std::move(settings)),
      engineControllerDelegate_(std::move(pool)),
      managerDelegate_(std::move(manager)),
      fileOwner_(detail_engine_operation::ownerOfRunFiles(this->settings().runAsUser)),
      taskEngineOperation_(this),
      parserController_(this, [](std::string_view line) { writeInteractiveTrace(line, false); }),
      errorParserController_(this, this->settings().runAsUser,
                             [](std::string_view line) { writeInteractiveTrace(line, false); }),
      retryWait_(std::make_shared<RetryWait>()),
      taskEndReported_(std::make_shared<std::atomic<bool>>(false)) {
  taskEngineOperation_.setTrace([this](std::string_view line) { trace(line); });
  // Retired by a cancel before it ever runs, the engine still reports its end; a run sets the action anew.
  reportTaskEndOnCompletion();
}

VelmorCoreOperationEngineOperation::~VelmorCoreOperationEngineOperation() = default;

void VelmorCoreOperationEngineOperation::trace(std::string_view text) const {
  const std::string name =
      VelmorOperationDataModel::traceNameForOperationType(settings().operationType).value_or("");
  writeInteractiveTrace(platform::format("[%@] Engine No : %ld | %@ ", name, engineNumber(), text), true);
}

// Takes statsMutex_ itself, so it must be called without the lock. The counters are copied, which
// lets the manager read them while the engine goes on counting.
EngineDetails VelmorCoreOperationEngineOperation::details(std::optional<bool> syncFile) const {
  EngineDetails details;
  details.engineNumber = engineNumber();
  {
    std::lock_guard lock(statsMutex_);
    details.engineDetails = engineStatsModel_;
  }
  details.syncFile = syncFile;
  details.outputFile = settings().outputFilePath;
  return details;
}

VelmorCoreOperationStatsModel VelmorCoreOperationEngineOperation::engineStatsModel() const {
  std::lock_guard lock(statsMutex_);
  return engineStatsModel_;
}

// 0 and 3 pass through and every other server type counts as 2, so type 1 gives 2 as well.
std::int32_t VelmorCoreOperationEngineOperation::accountType() const {
  switch (settings().serverType) {
    case 0:
      return 0;
    case 3:
      return 3;
    default:
      return 2;
  }
}

// --- Start, runs and retries ---

void VelmorCoreOperationEngineOperation::main() {
  try {
    if (ended()) {
      terminateEngineProcessing();
      return;
    }
    initializeRun();
    // The loop reads afterRun_ as soon as initializeRun() returns, so it relies on startProcess()
    // coming back only after taskDidFinishedForEngine() has been called. When either step below
    // returns false, it has already arranged the end report.
    while (afterRun_ == AfterRun::retry) {
      if (!waitForRetry() || !retryEngineOperation()) return;
      initializeRun();
    }
  } catch (const std::exception& e) {
    // The pool waits for every engine's end: a fault in one run must still report it.
    trace(std::string("Engine ended by a fault: ") + e.what());
    reportTaskEndOnCompletion();
  }
}

// Clears what belongs to one run. The file lists, the counters and engineRetryCount_ are left
// alone, so a file transferred in the first run is still known after the second.
void VelmorCoreOperationEngineOperation::initializeRun() {
  isEngineRetrying_ = false;
  runWroteErrorText_ = false;
  {
    std::lock_guard lock(statsMutex_);
    runErrorWords_.clear();
  }
  // Preset because finishEngine() does not touch it: with the value of an earlier retry left in
  // place, main() would loop again after a finished run.
  afterRun_ = AfterRun::finished;
  const EngineOperationSettings& s = settings();
  taskEngineOperation_.setOperationDelegate(this);
  taskEngineOperation_.setErrorDataFilePath(s.errorFilePath);
  taskEngineOperation_.setOutDataFilePath(s.outputFilePath);
  taskEngineOperation_.setArguments(s.arguments);
  if (!s.environment.empty()) taskEngineOperation_.setEnvironment(s.environment);
  taskEngineOperation_.setUser(s.runAsUser.empty() ? std::nullopt : std::optional<std::string>(s.runAsUser));
  taskEngineOperation_.setTimings(s.timings);
  taskEngineOperation_.startProcess();
}

// Returns true when the wait ran its full time and no stop came; a stop wins even when the timer
// has fired too.
bool VelmorCoreOperationEngineOperation::waitForRetry() {
  const EngineTimings& timings = settings().timings;
  const std::shared_ptr<platform::Clock> clock = timings.clock ? timings.clock : platform::Clock::real();
  {
    std::lock_guard lock(retryWait_->mutex);
    retryWait_->fired = false;
  }
  // The callback captures the shared state and not the engine, so a late call does no harm to a
  // destroyed engine.
  const auto wakeup = clock->callAt(clock->now() + timings.retryWait, [wait = retryWait_] {
    {
      std::lock_guard lock(wait->mutex);
      wait->fired = true;
    }
    wait->changed.notify_all();
  });
  bool stopped;
  {
    std::unique_lock lock(retryWait_->mutex);
    retryWait_->changed.wait(lock, [this] { return retryWait_->fired || retryWait_->stopped; });
    stopped = retryWait_->stopped;
  }
  clock->cancel(wakeup);
  // noMoreRuns_ tells the two kinds of stop apart. finishWithoutRetry() leads to finishEngine(),
  // where the files of the list are still settled; stopEngine() leads to a bare termination.
  if (stopped && noMoreRuns_.load() && !ended()) {
    // The last run is over: the engine ends as after a run without a retry.
    trace("No further run after the retry wait: the operation is ending");
    finishEngine();
    return false;
  }
  if (stopped) {
    trace("Terminate engine operation if cancelled during retrying");
    terminateEngineProcessing();
    return false;
  }
  return true;
}

bool VelmorCoreOperationEngineOperation::retryEngineOperation() {
  // Catches a stop that arrived after the wait had already returned true.
  if (ended()) {
    trace("Terminate engine operation if cancelled during retrying");
    terminateEngineProcessing();
    return false;
  }
  // The count grows by one with each retryable error and falls to 0 with any output, so this means
  // at least four such errors since the utility last printed something.
  if (settings().isSSL && engineRetryCount_.load() >= 4) {
    // The pool ends the operation: a connection without the tunnel is never tried.
    if (const auto p = pool()) p->relaunchEnginesAndDisableSSl();
    terminateEngineProcessing();
    return false;
  }
  trace("Starting Engine again after retry time");
  // Both parsers start the new run afresh; what they have already reported stays in this engine's
  // lists.
  parserController_.resetParserController();
  errorParserController_.resetParserController();
  return true;
}

void VelmorCoreOperationEngineOperation::stopEngine() {
  trace(platform::format("Stop engine isready %hhd isExecuting %hhd", static_cast<std::int64_t>(isReady()),
                         static_cast<std::int64_t>(isExecuting())));
  // Set first, so a run about to begin sees it: a stopped engine starts no utility.
  stopped_.store(true);
  // No utility and no retry wait exist yet, so there is nothing to kill or wake; only the end
  // report has to be arranged.
  if (!isExecuting() && !isFinished()) {
    trace("Operation stopped before it started executing : terminate engine");
    terminateEngineProcessing();
    return;
  }
  taskEngineOperation_.stopProcess();
  parserController_.setShouldStopParsing(true);
  errorParserController_.setShouldStopParsing(true);
  {
    // The flag is set under the mutex, or waitForRetry() could test it, miss the notification that
    // follows and sleep on until the timer fires.
    std::lock_guard lock(retryWait_->mutex);
    retryWait_->stopped = true;
  }
  retryWait_->changed.notify_all();
}

// The milder stop: stopped_ stays false, so output still arriving is parsed and counted and
// finishEngine() runs as usual. An engine that has not begun has nothing to settle and goes
// through stopEngine() instead.
void VelmorCoreOperationEngineOperation::finishWithoutRetry(bool killUtility) {
  // Has to precede the wake-up below: waitForRetry() reads it after seeing "stopped" and would
  // otherwise take this for a cancel.
  noMoreRuns_.store(true);
  if (!isExecuting() && !isFinished()) {
    stopEngine();
    return;
  }
  trace(killUtility ? "Killing the storage utility of the last run: what it reported is still read"
                    : "No further run: the storage utility ends by its cancel file");
  {
    std::lock_guard lock(retryWait_->mutex);
    retryWait_->stopped = true;
  }
  retryWait_->changed.notify_all();
  if (killUtility) taskEngineOperation_.stopProcess();
}

// --- Output and errors ---

void VelmorCoreOperationEngineOperation::taskDidReceiveData(std::string_view text,
                                                            VelmorCoreOperationProcessLib& /*forEngine*/) {
  if (ended()) return;
  if (isEngineRetrying_)
    trace(platform::format("Retry Flag set  But task received with data %ld",
                           static_cast<std::int64_t>(text.size())));
  // Any output restarts the count, so three retryable errors, some output and one more error give
  // 1, not 4. isEngineRetrying_ stays set, so the run is still retried at its end.
  engineRetryCount_.store(0);
  parserController_.parseOutputForEngine(text);
}

void VelmorCoreOperationEngineOperation::taskDidReceiveError(std::string_view text,
                                                             VelmorCoreOperationProcessLib& forEngine) {
  if (ended()) return;
  // Text of nothing but blanks and line ends does not count, so a run that printed only those
  // still passes for a silent one.
  if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) runWroteErrorText_ = true;
  {
    // The first words of a run name its cause; the files it never reached fail for that cause.
    std::lock_guard lock(statsMutex_);
    if (runErrorWords_.empty()) runErrorWords_ = UnreportedListedFiles::generalErrorWords(text);
  }
  trace("Engine Task encountered an error: " + detail_engine_operation::cutForTrace(text));
  // The lock is released before this call, because errors found in the text come back through
  // errorParserDidReceiveErrorForFileData(), which takes statsMutex_ again.
  errorParserController_.parseErrorString(text, forEngine);
}

// Without a value in syncFile the report is mere progress and changes no counter; true means the
// file was already in sync, false that it was transferred. The manager hears of it in all three
// cases, after the lock is released.
void VelmorCoreOperationEngineOperation::parserDidReceiveProgressForFileData(
    const VelmorCoreOperationProgressModel& progressData, std::optional<bool> syncFile) {
  if (ended()) return;
  if (syncFile) {
    const std::uint64_t size = detail_engine_operation::sizeOf(progressData.filesize());
    std::lock_guard lock(statsMutex_);
    if (*syncFile) {
      engineStatsModel_.setFileCountSyncForEngine(engineStatsModel_.fileCountSyncForEngine() + 1);
      engineStatsModel_.setTotalSyncFileSizeForEngine(engineStatsModel_.totalSyncFileSizeForEngine() + size);
      rememberFile(engineSyncBackupFileList_, progressData.transferedFilePath(), size);
    } else {
      engineStatsModel_.setFileCountSuccessForEngine(engineStatsModel_.fileCountSuccessForEngine() + 1);
      engineStatsModel_.setTotalBackedUpFileSizeForEngine(engineStatsModel_.totalBackedUpFileSizeForEngine() +
                                                          size);
      rememberFile(engineBackupFileList_, progressData.transferedFilePath(), size);
    }
  }
  if (const auto m = manager()) {
    EngineDetails reported = details(syncFile);
    reported.outputLine = parserController_.linesSeen();
    m->engineDidRecieveProgressForFileData(progressData, reported);
  }
}

// Looks for the path exactly as the output spelled it; no keyOf() form is applied here or in the
// sync list's lookup.
bool VelmorCoreOperationEngineOperation::containsFileInBackupList(const std::string& path) const {
  std::lock_guard lock(statsMutex_);
  return engineBackupFileList_.count(path) > 0;
}

bool VelmorCoreOperationEngineOperation::containsFileInSyncList(const std::string& path) const {
  std::lock_guard lock(statsMutex_);
  return engineSyncBackupFileList_.count(path) > 0;
}

// The lines are only collected here and become failures in processSkippingNonRegularFileError() at
// the end of the engine. Past the memory bound a line is dropped.
void VelmorCoreOperationEngineOperation::addSkippingNonRegularFileLine(std::string_view line) {
  std::lock_guard lock(statsMutex_);
  if (!withinMemoryBound(line.size())) return;
  skippingNonRegularFileList_.emplace_back(line);
}

// The one place through which errors pass, whether they come from the parser, a failed launch or
// the checks in finishEngine(). It counts by type, then tells the manager of each distinct
// description once. Callers must not hold statsMutex_.
void VelmorCoreOperationEngineOperation::errorParserDidReceiveErrorForFileData(
    const VelmorOperationErrorDataModel& model) {
  if (ended()) return;
  bool addedNothing = false;
  switch (model.FailureType()) {
    case OperationFailureType::retryable: {
      // Only marks the run; whether another one follows is decided in taskDidFinishedForEngine(),
      // once the utility has ended.
      isEngineRetrying_ = true;
      const std::int64_t count = engineRetryCount_.fetch_add(1) + 1;
      trace(platform::format("Retry for engine with retry count: %ld", count));
      if (const auto p = pool()) p->engineDidReceiveRetryWithEngineNumber(engineNumber(), true);
      if (const auto m = manager()) m->engineDidReceiveErrorForFileData(model, details());
      break;
    }
    case OperationFailureType::skip:
    case OperationFailureType::failure: {
      // An error that names no file is known by its description, so it too is counted only once.
      const std::string& key =
          model.errorFileName().empty() ? model.errorDescription() : model.errorFileName();
      std::lock_guard lock(statsMutex_);
      const bool failure = model.FailureType() == OperationFailureType::failure;
      // A file that fails in two runs is counted and reported the first time only. With neither
      // name nor description there is nothing to tell errors apart by, so nothing is counted.
      if (key.empty() || !remember(failure ? engineFailureFileList_ : engineSkippedFileList_, key)) {
        addedNothing = true;
      } else if (failure) {
        engineStatsModel_.setFileCountFailureForEngine(engineStatsModel_.fileCountFailureForEngine() + 1);
      }
      break;
    }
    default:
      // No type, or critical: the manager decides; nothing is counted here.
      break;
  }
  const std::string& description = model.errorDescription();
  // A skip or failure already in its list ends here, even when its description is worded
  // differently this time.
  if (description.empty() || addedNothing) return;
  {
    std::lock_guard lock(statsMutex_);
    if (!remember(engineErrorLogsFileList_, description)) return;
  }
  if (const auto m = manager()) m->engineDidReceiveErrorForFileData(model, details());
}

// --- End of a run ---

void VelmorCoreOperationEngineOperation::taskWillRemoveFilesForEngine(VelmorCoreOperationProcessLib& /*runner*/) {
  // The manager's last chance to use the output file named in the details before the runner
  // removes it.
  if (ended()) return;
  if (const auto m = manager()) m->engineRunWillRemoveOutput(details());
}

void VelmorCoreOperationEngineOperation::taskDidFinishedForEngine(VelmorCoreOperationProcessLib& runner) {
  if (ended()) {
    terminateEngineProcessing();
    return;
  }
  lastExitStatus_ = runner.lastRunStatus();
  if (const auto failure = runner.launchFailure()) {
    launchFailed_ = true;
    // The operation cannot go on without its utility: one critical error, and the run ends as usual so
    // the manager and the pool see one end.
    trace("Unable to start the storage utility: " + *failure);
    VelmorOperationErrorDataModel model;
    model.setFailureType(OperationFailureType::critical);
    model.setErrorDescription(std::string(kLaunchFailureDescription));
    errorParserDidReceiveErrorForFileData(model);
    // A retryable error noted earlier must not start another run of a utility that cannot be
    // launched.
    isEngineRetrying_ = false;
  }
  const std::int64_t count = engineRetryCount_.load();
  // With a limit of 3, counts up to 3 lead to another run and 4 ends the engine.
  // finishWithoutRetry() rules out a further run whatever the count.
  if (settings().shouldEngineRetry && isEngineRetrying_ && count <= settings().totalPerEngineRetryCount &&
      !noMoreRuns_.load()) {
    engineRetryTime_ = std::chrono::duration_cast<std::chrono::seconds>(settings().timings.retryWait).count();
    trace(
        platform::format("Entered in retrying mode for Engine Retrying Count: %ld | Retry time: %ld| Per "
                         "Engine Retry count: %ld",
                         count, engineRetryTime_, settings().totalPerEngineRetryCount));
    // Only leaves a mark: the wait happens in main(), after the runner has returned from this
    // callback.
    afterRun_ = AfterRun::retry;
    return;
  }
  finishEngine();
}

// The order matters. Both checks add failures, so they come before the details go to the manager,
// and the second reads the input list, so the list is deleted only afterwards. The end report
// comes last, when all counts have been handed over.
void VelmorCoreOperationEngineOperation::finishEngine() {
  const EngineOperationSettings& s = settings();
  processSkippingNonRegularFileError();
  reportUnreportedListedFiles();
  if (!s.inputFilePath.empty() && !DKUtility::shouldRetainCoreOperationFiles()) {
    // Removes the list only when it belongs to the user the utility ran as; a list already gone is
    // no error.
    const int error = FileTailer::removeOwnedFile(s.inputFilePath, fileOwner_);
    if (error != 0 && error != ENOENT) trace("Not deleting " + s.inputFilePath + ": " + std::strerror(error));
  }
  {
    std::lock_guard lock(statsMutex_);
    engineStatsModel_.setPermissionDeniedErrorForFiles(static_cast<std::uint64_t>(filePermissionError_));
  }
  if (const auto m = manager()) m->engineDidCompleteProcessingwithEngineDetails(details());
  std::uint64_t files = 0;
  {
    std::lock_guard lock(statsMutex_);
    // A path that stands in two lists adds 2 here; readjustCounts() tells the manager of such
    // overlaps.
    files = engineBackupFileList_.size() + engineSyncBackupFileList_.size() + engineSkippedFileList_.size() +
            engineFailureFileList_.size();
  }
  if (const auto p = pool()) p->totalOutputFileFromEngine(files);
  readjustCounts();
  reportTaskEndOnCompletion();
}

// Must run before reportUnreportedListedFiles(): the failures it adds mark these files as
// reported, otherwise each would be found missing from the output and reported again.
void VelmorCoreOperationEngineOperation::processSkippingNonRegularFileError() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(statsMutex_);
    // Swapped out under the lock, since the error handler called for each line takes statsMutex_
    // itself.
    lines.swap(skippingNonRegularFileList_);
  }
  const std::size_t prefix = detail_engine_operation::kNonRegularLinePrefix.size();
  for (const std::string& line : lines) {
    // The path stands between the quote after the prefix and the quote that ends the line.
    if (line.rfind(detail_engine_operation::kNonRegularLinePrefix, 0) != 0 || line.size() < prefix + 2)
      continue;
    // The prefix has 26 characters, so for a line ending in "a/b" with its quotes, 31 in all, this
    // takes 31 - 26 - 2 = 3 characters from position 27: a/b. The length test above keeps the
    // subtraction from wrapping below zero.
    const std::string path = line.substr(prefix + 1, line.size() - prefix - 2);
    VelmorOperationErrorDataModel model;
    model.setFailureType(OperationFailureType::failure);
    model.setErrorFileName(platform::format("[%@]", path));
    model.setErrorDescription(platform::format(
        "Error Info: [%@] [%@] %@", detail_engine_operation::upperAscii(DKUtility::getSessionLogTime()), path,
        "Reason: skipping non-regular file"));
    errorParserDidReceiveErrorForFileData(model);
  }
}

// Compares the input list with everything the engine has heard of and counts the remainder as
// failed. Each early return stands for a case in which a missing name proves nothing.
void VelmorCoreOperationEngineOperation::reportUnreportedListedFiles() {
  const EngineOperationSettings& s = settings();
  const bool silentStop = lastExitStatus_ != 0 && !runWroteErrorText_;
  if (silentStop)
    trace(platform::format("The storage utility ended with exit status %d and no error text",
                           static_cast<std::int64_t>(lastExitStatus_)));
  // Rsync names only what it sent, so an rsync account's files in sync are never named. A utility that
  // never started has failed the operation already; past the memory bound a reported name may be unknown.
  if (s.serverType == 3 || launchFailed_ || s.inputFilePath.empty()) return;
  // A run this side stopped (the user's cancel, or an operation already ending with its own reason), or one
  // that saw the cancel file and ended by itself, left the rest of its list untried: those files did not fail.
  if (ended()) return;
  if (const auto m = manager(); m && m->isOperationCancelled()) return;
  {
    std::lock_guard lock(statsMutex_);
    // Once the bound was hit, a reported name may not have been remembered, and files that went
    // through would be called failed.
    if (memoryBoundTraced_) return;
  }
  // The argument "--seekid" tells that the list holds records with checksum and sizes after the
  // path, not bare paths.
  const bool records =
      std::find(s.arguments.begin(), s.arguments.end(), "--seekid") != s.arguments.end();
  std::unordered_set<std::string> reported;
  {
    std::lock_guard lock(statsMutex_);
    // All four lists go through keyOf(), so "[/Docs//x.txt]" from an error line and "/Docs/x.txt"
    // from the list meet as "Docs/x.txt". Descriptions standing in for a missing file name are
    // added too.
    for (const auto& [path, size] : engineBackupFileList_) reported.insert(UnreportedListedFiles::keyOf(path));
    for (const auto& [path, size] : engineSyncBackupFileList_)
      reported.insert(UnreportedListedFiles::keyOf(path));
    for (const auto& key : engineFailureFileList_) reported.insert(UnreportedListedFiles::keyOf(key));
    for (const auto& key : engineSkippedFileList_) reported.insert(UnreportedListedFiles::keyOf(key));
  }
  std::string words;
  {
    std::lock_guard lock(statsMutex_);
    words = runErrorWords_;
  }
  const std::string reason = UnreportedListedFiles::failureReason(lastExitStatus_, words);
  // Taken once, so all files found here carry the same time.
  const std::string time = detail_engine_operation::upperAscii(DKUtility::getSessionLogTime());
  std::int64_t count = 0;
  const bool read = UnreportedListedFiles::forEach(
      s.inputFilePath, fileOwner_,
      records ? UnreportedListedFiles::ListForm::records : UnreportedListedFiles::ListForm::paths,
      [&reported](const std::string& key) { return reported.count(key) > 0; },
      [&](const std::string& path) {
        // A path listed twice is one file.
        if (!reported.insert(UnreportedListedFiles::keyOf(path)).second) return;
        VelmorOperationErrorDataModel model;
        model.setFailureType(OperationFailureType::failure);
        model.setErrorFileName(path);
        model.setErrorDescription(platform::format("Error Info: [%@] %@ %@", time, path, reason));
        // Goes the same way as a parsed error, so the failure counter, the failure list and the
        // manager all learn of the file.
        errorParserDidReceiveErrorForFileData(model);
        ++count;
      });
  // An unreadable list fails no file: without its names nothing can be said about what is missing.
  if (!read) {
    trace("The input list could not be read again: its files are not checked against the output");
  } else if (count > 0) {
    trace(platform::format("%ld files of the list were never reported by the storage utility (exit status %d): "
                           "counted as failed",
                           count, static_cast<std::int64_t>(lastExitStatus_)));
  }
}

// Finds paths that ended up in more than one list, as when a file is skipped in one run and
// transferred in the next. Such a path adds 1 to skipOverlap; one both transferred and failed adds
// 1 to failureOverlap. Without any overlap the manager is not called.
void VelmorCoreOperationEngineOperation::readjustCounts() {
  std::uint64_t skipOverlap = 0;
  std::uint64_t failureOverlap = 0;
  {
    std::lock_guard lock(statsMutex_);
    for (const std::string& key : engineSkippedFileList_) {
      skipOverlap += engineBackupFileList_.count(key) + engineSyncBackupFileList_.count(key) +
                     engineFailureFileList_.count(key);
    }
    for (const auto& [path, size] : engineBackupFileList_)
      failureOverlap += engineFailureFileList_.count(path);
  }
  if (skipOverlap >= 1 || failureOverlap >= 1) {
    if (const auto m = manager()) m->reAdjustConsideredFilesCount(skipOverlap, failureOverlap);
  }
}

// Starts and kills nothing. Unlike finishEngine() it leaves the input list in place, counts no
// missing files and sends the manager no completion.
void VelmorCoreOperationEngineOperation::terminateEngineProcessing() {
  trace("Terminate Engine Processing");
  // The pool counts every engine it launched, so a terminated engine always reports its end.
  reportTaskEndOnCompletion();
}

// May be called several times: each call replaces the block and captures the retry count of that
// moment. The block holds no pointer to the engine, only the weak pool and the shared flag, so it
// does not depend on the engine's life.
void VelmorCoreOperationEngineOperation::reportTaskEndOnCompletion() {
  setCompletionBlock([pool = engineControllerDelegate_, reported = taskEndReported_, number = engineNumber(),
                      count = engineRetryCount_.load()] {
    // A stop racing the run's own end may set the action again after it ran.
    if (reported->exchange(true)) return;
    if (const auto p = pool.lock()) p->didCompleteEngineTaskWithEngineNumber(number, count);
  });
}

// --- Memory bound ---

bool VelmorCoreOperationEngineOperation::withinMemoryBound(std::size_t bytes) {
  // Needs statsMutex_ held, as do remember() and rememberFile(). One budget covers the bytes of
  // all lists and collected lines, and nothing is given back when the collected lines are swapped
  // out.
  if (rememberedBytes_ + bytes <= kMaxRememberedBytes) {
    rememberedBytes_ += bytes;
    return true;
  }
  if (!memoryBoundTraced_) {
    // Besides keeping the trace to one line, this flag makes reportUnreportedListedFiles() give up
    // its check.
    memoryBoundTraced_ = true;
    trace("The output names more files than one run of the utility can: further ones are not remembered");
  }
  return false;
}

// True means the key was new, and callers count or report only then.
bool VelmorCoreOperationEngineOperation::remember(std::unordered_set<std::string>& list,
                                                  const std::string& key) {
  if (list.count(key) > 0) return false;
  // Past the bound a key counts as new each time: only output that is not the utility's gets there.
  if (withinMemoryBound(key.size())) list.insert(key);
  return true;
}

void VelmorCoreOperationEngineOperation::rememberFile(std::unordered_map<std::string, std::uint64_t>& list,
                                                      const std::string& path, std::uint64_t size) {
  // A path named again takes the newer size and uses no more of the memory budget, so the list's
  // length stays the number of distinct paths.
  if (const auto it = list.find(path); it != list.end()) {
    it->second = size;
    return;
  }
  if (withinMemoryBound(path.size())) list.emplace(path, size);
}

std::shared_ptr<EngineOperation> VelmorCoreOperationEngineOperationFactory::makeEngineOperation(
    EngineOperationSettings settings, std::weak_ptr<VelmorEngineControllerProtocol> pool,
    std::weak_ptr<VelmorEngineOperationManagerProtocol> manager) {
  // Only builds the engine; no utility starts before main() runs.
  return std::make_shared<VelmorCoreOperationEngineOperation>(std::move(settings), std::move(pool),
                                                              std::move(manager));
}

}  // namespace velmor::daemon
