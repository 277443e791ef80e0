// The bandwidth screen as far as the shell and the daemon link drive it. Empty defaults. Main thread only.
#pragma once

namespace velmor::app {

class NetworkViewController {
 public:
  virtual ~NetworkViewController() = default;
  virtual void initialize() {}
  virtual void loadPrefrences() {}
  virtual void savePreferences() {}
};

}  // namespace velmor::app
