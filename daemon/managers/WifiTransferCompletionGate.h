// Decides when a Wi-Fi disk backup may end: after its engines, but not while the uploader still sends the
// files they prepared. The engines' end and the uploader's "caught up" notices come from different threads
// in any order; exactly one of them lets the run end. Safe from any thread.
#pragma once

#include <atomic>
#include <functional>

namespace velmor::daemon {

class WifiTransferCompletionGate {
 public:
  // `pending`: uploads still hold up the end (small files ran; the uploader neither caught up nor stopped).
  explicit WifiTransferCompletionGate(std::function<bool()> pending) : pending_(std::move(pending)) {}

  // Every engine is done. True when the run ends now; otherwise a later transfersCompleted ends it.
  bool enginesDone();
  // The uploader caught up with the files reported so far, or was stopped. True when this notice ends the
  // run: the engines are done and nothing is pending any more. A notice queued before the engines' last
  // files (still pending) or one after the end does nothing.
  bool transfersCompleted();

 private:
  const std::function<bool()> pending_;
  std::atomic<bool> enginesDone_{false};
  // The engines are done and the end is still to be let through.
  std::atomic<bool> waiting_{false};
};

}  // namespace velmor::daemon
