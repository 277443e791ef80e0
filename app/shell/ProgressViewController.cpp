/*
 * Builds a panel of labels, two bars, buttons and a bandwidth slider, and keeps them in step with
 * what the owning screen sets. Texts and figures come in through the setters, which write straight
 * to the widgets; clicks go out through pause, stop, toggle and the slider's slot to a delegate
 * that may be null. Two pieces of state steer the rest: the pause button's image name decides
 * whether a click means pause or resume, and the busy bar's hidden flag decides whether status and
 * speed texts are taken. A speed set before stopIndeterminateProgressIndicator is therefore
 * dropped.
 */
#include "app/shell/ProgressViewController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/widgets/BundleImage.h"
#include "platform/Format.h"

namespace velmor::app {

namespace detail_progress {

QString panelText(std::string_view key) { return QString::fromStdString(DKLocalizedString(key)); }

// A localized format with one text filled in.
QString filled(std::string_view format, std::string_view value) {
  return QString::fromStdString(platform::format(DKLocalizedString(format), std::string(value)));
}

// The number a text begins with after leading blanks, 0 when it begins with none.
double leadingNumber(std::string_view text) {
  // strtod needs a terminated string, which a string_view does not promise, hence the copy. "45.5
  // %" gives 45.5, "abc" leaves end at the start and gives 0, and "nan" or "inf" give 0 too, so
  // the rounding in setPercentage gets a finite number.
  const std::string copy(text);
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() || !std::isfinite(value) ? 0 : value;
}

QLabel* label(QWidget* parent) {
  auto* field = new QLabel(parent);
  // QLabel guesses the format by default, so a file name that holds markup could be drawn as rich
  // text; plain text shows it letter by letter.
  field->setTextFormat(Qt::PlainText);
  return field;
}

}  // namespace detail_progress

using detail_progress::filled;
using detail_progress::panelText;

ProgressViewController::ProgressViewController(QWidget* parent) : QWidget(parent) {
  using detail_progress::label;
  mProceesStatus_ = label(this);
  mFilePath_ = label(this);
  mFilePath_->setTextInteractionFlags(Qt::NoTextInteraction);
  mMessage_ = label(this);
  mSpeedText_ = label(this);
  mPercentageText_ = label(this);
  mLevelIndicator_ = new QProgressBar(this);
  // Tenths of a percent, so the bar can move between whole percents; setPercentage scales to
  // match.
  mLevelIndicator_->setRange(0, 1000);
  mLevelIndicator_->setTextVisible(false);
  mProgressIndicator_ = new QProgressBar(this);
  mProgressIndicator_->setRange(0, 0);  // busy
  mProgressIndicator_->setTextVisible(false);
  mProgressIndicator_->hide();

  mProgressStatusView_ = new QWidget(this);
  mElapsedTime_ = label(mProgressStatusView_);
  mEstimatedTime_ = label(mProgressStatusView_);
  mElapsedTime_NetworkDrive_ = label(mProgressStatusView_);
  auto* standard = new QHBoxLayout(mProgressStatusView_);
  standard->setContentsMargins(0, 0, 0, 0);
  standard->addWidget(mElapsedTime_);
  standard->addWidget(mElapsedTime_NetworkDrive_);
  // The network-drive layout's own field; the backup screen shows it for such a drive.
  mElapsedTime_NetworkDrive_->hide();
  standard->addStretch();
  standard->addWidget(mEstimatedTime_);

  mProgressStatusView_Dedup_ = new QWidget(this);
  mElapsedTime_Dedup_ = label(mProgressStatusView_Dedup_);
  mEstimatedTime_Dedup_ = label(mProgressStatusView_Dedup_);
  mRemaingFiles_ = label(mProgressStatusView_Dedup_);
  mCompletedFiles_ = label(mProgressStatusView_Dedup_);
  auto* dedup = new QGridLayout(mProgressStatusView_Dedup_);
  dedup->setContentsMargins(0, 0, 0, 0);
  dedup->addWidget(mElapsedTime_Dedup_, 0, 0);
  dedup->addWidget(mEstimatedTime_Dedup_, 0, 1, Qt::AlignRight);
  dedup->addWidget(mCompletedFiles_, 1, 0);
  dedup->addWidget(mRemaingFiles_, 1, 1, Qt::AlignRight);
  mProgressStatusView_Dedup_->hide();

  mPauseButton_ = new QPushButton(this);
  mStopButton_ = new QPushButton(this);
  mHideButton_ = new QPushButton(panelText("Hide"), this);
  mStopButton_->setToolTip(panelText("Stop operation"));
  mStopButton_->setIcon(QIcon(widgets::bundleImage("VD_stop.png")));
  if (mStopButton_->icon().isNull()) mStopButton_->setText(panelText("Stop"));
  // Needs mPauseButton_ to exist and has to run before the first click: with pauseImageName_ still
  // empty, pause() would take that click for a resume.
  setPauseImage(kPauseImage, "Pause");

  mBandwidthLabel_ = label(this);
  mBandwidthLabel_->setText(panelText("Bandwidth"));
  mBandwidthThrottlingSlider_ = new QSlider(Qt::Horizontal, this);
  // This moves the slider from 0 to 1, which emits valueChanged. The slot is connected further
  // down because it writes to mBandwidthThrottingValue_, which does not exist yet here.
  mBandwidthThrottlingSlider_->setRange(1, 100);
  mBandwidthThrottingValue_ = label(this);
  mBandwidthHelpButton_ = new QPushButton(QStringLiteral("?"), this);
  mAlertToolTipForAutoPause_ = new QPushButton(QStringLiteral("!"), this);
  mAlertToolTipForAutoPause_->setFlat(true);
  mAlertToolTipForAutoPause_->hide();

  auto* bar = new QHBoxLayout;
  // Both bars get the same stretch in one row; one is hidden while the other shows, so they
  // replace each other in place.
  bar->addWidget(mLevelIndicator_, 1);
  bar->addWidget(mProgressIndicator_, 1);
  bar->addWidget(mPercentageText_);
  bar->addWidget(mPauseButton_);
  bar->addWidget(mStopButton_);
  bar->addWidget(mHideButton_);
  auto* bandwidth = new QHBoxLayout;
  bandwidth->addWidget(mBandwidthLabel_);
  bandwidth->addWidget(mBandwidthThrottlingSlider_, 1);
  bandwidth->addWidget(mBandwidthThrottingValue_);
  bandwidth->addWidget(mAlertToolTipForAutoPause_);
  bandwidth->addWidget(mBandwidthHelpButton_);
  auto* column = new QVBoxLayout(this);
  column->addWidget(mProceesStatus_);
  column->addLayout(bar);
  column->addWidget(mFilePath_);
  column->addWidget(mSpeedText_);
  column->addWidget(mProgressStatusView_);
  column->addWidget(mProgressStatusView_Dedup_);
  column->addWidget(mMessage_);
  column->addLayout(bandwidth);

  connect(mPauseButton_, &QPushButton::clicked, this, &ProgressViewController::pause);
  connect(mStopButton_, &QPushButton::clicked, this, &ProgressViewController::stop);
  connect(mHideButton_, &QPushButton::clicked, this, &ProgressViewController::toggle);
  // Only the user's moves reach the screen; setBandwidthTrottle moves the slider with its signals blocked.
  connect(mBandwidthThrottlingSlider_, &QSlider::valueChanged, this,
          &ProgressViewController::bandwidthThrottleVaclueChange);
}

void ProgressViewController::setPauseImage(const char* image, const char* toolTip) {
  // Kept because pause() reads the state back from this name; the icon cannot tell it.
  pauseImageName_ = image;
  const QPixmap pixmap = widgets::bundleImage(image);
  mPauseButton_->setIcon(QIcon(pixmap));
  // Without the image the button says what it does.
  mPauseButton_->setText(pixmap.isNull() ? panelText(toolTip) : QString());
  mPauseButton_->setToolTip(panelText(toolTip));
}

void ProgressViewController::onOperationStart() {
  levelValue_ = 0;
  mLevelIndicator_->setValue(0);
  for (QLabel* field :
       {mSpeedText_, mEstimatedTime_, mElapsedTime_, mFilePath_, mPercentageText_, mElapsedTime_Dedup_,
        mEstimatedTime_Dedup_, mRemaingFiles_, mCompletedFiles_, mElapsedTime_NetworkDrive_})
    field->clear();
  mProceesStatus_->setText(panelText("Preparing file list..."));
  // A run that ended while paused would otherwise leave Resume on the button, and the next click
  // would send resumeProcess.
  setPauseImage(kPauseImage, "Pause");
  mStopButton_->hide();
  mPauseButton_->hide();
}

void ProgressViewController::progressStatuViewHideShow() {
  // Without a delegate the standard layout shows. The hidden layout still gets its times, as
  // setElapsedTime and setEstimatedTime write to both, so a switch shows current values.
  const bool dedup = velmor::DKUtility::isDedupServer() && delegate_ && delegate_->isBackupScreen();
  mProgressStatusView_Dedup_->setVisible(dedup);
  mProgressStatusView_->setVisible(!dedup);
}

void ProgressViewController::startIndeterminateProgressIndicator() {
  mLevelIndicator_->hide();
  mProgressIndicator_->show();
}

void ProgressViewController::stopIndeterminateProgressIndicator() {
  mLevelIndicator_->show();
  mProgressIndicator_->hide();
}

void ProgressViewController::setPercentage(std::string_view text) {
  std::string digits;
  for (const char c : text)
    if (c != '%' && !std::isspace(static_cast<unsigned char>(c))) digits += c;
  // "45.5" writes the label and puts the bar at 455 of 1000. "0.7" leaves the label as it was but
  // puts the bar at 7, and "abc" leaves the label and empties the bar.
  if (std::strtoll(digits.c_str(), nullptr, 10) > 0)
    mPercentageText_->setText(QString::fromStdString(platform::format("%@ %%", std::string(text))));
  levelValue_ = detail_progress::leadingNumber(text);
  mLevelIndicator_->setValue(static_cast<int>(std::lround(std::clamp(levelValue_, 0.0, 100.0) * 10)));
}

void ProgressViewController::setProgressStatus(std::string_view text) {
  // isHidden tells the widget's own flag, where isVisible would also be false under a hidden
  // parent, so the rule holds while the panel is off screen.
  if (!mProgressIndicator_->isHidden()) return;
  showProgressStatus(text);
}

void ProgressViewController::showProgressStatus(std::string_view text) {
  mProceesStatus_->setText(QString::fromStdString(std::string(text)));
}

void ProgressViewController::setSpeedtext(std::string_view text) {
  if (!mProgressIndicator_->isHidden()) return;
  QString line = QString::fromStdString(std::string(text));
  line.replace(QStringLiteral("out of"), panelText("out of"));
  mSpeedText_->setText(line);
}

void ProgressViewController::setElapsedTime(std::string_view time) {
  const QString text = filled("Elapsed Time: %@", time);
  for (QLabel* field : {mElapsedTime_, mElapsedTime_Dedup_, mElapsedTime_NetworkDrive_}) field->setText(text);
}

void ProgressViewController::setEstimatedTime(std::string_view time) {
  const QString text = filled("Estimated Time: %@", time);
  for (QLabel* field : {mEstimatedTime_, mEstimatedTime_Dedup_}) field->setText(text);
}

void ProgressViewController::setRemaingFiles(std::string_view count) {
  mRemaingFiles_->setText(filled("Remaining Files: %@", count));
}

void ProgressViewController::setCompletedFiles(std::string_view count) {
  mCompletedFiles_->setText(filled("Completed Files: %@", count));
}

void ProgressViewController::setMessage(std::string_view text) {
  mMessage_->setText(QString::fromStdString(std::string(text)));
}

void ProgressViewController::setFilePath(std::string_view text) {
  mFilePath_->setText(QString::fromStdString(std::string(text)));
}

void ProgressViewController::setHiddenPauseButton(bool hidden) { mPauseButton_->setHidden(hidden); }

void ProgressViewController::setHiddenStopButton(bool hidden) { mStopButton_->setHidden(hidden); }

// Changes the button alone. The delegate is not called, so a pause made elsewhere is not sent back
// to it.
void ProgressViewController::ongoingpause(bool paused) {
  if (paused)
    setPauseImage(kResumeImage, "Resume");
  else
    setPauseImage(kPauseImage, "Pause");
  refreshView();
}

void ProgressViewController::setBandwidthValueText(long percent) {
  mBandwidthThrottingValue_->setText(QString::fromStdString(platform::format("%ld %%", percent)));
}

void ProgressViewController::showAutoPauseMarker() {
  // Reads mCurrentBandWidthKey_, so a new key has to be stored before this call. A key other than
  // these two, or none yet, hides the marker.
  const bool marked = mCurrentBandWidthKey_ == "BandwidthThrottleForIdleKey" ||
                      mCurrentBandWidthKey_ == "BandwidthThrottleAutoPauseKey";
  mAlertToolTipForAutoPause_->setEnabled(marked);
  mAlertToolTipForAutoPause_->setVisible(marked);
}

void ProgressViewController::setBandwidthTrottle(long percent, std::string_view key) {
  {
    // Without the blocker, setValue would run bandwidthThrottleVaclueChange and report a change to
    // the delegate that the person did not make. As the slot stays quiet, the percent text is set
    // separately below.
    const QSignalBlocker quiet(mBandwidthThrottlingSlider_);
    mBandwidthThrottlingSlider_->setValue(static_cast<int>(percent));
  }
  mCurrentBandWidthKey_ = key;
  setBandwidthValueText(percent);
  showAutoPauseMarker();
}

void ProgressViewController::displayBandWidthThrottle(bool show) {
  showAutoPauseMarker();
  for (QWidget* control : std::initializer_list<QWidget*>{
           mBandwidthThrottingValue_, mBandwidthLabel_, mBandwidthHelpButton_, mBandwidthThrottlingSlider_}) {
    control->setVisible(show);
    control->setEnabled(show);
  }
}

void ProgressViewController::refreshView() {
  QWidget* view = this;
  // Goes up at most four parents and stops early where there is none, so a panel placed less deep
  // redraws the topmost widget. update() queues the repaint.
  for (int step = 0; step < 4 && view->parentWidget(); ++step) view = view->parentWidget();
  view->update();
}

void ProgressViewController::pause() {
  // The image shown tells what the click asks for: "VD_pause.png" contains "pause", so the run is
  // to be paused; "VD_resume" does not, so it is to go on. New image names must keep the two
  // apart.
  if (QString::fromStdString(pauseImageName_).toLower().contains(QStringLiteral("pause"))) {
    // The image changes before the delegate is told, so a delegate that answers with ongoingpause
    // has the last word.
    setPauseImage(kResumeImage, "Resume");
    if (delegate_) delegate_->pauseProcess(this);
  } else {
    setPauseImage(kPauseImage, "Pause");
    if (delegate_) delegate_->resumeProcess(this);
  }
  refreshView();
}

void ProgressViewController::stop() {
  if (delegate_) delegate_->stopProcess(this);
}

void ProgressViewController::toggle() {
  if (!delegate_) return;
  // The flag is cleared before toggleProgressView runs, so the backup screen already finds it
  // false there.
  if (delegate_->isBackupScreen()) delegate_->setIsCustomBtnTap(false);
  delegate_->toggleProgressView(this, true);
}

void ProgressViewController::bandwidthThrottleVaclueChange() {
  // With Qt's default tracking a drag emits values as it goes, so the delegate may be told several
  // for one move.
  const long value = mBandwidthThrottlingSlider_->value();
  if (delegate_) delegate_->sendBandwidthchaged(value);
  setBandwidthValueText(value);
}

}  // namespace velmor::app
