/*
 * Decides what happens after an rsync engine ends: run the same list again, hand over the next
 * list, look again later, or end the run with one outcome. Error text arrives live through
 * getError and from the engine's error file in parseErrorFileForEngine; both can set an engine's
 * retry flag, and text worth keeping gathers in errorText_ until parseError turns it into failure
 * counts and messages. processFinishedOfEngine is the hub, and endIfIdle and the timers lead back
 * to the same decisions. endOfRun tests whether the run is over, cleanUpSection picks the outcome
 * and deliver lets the first one through. The list and failure counters belong to the manager and
 * are guarded by counters_.
 */
#include "daemon/legacy/RsyncCompletion.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include "common/foundation/Settings.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/RsyncBackupRun.h"
#include "daemon/legacy/RsyncEngineStarter.h"
#include "daemon/legacy/RsyncOperationManager.h"
#include "daemon/legacy/RsyncRestoreRun.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed: std::tolower is undefined for negative values, which
  // bytes above 127 become where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Returns a view into the caller's text, so that text must outlive it. Spaces stay; a text of
// nothing but line ends becomes empty, which getError treats as no error.
std::string_view trimmedLineEnds(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// getErrorDescription searches these parts in lowered text, so a part with a capital letter would
// never match. The first matching row wins: a text with both "no such file or directory" and
// "permission denied" gets the message of the former.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kDescriptions{{
    {"device is not connected", "Reason: Device is not connected"},
    {"failed verification -- update retained", "Reason: update retained"},
    {": syntax or usage error", "Unable to proceed. Reason : Command compatibility issue with syntax error."},
    {"no such file or directory", "Reason : No such file or directory"},
    {"path not found", "Reason: Path not found"},
    {"permission denied", "Reason: permission denied"},
    {"file name too long", "Reason: File path too long"},
    {"skipped-over limit", "Reason: Quota exceeded. For further backups, upgrade your account"},
    {"device or resource busy", "Reason: Read error, file possibly open for access"},
    {"mount device busy", "Reason: Read error, file possibly open for access"},
    {"not enough free space on device", "Reason: Not enough free space on device"},
    {"no space left on device", "Reason: Not enough free space on device"},
    {"account has been cancelled", "Error: Account has been cancelled"},
    {"account has been expired", "Error: Account has been expired"},
    {"password mismatch", "Error: Password Mismatch"},
    {"error in file write", "Reason: error in file write"},
    {"some files could not be transferred", "Error: some files could not be transferred"},
}};

}  // namespace

std::chrono::seconds RsyncCompletion::retryWait() {
  return std::chrono::seconds(Settings::shared().wholeNumber(kRetryWaitSetting, 60, 1, 600));
}

// Must run before a manager's next run. With outcomeSent_ still true deliver would drop the new
// run's outcome, and old retry counts would bring the tunnel restart and the giving up too early.
void RsyncCompletion::reset() {
  errorCode_.store(0);
  criticalSeen_.store(false);
  retryFlag_[0] = retryFlag_[1] = false;
  retryCount_[0] = retryCount_[1] = 0;
  maintenance_ = false;
  tunnelRestarted_ = false;
  errorText_.clear();
  outcomeSent_.store(false);
  cleanupCalled_.store(false);
}

// Cancelling the timers also drops a pending 5 s look for more lists. With the counts at zero,
// cleanUpSection gets past its test for engines that gave up and can report the cancel.
void RsyncCompletion::clearRetries() {
  retryFlag_[0] = retryFlag_[1] = false;
  retryCount_[0] = retryCount_[1] = 0;
  m_.delayed_->cancelAll();
}

std::string RsyncCompletion::getErrorDescription(std::string_view text) {
  const std::string low = lower(text);
  for (const auto& [part, message] : kDescriptions)
    if (contains(low, part)) return std::string(message);
  return std::string(text);
}

