// The search screen as far as the shell drives it. Empty defaults until its own issue builds it. Main
// thread only.
#pragma once

#include <string>

namespace velmor::app {

class SearchViewController {
 public:
  virtual ~SearchViewController() = default;
  virtual void initializers() {}
  virtual void initializersAfterDisconnect() {}
  virtual void searchforPath(const std::string& /*pattern*/, const std::string& /*root*/) {}
  virtual void setIsLocalSearch(bool value) { isLocalSearch_ = value; }
  bool isLocalSearch() const { return isLocalSearch_; }
  virtual void setIsSnapShot(bool /*value*/) {}
  virtual void setMIsGlobalSearch(bool /*value*/) {}
  virtual void hideVersionColumnForLocalSearch() {}
  virtual void setMRestoreDeviceId(const std::string& /*device*/) {}
  virtual void setMRestoreNickName(const std::string& /*name*/) {}
  virtual void setRestoreDestination(const std::string& /*path*/) {}
  virtual void toggleProgressView(bool /*hidden*/) {}
  virtual void removeProgressView() {}
  virtual void removeVersionView() {}
  virtual void stopProcess() {}
  virtual void resetUIComponents() {}
  virtual void reloadData() {}

 private:
  bool isLocalSearch_ = false;
};

}  // namespace velmor::app
