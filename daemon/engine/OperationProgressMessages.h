// The "operationProgress" messages of one running operation: the template built once from the request and
// the model, the copies that tell the operation's profile's clients that the operation started, how far it is, that its
// input files are written, that it retries, pauses or resumes, and the completion data it ends with. The
// main controller owns one and delegates its message calls to it. Progress messages go out at most once a
// quarter second; before the template exists nothing is sent. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "daemon/engine/ProgressMessageThrottle.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class EngineHost;

class OperationProgressMessages {
 public:
  static constexpr const char* kMessageType = "operationProgress";
  // The write tag of every message to a client.
  static constexpr int kWriteTag = 100;

  enum ProgressType : int {
    kStarted = 0,
    kProgress = 1,
    kInputFilesWritten = 2,
    kRetry = 3,
    kPaused = 4,
    kResumed = 5,
    kCompleted = 6,
  };

  // What the template says of the operation: the request's types, the account and the profile.
  struct Identity {
    std::int64_t operationType = 0;
    std::int64_t operationDetailedType = 0;
    std::int64_t operationStartType = 0;
    std::string userName;
    std::string profileName;
  };

  // host: the daemon's sends; not owned, outlives the operation (nullptr sends nothing).
  explicit OperationProgressMessages(EngineHost* host,
                                     std::shared_ptr<platform::Clock> clock = platform::Clock::real());

  // Builds the template: the identity, "progressType" 0 and "operationData" {"versionRestoreType": 1} for a
  // one-file version restore (detailed types 6 and 7), else {}.
  void initializeOpProgressDict(const Identity& identity, const VelmorOperationDataModel& model);
  // The template; null before it is built.
  nlohmann::json opProgressDict() const;
  // A copy of the template with the progress type; null before the template is built.
  nlohmann::json messageWithProgressType(int progressType) const;

  // Progress type 0.
  void sendStartTCPToClientForOperation();
  // Routes a message of progress types 0-5: nothing for continuous protection (start type 2), else to the
  // application of the operation's profile while it is signed in to the account, and for a scheduled
  // operation (start type 1) to that profile's monitor too. No other profile's client hears of it.
  void sendTCPMessageWithData(const nlohmann::json& message, int type);
  // Progress type 4 while the model is paused, 5 otherwise.
  void pushPauseResumeState(const VelmorOperationDataModel& model);
  // Types 2 and 3: all input files written, engines retry.
  void sendProgressType(int progressType);

  // The manager reported its start: the first progress message may follow a quarter second later.
  void operationDidStart();
  // One file's progress details. Sends progress type 1 when the last message is more than a quarter second
  // old and returns the message's "operationData" additions ({"progressData", "enumCompleted",
  // "pauseState"}), which the per-file log lines take whether or not a message went out.
  nlohmann::json operationDidReceiveSuccessFileData(const nlohmann::json& details,
                                                    const VelmorOperationDataModel& model);
  // For a client that connects during the operation: type 1 with the manager's last details when they name
  // a file, else type 0; "operationData" holds only the progress keys.
  void resendLastProgress(const nlohmann::json& lastDetails, const VelmorOperationDataModel& model);

  // The completion message as the main controller hands it to the logs: progress type 6 and, when there is
  // status data, the template's "operationData" plus every entry of the status data ("statsData",
  // "errorData") plus "completionStatus" (manager status 3 gives 2, 2 gives 1, any other 0); a one-file
  // version restore also gets its "restoreLocation".
  nlohmann::json completionMessageWithStatus(
      int status, const nlohmann::json& statusData,
      const std::optional<std::string>& restoreLocation = std::nullopt) const;
  static int completionStatusForManagerStatus(int status);

 private:
  // The progress keys of the model's state added to an "operationData" object.
  static void addStateKeys(nlohmann::json& operationData, const VelmorOperationDataModel& model);

  EngineHost* const host_;
  ProgressMessageThrottle throttle_;
  mutable std::mutex mutex_;
  nlohmann::json opProgressDict_;
  std::int64_t startType_ = 0;
  std::string userName_;
  std::string profileName_;
};

}  // namespace velmor::daemon
