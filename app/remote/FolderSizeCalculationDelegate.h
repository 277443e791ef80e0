// What a folder-size request tells its screen (the Restore tab, the Local backup tab), on the main queue:
// exactly one of the two calls per request, after which the delegate may drop the controller. The storage
// service's and the older accounts' controllers report through the same two calls. Bodies are empty by
// default.
#pragma once

#include <map>
#include <string>

namespace velmor::app {

class ZTSFolderSizeController;
class RsyncFolderSizeController;

// "fileSize": the size in bytes as decimal text, or a code of the remote run ("-1" … "-5", which the views
// turn into messages); "FileCount": the number of files, absent when unknown; "Status": "Success" for
// device answers.
using FolderSizeOutput = std::map<std::string, std::string>;

class FolderSizeCalculationDelegate {
 public:
  virtual ~FolderSizeCalculationDelegate() = default;
  virtual void FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController& /*controller*/,
                                                          const FolderSizeOutput& /*withOutput*/) {}
  virtual void FolderSizeCalculationDidFailWithError(const std::string& /*error*/,
                                                     ZTSFolderSizeController& /*controller*/) {}
  virtual void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController& /*controller*/,
                                                          const FolderSizeOutput& /*withOutput*/) {}
  virtual void FolderSizeCalculationDidFailWithError(const std::string& /*error*/,
                                                     RsyncFolderSizeController& /*controller*/) {}
  // The dedup computer shown by the screen, for the remote run's "--device-id=".
  virtual std::string mRestoreDeviceId() const { return {}; }
  // The older account uses the long-listing scripts.
  virtual bool isW2Account() const { return false; }
};

}  // namespace velmor::app
