// The put back of trashed items through the storage utility's put-back controller. One run per object;
// the object is kept until its end has been handed on. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/remote/ZTSMoveToOriginalController.h"
#include "app/restore/TrashPutBack.h"

namespace velmor::app {

class UtilityTrashPutBack : public TrashPutBack {
 public:
  UtilityTrashPutBack(std::string utilityPath, std::string deviceId);
  ~UtilityTrashPutBack() override;
  void moveFilesToOriginalLocation(const std::vector<std::string>& paths, Done done) override;

 private:
  class Reports;

  std::string utilityPath_;
  std::string deviceId_;
  std::shared_ptr<ZTSMoveToOriginalController> controller_;
  std::shared_ptr<Reports> reports_;
};

}  // namespace velmor::app