// The match is case-sensitive, unlike the message lookup that follows. For example "@ERROR:
// account has been expired" gives code 1001 and fails the run with "Error: Account has been
// expired".
bool RsyncCompletion::handleCritialErrors(std::string_view text) {
  int code = 0;
  if (contains(text, "@ERROR: account has been cancelled") ||
      contains(text, "@ERROR: account has been expired"))
    code = 1001;
  else if (contains(text, "password mismatch"))
    code = 1005;
  if (code == 0) return false;
  // A repeat, perhaps from the other engine, still counts as handled, but neither changes the code
  // nor fails the run again.
  if (criticalSeen_.exchange(true)) return true;
  errorCode_.store(code);
  // Cleared before the failure is posted, so an engine that ends in the meantime is not given
  // another list.
  m_.backupRunning_.store(false);
  failRun(getErrorDescription(text));
  return true;
}

// The marks must stand together on one line: "mkdir" on one line and its failure on the next do
// not match as a pair. An empty text is read as one empty line and gives false.
bool RsyncCompletion::ParseERROR(std::string_view text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const auto has = [&](std::string_view part) { return contains(line, part); };
    if (has("ERROR:") && has("out of memory")) {
      EngineTrace::interactive("ERROR: out of memory from server", false);
      return true;
    }
    if (has("No space left on device") || (has("write failed on") && has("vdzts")) ||
        (has("vdzts error") && has("error in file IO")) ||
        (has("mkdir") && has("failed: No such file or directory")) ||
        (has("Permission denied") && has("vdzts") && (has("failed to stat") || has("failed:"))) ||
        has("No such file or directory") || has("Path not Found") || has("Permission denied") ||
        has("[skipped-over limit]"))
      return true;
    if (end == text.size()) break;
  }
  // The quota flag is never set for this kind of account.
  return false;
}

std::optional<std::string> RsyncCompletion::updateVerificationFailed(std::string_view line) {
  constexpr std::string_view sentence = "failed verification -- update retained (will try again).";
  // parseError uses just the presence of a result, to count verification failures; the trimmed
  // text does not matter there.
  if (!contains(line, sentence)) return std::nullopt;
  const std::string trimSet = std::string(sentence) + "WARNING:";
  const auto inSet = [&](char c) { return trimSet.find(c) != std::string::npos; };
  std::size_t first = 0, last = line.size();
  while (first < last && inSet(line[first])) ++first;
  while (last > first && inSet(line[last - 1])) --last;
  return std::string(line.substr(first, last - first));
}

// With no delimiter, "x [a/b] y" gives "a/b" and "[]" gives an empty string, not nullopt. With one
// character for both ends, a single occurrence is found twice at the same place and gives nullopt.
std::optional<std::string> RsyncCompletion::PathInBack(std::string_view line, std::string_view delimiter) {
  const char open = delimiter.empty() ? '[' : delimiter.front();
  const char close = delimiter.empty() ? ']' : delimiter.front();
  const std::size_t first = line.find(open);
  const std::size_t last = line.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first) return std::nullopt;
  return std::string(line.substr(first + 1, last - first - 1));
}

// Failures tied to single files would come back on a second pass over the same list, so they veto
// the retry even after a failed exit. Status 12 with empty text gives true; status 23 with "some
// files could not be transferred" gives false; status 0 needs "rsync error:" in the text.
bool RsyncCompletion::asksForRetry(std::string_view trimmed, int exitStatus) {
  if (exitStatus == 0 && !contains(trimmed, "rsync error:")) return false;
  for (std::string_view perFile : {"failed: No such file or directory", "File name too long", "SFERROR",
                                   "IOERROR", "some files could not be transferred", "mkstemp"})
    if (contains(trimmed, perFile)) return false;
  return true;
}

