/*
 * Runs the storage utility's index check and decides whether the upload goes on or the job ends.
 * Each pass removes the old work files, runs the command and sorts the outcome: a clean run is
 * parsed, a fatal error text ends the job, and other failures wait and try again until the runs
 * are used up. Results leave through the hooks, and the wait shares its mutex and condition
 * variable with wake().
 */
#include "daemon/legacy/LegacyIndexCheck.h"

#include <cctype>

#include "common/foundation/ClientLogText.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace index_check_run_detail {

constexpr std::size_t kTracedBytes = 2048;

std::string trimmed(std::string_view text) {
  const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace index_check_run_detail

LegacyIndexCheck::LegacyIndexCheck(DedupSyncCheck::Input input, Hooks hooks, bool continuousBackup,
                                   LegacyAccountFailure::Job job, std::shared_ptr<platform::Clock> clock,
                                   std::chrono::milliseconds retryWait)
    : input_(std::move(input)),
      hooks_(std::move(hooks)),
      continuous_(continuousBackup),
      job_(job),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      retryWait_(retryWait) {}

// The cancelled hook must already answer true when this is called; otherwise the waiting check
// wakes, finds no reason to stop and sleeps again. Taking the mutex keeps the notice from falling
// between that test and the sleep.
void LegacyIndexCheck::wake() {
  std::lock_guard lock(*mutex_);
  changed_->notify_all();
}

bool LegacyIndexCheck::waitForRetry() {
  auto fired = std::make_shared<bool>(false);
  // The clock may fire after this wait ended: what it touches is shared, not on this frame.
  clock_->callAt(clock_->now() + retryWait_, [fired, mutex = mutex_, changed = changed_] {
    std::lock_guard lock(*mutex);
    *fired = true;
    changed->notify_all();
  });
  std::unique_lock lock(*mutex_);
  // The cancelled hook runs with the mutex held here, so it must not call wake().
  changed_->wait(lock, [&] { return *fired || hooks_.cancelled(); });
  // A cancel wins even when the timer fired as well.
  return !hooks_.cancelled();
}

LegacyIndexCheck::Result LegacyIndexCheck::performSyncCheckWithIndexCommand() {
  using namespace index_check_run_detail;
  while (true) {
    if (hooks_.cancelled()) return Result::ended;
    hooks_.trace("performSyncCheckWithIndexCommand for Schedule backup");
    // Without a device id the utility is not run and the upload simply goes on.
    if (input_.deviceId.empty()) return Result::goOn;
    // An answer of an earlier run must not be read as this one's.
    platform::SecureFile::remove(input_.outputPath);
    // Leftover error text would make a clean run look failed.
    platform::SecureFile::remove(input_.errorPath);
    VDCommandExcecuter command;
    command.setCommandString(input_.executable);
    command.setCommandArguments(DedupSyncCheck::checksumArgumentsForOutPutFilePath(input_));
    command.setEnvironment(input_.proxyEnvironment);
    command.setUser(input_.runAsUser);
    command.shouldShowprogress(false);
    std::optional<std::string> error;
    pid_t pid = 0;
    const auto output = command.excecute(error, pid);
    // No output and no error text together count as a failed start, so that case also takes the
    // retry path.
    const std::string standardError =
        error.value_or(output ? std::string() : std::string("the storage utility could not be started"));
    std::string resetMessage =
        "Resetting backup status of all files to 1 as retry count for sync check command execeeded 3 "
        "(insertedSuccesfully = %d)\n";
    // An error reported by the command itself is only retried; the fatal table is consulted just
    // for text from the error file.
    if (!standardError.empty()) {
      hooks_.trace(platform::format("Task Error occurred during app index(sync check) command = %@\n",
                                    ClientLogText::quoted(standardError, kTracedBytes)));
      resetMessage =
          "Resetting backup status of all files to 1 as retry count for sync check command exceeded 3 "
          "(insertedSuccesfully = %d)\n";
    } else {
      // A missing error file counts as an error text.
      const auto errorText = LegacySyncChecks::readWorkFile(input_.errorPath);
      // Success needs an error file that was read and is empty.
      if (errorText && errorText->empty()) {
        hooks_.parseAnswer(input_.outputPath);
        return Result::goOn;
      }
      const std::string text = trimmed(errorText.value_or("the error file is missing"));
      hooks_.trace(platform::format("Error occurred during app index(sync check) command = %@\n",
                                    ClientLogText::quoted(text, kTracedBytes)));
      auto critical = LegacySyncChecks::criticalErrorHandling(text, input_.userName, continuous_, job_);
      // A run's own table overrules the built-in one both ways: it can drop a match or add one,
      // which then carries only the text.
      if (hooks_.isCritical) {
        if (!hooks_.isCritical(text)) {
          critical.reset();
        } else if (!critical) {
          critical.emplace();
          critical->text = text;
        }
      }
      if (critical) {
        hooks_.critical(*critical);
        return Result::ended;
      }
    }
    // With kRuns at 3, the counter is 0, 1 and 2 at the three failures: the first two wait and
    // repeat, the third falls through. It is not reset, so a later call on this object continues
    // from the same count.
    if (retries_++ < kRuns - 1) {
      if (!waitForRetry()) return Result::ended;
      continue;
    }
    // The upload goes on even if marking failed; the outcome shows only in the trace, as 1 or 0.
    const bool marked = hooks_.markAll();
    hooks_.trace(platform::format(resetMessage, marked ? 1 : 0));
    return Result::goOn;
  }
}

}  // namespace velmor::daemon
