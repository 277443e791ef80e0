// The progress panel that the backup, local backup, restore, search and trash screens place in their views
// while an operation runs: bar and preparation spinner, status, file, speed, times, counts, pause, stop and
// hide buttons and the bandwidth slider of online backups. It only shows what its screen tells it and hands
// the user's clicks to that screen, its delegate. Between operations it keeps its last texts.
// The delegate is not owned: the screen that shows the panel outlives it or clears it. GUI thread only.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>

namespace velmor::app {

class ProgressViewController;

class ProgressViewDelegateProtocol {
 public:
  virtual ~ProgressViewDelegateProtocol() = default;
  virtual void toggleProgressView(ProgressViewController* /*panel*/, bool /*setHidden*/) {}
  virtual void pauseProcess(ProgressViewController* /*panel*/) {}
  virtual void resumeProcess(ProgressViewController* /*panel*/) {}
  virtual void stopProcess(ProgressViewController* /*panel*/) {}
  // Only the backup screen takes these two.
  virtual void sendBandwidthchaged(long /*percent*/) {}
  virtual void setIsCustomBtnTap(bool /*tapped*/) {}
  // True for the backup screen: it alone gets the dedup layout and hears the hide button first.
  virtual bool isBackupScreen() const { return false; }
};

class ProgressViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kPauseImage = "VD_pause.png";
  static constexpr const char* kResumeImage = "VD_resume";

  explicit ProgressViewController(QWidget* parent = nullptr);

  ProgressViewDelegateProtocol* delegate() const { return delegate_; }
  void setDelegate(ProgressViewDelegateProtocol* delegate) { delegate_ = delegate; }

  // --- Set by the owning screen ---
  void onOperationStart();
  void progressStatuViewHideShow();
  void startIndeterminateProgressIndicator();
  void stopIndeterminateProgressIndicator();
  // The bar takes the text's number; the percentage text changes only when the whole number is above 0.
  void setPercentage(std::string_view text);
  // Status and speed are left alone while the preparation spinner shows.
  void setProgressStatus(std::string_view text);
  // The status whether the spinner shows or not.
  void showProgressStatus(std::string_view text);
  void setSpeedtext(std::string_view text);
  void setElapsedTime(std::string_view time);
  void setEstimatedTime(std::string_view time);
  void setRemaingFiles(std::string_view count);
  void setCompletedFiles(std::string_view count);
  void setMessage(std::string_view text);
  void setFilePath(std::string_view text);
  void setHiddenPauseButton(bool hidden);
  void setHiddenStopButton(bool hidden);
  // Shows a pause or resume made elsewhere.
  void ongoingpause(bool paused);
  void setBandwidthTrottle(long percent, std::string_view key);
  void displayBandWidthThrottle(bool show);
  // setHidden (QWidget's own) hides or shows the panel.
  // Redraws the fourth view up from the panel (the screen area that holds it).
  void refreshView();

  // --- The user's clicks, sent on to the delegate ---
  void pause();
  void stop();
  void toggle();
  void bandwidthThrottleVaclueChange();

  // --- Read by the screens and tests ---
  QLabel* mProceesStatus() const { return mProceesStatus_; }
  QLabel* mFilePath() const { return mFilePath_; }
  QLabel* mMessage() const { return mMessage_; }
  QLabel* mSpeedText() const { return mSpeedText_; }
  QLabel* mPercentageText() const { return mPercentageText_; }
  QProgressBar* mLevelIndicator() const { return mLevelIndicator_; }
  // The bar's value, 0 to 100 with fractions.
  double levelValue() const { return levelValue_; }
  QProgressBar* mProgressIndicator() const { return mProgressIndicator_; }
  QLabel* mElapsedTime() const { return mElapsedTime_; }
  QLabel* mEstimatedTime() const { return mEstimatedTime_; }
  QWidget* mProgressStatusView() const { return mProgressStatusView_; }
  QWidget* mProgressStatusView_Dedup() const { return mProgressStatusView_Dedup_; }
  QLabel* mElapsedTime_Dedup() const { return mElapsedTime_Dedup_; }
  QLabel* mEstimatedTime_Dedup() const { return mEstimatedTime_Dedup_; }
  QLabel* mRemaingFiles() const { return mRemaingFiles_; }
  QLabel* mCompletedFiles() const { return mCompletedFiles_; }
  QLabel* mElapsedTime_NetworkDrive() const { return mElapsedTime_NetworkDrive_; }
  QPushButton* mPauseButton() const { return mPauseButton_; }
  QPushButton* mStopButton() const { return mStopButton_; }
  QPushButton* mHideButton() const { return mHideButton_; }
  QSlider* mBandwidthThrottlingSlider() const { return mBandwidthThrottlingSlider_; }
  QLabel* mBandwidthThrottingValue() const { return mBandwidthThrottingValue_; }
  QLabel* mBandwidthLabel() const { return mBandwidthLabel_; }
  QPushButton* mBandwidthHelpButton() const { return mBandwidthHelpButton_; }
  QPushButton* mAlertToolTipForAutoPause() const { return mAlertToolTipForAutoPause_; }
  const std::string& mCurrentBandWidthKey() const { return mCurrentBandWidthKey_; }
  // The pause button's image: the only record of whether the panel shows a paused operation.
  const std::string& pauseImageName() const { return pauseImageName_; }

 private:
  void setPauseImage(const char* image, const char* toolTip);
  void showAutoPauseMarker();
  void setBandwidthValueText(long percent);

  ProgressViewDelegateProtocol* delegate_ = nullptr;
  QLabel* mProceesStatus_;
  QLabel* mFilePath_;
  QLabel* mMessage_;
  QLabel* mSpeedText_;
  QLabel* mPercentageText_;
  QProgressBar* mLevelIndicator_;
  QProgressBar* mProgressIndicator_;
  QLabel* mElapsedTime_;
  QLabel* mEstimatedTime_;
  QWidget* mProgressStatusView_;
  QWidget* mProgressStatusView_Dedup_;
  QLabel* mElapsedTime_Dedup_;
  QLabel* mEstimatedTime_Dedup_;
  QLabel* mRemaingFiles_;
  QLabel* mCompletedFiles_;
  QLabel* mElapsedTime_NetworkDrive_;
  QPushButton* mPauseButton_;
  QPushButton* mStopButton_;
  QPushButton* mHideButton_;
  QSlider* mBandwidthThrottlingSlider_;
  QLabel* mBandwidthThrottingValue_;
  QLabel* mBandwidthLabel_;
  QPushButton* mBandwidthHelpButton_;
  QPushButton* mAlertToolTipForAutoPause_;
  std::string mCurrentBandWidthKey_;
  std::string pauseImageName_;
  double levelValue_ = 0;
};

}  // namespace velmor::app