// The count and the map can differ. A failing line is counted even when no path can be read from
// it, and two lines for one path count 2 but leave one entry, with the later reason.
std::map<std::string, std::string> RsyncCompletion::failedFiles(std::string_view text, int* failedLines) {
  std::map<std::string, std::string> files;
  int failed = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    bool fails = false;
    for (std::string_view mark :
         {"error", "[skipped-over limit]", "SFERROR", "IOERROR", "mkstemp", "failed:", "File name too long"})
      fails = fails || contains(line, mark);
    if (!fails ||
        (contains(line, "some files could not be transferred") && contains(line, "error in socket IO")))
      continue;
    ++failed;
    // These lines carry the path in quotes: link_stat "/a/b" failed gives /a/b. The widest pair of
    // quotes is taken, so a quote inside the name stays part of it.
    if (contains(line, "link_stat")) {
      const std::size_t first = line.find('"');
      const std::size_t last = line.rfind('"');
      if (first != std::string_view::npos && last > first)
        files[std::string(line.substr(first + 1, last - first - 1))] = std::string(kNoSuchFile);
      continue;
    }
    // The path is read from the tenth character on; shorter lines have none, and substr(9) would
    // throw on a line of fewer than nine characters.
    if (line.size() < 10) continue;
    const std::string_view rest = line.substr(9);
    // Path and reason each end at a quote followed by a comma. After the nine leading characters,
    // a/b.txt",disk full",7 gives the path a/b.txt and the reason "disk full"; without a second
    // such mark the reason runs to the line's end.
    const std::size_t split = rest.find("\",");
    if (split == std::string_view::npos) continue;
    const std::string_view path = rest.substr(0, split);
    std::string_view reason = rest.substr(split + 2);
    if (const std::size_t next = reason.find("\","); next != std::string_view::npos)
      reason = reason.substr(0, next);
    if (!path.empty() && !reason.empty()) files[std::string(path)] = std::string(reason);
  }
  if (failedLines) *failedLines = failed;
  return files;
}

// Handles text while the engine still runs. There is no exit status yet, so 0 is passed and the
// text alone must hold "rsync error:" to ask for a retry. Maintenance is looked for first, because
// it rules the retry out.
void RsyncCompletion::getError(std::string_view text, int engine) {
  const std::string_view trimmed = trimmedLineEnds(text);
  EngineTrace::interactive(platform::format("ERROR : %@", std::string(trimmed)), false);
  if (trimmed.empty() || m_.cancelled_.load()) return;
  if (contains(lower(trimmed), "account is under maintenance")) maintenance_ = true;
  if (!maintenance_ && asksForRetry(trimmed, 0)) retryFlag_[index(engine)] = true;
  // Verification failures are kept for parseError to count at the end of the run and are not told
  // to the delegate here.
  if (contains(text, "failed verification -- update")) {
    errorText_.append(text);
    return;
  }
  if (contains(text, "No such file or directory") ||
      contains(trimmed, "some files could not be transferred") || contains(text, "Permission denied"))
    return;
  const std::string message = getErrorDescription(text);
  m_.tellDelegate(
      [&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(message, std::nullopt); });
}

// Sets *retry from the engine's flag, which getError may already have raised while the engine ran.
// On a cancel or maintenance it returns early and leaves *retry as the caller set it.
void RsyncCompletion::parseErrorFileForEngine(int engine, bool* retry) {
  const std::string file = m_.errorFile(engine);
  const std::string text =
      platform::SecureFile::readOwned(file, platform::SecureFile::kListFileBytes, m_.owner()).value_or("");
  // Removed once read, so the same text is not taken again for a later run of this engine.
  platform::SecureFile::remove(file);
  const int status = m_.engine(engine).lastRunStatus();
  const std::string_view trimmed = trimmedLineEnds(text);
  EngineTrace::interactive(platform::format("Engine %d ended (%d): %@", engine, status, std::string(trimmed)),
                           false);
  if (m_.cancelled_.load()) return;
  if (!trimmed.empty() && contains(lower(trimmed), "account is under maintenance")) {
    maintenance_ = true;
    // Both flags go, not just this engine's: maintenance concerns the account, so the other engine
    // must not be retried either.
    retryFlag_[0] = retryFlag_[1] = false;
    return;
  }
  // A failed exit asks for a retry also when rsync wrote nothing (a crashed or killed engine).
  if (asksForRetry(trimmed, status)) retryFlag_[index(engine)] = true;
  *retry = retryFlag_[index(engine)];
  // The text of a run that is run again is not the run's: its list is sent again.
  if (!trimmed.empty() && !*retry) errorText_.append(text).append("\n");
}

