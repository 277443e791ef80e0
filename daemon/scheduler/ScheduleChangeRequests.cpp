/*
 * Takes requests to change the scheduled jobs, works through them one at a time on a serial queue,
 * and answers with a result message. A request is parsed first, then refusalOf checks the jobs it
 * adds or changes against the profile's own login details, and only then does apply turn to the
 * schedule archive. Too many waiting requests, or an archive that stays locked, give a busy answer
 * rather than a refusal. The waiting counts are shared between the calling threads and the queue,
 * under waitingMutex_.
 */
#include "daemon/scheduler/ScheduleChangeRequests.h"

#include <set>
#include <utility>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKScheduleItem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/SchedulerStateFile.h"
#include "daemon/engine/OperationAdmission.h"
#include "daemon/engine/ProfileFileReader.h"
#include "daemon/scheduler/SchedulerContext.h"
#include "daemon/scheduler/SchedulerFiles.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {
namespace {

using Result = ScheduleChangeResult;

}  // namespace

ScheduleChangeRequests::ScheduleChangeRequests(SchedulerContext& context, std::chrono::milliseconds lockTimeout)
    : context_(context), lockTimeout_(lockTimeout), queue_(platform::DispatchQueue::serial("velmor.schedule.changes")) {}

// The queue is serial, so the empty block runs after those already queued, and the members live
// until then. An answer may run on that same queue and must not destroy this object there, as the
// wait would never end.
ScheduleChangeRequests::~ScheduleChangeRequests() {
  // The blocks still queued use this object.
  queue_->sync([] {});
}

// Works on the raw data because the request may not have been readable. An integer requestId is
// carried over so that the answer can be matched to its request.
ScheduleChangeResult ScheduleChangeRequests::refusal(const nlohmann::json& data, std::string reason) {
  Result result;
  if (data.is_object())
    if (const auto id = data.find("requestId"); id != data.end() && id->is_number_integer())
      result.requestId = id->get<std::int64_t>();
  result.outcome = Result::Outcome::refused;
  result.reason = std::move(reason);
  return result;
}

void ScheduleChangeRequests::receive(const nlohmann::json& data, Answer answer, std::optional<uid_t> sender) {
  const char* full = nullptr;
  {
    // The limits are tested and the counts raised under one lock, so two callers cannot both take
    // the last place. The count lookup keeps the index operator from adding an entry for a sender
    // who is then turned away.
    std::lock_guard lock(waitingMutex_);
    if (sender && waitingOf_.count(*sender) && waitingOf_[*sender] >= kMaxWaitingPerUser)
      full = "A change of the scheduled jobs waits no longer: that user has too many waiting";
    else if (waiting_ >= kMaxWaiting)
      full = "A change of the scheduled jobs waits no longer: too many are waiting";
    if (!full) {
      ++waiting_;
      if (sender) ++waitingOf_[*sender];
    }
  }
  // Answered at once on the caller's thread, whereas a queued request is answered on the queue.
  if (full) {
    SchedulerFiles::trace(full);
    Result busy = refusal(data, kBusyText);
    busy.outcome = Result::Outcome::busy;
    if (answer) answer(busy.message());
    return;
  }
  queue_->async([this, data, answer = std::move(answer), sender] {
    // Done as the work begins: the change in hand no longer counts as waiting, and its place is
    // free whichever way it ends below.
    leaveQueue(sender);
    std::string why;
    const auto request = ScheduleChangeRequest::fromData(data, why);
    Result result;
    if (!request) {
      SchedulerFiles::trace("Refused a change of the scheduled jobs: " + why);
      result = refusal(data, kUnreadableText);
    } else if (auto refused = refusalOf(*request)) {
      SchedulerFiles::trace("Refused a change of the scheduled jobs of profile " + request->profileName + ": " +
                            *refused);
      result = refusal(data, std::move(*refused));
    } else {
      result = apply(*request);
    }
    if (answer) answer(result.message());
  });
}

void ScheduleChangeRequests::leaveQueue(const std::optional<uid_t>& sender) {
  std::lock_guard lock(waitingMutex_);
  --waiting_;
  if (!sender) return;
  // A sender's entry goes when its count reaches 0, so the map holds only senders with something
  // waiting.
  if (const auto it = waitingOf_.find(*sender); it != waitingOf_.end() && --it->second <= 0) waitingOf_.erase(it);
}

