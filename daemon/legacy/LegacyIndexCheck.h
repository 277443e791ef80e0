// The older database-fed upload's index check: the storage utility tells what changed on the server since
// the account's last known file index ("--search --app-index64"). A clean answer is read; a failed run is
// tried again after a wait, three runs in all, after which every file of the set is marked for backup and
// the upload goes on; a fatal account text (the table of LegacySyncChecks) ends the run instead. The wait is
// on the run's clock and a cancel ends it at once. The utility runs as the profile's user with its secrets
// as 0600 file paths. One check at a time per object; wake() from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "daemon/legacy/LegacySyncChecks.h"
#include "daemon/managers/DedupSyncCheck.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class LegacyIndexCheck {
 public:
  static constexpr int kRuns = 3;

  enum class Result { goOn, ended };

  struct Hooks {
    std::function<bool()> cancelled = [] { return false; };
    // Reads a clean answer (the output file's path).
    std::function<void(const std::string&)> parseAnswer = [](const std::string&) {};
    // Marks every file of the set for backup; whether the database took it.
    std::function<bool()> markAll = [] { return true; };
    // A fatal account text: the run's end with its message and notices.
    std::function<void(const LegacySyncChecks::Critical&)> critical = [](const LegacySyncChecks::Critical&) {};
    // Whether an error text is fatal, for a run with a table of its own; unset: the scheduled backup's table.
    std::function<bool(std::string_view)> isCritical;
    std::function<void(std::string_view)> trace = [](std::string_view) {};
  };

  LegacyIndexCheck(DedupSyncCheck::Input input, Hooks hooks, bool continuousBackup, LegacyAccountFailure::Job job,
                   std::shared_ptr<platform::Clock> clock = platform::Clock::real(),
                   std::chrono::milliseconds retryWait = std::chrono::seconds(60));

  Result performSyncCheckWithIndexCommand();
  // A cancel: a waiting check ends now.
  void wake();
  int mSyncCheckRetryCount() const { return retries_; }

 private:
  // false when a cancel ended the wait.
  bool waitForRetry();

  const DedupSyncCheck::Input input_;
  const Hooks hooks_;
  const bool continuous_;
  const LegacyAccountFailure::Job job_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::chrono::milliseconds retryWait_;
  int retries_ = 0;
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> changed_ = std::make_shared<std::condition_variable>();
};

}  // namespace velmor::daemon
