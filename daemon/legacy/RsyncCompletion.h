// The end of every rsync engine run of an older rsync backup: rsync's error text read live and from the
// engine's error file, the retry decision (60 s by default, up to nine times, then 10 s while the other engine
// retries), load sharing of the next list, the failed files written to the session log, and exactly one
// outcome to the controller, after which nothing is left on the clock and the run's tunnel is stopped.
// At the fourth failed completion of an engine this run's tunnel is started again (never a plain
// connection). Main queue only, apart from failRun/cancelRun, which post there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class RsyncOperationManager;

class RsyncCompletion {
 public:
  static constexpr std::string_view kConnectionFailed =
      "Unable to continue the operation. Reason: Connection Failed. Unable to connect to the server. Try "
      "later";
  static constexpr std::string_view kMaintenance = "Account is under maintenance";
  static constexpr std::string_view kNoFileList =
      "Unable to get the filelist due to following reasons:\n1. Empty or excluded folder(s) selected for "
      "Backup.\n2. Intermittent internet connection.";
  static constexpr std::string_view kNoSuchFile = "Reason: No such file or directory";
  static constexpr std::string_view kRestoreFailed = "Sync down completed**";
  // The wait before a failed engine runs again: the setting "OlderRsyncRetryWaitSeconds" (1 to 600; 60 when
  // absent or not one).
  static constexpr std::string_view kRetryWaitSetting = "OlderRsyncRetryWaitSeconds";
  static std::chrono::seconds retryWait();

  explicit RsyncCompletion(RsyncOperationManager& manager) : m_(manager) {}

  void reset();
  // A cancel: no engine is retried after it.
  void clearRetries();
  void clearRetryFlag(int engine) { retryFlag_[index(engine)] = false; }
  bool retryFlag(int engine) const { return retryFlag_[index(engine)]; }
  int retryCount(int engine) const { return retryCount_[index(engine)]; }
  void clearRetry(int engine) { retryFlag_[index(engine)] = false, retryCount_[index(engine)] = 0; }
  void setUnderMaintenance() { maintenance_ = true; }
  bool underMaintenance() const { return maintenance_; }

  void getError(std::string_view text, int engine);
  void processFinishedOfEngine(int engine);
  // The walk ended: idle engines take the lists left, and a run with nothing running ends.
  void endIfIdle();
  // A run with nothing for the engines: success, or failure when files failed, or the cancel.
  void exitBackupFormally();

  // The one outcome (each does nothing once one was sent); safe from the run thread.
  void failRun(const std::string& message);
  void cancelRun();
  void cleanUpSection();
  bool outcomeSent() const { return outcomeSent_.load(); }

  // An account's end named by the server ("@ERROR: account has been cancelled" or "... expired": 1001,
  // "password mismatch": 1005): the first one fails the run with its message; false for other texts.
  bool handleCritialErrors(std::string_view text);
  int errorCode() const { return errorCode_.load(); }
  // Whether any line of the text names a failed file, a full disk, memory or the quota.
  static bool ParseERROR(std::string_view text);
  // A verification failure's line without the warning's words at its ends; nullopt for other lines.
  static std::optional<std::string> updateVerificationFailed(std::string_view line);
  // The text between the first and the last occurrence of the delimiter's first character ("[" and "]"
  // without one); nullopt when either is missing.
  static std::optional<std::string> PathInBack(std::string_view line, std::string_view delimiter);

  // The message of an rsync error text (first matching row, any case), else the text.
  static std::string getErrorDescription(std::string_view text);
  // Whether an engine's error text (with its exit status) asks for a retry.
  static bool asksForRetry(std::string_view trimmed, int exitStatus);
  // The failed files of the gathered error text, path to reason, and how many lines failed a file.
  static std::map<std::string, std::string> failedFiles(std::string_view text, int* failedLines);

 private:
  static int index(int engine) { return engine == 1 ? 0 : 1; }
  void parseErrorFileForEngine(int engine, bool* retry);
  void parseError();
  void retry(int engine);
  bool continueBackupForEngine(int engine);
  void stopBoth();
  void endOfRun();
  bool listingsRunning() const;
  // Sends one outcome on the main queue: 0 success, 1 failure, 2 cancel.
  void deliver(int kind, std::string message);

  RsyncOperationManager& m_;
  bool retryFlag_[2] = {false, false};
  int retryCount_[2] = {0, 0};
  bool maintenance_ = false;
  bool tunnelRestarted_ = false;
  std::string errorText_;
  std::atomic<bool> outcomeSent_{false};
  std::atomic<int> errorCode_{0};
  std::atomic<bool> criticalSeen_{false};
  std::atomic<bool> cleanupCalled_{false};
};

}  // namespace velmor::daemon