std::optional<std::string> ScheduleChangeRequests::refusalOf(const ScheduleChangeRequest& request) {
  // What the program read is the archive's already (applyTo holds it to that): only what it adds or changes
  // is checked, so a job an older version left stays the person's to keep.
  std::set<std::string> read;
  // Jobs are compared by their XML text: one that differs in a single value counts as changed and
  // is checked in full.
  for (const auto& element : request.expected) read.insert(platform::PropertyList::toXml(element));
  const auto local = SchedulerFiles::profile(request.profileName);
  for (const auto& element : request.items) {
    if (read.count(platform::PropertyList::toXml(element))) continue;
    std::string profile, account, label, reference;
    if (const auto item = VelmorScheduleItem::fromArchive(element)) {
      profile = item->profileName();
      account = item->velmorUserName();
      label = item->username();
      reference = item->processReferenceFile();
    } else if (const auto older = DKScheduleItem::fromArchive(element)) {
      profile = older->profileName;
      account = older->velmorUserName;
      label = older->username;
      reference = older->processReferenceFile;
    } else {
      continue;  // no job at all: applyTo refuses it
    }
    if (profile != request.profileName) return std::string(kOtherUsersText);
    // The account's own login details of the profile, which its user's programs wrote.
    const std::string detailsPath =
        local && isValidAccountName(account) ? OperationAdmission::loginDetailsPath(local->home, account) : "";
    const auto details = detailsPath.empty() ? std::nullopt
                                             : ProfileFileReader::readDictionary(*local, detailsPath,
                                                                                 ProfileFileReader::Owners::UserOnly);
    // Reached in several ways: the profile is not known, the account name is not valid, or the
    // file cannot be read.
    if (!details) return std::string(kNotSignedInText);
    // A relative or empty file would be looked for in some home: the job names its own.
    if (reference.empty() || reference.front() != '/') return std::string(kNoReferenceText);
    // "<account>: <profile>", where an older account's label may give the name it signed in with.
    const std::string suffix = ": " + request.profileName;
    // For profile home2, the label "user7: home2" has 12 characters and the suffix 7, which leaves
    // user7. A label that is nothing but the suffix leaves no name and is refused below.
    const std::string named = label.size() > suffix.size() && label.ends_with(suffix)
                                  ? label.substr(0, label.size() - suffix.size())
                                  : std::string();
    bool ownLabel = !named.empty() && named == account;
    for (const char* key : {"VelmorUsername", "Username", "DunmeerUserName"}) {
      const auto it = details->find(key);
      if (!ownLabel && !named.empty() && it != details->end() && it->second.stringValue() == named) ownLabel = true;
    }
    if (!ownLabel) return std::string(kOtherUsersText);
  }
  return std::nullopt;
}

ScheduleChangeResult ScheduleChangeRequests::apply(const ScheduleChangeRequest& request) {
  Result result;
  result.requestId = request.requestId;
  // The reason and the state below both start out as a failure, in case the archive cannot be
  // opened and the block does not run.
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
  // Comes before the switch, since a timeout leaves applied at its starting value and would read
  // as a refusal of the request.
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
  // applyTo accepted the change but the archive was not written, so saved must not be reported.
  if (!written) {
    SchedulerFiles::trace("The change of the scheduled jobs of profile " + profile + " could not be written");
    result.outcome = Result::Outcome::refused;
    result.reason = kNotWrittenText;
    return result;
  }
  SchedulerFiles::trace(platform::format("Saved the scheduled jobs of profile %@: %@ now", profile,
                                         std::to_string(request.items.size())));
  result.outcome = Result::Outcome::saved;
  // Runs only after a successful write, and before the answer goes out.
  followStateFile();
  return result;
}

void ScheduleChangeRequests::followStateFile() {
  if (const auto path = SchedulerFiles::path("SchedulerState"))
    SchedulerStateFile::follow(*path, context_.schedulerPlistPath());
}

}  // namespace velmor::daemon