// Turns the gathered text into counts and one message per failed path. The text is cleared, so a
// second call, as when endOfRun and then cleanUpSection call it, adds nothing twice.
void RsyncCompletion::parseError() {
  if (errorText_.empty()) return;
  int failed = 0;
  const auto files = failedFiles(errorText_, &failed);
  std::size_t start = 0;
  int verification = 0;
  while (start < errorText_.size()) {
    std::size_t end = errorText_.find('\n', start);
    if (end == std::string::npos) end = errorText_.size();
    const std::string_view line = std::string_view(errorText_).substr(start, end - start);
    if (contains(lower(line), "account is under maintenance")) maintenance_ = true;
    // Counted apart from failureCount_: such a line has none of the marks failedFiles looks for in
    // its fixed wording, so by itself it does not turn the outcome into a failure.
    if (contains(line, "failed verification -- update") && updateVerificationFailed(line)) ++verification;
    start = end + 1;
  }
  errorText_.clear();
  {
    std::lock_guard lock(m_.counters_);
    m_.failureCount_ += failed;
    m_.verificationFailed_ += verification;
  }
  for (const auto& [path, reason] : files) {
    const std::string line = platform::format("Error: %@ %@", path, reason);
    m_.tellDelegate([&, &path = path](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(line, path); });
  }
}

bool RsyncCompletion::listingsRunning() const {
  return m_.restoreRun_ && m_.restoreRun_->runningListings() > 0;
}

void RsyncCompletion::stopBoth() {
  if (m_.engineTwo_->isRunning()) m_.engineTwo_->stopProcess();
  if (m_.engineOne_->isRunning()) m_.engineOne_->stopProcess();
}

// Runs from a timer, so the run may have been cancelled or ended since it was set. The flag is
// cleared first, because endIfIdle passes over an engine that is still flagged.
void RsyncCompletion::retry(int engine) {
  retryFlag_[index(engine)] = false;
  if (m_.cancelled_.load() || outcomeSent_.load()) return;
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationStartedRetrying(); });
  m_.starter_->restart(engine);
  // An engine whose input went away cannot run again: the run decides from what is left.
  if (!m_.starter_->busy(engine)) endIfIdle();
}

// onTheFly_ is the number of the last list handed out. With listCount_ 3 and onTheFly_ 1, list 2
// is claimed; the next call reaches 3, puts onTheFly_ back to 2 and returns false. Claiming under
// counters_ keeps both engines from getting the same list.
bool RsyncCompletion::continueBackupForEngine(int engine) {
  int number;
  {
    std::lock_guard lock(m_.counters_);
    number = ++m_.onTheFly_;
    if (number >= m_.listCount_) {
      m_.onTheFly_ = m_.listCount_ - 1;
      return false;
    }
  }
  const std::string list = m_.listPath(number);
  if (!std::filesystem::exists(list)) return false;
  return m_.starter_->setSourceFileContents(list, engine);
}

