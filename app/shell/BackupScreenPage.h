// The backup screen's page until the screen itself is built: its name, the "Backup now" button with its
// keyboard mnemonic, and the progress panel the screen's progress display draws on (hidden until an
// operation starts). The button asks the screen, which is not owned, to start the backup. GUI thread only.
#pragma once

#include <QPushButton>
#include <QWidget>

#include "app/backup/BackupViewController.h"
#include "app/shell/ProgressPanelDisplay.h"
#include "app/shell/ProgressViewController.h"

namespace velmor::app {

class BackupScreenPage : public QWidget {
  Q_OBJECT

 public:
  explicit BackupScreenPage(BackupViewController& screen, QWidget* parent = nullptr);

  QPushButton* backupNowButton() const { return backupNow_; }
  ProgressViewController* progressPanel() const { return panel_; }
  OperationProgressDisplay& progressDisplay() { return display_; }

 private:
  QPushButton* backupNow_;
  ProgressViewController* panel_;
  ProgressPanelDisplay display_;
};

}  // namespace velmor::app
