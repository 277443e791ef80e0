#include "common/foundation/ScheduleChangeClient.h"

#include <algorithm>
#include <utility>

#include "common/foundation/ScheduleChangeRequest.h"

namespace velmor {

ScheduleChangeClient::ScheduleChangeClient(Options options) : options_(std::move(options)) {}

ScheduleChangeClient::Outcome ScheduleChangeClient::change(const Edit& edit) {
  // A change asked for from the loop that runs while another waits would race it.
  if (awaited_) return Outcome{Outcome::Kind::failed, kAnotherChange};
  // A program whose resource names no archive has nothing to ask the daemon about.
  if (options_.archivePath.empty()) return Outcome{Outcome::Kind::failed, kNoArchive};
  Outcome outcome{Outcome::Kind::failed, kChangedElsewhere};
  for (int left = std::max(options_.attempts, 1); left > 0; --left) {
    bool again = false;
    outcome = attempt(edit, again);
    if (!again) return outcome;
  }
  return outcome;
}

ScheduleChangeClient::Outcome ScheduleChangeClient::attempt(const Edit& edit, bool& again) {
  const Entries before = ScheduleArchive::read(options_.archivePath).value_or(Entries{});
  Entries after = before;
  if (!edit(after)) return Outcome{Outcome::Kind::unchanged, {}};
  const ScheduleChangeRequest request =
      ScheduleChangeRequest::between(before, after, options_.profileName, nextId_++);
  if (request.changesNothing()) {
    // Nothing of this user's changes: an edit of another user's jobs is not made, and says so.
    const auto others = [this](const Entries& entries) {
      platform::PlistArray elements;
      for (const auto& entry : entries)
        if (!ScheduleChangeRequest::isOfProfile(entry, options_.profileName))
          elements.push_back(ScheduleArchive::element(entry));
      return elements;
    };
    if (others(before) != others(after)) return Outcome{Outcome::Kind::failed, kNotOwn};
    return Outcome{Outcome::Kind::saved, {}};
  }

  answer_.reset();
  awaited_ = request.requestId;
  const bool sent = options_.send && options_.send(request.message());
  if (!sent) {
    awaited_.reset();
    return Outcome{Outcome::Kind::failed, kNotConnected};
  }
  const auto deadline = std::chrono::steady_clock::now() + options_.answerTimeout;
  const auto done = [&] { return answer_.has_value() || std::chrono::steady_clock::now() >= deadline; };
  if (!done() && options_.waitWhile) options_.waitWhile(done);
  awaited_.reset();
  if (!answer_) return Outcome{Outcome::Kind::failed, kNoAnswer};
  const ScheduleChangeResult answer = *std::exchange(answer_, std::nullopt);
  switch (answer.outcome) {
    case ScheduleChangeResult::Outcome::saved:
      return Outcome{Outcome::Kind::saved, {}};
    case ScheduleChangeResult::Outcome::changedMeanwhile:
      again = true;
      return Outcome{Outcome::Kind::failed, kChangedElsewhere};
    case ScheduleChangeResult::Outcome::busy:
    case ScheduleChangeResult::Outcome::refused:
      break;
  }
  return Outcome{Outcome::Kind::failed, answer.reason.empty() ? std::string(kNoAnswer) : answer.reason};
}

void ScheduleChangeClient::answered(const nlohmann::json& data) {
  auto answer = ScheduleChangeResult::fromData(data);
  if (!answer || !awaited_ || answer->requestId != *awaited_) return;
  answer_ = std::move(answer);
}

}  // namespace velmor
