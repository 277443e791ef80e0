#include "daemon/managers/WifiTransferCompletionGate.h"

namespace velmor::daemon {

bool WifiTransferCompletionGate::enginesDone() {
  // Waiting is announced before the uploader is asked, so its last notice cannot slip in between.
  waiting_.store(true);
  enginesDone_.store(true);
  if (pending_ && pending_()) return false;
  return waiting_.exchange(false);
}

bool WifiTransferCompletionGate::transfersCompleted() {
  if (!enginesDone_.load() || (pending_ && pending_())) return false;
  return waiting_.exchange(false);
}

}  // namespace velmor::daemon
