#include "daemon/scheduler/ScheduleChangeRequests.h"

#include <algorithm>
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
  queue_->async([this, data, answer = std::move(answer)] {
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
  const auto path = SchedulerFiles::path("SchedulerState");
  if (!path) return;
  const auto entries = ScheduleArchive::read(context_.schedulerPlistPath());
  const auto items = entries ? ScheduleArchive::items(*entries) : std::vector<VelmorScheduleItem>{};
  const bool waits = std::any_of(items.begin(), items.end(), [](const VelmorScheduleItem& item) {
    return item.frequency() == VelmorScheduleItem::kImmediate && item.status() == VelmorScheduleItem::kScheduled;
  });
  const std::string mark = SchedulerStateFile::read(*path);
  if (waits && mark == "0") SchedulerStateFile::write(*path, "2");
  if (!waits && mark == "2") SchedulerStateFile::write(*path, "0");
}

}  // namespace velmor::daemon
