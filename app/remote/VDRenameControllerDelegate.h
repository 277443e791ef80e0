// What a rename tells the screen that asked for it, on the main queue. Exactly one of the three failure or
// success calls ends a started batch, and renameDiDFinish always comes last, after which the delegate may
// drop the controller. Bodies are empty by default.
#pragma once

#include <string>

namespace velmor::app {

class VDRenameController;

class VDRenameControllerDelegate {
 public:
  virtual ~VDRenameControllerDelegate() = default;
  virtual void renameDidStart(VDRenameController& /*controller*/) {}
  virtual void renameDidReceiveData(const std::string& /*oldPath*/, const std::string& /*newPath*/) {}
  // The service (or the controller, for a path that cannot go into a list) refused one item.
  virtual void renameDidReceiveErrors(const std::string& /*description*/, const std::string& /*forOldPath*/,
                                      const std::string& /*toNewPath*/, VDRenameController& /*forObj*/) {}
  virtual void renameDidFinishSuccessfully(VDRenameController& /*controller*/) {}
  // The batch ended with refused items or unexpected lines (text empty when only items were refused).
  virtual void renameDidFailWithError(const std::string& /*text*/, VDRenameController& /*controller*/) {}
  // The utility reported an error of its own; firstListLine is the list's first "--O=" line.
  virtual void renameDidFailWithError(const std::string& /*text*/, VDRenameController& /*controller*/,
                                      const std::string& /*firstListLine*/) {}
  virtual void renameDiDFinish(VDRenameController& /*controller*/) {}
};

}  // namespace velmor::app
