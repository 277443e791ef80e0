// The Backup page of the main window: the Backup tab's widgets with the program's progress panel in their
// progress box. The page is the panel's delegate: pause, resume, stop, the bandwidth slider and the
// collapse button go to the tab; after every drawing of the tab the panel shows the tab's panel state
// (texts, busy indicator, buttons, the bandwidth figure). A tab without a host (tests of the plain wiring)
// draws its progress through the panel's own display. The tab is not owned and outlives the page. GUI
// thread only.
#pragma once

#include <QPushButton>
#include <QWidget>

#include "app/backup/BackupTabWidget.h"
#include "app/backup/BackupViewController.h"
#include "app/shell/ProgressPanelDisplay.h"
#include "app/shell/ProgressViewController.h"

namespace velmor::app {

class BackupScreenPage : public QWidget, public ProgressViewDelegateProtocol {
  Q_OBJECT

 public:
  explicit BackupScreenPage(BackupViewController& screen, BackupTabWidget::Actions actions = {},
                            QWidget* parent = nullptr);
  ~BackupScreenPage() override;

  BackupTabWidget* tab() const { return tab_; }
  QPushButton* backupNowButton() const { return tab_->backupNowButton(); }
  ProgressViewController* progressPanel() const { return panel_; }
  OperationProgressDisplay& progressDisplay() { return display_; }

  // ProgressViewDelegateProtocol
  void toggleProgressView(ProgressViewController* panel, bool setHidden) override;
  void pauseProcess(ProgressViewController* panel) override;
  void resumeProcess(ProgressViewController* panel) override;
  void stopProcess(ProgressViewController* panel) override;
  void sendBandwidthchaged(long percent) override;
  void setIsCustomBtnTap(bool tapped) override;
  bool isBackupScreen() const override { return true; }

 private:
  // The panel shows the tab's panel state.
  void drawPanel();

  BackupViewController& screen_;
  BackupTabWidget* tab_;
  ProgressViewController* panel_;
  ProgressPanelDisplay display_;
  int shownBandwidth_ = -1;
  std::string shownBandwidthKey_;
};

}  // namespace velmor::app
