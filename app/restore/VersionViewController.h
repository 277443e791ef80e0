// The version panel of the restore, search and trash screens as far as the shell drives it. Empty
// defaults apart from its two plain flags. Main thread only.
#pragma once

namespace velmor::app {

class VersionViewController {
 public:
  virtual ~VersionViewController() = default;
  virtual void setIsDedupTrash(bool value) { isDedupTrash_ = value; }
  virtual void setIsZTSTrash(bool value) { isZTSTrash_ = value; }
  bool isDedupTrash() const { return isDedupTrash_; }
  bool isZTSTrash() const { return isZTSTrash_; }
  virtual void refreshView() {}

 private:
  bool isDedupTrash_ = false;
  bool isZTSTrash_ = false;
};

}  // namespace velmor::app
