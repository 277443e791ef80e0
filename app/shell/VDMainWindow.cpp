#include "app/shell/VDMainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/DKUtilityDrawing.h"

namespace velmor::app {

VDMainWindow::VDMainWindow(TabListScreens& screens, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromStdString(DKLocalizedString("ApplicationFullName")));
  tabs_ = new VDTabViewController(screens, this);
  resize(980, 640);
}

void VDMainWindow::showWithScreens(const std::array<QWidget*, VDTabViewController::kTabItemCount>& views) {
  restoredSavedFrame_ = restoreGeometry(QSettings().value(QLatin1String(kGeometryKey)).toByteArray());
  if (!restoredSavedFrame_) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
  }
  tabs_->setControllers(views, this);  // shows the window
  shown_ = true;
  saveFrame();
}

void VDMainWindow::saveFrame() {
  if (!shown_) return;
  QSettings().setValue(QLatin1String(kGeometryKey), saveGeometry());
  widgets::DKUtility::saveMainWindowFrame(*this);
}

void VDMainWindow::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  saveFrame();
  if (reactions_) reactions_->windowDidMove();
}

void VDMainWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  saveFrame();
  if (reactions_) reactions_->windowDidResize();
}

void VDMainWindow::closeEvent(QCloseEvent* event) {
  saveFrame();
  if (shouldClose_ && !shouldClose_()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace velmor::app
