// The backup container holding the online, network-drive and local backup screens. Empty defaults.
// Main thread only.
#pragma once

namespace velmor::app {

class DedupBackupContainerViewController {
 public:
  virtual ~DedupBackupContainerViewController() = default;
  // Lays the container out again for the account (the network-drive kind only on dedup servers).
  virtual void setMainUI() {}
  virtual void resetBackupViewFrame() {}
  virtual void refreshView() {}
};

}  // namespace velmor::app
