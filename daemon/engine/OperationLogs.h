// The logs of one operation as its main controller drives them: the start of the record, one line per
// finished file or per-file error, the web console's progress, the power-off flag of a scheduled job, and
// the completion, which also sends the clients' completion message. The main controller makes one per
// operation and calls it from the operation's threads; implementations must be safe to call from any
// thread.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/OpenOperationRecord.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

class OperationLogs {
 public:
  // What the logs keep of the operation besides its account and profile.
  struct Details {
    std::shared_ptr<VelmorOperationDataModel> opModelData;
    // A restore's set of items, as the request named it.
    std::optional<nlohmann::json> restoreSetDictionary;
    // The profile's user, home and ids, when the profile is a known user.
    std::optional<OperationProfile> profile;
  };

  virtual ~OperationLogs() = default;

  virtual void initializeLogsInfoWithUserData(const VelmorUserData& userData, const std::string& profile,
                                              const Details& andOpdata) = 0;
  // Whether files missing at backup time count as failures.
  virtual void setNotifySpecialFailureState(bool notify) = 0;
  // The operation has started.
  virtual void updateTaskStartStatusInLogFiles() = 0;
  // One line of the details log: a finished file or an error's description.
  virtual void updateProgressInLogsFileWithMsg(std::string_view msg, bool isError, bool isFlush) = 0;
  // A file of the operation failed (an error record of failure type 4), whatever line it got in the log:
  // the result's explanation names the first.
  virtual void fileDidFail(const VelmorOperationErrorDataModel& /*error*/) {}
  // A progress message ({"progressData": ...}) for the browsers watching the computer.
  virtual void sendRemoteOperationProgressWithData(const nlohmann::json& progress) = 0;
  // How far the operation has got (a higher sequence is newer): the details log is written out and the
  // counts kept with the open operation's record, so a later run of the daemon can tell it. Any thread.
  virtual void recordProgress(const OpenOperationRecord::Progress& /*progress*/, std::uint64_t /*sequence*/) {}
  // A scheduled job powers the computer off when it ends.
  virtual void setIsPowerOffAfterScheduleJobCompletion(bool powerOff) = 0;
  // The end: status as the manager reported it (0 completed, 2 failed, 3 cancelled) and the completion
  // message under construction; the logs finish the message and send it to the clients.
  virtual void updateCompleteStatusInInLogFiles(int status, const nlohmann::json& withStatusData) = 0;
};

}  // namespace velmor::daemon
