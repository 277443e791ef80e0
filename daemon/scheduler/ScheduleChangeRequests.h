// The daemon's side of the desktop programs' schedule changes (ScheduleChangeRequest): a request of a
// client the link has checked may act for its profile is made in the archive under the archive's lock,
// waiting for it no longer than the time-out, and answered (ScheduleChangeResult); each step is traced.
// After a change the scheduler-state file follows the archive: "2" while an immediate job waits, "0" when
// none does. The work runs on a serial queue of its own, so the client link's thread never waits for the
// lock; past kMaxWaiting requests in its queue a new one is answered busy at once. Safe to call from any
// thread. Requires: the context outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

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
  static constexpr const char* kBusyText = "The scheduled jobs are in use. Please try again in a moment.";
  static constexpr const char* kUnreadableText = "The change of the scheduled jobs could not be read.";
  static constexpr const char* kNotWrittenText = "The scheduled jobs could not be written.";

  explicit ScheduleChangeRequests(SchedulerContext& context,
                                  std::chrono::milliseconds lockTimeout = std::chrono::seconds(5));
  ~ScheduleChangeRequests();
  ScheduleChangeRequests(const ScheduleChangeRequests&) = delete;
  ScheduleChangeRequests& operator=(const ScheduleChangeRequests&) = delete;

  // The data of a "ScheduleChange" message; the answer goes to answer, from the queue.
  void receive(const nlohmann::json& data, Answer answer);
  // Makes one request's change now, on the calling thread.
  ScheduleChangeResult apply(const ScheduleChangeRequest& request);
  // The answer to a request that may not be made (its id taken from data when it has one).
  static ScheduleChangeResult refusal(const nlohmann::json& data, std::string reason);

 private:
  void followStateFile();

  SchedulerContext& context_;
  const std::chrono::milliseconds lockTimeout_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::atomic<int> waiting_{0};
};

}  // namespace velmor::daemon
