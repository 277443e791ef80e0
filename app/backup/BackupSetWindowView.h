// What the logic of a backup-set window asks of the window itself: run it modally (returning once it is
// closed), close it, and its Save button and please-wait text. The Qt window implements it; tests script
// it. Defaults do nothing. GUI thread only.
#pragma once

#include <string>

namespace velmor::app {

class BackupSetWindowView {
 public:
  virtual ~BackupSetWindowView() = default;
  virtual void runModal() {}
  virtual void close() {}
  virtual bool isOpen() const { return false; }
  virtual void setSaveEnabled(bool /*enabled*/) {}
  virtual void setPleaseWait(const std::string& /*text*/) {}
};

}  // namespace velmor::app