// Called when an engine's process ends, and again by the 5 s timer while lists may still come. The
// engine is marked idle first, since the tests below and in endOfRun ask whether any engine is
// busy.
void RsyncCompletion::processFinishedOfEngine(int engine) {
  m_.starter_->setIdle(engine);
  if (outcomeSent_.load()) return;
  const int me = index(engine);
  const int other = 1 - me;
  if (m_.cancelled_.load() || maintenance_) {
    stopBoth();
    // While the other engine is still stopping, the outcome waits; its own end comes through here
    // again and finds both idle.
    if (!m_.starter_->busy(1) && !m_.starter_->busy(2)) cleanUpSection();
    return;
  }
  bool retrying = false;
  parseErrorFileForEngine(engine, &retrying);
  // Tested again because the error file just read may have reported the maintenance.
  if (m_.cancelled_.load() || maintenance_) {
    stopBoth();
    if (!m_.starter_->busy(1) && !m_.starter_->busy(2)) cleanUpSection();
    return;
  }
  // The count goes up at each failed end. Failures 1 to 9 wait retryWait() and run again; the
  // fourth (before == 3) also restarts the tunnel; the tenth gets no ordinary wait. Beyond eleven
  // the block is skipped and endOfRun closes the run.
  if (retryFlag_[me] && retryCount_[me] <= 10) {
    const int before = retryCount_[me]++;
    if (before >= 3 && !tunnelRestarted_) {
      // Repeated failures through the tunnel: this run's tunnel is started again; the run never goes plain.
      tunnelRestarted_ = true;
      EngineTrace::interactive("Restarting the secure tunnel after repeated engine failures", true);
      m_.cleanExecutables();
      if (!m_.launchStunnel()) EngineTrace::interactive("The secure tunnel did not come up again", true);
      // Index 0 is engine 1 and index 1 is engine 2. The other engine was talking through the
      // tunnel just taken down, so it is stopped and flagged to run its list again.
      const int otherEngine = other == 0 ? 1 : 2;
      if (m_.engine(otherEngine).isRunning()) {
        m_.engine(otherEngine).stopProcess();
        retryFlag_[other] = true;
      }
    }
    const int count = retryCount_[me];
    if (count >= 1 && count <= 9) {
      m_.delayed_->after(retryWait(), [this, engine] { retry(engine); });
      EngineTrace::interactive(platform::format("Retrying block -- %d", engine), false);
      return;
    }
    // This engine has used up its ordinary retries. While the other one is still within its nine,
    // this one tries again after 10 s; otherwise the run ends here once the other is idle.
    if (retryCount_[other] >= 1 && retryCount_[other] <= 9)
      m_.delayed_->after(std::chrono::seconds(10), [this, engine] { retry(engine); });
    else if (!m_.starter_->busy(other == 0 ? 1 : 2))
      cleanUpSection();
    return;
  }
  EngineTrace::interactive(
      platform::format("mBackupsetFileCount: %d mBackupsetCountOnTheFly: %d mFilesEnumerationDone: %d",
                       m_.listsWritten(), m_.onTheFly_, m_.enumerationDone_.load() ? 1 : 0),
      false);
  int lists, onTheFly;
  {
    std::lock_guard lock(m_.counters_);
    lists = m_.listCount_;
    onTheFly = m_.onTheFly_;
  }
  const bool done = m_.enumerationDone_.load();
  // A flag on either engine holds back new lists for both, and backupRunning_ is false once the
  // run has failed or ended.
  if (!retryFlag_[0] && !retryFlag_[1] && m_.backupRunning_.load()) {
    if (onTheFly + 1 < lists) {
      if (continueBackupForEngine(engine)) {
        m_.starter_->restart(engine);
        // restart leaves the engine idle when its input is missing or an argument is refused; then
        // the end of the run is tested instead of waiting for a process that never started.
        if (m_.starter_->busy(engine)) return;
      }
    } else if (!done || listingsRunning()) {
      // More lists may come from the walk or a restore's listings: look again in 5 s.
      m_.delayed_->after(std::chrono::seconds(5), [this, engine] {
        if (!m_.starter_->busy(engine)) processFinishedOfEngine(engine);
      });
      return;
    }
  }
  endOfRun();
}

// Counters are read afresh for each engine, because engine 1 may just have taken the last list. If
// one did start, endOfRun sees it busy and returns.
void RsyncCompletion::endIfIdle() {
  if (outcomeSent_.load() || m_.cancelled_.load()) return;
  for (const int engine : {1, 2}) {
    if (m_.starter_->busy(engine) || retryFlag_[index(engine)]) continue;
    int lists, onTheFly;
    {
      std::lock_guard lock(m_.counters_);
      lists = m_.listCount_;
      onTheFly = m_.onTheFly_;
    }
    if (onTheFly + 1 < lists && continueBackupForEngine(engine)) m_.starter_->restart(engine);
  }
  endOfRun();
}

