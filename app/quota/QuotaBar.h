// The quota area at the bottom of the tab list: the label, the level indicator with its percentage, the
// spinner, the upgrade button and the click area over the label. It lays its controls out for the account's
// kind, turns the answers of the quota requests into the label and the indicator, recalculates on a click
// (at most once a day for an older account, after a question) and keeps the last storage-service figures.
// The requests, caches and questions are its host's. GUI thread only.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "app/quota/QuotaBarHost.h"
#include "app/quota/QuotaBarLayout.h"
#include "app/quota/QuotaCalculationDelegate.h"
#include "app/remote/ZTSQuotaControllerDelegate.h"
#include "common/widgets/EventCatcherView.h"
#include "platform/Clock.h"

namespace velmor::app {

class QuotaBar : public QWidget,
                 public QuotaCalculationDelegate,
                 public widgets::EventCatcherViewDelegate {
  Q_OBJECT

 public:
  static constexpr std::chrono::seconds kDailyCheck{86400};
  static constexpr std::chrono::minutes kFromFileInterval{5};
  static constexpr const char* kFromFile = "FromFile";
  static constexpr const char* kLDBOperationKey = "isLDBOperationInProgress";
  static constexpr const char* kShouldListKey = "Should perform listing for recalculate";
  static constexpr const char* kListingDoneKey = "Is listing done for recalculate";

  // The daily permission's timer starts now on the real clock; setClock starts it again on another.
  explicit QuotaBar(QWidget* parent = nullptr);
  ~QuotaBar() override;
  // Not owned; until one is set (or after nullptr) the area asks nothing of anyone.
  void setHost(QuotaBarHost* host);
  void setClock(std::shared_ptr<platform::Clock> clock);

  // --- What the quota state draws ---
  void setQuotaLabel(const std::string& text);
  void setQuotaPercentage(int percent);
  void setQuotaSpinnerVisible(bool visible);
  void setMIsLDBDownloadingFromServer(bool downloading) { mIsLDBDownloadingFromServer_ = downloading; }
  bool mIsLDBDownloadingFromServer() const { return mIsLDBDownloadingFromServer_; }

  // --- Layout ---
  void setButtonFrameAccordingToUserType(const std::string& kind, bool storageService, bool privateCloud);
  // Puts every control back on the frames the area was built with and shows it.
  void resetFramesBeforeUpdatingFrames();
  const QuotaFrames& currentFrames() const { return current_; }

  // --- Requests and answers ---
  // Storage-service accounts: a fresh count.
  void reCalculateQuota();
  bool shouldCallQuotaFromFile();
  void allowUserToCheckQuotaOnceInADay() { mQuotaCheckOnceInADay_ = false; }
  // Clears what the last account left (a new account signs in).
  void clearStoredFigures();
  // calQuota's start: the stored used figure, and for the utility's request the total too.
  void clearForRequest(bool keepTotal);
  void viewWasClicked(QMouseEvent* event) override;

  // The storage utility's answers (they come through utilityDelegate()).
  void ZTSQuotaCalculationDidFinishSuccessfully(const std::string& commandType, const QuotaOutput& output);
  void ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>& error);
  std::shared_ptr<ZTSQuotaControllerDelegate> utilityDelegate() const { return utilityDelegate_; }
  // QuotaCalculationDelegate
  void ZTSRestQuotaCalculationDidFinishSuccessfully(const QuotaFigures& output) override;
  void ZTSRestQuotaCalculationDidFailWithError(const std::string& error, ZTSQuotaCalculation& controller) override;
  void CGIQuotaCalculationDidFinishSuccessfully(const QuotaFigures& output) override;
  void CGIQuotaCalculationDidFailWithError(const std::string& error, CGIQuotaController& controller) override;

  // --- Accessors ---
  QLabel* mQuotaLable() const { return label_; }
  QProgressBar* mQuotaProgressIndicator() const { return indicator_; }
  QLabel* percentageLabel() const { return percentage_; }
  QProgressBar* QuotaCalculationIndicator() const { return spinner_; }
  QPushButton* mUpgradeButton() const { return upgrade_; }
  QWidget* clickArea() const { return clickArea_; }
  double mZTSUsedQuota() const { return mZTSUsedQuota_; }
  double mZTSTotalQuota() const { return mZTSTotalQuota_; }
  void setMZTSUsedQuota(double mb) { mZTSUsedQuota_ = mb; }
  void setMZTSTotalQuota(double mb) { mZTSTotalQuota_ = mb; }
  const std::string& mTotalQuota() const { return mTotalQuota_; }
  bool mQuotaCheckOnceInADay() const { return mQuotaCheckOnceInADay_; }
  bool spinnerShown() const { return !spinner_->isHidden(); }

 private:
  void apply(const QuotaDrawing& drawing);
  void applyFrames(const QuotaFrames& frames);
  void scheduleDailyCheck();
  void cacheFigures(double usedBytes, double totalBytes);

  QuotaBarHost* host_;
  std::shared_ptr<platform::Clock> clock_ = platform::Clock::real();
  QLabel* label_;
  QProgressBar* indicator_;
  QLabel* percentage_;
  QProgressBar* spinner_;
  QPushButton* upgrade_;
  widgets::EventCatcherView* clickArea_;
  QuotaFrames defaults_;
  QuotaFrames current_;
  double mZTSUsedQuota_ = 0;
  double mZTSTotalQuota_ = 0;
  std::string mTotalQuota_;
  std::optional<platform::Clock::SteadyTime> mQuotaCallDate_;
  bool mQuotaCheckOnceInADay_ = false;
  bool mIsLDBDownloadingFromServer_ = false;
  std::optional<platform::Clock::WakeupId> daily_;
  std::shared_ptr<ZTSQuotaControllerDelegate> utilityDelegate_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmor::app
