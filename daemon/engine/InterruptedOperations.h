// Operations that an earlier run of the daemon left unfinished: it ended while they ran (a crash, a kill).
// At start-up each operation that the CurrentJobs file of that run still names is recorded as an interrupted
// one, the way any failed operation is recorded: a Failure record with the reason in the day's log index of
// its profile; when its logs were open, its details log ends with the reason and gets its summary, and its
// session report ends with the reason and is uploaded as any other, so its staging copy does not stay
// behind; its work folder (lists, the secret files of its utility runs) goes. Every open-operation record
// of that run goes then.
//
// Owned by the daemon controller, which calls recordInterruptedOperations() once at start-up, before the
// CurrentJobs file is deleted. The session reports upload on their own threads; the object waits for them
// when it goes. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "daemon/engine/OpenOperationRecord.h"
#include "daemon/engine/OperationSessionReport.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class InterruptedOperations {
 public:
  // The failure's description, after "Unable to perform the ... operation.".
  static constexpr const char* kReason =
      "Reason: The operation was interrupted: the service running it stopped before the operation ended.";

  explicit InterruptedOperations(std::shared_ptr<platform::Clock> clock = platform::Clock::real());
  ~InterruptedOperations();
  InterruptedOperations(const InterruptedOperations&) = delete;
  InterruptedOperations& operator=(const InterruptedOperations&) = delete;

  // jobs: the CurrentJobs file as the earlier run left it. Answers how many operations were recorded.
  std::size_t recordInterruptedOperations(const platform::PlistDict& jobs);
  // Waits until the session reports handed over have uploaded (or failed to).
  void waitForUploads();

 private:
  void record(const OpenOperationRecord& operation, bool logsWereOpen);
  void uploadSessionReport(const OpenOperationRecord& operation, const std::string& sessionRecord,
                           const std::vector<std::string>& closingLines);

  std::shared_ptr<platform::Clock> clock_;
  std::vector<std::unique_ptr<OperationSessionReport>> reports_;
};

}  // namespace velmor::daemon
