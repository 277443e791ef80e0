#include "daemon/scheduler/ScheduleChangeRequests.h"

#include <utility>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/SchedulerStateFile.h"
#include "daemon/scheduler/SchedulerContext.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"

namespace velmor::daemon {
namespace {

using Result = ScheduleChangeResult;

}  // namespace

ScheduleChangeRequests::ScheduleChangeRequests(SchedulerContext& context, std::chrono::milliseconds lockTimeout)
    : context_(context), lockTimeout_(lockTimeout), queue_(platform::DispatchQueue::serial("velmor.schedule.changes")) {}

ScheduleChangeRequests::~ScheduleChangeRequests() {
  // The blocks still queued use this object.
  queue_->sync([] {});
}

ScheduleChangeResult ScheduleChangeRequests::refusal(const nlohmann::json& data, std::string reason) {
  Result result;
  if (data.is_object())
    if (const auto id = data.find("requestId"); id != data.end() && id->is_number_integer())
      result.requestId = id->get<std::int64_t>();
  result.outcome = Result::Outcome::refused;
  result.reason = std::move(reason);
  return result;
}

void ScheduleChangeRequests::receive(const nlohmann::json& data, Answer answer) {
  if (waiting_.fetch_add(1) >= kMaxWaiting) {
    waiting_.fetch_sub(1);
    SchedulerFiles::trace("A change of the scheduled jobs waits no longer: too many are waiting");
    Result busy = refusal(data, kBusyText);
    busy.outcome = Result::Outcome::busy;
    if (answer) answer(busy.message());
    return;
  }
  queue_->async([this, data, answer = std::move(answer)] {
    waiting_.fetch_sub(1);
    std::string why;
    const auto request = ScheduleChangeRequest::fromData(data, why);
    Result result;
    if (!request) {
      SchedulerFiles::trace("Refused a change of the scheduled jobs: " + why);
      result = refusal(data, kUnreadableText);
    } else {
      result = apply(*request);
    }
    if (answer) answer(result.message());
  });
}

ScheduleChangeResult ScheduleChangeRequests::apply(const ScheduleChangeRequest& request) {
  Result result;
  result.requestId = request.requestId;
  std::string why = kNotWrittenText;
  auto applied = ScheduleChangeRequest::Applied::refused;
  bool timedOut = false;
  const bool written = ScheduleArchive::updateWithin(
      context_.schedulerPlistPath(),
      [&](ScheduleArchive::Entries& entries) {
        applied = request.applyTo(entries, why);
        return applied == ScheduleChangeRequest::Applied::saved;
      },
      lockTimeout_, &timedOut);
  const std::string profile = request.profileName;
  if (timedOut) {
    SchedulerFiles::trace("The change of the scheduled jobs of profile " + profile +
                          " waits no longer: the schedule archive stayed locked");
    result.outcome = Result::Outcome::busy;
    result.reason = kBusyText;
    return result;
  }
  switch (applied) {
    case ScheduleChangeRequest::Applied::changedMeanwhile:
      SchedulerFiles::trace("The change of the scheduled jobs of profile " + profile +
                            " came after another; it is asked for again");
      result.outcome = Result::Outcome::changedMeanwhile;
      return result;
    case ScheduleChangeRequest::Applied::refused:
      SchedulerFiles::trace("Refused a change of the scheduled jobs of profile " + profile + ": " + why);
      result.outcome = Result::Outcome::refused;
      result.reason = why;
      return result;
    case ScheduleChangeRequest::Applied::saved:
      break;
  }
  if (!written) {
    SchedulerFiles::trace("The change of the scheduled jobs of profile " + profile + " could not be written");
    result.outcome = Result::Outcome::refused;
    result.reason = kNotWrittenText;
    return result;
  }
  SchedulerFiles::trace(platform::format("Saved the scheduled jobs of profile %@: %@ now", profile,
                                         std::to_string(request.items.size())));
  result.outcome = Result::Outcome::saved;
  followStateFile();
  return result;
}

void ScheduleChangeRequests::followStateFile() {
  if (const auto path = SchedulerFiles::path("SchedulerState"))
    SchedulerStateFile::follow(*path, context_.schedulerPlistPath());
}

}  // namespace velmor::daemon