// May be called at any time: it returns unless both engines are idle, the walk is done and no
// listing runs. Lists left over or a waiting retry also keep the run open, except after an engine
// has given up.
void RsyncCompletion::endOfRun() {
  if (outcomeSent_.load()) return;
  if (m_.starter_->busy(1) || m_.starter_->busy(2) || !m_.enumerationDone_.load() ||
      m_.backupRun_->walking() || listingsRunning())
    return;
  // An engine that used up its retries ends the run even with lists left: its flag keeps the other
  // engine from taking them, so waiting for them would wait for ever.
  if (retryCount_[0] >= 10 || retryCount_[1] >= 10) {
    EngineTrace::interactive("Entered running condition...", false);
    if (!m_.cancelled_.load() && !maintenance_ && retryCount_[0] >= 10 && retryCount_[1] >= 10) parseError();
    stopBoth();
    return cleanUpSection();
  }
  {
    std::lock_guard lock(m_.counters_);
    if (m_.onTheFly_ + 1 < m_.listCount_) return;
  }
  EngineTrace::interactive("Entered running condition...", false);
  // An engine waiting for its retry ends the run later.
  if (retryFlag_[0] || retryFlag_[1]) return;
  stopBoth();
  cleanUpSection();
}

// No error text is parsed here; failureCount_ alone decides. A cancel goes before failures, and a
// failure is sent with an empty message.
void RsyncCompletion::exitBackupFormally() {
  m_.backupRunning_.store(false);
  if (m_.cancelled_.load()) return cancelRun();
  std::int32_t failures;
  {
    std::lock_guard lock(m_.counters_);
    failures = m_.failureCount_;
  }
  if (failures > 0) return failRun("");
  deliver(0, {});
}

void RsyncCompletion::cleanUpSection() {
  if (cleanupCalled_.exchange(true)) {
    EngineTrace::interactive("cleanUpSection---- already Called", false);
    return;
  }
  // Must come before failureCount_ is read, since it adds the failures of the gathered text to it.
  parseError();
  std::int32_t failures;
  {
    std::lock_guard lock(m_.counters_);
    failures = m_.failureCount_;
  }
  // The order of the tests decides when several apply. With both maintenance and a cancel, a
  // restore fails with the maintenance message, while a backup reports the cancel.
  if (m_.isRestore_) {
    if (maintenance_)
      deliver(1, std::string(kMaintenance));
    else if (retryCount_[0] >= 10 || retryCount_[1] >= 10)
      // An engine that gave up left its files unrestored: never a success.
      deliver(1, std::string(kConnectionFailed));
    else if (m_.cancelled_.load())
      deliver(2, {});
    else if (failures == 0)
      deliver(0, {});
    else
      deliver(1, std::string(kRestoreFailed));
    return;
  }
  if (retryCount_[0] >= 10 || retryCount_[1] >= 10) {
    EngineTrace::interactive("Entered error part. Retry count of both the engines have exceeded 10", false);
    deliver(1, std::string(kConnectionFailed));
  } else if (m_.cancelled_.load()) {
    deliver(2, {});
  } else if (maintenance_) {
    EngineTrace::interactive("Account is under maintenance", false);
    deliver(1, std::string(kMaintenance));
  } else if (failures == 0) {
    EngineTrace::interactive("Successfully completed backup", false);
    deliver(0, {});
  } else {
    deliver(1, {});
  }
}

void RsyncCompletion::failRun(const std::string& message) { deliver(1, message); }

void RsyncCompletion::cancelRun() { deliver(2, {}); }

// The exchange lets the first caller win on whichever thread it runs; later outcomes are dropped.
// Setting cleanupCalled_ as well keeps a late engine end from going through cleanUpSection.
void RsyncCompletion::deliver(int kind, std::string message) {
  if (outcomeSent_.exchange(true)) return;
  cleanupCalled_.store(true);
  auto gate = m_.gate_;
  m_.main_->async([this, gate, kind, message = std::move(message)] {
    {
      std::lock_guard lock(gate->mutex);
      // Tested before m_ is touched, because the manager may have gone between the posting and
      // this call. The lock is held through the clean-up and released before the delegate is told.
      if (!gate->alive.load()) return;
      // Timers go first: a retry left waiting could start an engine after the outcome.
      m_.delayed_->cancelAll();
      m_.backupRunning_.store(false);
      m_.running_.store(false);
      m_.cleanExecutables();
    }
    // The controller may let the manager go from here: nothing of it is used after this call.
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
      if (kind == 0)
        d.operationDidFinishSuccessfully();
      else if (kind == 2)
        d.operationDidCancel();
      else
        d.operationDidFailWithError(message);
    });
  });
}

}  // namespace velmor::daemon
