// What a restore search tells its delegate (the restore input-file writer) and the few facts it asks of it.
// Every call arrives on the search's queue, the controller last. Each method has an empty default, which
// stands for a delegate that does not answer it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "daemon/managers/RestoreSearchEntry.h"

namespace velmor::daemon {

class VelmorRestoreSearchController;

class VelmorSearchControllerDelegateProtocol {
 public:
  virtual ~VelmorSearchControllerDelegateProtocol() = default;

  // Once per start, after the search has been launched.
  virtual void searchDidStart(VelmorRestoreSearchController& controller) { (void)controller; }
  // Found items, any number of times; a server search sends one call per read of its output, which may
  // carry no entry.
  virtual void searchDidReceiveData(const std::vector<RestoreSearchEntry>& data,
                                    VelmorRestoreSearchController& withObject) {
    (void)data;
    (void)withObject;
  }
  // A found item that is not delivered (a name that is no safe path, a version without a stored name):
  // its error, failure type 4. Sent before the data call of the same read.
  virtual void searchDidRefuseItem(const VelmorOperationErrorDataModel& error,
                                   VelmorRestoreSearchController& controller) {
    (void)error;
    (void)controller;
  }
  // Once at a successful end.
  virtual void searchDidFinishSuccessfully(VelmorRestoreSearchController& controller) { (void)controller; }
  // Once at a failure: the utility's text unchanged, or the search's own reason. Nothing else follows for
  // that search.
  virtual void searchDidFailWithError(std::string_view error, VelmorRestoreSearchController& controller) {
    (void)error;
    (void)controller;
  }
  // Once after a cancel, when the stopped run has been cleaned up.
  virtual void searchDidCancel(VelmorRestoreSearchController& controller) { (void)controller; }
  // The device index could not be read.
  virtual void setMIsDBConnectionFailed(bool failed) { (void)failed; }

  // The operation's detailed type (3 trash, 5 snapshot restore, ...).
  virtual std::int32_t operationDetailedType() { return 0; }
  // The snapshot's end date as the request gave it.
  virtual std::string snapShotEndDate() { return {}; }
};

}  // namespace velmor::daemon
