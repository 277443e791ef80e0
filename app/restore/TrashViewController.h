// The trash screens (older accounts' and the dedup trash) as far as the shell drives them. Empty defaults
// until their own issue builds them. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

class TrashViewController {
 public:
  virtual ~TrashViewController() = default;
  virtual void initializers() {}
  virtual void initializersAfterDisconnect() {}
  // Nothing for an empty pattern.
  virtual void searchforPath(const std::string& /*pattern*/, const std::string& /*root*/) {}
  // The dedup trash: loads the trash once, shows a pending refresh guide, takes the restore destination.
  virtual void displayTrashDedupView() {}
  virtual void refresh(const std::string& /*reason*/) {}
  virtual void displayRefreshGuide(bool /*show*/) {}
  virtual void setMRestoreDeviceId(const std::string& /*device*/) {}
  virtual void setMRestoreNickName(const std::string& /*name*/) {}
  virtual void setRestoreDestination(const std::string& /*path*/) {}
  virtual void stopProcess() {}
  virtual void resetUIComponents() {}
  virtual void reloadData() {}
};

}  // namespace velmor::app
