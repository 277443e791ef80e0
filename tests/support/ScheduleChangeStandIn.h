// The daemon's side of the desktop programs' schedule changes, for the tests of the programs' model
// classes: a "ScheduleChange" message of the client's local user is made in the archive file as the
// daemon makes it (the message read as the daemon reads it, the change under the archive's lock, only
// that user's items, the scheduler-state file following) and answered with a "ScheduleChangeResult". A
// request naming another user is refused, as the daemon refuses a client that may not act for that
// profile. Header-only; one thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleChangeRequest.h"
#include "common/foundation/ScheduleChangeResult.h"
#include "common/foundation/SchedulerStateFile.h"

namespace testsupport {

class ScheduleChangeStandIn {
 public:
  using Json = nlohmann::json;

  ScheduleChangeStandIn(std::string archive, std::string clientUser)
      : archive(std::move(archive)), clientUser_(std::move(clientUser)) {}

  // The answer's data to a message; nullopt for a message that is no change request.
  std::optional<Json> answer(const Json& message) {
    if (!message.is_object() || message.value("type", "") != velmor::ScheduleChangeRequest::kType)
      return std::nullopt;
    requests.push_back(message);
    const Json& data = message["data"];
    velmor::ScheduleChangeResult result;
    std::string why;
    const auto request = velmor::ScheduleChangeRequest::fromData(data, why);
    if (request) result.requestId = request->requestId;
    if (!request || request->profileName != clientUser_) {
      result.outcome = velmor::ScheduleChangeResult::Outcome::refused;
      result.reason = request ? "The scheduled jobs of another user cannot be changed." : "unreadable: " + why;
      return result.message()["data"];
    }
    if (beforeApply) beforeApply();
    if (changedAnswers > 0) {
      --changedAnswers;
      result.outcome = velmor::ScheduleChangeResult::Outcome::changedMeanwhile;
      return result.message()["data"];
    }
    auto applied = velmor::ScheduleChangeRequest::Applied::refused;
    bool timedOut = false;
    const bool written = velmor::ScheduleArchive::updateWithin(
        archive,
        [&](velmor::ScheduleArchive::Entries& entries) {
          applied = request->applyTo(entries, why);
          return applied == velmor::ScheduleChangeRequest::Applied::saved;
        },
        std::chrono::milliseconds(500), &timedOut);
    using Outcome = velmor::ScheduleChangeResult::Outcome;
    if (timedOut) {
      result.outcome = Outcome::busy;
      result.reason = "The scheduled jobs are in use.";
    } else if (applied == velmor::ScheduleChangeRequest::Applied::changedMeanwhile) {
      result.outcome = Outcome::changedMeanwhile;
    } else if (applied == velmor::ScheduleChangeRequest::Applied::saved && written) {
      result.outcome = Outcome::saved;
      if (!stateFile.empty()) velmor::SchedulerStateFile::follow(stateFile, archive);
    } else {
      result.outcome = Outcome::refused;
      result.reason = why.empty() ? kNotWritten : why;
    }
    return result.message()["data"];
  }

  static constexpr const char* kNotWritten = "The scheduled jobs could not be written.";

  // The archive the changes are made in, and the scheduler-state file that follows it (none when empty).
  std::string archive;
  std::string stateFile;
  // Run before each change is made (the daemon changing the archive meanwhile, say).
  std::function<void()> beforeApply;
  // So many requests are answered "changed meanwhile" first.
  int changedAnswers = 0;
  // Every change request received.
  std::vector<Json> requests;

 private:
  std::string clientUser_;
};

}  // namespace testsupport
