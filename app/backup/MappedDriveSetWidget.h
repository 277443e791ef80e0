// The Backup tab's network-drive set pane, shown in the container's mapped-drive section: the network-drive
// set table, the set's circular progress while its backup runs, and its buttons: Backup Now of the
// network-drive set, the set window, the schedule editor for network drives and the collapse of the
// section. It draws the tab's state and hands clicks to the tab; the tab outlives it. GUI thread only.
#pragma once

#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "app/backup/BackupViewController.h"

namespace velmor::app {

class MappedDriveSetWidget : public QWidget {
  Q_OBJECT

 public:
  // The buttons whose work belongs to the program around the tab; a button without one stays away.
  struct Actions {
    std::function<void()> changeSet;  // the network-drive set window
    std::function<void()> schedule;   // the schedule editor with the network-drive backup type
  };

  // table is the network-drive set table's view, taken as a child; may be null.
  MappedDriveSetWidget(BackupViewController& tab, QWidget* table, Actions actions, QWidget* parent = nullptr);
  ~MappedDriveSetWidget() override { tab_.setMappedDriveStateChanged(nullptr); }

  void render();

  QPushButton* backupNowButton() const { return backupNow_; }
  QPushButton* changeSetButton() const { return changeSet_; }
  QPushButton* scheduleButton() const { return schedule_; }
  QPushButton* collapseButton() const { return collapse_; }
  QProgressBar* circularProgress() const { return circular_; }

 private:
  BackupViewController& tab_;
  Actions actions_;
  QPushButton* backupNow_;
  QPushButton* changeSet_;
  QPushButton* schedule_;
  QPushButton* collapse_;
  QPushButton* circularButton_;
  QProgressBar* circular_;
};

}  // namespace velmor::app
