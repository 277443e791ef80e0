// The Restore tab's snapshots switch of an older account (its Trash button and the tree menu's trash
// item): turns the account's nightly snapshots on or off through the snapshots controller, one request at a
// time, with the operation's name shown while it runs. A switch that succeeded lists the tree again; a
// failure shows the controller's text. Main thread only; the controller's answers come on the main queue and
// find nothing once the switch is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/remote/RSyncSnapshotsController.h"

namespace velmor::app {

class RestoreSnapshotsSwitch {
 public:
  struct Hooks {
    std::function<void(const std::string& text)> status;
    std::function<void(bool spinning)> spinning;
    std::function<void(const std::string& text)> alert;
    std::function<void()> switched;  // the button's look and the tree listed again
  };

  explicit RestoreSnapshotsSwitch(Hooks hooks);
  ~RestoreSnapshotsSwitch();

  void enableSnapshots();
  void disableSnapshots();
  // Off when the account's snapshots are shown, else on.
  void toggle(const std::string& userName);
  bool isRunning() const { return controller_ && controller_->isRunning(); }

 private:
  class Listener;
  void request(bool enable);

  Hooks hooks_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<RSyncSnapshotsController> controller_;
};

}  // namespace velmor::app
