// The desktop status window: a frameless panel at the top right of the screen's available area (Wayland
// ignores the place) with the account's name and quota, the upgrade box, the next-job box, the finished
// job's counts and the continuous-protection line, each shown or hidden by its StatusWindowPlan; the
// layout gives up the room of hidden boxes. Thin. Main thread.
#pragma once

#include <array>
#include <functional>
#include <string>

#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "monitor/display/StatusWindowPlan.h"

namespace velmor::monitor {

class DesktopStatusWindow : public QWidget {
 public:
  struct Actions {
    std::function<void(const std::string& userName)> upgradeAccount;
    std::function<void(const std::string& userName)> fetchQuota;
    std::function<void(const std::string& url)> openUrl;
    std::function<void()> openLogs;
  };
  explicit DesktopStatusWindow(Actions actions);

  // `displayDesktopNotfn:...` with the plan made of the details: fills, shows and places the window; a plan
  // that shows nothing leaves it as it is.
  void display(const StatusWindowPlan& plan);
  // The quota calculation's ends (`ZTSQuotaCalculationDidFinishSuccessfully:` / `...DidFailWithError:`).
  void quotaCalculated(const std::string& quotaText, std::optional<int> percentage);
  void quotaCalculationFailed();
  // `setWindowPositiontoTopRightCorner`.
  void setWindowPositiontoTopRightCorner();
  // `ResetUpgradeButtonChangesForNonBusinessUser`: the upgrade button's plain form, the bundle's pictures
  // "upgrade" (and "upgrade_slct" while pressed) at 153 by 48 under its title.
  void resetUpgradeButtonChangesForNonBusinessUser();

  QLabel* usernameLabel() const { return user_; }
  QLabel* quotaLabel() const { return quota_; }
  QProgressBar* quotaIndicator() const { return bar_; }
  QPushButton* fetchQuotaButton() const { return fetch_; }
  QFrame* upgradeView() const { return upgrade_; }
  QLabel* nextJobLabel() const { return nextJob_; }
  QLabel* accountCancelLabel() const { return cancel_; }
  QFrame* backupStatusView() const { return status_; }
  QLabel* statusTitle() const { return statusTitle_; }
  QLabel* resultLine() const { return resultLine_; }
  QLabel* countLabel(int row) const { return countLabels_[row]; }
  QLabel* countNumber(int row) const { return countNumbers_[row]; }
  QFrame* syncStatusView() const { return sync_; }
  QLabel* syncStatusLabel() const { return syncLabel_; }
  QLabel* quotaPercentLabel() const { return quotaPercent_; }
  QPushButton* upgradeButton() const { return upgradeButton_; }

 private:
  Actions actions_;
  QLabel* user_;
  QLabel* quota_;
  QProgressBar* bar_;
  QPushButton* fetch_;
  QFrame* upgrade_;
  QLabel* quotaPercent_;
  QLabel* moreSpace_;
  QPushButton* upgradeButton_;
  QFrame* nextJobBox_;
  QLabel* nextJob_;
  QLabel* cancel_;
  QFrame* status_;
  QLabel* statusTitle_;
  QLabel* resultLine_;
  std::array<QLabel*, 4> countLabels_{};
  std::array<QLabel*, 4> countNumbers_{};
  QFrame* sync_;
  QLabel* syncLabel_;
};

}  // namespace velmor::monitor
