// One delete at a time from a results view: to the trash from the search view, or for good from the trash
// view, through the storage utility's delete controller. Each item deleted and the end reach the view's
// callbacks; reports of an earlier delete are dropped. A controller that ended is kept until the next
// delete starts, as its end is reported from inside it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/remote/ZTSDeleteController.h"

namespace velmor::app {

class ResultsDeletion {
 public:
  enum class End { Done, Failed, Cancelled };
  struct Callbacks {
    std::function<void(const std::string& path)> item;
    std::function<void(End end, const std::string& error)> ended;
  };

  ResultsDeletion();
  ~ResultsDeletion();

  // False while another delete runs.
  bool start(const std::string& utilityPath, bool fromTrash, const std::string& deviceId,
             const std::vector<std::string>& paths, Callbacks callbacks);
  // A delete of a local device's stored items below destination: the folders and the file sets ({parent:
  // names}), paths below the device root without a leading "/". False while another delete runs.
  bool startLocal(const std::string& utilityPath, const std::string& destination, const std::string& deviceId,
                  const std::vector<std::string>& folders, const std::vector<DeviceDatabaseQuery::FileSet>& fileSets,
                  Callbacks callbacks);
  void cancel();
  bool isRunning() const { return running_ != nullptr; }

 private:
  class Reports;
  void ended(End end, const std::string& error);

  std::shared_ptr<ZTSDeleteController> running_;
  std::shared_ptr<ZTSDeleteController> retired_;
  std::shared_ptr<Reports> reports_;
  Callbacks callbacks_;
};

}  // namespace velmor::app
