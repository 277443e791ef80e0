// The notices after a scheduled job: the desktop notice shown by the monitor of the job's profile and the
// e-mail sent through the account web service, both built from the operation's record and counts, with the
// cancelled-account rules. One per logs controller, which hands it its objects just before a notice and
// outlives it. Runs on the thread that completes the operation (or the scheduler's); the e-mail is sent
// synchronously there. Not for use from two threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ScheduleNoticeTexts.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"
#include "daemon/engine/VelmorLogsDataModel.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class VelmorScheduleLogsController {
 public:
  static constexpr int kDesktopNoticeType = 1;
  static constexpr std::int64_t kCancelledAccountCode = 1001;
  static constexpr std::int64_t kMaxCancelledAccountEmails = 5;

  struct Environment {
    // The logs' routing of a client message (type 1: the monitor of the profile).
    std::function<void(const nlohmann::json& message, int type, std::string_view profile)> send;
    std::shared_ptr<platform::Clock> clock;
  };

  // The objects of the logs controller, which owns them and keeps them alive while a notice runs.
  struct Objects {
    const VelmorUserData* userObject = nullptr;
    const VelmorCoreOperationStatsModel* operationStatsModel = nullptr;
    std::shared_ptr<VelmorOperationDataModel> opDataModel;
    const std::optional<VelmorOperationErrorDataModel>* errorDataModel = nullptr;
    VelmorLogsDataModel* logsDataModel = nullptr;
    OperationProfile profile;
    // The decided result as the completion message carries it; null or absent when not decided.
    const nlohmann::json* operationResult = nullptr;
  };

  explicit VelmorScheduleLogsController(Environment environment);

  void setObjects(Objects objects) { objects_ = std::move(objects); }

  // Marks a cancelled account before any notice.
  void createFilesAndDataForSchedulerNotificationWithCurrentOperationData() { checkForCancelledAccount(); }
  // The desktop notice, then with email the e-mail check.
  void showScheduleLogs(std::optional<std::string_view> error, bool withDetails, bool email);
  // True when a notice went to the monitor.
  bool showDesktopNotificationWithErrorMsg(std::optional<std::string_view> error, bool withDetails);
  // True when an e-mail was sent.
  bool checkForEmailNotification();
  // Sends the e-mail; addresses becomes the comma-separated form. True on the service's answer.
  bool sendEmailNotification(std::string& addresses);

  // The notice's data (keys as the monitor reads them).
  nlohmann::json constructDetailsforDesktopNotificationWindowForUser(std::optional<std::string_view> error,
                                                                     bool withDetails);
  // Used and total quota in megabytes; 0 for missing values, a used value at or below 0 is 0.
  std::pair<double, double> getQuotaDetailsForUser() const;
  // 1 business, 2 personal, 3 other.
  int isBusinessUser() const;
  // The profile user's notification settings; nullopt when there are none to read.
  std::optional<platform::PlistDict> notificationDetailsForUser() const;
  // The next run among every account's schedule items (none when nothing lies ahead).
  std::optional<VelmorScheduleItem> nextScheduledItem() const;
  bool shouldShowDesktopNotification() const;
  bool checkForDesktopNotificationState() const;
  // True when the administrator's settings block both notices.
  bool checkForDisplayDesktopNotificationForEnterpriseAccount() const;
  // True only at the login window.
  bool isConsoleUserNameNIL() const;

  void checkForCancelledAccount() const;
  bool shouldConsiderCancelledAccount() const;
  // Counts the e-mails of a cancelled account in its root-only count file: at most five are sent.
  bool shouldSendEmailNotificationForCancelledAccount() const;

  // The account the notices name (the user name cut before ": ").
  std::string account() const;

 private:
  // The settings keys of the operation's kind: the suffix after the base names, nullopt for other kinds.
  std::optional<std::string> settingsSuffix() const;
  ScheduleNoticeTexts::Facts textFacts() const;
  std::int64_t errorCode() const;
  std::optional<std::string> accountFile(std::string_view key) const;

  Environment environment_;
  Objects objects_;
};

}  // namespace velmor::daemon
