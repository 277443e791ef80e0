// The local set window on the desktop: the set window over the local tree, run by the local set window's
// logic. The Local backup tab makes one and calls open() from its change-set button. GUI thread only.
#pragma once

#include <QWidget>

#include "app/backup/BackupSetWindow.h"
#include "app/backup/LocalTreeViewController.h"

namespace velmor::app {

class LocalTreeViewWindow {
 public:
  LocalTreeViewWindow(FileSystemTreeController& tree, LocalTreeViewHost& host, const VDSupportFileManager& files,
                      QWidget* parent = nullptr, LocalTreeViewController::Scheduler scheduler = {});

  void open() { controller_.open(); }
  LocalTreeViewController& controller() { return controller_; }
  BackupSetWindow& window() { return window_; }

 private:
  LocalTreeViewController controller_;
  BackupSetWindow window_;
};

}  // namespace velmor::app
