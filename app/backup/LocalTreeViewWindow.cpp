/*
 * Joins the set window to the controller's logic: its three buttons call the controller, which in
 * turn gets the window to run and close.
 */
#include "app/backup/LocalTreeViewWindow.h"

namespace velmor::app {

LocalTreeViewWindow::LocalTreeViewWindow(FileSystemTreeController& tree, LocalTreeViewHost& host,
                                         const VDSupportFileManager& files, QWidget* parent,
                                         LocalTreeViewController::Scheduler scheduler)
    : controller_(tree, host, files, std::move(scheduler)), window_(tree, QStringLiteral("Local Backup Set"), parent) {
  window_.setActions({[this] { controller_.saveChanges(); }, [this] { controller_.cancelChanges(); },
                      [this] { controller_.closebuttonPressed(true); }});
  // Until this call the controller has no window, and open() would prepare the set without showing
  // anything.
  controller_.setWindow(&window_);
}

}  // namespace velmor::app
