// The exclusion screen as far as the shell and the daemon link drive it. Empty defaults until its own
// issue builds it. Main thread only.
#pragma once

namespace velmor::app {

class ExcludeViewController {
 public:
  virtual ~ExcludeViewController() = default;
  virtual void lockExcludeDetails() {}
  virtual void loadTableViews() {}
  virtual void fetchPreferenceValuesFromFile() {}
  virtual void loadPartialExcludePreference() {}
  virtual void loadExcludePreference() {}
  virtual void reloadExcludeTable() {}
  virtual void loadExcludeSet() {}
  virtual void saveExcludePreference() {}
  virtual void setIsExcludeSettingChanged(bool /*changed*/) {}
};

}  // namespace velmor::app
