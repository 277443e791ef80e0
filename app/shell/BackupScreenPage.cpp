/*
 * Joins one progress panel to the Backup tab in both directions. The tab calls drawPanel after
 * each render, and drawPanel copies the controller's panel state into the panel. Clicks and slider
 * moves come back through the delegate methods, which pass them straight to the same controller.
 * The constructor also draws once itself, so the panel matches the state before the first render.
 */
#include "app/shell/BackupScreenPage.h"

#include <QKeySequence>
#include <QVBoxLayout>

namespace velmor::app {

BackupScreenPage::BackupScreenPage(BackupViewController& screen, BackupTabWidget::Actions actions,
                                   QWidget* parent)
    : QWidget(parent),
      screen_(screen),
      tab_(new BackupTabWidget(screen, std::move(actions), this)),
      panel_(new ProgressViewController(tab_->progressBox())),
      display_(*panel_) {
  setObjectName(QStringLiteral("BackupScreenPage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tab_);
  tab_->progressBoxLayout()->addWidget(panel_);
  panel_->setDelegate(this);
  // The panel's buttons by keyboard too (they are only shortcuts while the progress view shows them).
  panel_->mStopButton()->setShortcut(QKeySequence(tr("Alt+O")));
  panel_->mHideButton()->setShortcut(QKeySequence(tr("Alt+H")));
  panel_->displayBandWidthThrottle(true);
  tab_->setAfterRender([this] { drawPanel(); });
  drawPanel();
}

// The render callback captures this page and the panel holds it as delegate. Both are cleared here
// because QWidget deletes the child widgets later, when this class's part of the object is already
// gone.
BackupScreenPage::~BackupScreenPage() {
  tab_->setAfterRender(nullptr);
  panel_->setDelegate(nullptr);
}

void BackupScreenPage::drawPanel() {
  if (!screen_.tabHost()) {
    // Without the tab's parts the panel shows itself by the progress display; the box holds it.
    tab_->progressBox()->setVisible(!panel_->isHidden());
    return;
  }
  const BackupProgressPanel& p = screen_.state().panel;
  panel_->setHidden(false);
  panel_->progressStatuViewHideShow();
  if (p.indeterminate) {
    panel_->startIndeterminateProgressIndicator();
  } else {
    panel_->stopIndeterminateProgressIndicator();
    panel_->setPercentage(p.percentage);
  }
  // A paused run says so until it goes on.
  panel_->mProceesStatus()->setText(p.paused ? tr("Paused")
                                             : QString::fromStdString(p.status.empty() ? p.message : p.status));
  // With no status text the message has taken the status line's place, so it is blanked here
  // instead of showing twice. Status "" with message "Scanning" gives "Scanning" on the status
  // line and an empty message line.
  panel_->setMessage(p.status.empty() ? std::string() : p.message);
  panel_->setFilePath(p.filePath);
  panel_->mSpeedText()->setText(QString::fromStdString(p.speed));
  panel_->setElapsedTime(p.elapsedTime);
  panel_->setEstimatedTime(p.estimatedTime);
  panel_->setCompletedFiles(p.completedFiles);
  panel_->setRemaingFiles(p.remainingFiles);
  panel_->mElapsedTime_NetworkDrive()->setVisible(p.networkDriveRows);
  panel_->setHiddenStopButton(p.stopHidden);
  panel_->setHiddenPauseButton(p.pauseHidden);
  const bool showsResume = panel_->pauseImageName() == ProgressViewController::kResumeImage;
  if (showsResume != p.paused) panel_->ongoingpause(p.paused);
  // A new title takes the button's shortcut away with the old one.
  const QKeySequence pauseKey(tr("Alt+U"));
  if (panel_->mPauseButton()->shortcut() != pauseKey) panel_->mPauseButton()->setShortcut(pauseKey);
  const BackupTabState& s = screen_.state();
  // Only a value or key that differs from the last one pushed reaches the slider, so the many
  // redraws of a run do not set it again and again. shownBandwidth_ starts at -1, so a first value
  // of 0 or more is pushed on the first draw.
  if (s.bandwidthValue != shownBandwidth_ || s.bandwidthKey != shownBandwidthKey_) {
    shownBandwidth_ = s.bandwidthValue;
    shownBandwidthKey_ = s.bandwidthKey;
    panel_->setBandwidthTrottle(s.bandwidthValue, s.bandwidthKey);
  }
}

void BackupScreenPage::toggleProgressView(ProgressViewController*, bool setHidden) {
  screen_.toggleProgressView(setHidden);
}

void BackupScreenPage::pauseProcess(ProgressViewController*) { screen_.pauseProcess(); }

void BackupScreenPage::resumeProcess(ProgressViewController*) { screen_.resumeProcess(); }

void BackupScreenPage::stopProcess(ProgressViewController*) { screen_.stopProcess(); }

void BackupScreenPage::sendBandwidthchaged(long percent) {
  screen_.sendBandwidthchaged(static_cast<int>(percent));
}

void BackupScreenPage::setIsCustomBtnTap(bool tapped) { screen_.setIsCustomBtnTap(tapped); }

}  // namespace velmor::app
