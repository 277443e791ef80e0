// The daemon's side of the desktop programs' schedule changes (ScheduleChangeRequest): a request of a
// client the link has checked may act for its profile is made in the archive under the archive's lock,
// waiting for it no longer than the time-out, and answered (ScheduleChangeResult); each step is traced.
// Every item the request adds or changes must be the profile's own job: for an account the profile's own
// login details name, with an absolute reference file, labelled "<account>: <profile>"; items it carries as
// the program read them are the archive's already. After a change the scheduler-state file follows the
// archive: "2" while an immediate job waits, "0" when none does. The work runs on a serial queue of its
// own, so the client link's thread never waits for the lock; past kMaxWaitingPerUser requests of one
// sender's uid, or kMaxWaiting in all, a new one is answered busy at once, so no user's flood keeps another
// user's save waiting. Safe to call from any thread. Requires: the context outlives it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleChangeRequest.h"
#include "common/foundation/ScheduleChangeResult.h"

namespace platform {
class DispatchQueue;
}

namespace velmor::daemon {

class SchedulerContext;

class ScheduleChangeRequests {
 public:
  using Answer = std::function<void(const nlohmann::json& message)>;

  static constexpr int kMaxWaiting = 16;
  static constexpr int kMaxWaitingPerUser = 4;
  static constexpr const char* kBusyText = "The scheduled jobs are in use. Please try again in a moment.";
  static constexpr const char* kUnreadableText = "The change of the scheduled jobs could not be read.";
  static constexpr const char* kNotWrittenText = "The scheduled jobs could not be written.";
  static constexpr const char* kOtherUsersText = "A scheduled job of another user of this computer cannot be changed.";
  static constexpr const char* kNotSignedInText =
      "A scheduled job can only be kept for an account this user is signed in to on this computer.";
  static constexpr const char* kNoReferenceText = "A scheduled job must name the full path of its reference file.";

  explicit ScheduleChangeRequests(SchedulerContext& context,
                                  std::chrono::milliseconds lockTimeout = std::chrono::seconds(5));
  ~ScheduleChangeRequests();
  ScheduleChangeRequests(const ScheduleChangeRequests&) = delete;
  ScheduleChangeRequests& operator=(const ScheduleChangeRequests&) = delete;

  // The data of a "ScheduleChange" message from a client of the uid (nullopt: not known); the answer goes
  // to answer, from the queue.
  void receive(const nlohmann::json& data, Answer answer, std::optional<uid_t> sender = std::nullopt);
  // Makes one request's change now, on the calling thread.
  ScheduleChangeResult apply(const ScheduleChangeRequest& request);
  // Why an item the request adds or changes is not the profile's own job (the text for the client);
  // nullopt when none is.
  static std::optional<std::string> refusalOf(const ScheduleChangeRequest& request);
  // The answer to a request that may not be made (its id taken from data when it has one).
  static ScheduleChangeResult refusal(const nlohmann::json& data, std::string reason);

 private:
  void followStateFile();

  SchedulerContext& context_;
  const std::chrono::milliseconds lockTimeout_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  // A request leaves the counts when its turn comes.
  void leaveQueue(const std::optional<uid_t>& sender);

  std::mutex waitingMutex_;
  // Under waitingMutex_: the requests in the queue, and those of each uid that has any.
  int waiting_ = 0;
  std::map<uid_t, int> waitingOf_;
};

}  // namespace velmor::daemon
