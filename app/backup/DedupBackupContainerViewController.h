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
  virtual void setDisableUI(bool /*disabled*/) {}
  // The type switch: tag 0 online, tag 1 local.
  virtual void changeBackupType(int /*tag*/) {}
  virtual void loadBackupType() {}
  // Whether the account's plan offers the archive cleanup: its button shows on the Online side only then.
  virtual void setArchiveCleanupOffered(bool /*offered*/) {}
  virtual bool isOnlineTab() const { return true; }
  // Tells the container which side the switch shows (YES: online).
  virtual void isOnlineTab(bool /*online*/) {}
  virtual void customizeBackupSetInterface(bool /*expanded*/) {}
};

}  // namespace velmor::app
