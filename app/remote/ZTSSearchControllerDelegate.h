// What a search tells the screen that asked for it, on the main queue, and what it asks of that screen.
// Bodies are empty by default.
#pragma once

#include <string>
#include <vector>

#include "common/apphelpers/ZTSRESTListingController.h"

namespace velmor::app {

class ZTSSearchController;

class ZTSSearchControllerDelegate {
 public:
  virtual ~ZTSSearchControllerDelegate() = default;
  virtual void searchDidStart(ZTSSearchController& /*controller*/) {}
  virtual void searchDidReceiveData(const std::vector<RemoteEntryRecord>& /*entries*/, ZTSSearchController& /*withObject*/) {}
  virtual void searchDidFinishSuccessfully(ZTSSearchController& /*controller*/) {}
  virtual void searchDidFailWithError(const std::string& /*error*/, ZTSSearchController& /*controller*/) {}
  virtual void searchDidRetry() {}
  virtual void searchDidCancel(ZTSSearchController& /*controller*/) {}

  // A screen that can show that the device database could not be read answers true here; only it gets
  // the folder-structure search when the database fails, and hears setMIsDBConnectionFailed.
  virtual bool answersDBConnectionFailed() const { return false; }
  virtual void setMIsDBConnectionFailed(bool /*failed*/) {}

  // The dedup computer the screen shows.
  virtual std::string mRestoreDeviceId() const { return {}; }
};

}  // namespace velmor::app
