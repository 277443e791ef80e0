/*
 * Wires a new controller to a delegate that turns its success or failure callback into one Result
 * for the caller's Done. The object holds both through shared pointers, so it has to outlive the
 * run.
 */
#include "app/restore/UtilityTrashPutBack.h"

namespace velmor::app {

// Keeps its own device id and Done and no pointer to the outer object, so a callback touches
// nothing of the latter directly.
class UtilityTrashPutBack::Reports : public ZTSMoveToOriginalControllerDelegate {
 public:
  Reports(std::string deviceId, Done done) : deviceId_(std::move(deviceId)), done_(std::move(done)) {}
  void MoveToOriginalFinishSuccessfully(ZTSMoveToOriginalController&, const PutBackOutput& output) override {
    Result result;
    // Only the mapped paths are handed on; the keys of the output are dropped.
    for (const auto& [key, path] : output) result.moved.push_back(path);
    end(result);
  }
  void MoveToOriginalDidFailWithError(const std::string& text, ZTSMoveToOriginalController&) override {
    end({true, {}, text});
  }
  std::string mRestoreDeviceId() const override { return deviceId_; }

 private:
  void end(const Result& result) {
    // Exactly one end is handed on.
    if (auto done = std::move(done_)) done(result);
  }

  const std::string deviceId_;
  Done done_;
};

UtilityTrashPutBack::UtilityTrashPutBack(std::string utilityPath, std::string deviceId)
    : utilityPath_(std::move(utilityPath)), deviceId_(std::move(deviceId)) {}

UtilityTrashPutBack::~UtilityTrashPutBack() = default;

void UtilityTrashPutBack::moveFilesToOriginalLocation(const std::vector<std::string>& paths, Done done) {
  reports_ = std::make_shared<Reports>(deviceId_, std::move(done));
  controller_ = ZTSMoveToOriginalController::create();
  // Delegate, executor path and files are all set before the last call starts the run.
  controller_->setDelegate(reports_);
  controller_->setExecutorPath(utilityPath_);
  controller_->setFilesArray(paths);
  controller_->moveFilesToOriginalLocation();
}

}  // namespace velmor::app
