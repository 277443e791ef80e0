// The desktop status window's callers: the menu's "Show Status" (`showStatusWindow:`), the daemon's job and
// failure notices and the monitor's failed-days check (`displayDesktopNotfn:isBusinessUser:withData:`). It
// gathers the account's facts (DesktopStatusDetails), reads the files the window's rules ask for and shows
// the window by its StatusWindowPlan. The cancelled-account marker is only read. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "monitor/display/DesktopStatusDetails.h"
#include "monitor/display/DesktopStatusWindow.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class StatusWindowCommands {
 public:
  struct Files {
    DesktopStatusDetails::Files account;
    std::string cancelledMarker;  // CancelledAccountInfoPath, "%@" the account
    std::string schedulesState;   // SchedulerStatusInfoPath
    std::string storageMarker;    // ZtsUserDetails, "%@" the account
  };
  struct Host {
    // The signed-in login details (path id 2); nullopt when there are none.
    std::function<std::optional<platform::PlistDict>()> loginDetails;
    // The next scheduled job's time text of an account; nullopt without one.
    std::function<std::optional<std::string>(const std::string& account)> nextScheduleTime;
    // The account's scheduled job runs now.
    std::function<bool(const std::string& account)> scheduledJobRuns;
    std::function<bool()> businessUser;
    std::function<void(const std::string&)> displayWindowWithAlertMsg;
    // The window has just been shown (the promotion window then goes).
    std::function<void()> windowShown;
    DesktopStatusWindow::Actions actions;
    // A line of the monitor's trace.
    std::function<void(const std::string&)> trace;
    std::string accountWebHost;
    std::string applicationFullName;
  };

  StatusWindowCommands(Files files, Host host);

  DesktopStatusDetails& facts() { return facts_; }
  // `displayDesktopNotfn:isBusinessUser:withData:`.
  void displayDesktopNotfn(bool fromMenu, const nlohmann::json& details);
  // `showStatusWindow:`.
  void showStatusWindow();
  // The ends of the window's quota calculation (`ZTSQuotaCalculationDidFinishSuccessfully:withOutput:` with
  // the utility's byte texts, and `ZTSQuotaCalculationDidFailWithError::`): the figures, or the calculate
  // button again when the used size is 0 or the run failed. The bar shows unless the shown account's type
  // is business.
  void quotaCalculationFinished(const std::string& usedBytes, const std::string& totalBytes);
  void quotaCalculationFailed();
  // `ResetUpgradeButtonChangesForNonBusinessUser`: the window's upgrade button in its plain form, now or
  // when the window is made.
  void resetUpgradeButtonChangesForNonBusinessUser();
  // The window; null until first shown.
  DesktopStatusWindow* window() const { return window_.get(); }

 private:
  std::string fileOf(const std::string& format, const std::string& account) const;

  Files files_;
  Host host_;
  DesktopStatusDetails facts_;
  std::unique_ptr<DesktopStatusWindow> window_;
  bool plainUpgradeButton_ = false;
};

}  // namespace velmor::monitor
