// The restore-set table of a restore screen. Empty defaults. Main thread only.
#pragma once

namespace velmor::app {

class RestoresetViewController {
 public:
  virtual ~RestoresetViewController() = default;
  // Reloads the restore set from its file.
  virtual void updateRestoreSet() {}
};

}  // namespace velmor::app
