/*
 * Counts failed encryption key entries and starts again from zero once a reset time has passed,
 * tested whenever the count is used.
 */
#include "app/restore/PrivateKeyAttempts.h"

namespace velmor::app {

void PrivateKeyAttempts::applyDueReset() {
  if (resetAt_ && clock_->now() >= *resetAt_) resetPrivateKeyAttemptsCount();
}

std::string PrivateKeyAttempts::recordKeyFailure() {
  applyDueReset();
  ++attempts_;
  if (attempts_ > kAllowedAttempts) {
    // A further failure past the limit sets the time anew, so the wait restarts.
    resetAt_ = clock_->now() + kResetDelay;
    return "Too many attempts. Please try later";
  }
  return "Enter a valid encryption key";
}

void PrivateKeyAttempts::resetPrivateKeyAttemptsCount() {
  attempts_ = 0;
  resetAt_.reset();
}

std::uint64_t PrivateKeyAttempts::attemptsForprivateKey() {
  applyDueReset();
  return attempts_;
}

}  // namespace velmor::app
