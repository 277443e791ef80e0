// The job record an older scheduled job, restore or continuous backup leaves for the web console's log list:
// its status word, the text for the user, the operation kind and the counts, built from the job's counts and
// its final message. Stateless apart from the once-per-job guard; the builder is safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class LegacyJobRecord {
 public:
  static constexpr std::string_view kLowBattery = "Backup has been skipped due to low battery";
  static constexpr std::string_view kLocalVolume =
      "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
      "permissions. Please choose another volume.";

  struct Facts {
    // The job's final message; nullopt contains none of the texts.
    std::optional<std::string> finalMessage;
    std::string account;
    // The session's start time as the session-log writer holds it.
    std::string startTime;
    std::string machineName;
    // "<application> Version: <version>".
    std::string versionText;
    bool restore = false;
    bool local = false;
    bool continuous = false;
    bool diskEjected = false;
    bool unauthorizedUser = false;
    bool quotaExceeded = false;
    bool underMaintenance = false;
    // The account's type; 0 is the one whose trash may count as already present.
    int accountType = 1;
    std::int64_t totalFiles = 0;
    std::int64_t inSync = 0;
    std::int64_t successes = 0;
    std::int64_t failures = 0;
    // The file database's count of files in sync, for a quota-ended job's failures.
    std::int64_t databaseInSync = 0;
    std::uint64_t backedUpBytes = 0;
    // The outcome of the counts against the account's tolerance: 0, 1 or 2.
    int operationStatus = 0;
    // The file name of the job's session file, if there is one yet.
    std::optional<std::string> sessionFileName;
  };

  struct Record {
    std::string text;
    // The job's final status: "Success", "Success*", "Failure", "Cancelled" or empty.
    std::string finalStatus;
    std::int64_t failures = 0;
    std::string content;
    std::string operationKind;
    nlohmann::json counts = nlohmann::json::object();
    // A continuous backup's completion log.
    std::optional<std::string> completionLog;
    // The message given to the session file when a successful job had none yet.
    std::optional<std::string> sessionMessage;
    // The account's last success time is to be recorded (a successful online backup).
    bool successTime = false;
  };

  // The facts every job's record starts from: its account, its start in the record's form, this computer's
  // name and the application's version text.
  static Facts factsOfJob(const std::string& account, std::chrono::system_clock::time_point startedAt);

  // The final message as the record shows it ("network Error" reads as the connection text).
  static std::string shownMessage(const std::optional<std::string>& finalMessage);
  static std::string statusWord(const Facts& facts);

  // createSessionFile: called with the message when a successful job has no session file yet; answers the
  // new file's name, if one was made.
  static Record build(const Facts& facts, std::chrono::system_clock::time_point now,
                      const std::function<std::optional<std::string>(const std::string&)>& createSessionFile = {});

  // True the first time in a job; the job's start clears it.
  bool claim() { return !claimed_.exchange(true); }
  void reset() { claimed_ = false; }

 private:
  std::atomic<bool> claimed_{false};
};

}  // namespace velmor::daemon
