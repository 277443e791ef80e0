// A desktop program's side of its schedule changes. Only the daemon writes the shared archive: a change is
// an edit of the archive as it reads now, sent to the daemon as a request for the profile's own items
// (ScheduleChangeRequest) and waited for. When the daemon answers that the profile's items changed since
// they were read (the daemon moved a job on, the program's other window saved), the edit is made again on
// the archive as it is then, a few times at most. A failure comes back with its reason as a sentence the
// program shows. The program's daemon link hands every "ScheduleChangeResult" to answered() as soon as it
// reads it, so a change made while another message is handled is answered too. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleChangeResult.h"

namespace velmor {

class ScheduleChangeClient {
 public:
  using Entries = ScheduleArchive::Entries;
  // Changes the archive as read; false when there is nothing to change.
  using Edit = std::function<bool(Entries&)>;

  struct Options {
    std::string archivePath;
    // The local user whose items the program changes (its own).
    std::string profileName;
    // Sends a message to the daemon; false when it did not go out (no link).
    std::function<bool(const nlohmann::json& message)> send;
    // Keeps the program's loop running until done() holds (done() turns true at the time-out as well);
    // empty: an answer must come within send.
    std::function<void(const std::function<bool()>& done)> waitWhile;
    std::chrono::milliseconds answerTimeout = std::chrono::seconds(20);
    int attempts = 3;
  };

  // saved also when the edit left this user's items as the archive holds them; unchanged when the edit
  // had nothing to change.
  struct Outcome {
    enum class Kind { saved, unchanged, failed };
    Kind kind = Kind::failed;
    // Why a change failed, for the person.
    std::string reason;
    bool saved() const { return kind == Kind::saved; }
    bool failed() const { return kind == Kind::failed; }
  };

  static constexpr const char* kNotConnected = "The backup service is not running or cannot be reached.";
  static constexpr const char* kNoAnswer = "The backup service did not answer in time.";
  static constexpr const char* kChangedElsewhere =
      "The scheduled jobs were changed elsewhere at the same time. Please try again.";
  static constexpr const char* kAnotherChange = "Another change of the scheduled jobs is still being saved.";
  static constexpr const char* kNoArchive = "This program knows of no list of scheduled jobs.";
  static constexpr const char* kNotOwn = "A scheduled job of another user of this computer cannot be changed.";

  explicit ScheduleChangeClient(Options options);

  const std::string& profileName() const { return options_.profileName; }
  // Makes the edit through the daemon and waits for its answer (the program's loop runs meanwhile).
  Outcome change(const Edit& edit);
  // The data of a "ScheduleChangeResult" message; one for no request in hand is ignored.
  void answered(const nlohmann::json& data);
  // A change waits for the daemon's answer.
  bool waiting() const { return awaited_.has_value(); }

 private:
  // One request of the edit; again is set when the daemon found the profile's items changed meanwhile.
  Outcome attempt(const Edit& edit, bool& again);

  Options options_;
  std::int64_t nextId_ = 1;
  std::optional<std::int64_t> awaited_;
  std::optional<ScheduleChangeResult> answer_;
};

}  // namespace velmor
