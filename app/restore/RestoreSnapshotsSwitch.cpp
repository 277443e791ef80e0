/*
 * Switches snapshots on or off through a controller and reports progress through optional hooks.
 * request shows the spinner and a status text, then starts the operation; the listener later
 * receives the outcome and clears both. The controller is created on the first request and kept
 * for later ones.
 */
#include "app/restore/RestoreSnapshotsSwitch.h"

#include "common/apphelpers/DKUtilityListings.h"

namespace velmor::app {

class RestoreSnapshotsSwitch::Listener : public RSyncSnapshotsControllerDelegate {
 public:
  explicit Listener(RestoreSnapshotsSwitch& owner) : owner_(owner) {}
  void RSyncSnapshotsEnabledSuccessfully(RSyncSnapshotsController&) override { switched(); }
  void RSyncSnapshotsDisabledSuccessfully(RSyncSnapshotsController&) override { switched(); }
  void RSyncSnapShotsOperationDidFailWithError(const std::string& text, RSyncSnapshotsController&) override {
    if (owner_.hooks_.spinning) owner_.hooks_.spinning(false);
    if (owner_.hooks_.status) owner_.hooks_.status("");
    // The alert comes last, after the spinner and status are reset; an empty error text shows
    // none.
    if (!text.empty() && owner_.hooks_.alert) owner_.hooks_.alert(text);
  }

 private:
  // Enabling and disabling end alike. The status is cleared after the switched hook, so a status
  // text set inside that hook does not stay.
  void switched() {
    if (owner_.hooks_.spinning) owner_.hooks_.spinning(false);
    if (owner_.hooks_.switched) owner_.hooks_.switched();
    if (owner_.hooks_.status) owner_.hooks_.status("");
  }
  RestoreSnapshotsSwitch& owner_;
};

RestoreSnapshotsSwitch::RestoreSnapshotsSwitch(Hooks hooks)
    : hooks_(std::move(hooks)), listener_(std::make_shared<Listener>(*this)) {}

// The controller holds the listener weakly: an answer after this finds nobody.
RestoreSnapshotsSwitch::~RestoreSnapshotsSwitch() = default;

void RestoreSnapshotsSwitch::request(bool enable) {
  if (!controller_) controller_ = RSyncSnapshotsController::create();
  // A request during a running operation is dropped without touching the hooks.
  if (controller_->isRunning()) return;
  // Set before the operation starts, so its answer finds the listener.
  controller_->setDelegate(listener_);
  if (hooks_.spinning) hooks_.spinning(true);
  if (hooks_.status) hooks_.status(enable ? "Enabling Snapshots" : "Disabling Snapshots");
  if (enable)
    controller_->enableSnapshots();
  else
    controller_->disableSnapshots();
}

void RestoreSnapshotsSwitch::enableSnapshots() { request(true); }

void RestoreSnapshotsSwitch::disableSnapshots() { request(false); }

void RestoreSnapshotsSwitch::toggle(const std::string& userName) {
  request(!DKUtility::FetchSnapshotStatusForUser(userName));
}

}  // namespace velmor::app
