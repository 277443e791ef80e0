// One row of the advanced tabs' lists (the application's and the monitor's): a volume's backup folder
// (an absolute path ending in "Backups.backupdb") and whether it belongs to the backup. The path does not
// change. A plain value.
#pragma once

#include <string>
#include <utility>

namespace velmor {

class TimeMachineNode {
 public:
  TimeMachineNode(std::string path, bool checkState) : path_(std::move(path)), checkState_(checkState) {}

  const std::string& Path() const { return path_; }
  bool checkState() const { return checkState_; }
  void setCheckState(bool state) { checkState_ = state; }
  bool operator==(const TimeMachineNode&) const = default;

 private:
  std::string path_;
  bool checkState_;
};

}  // namespace velmor
