/*
 * Hosts the tab list as the window's content, keeps the window's frame between runs and reports
 * moves, resizes and presses to others. showWithScreens() restores or centres the frame, lets the
 * tab list show the window and then sets shown_; until that flag is set saveFrame() does nothing.
 * Presses come through an event filter on the whole application, which lets every event go on to
 * its receiver. Quit and the window's own close button meet in closeEvent(), where shouldClose_
 * can refuse.
 */
#include "app/shell/VDMainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "common/widgets/DKUtilityDrawing.h"
#include "platform/Format.h"

namespace velmor::app {

VDMainWindow::VDMainWindow(TabListScreens& screens, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromStdString(DKLocalizedString("ApplicationFullName")));
  tabs_ = new VDTabViewController(screens, this);
  resize(980, 640);
  const QString product = QString::fromStdString(DKLocalizedString("ApplicationFullName"));
  QMenu* menu = menuBar()->addMenu(product);
  // The three items start without titles; changeApplicationAboutMenu(), called below, fills them
  // in and can be called again later to retitle them.
  about_ = menu->addAction(QString());
  menu->addSeparator();
  hide_ = menu->addAction(QString());
  hide_->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
  menu->addSeparator();
  quit_ = menu->addAction(QString());
  quit_->setShortcut(QKeySequence::Quit);
  connect(about_, &QAction::triggered, this, [this] {
    if (showAbout_) {
      showAbout_();
      return;
    }
    const std::string product = DKLocalizedString("ApplicationFullName");
    widgets::AlertPaneWindowController::displayModalMessage(
        QStringLiteral("OK"), std::nullopt, std::nullopt,
        QString::fromStdString(product + " " + DKLocalizedString("CFBundleVersion")),
        QString::fromStdString(product));
  });
  connect(hide_, &QAction::triggered, this, &QWidget::showMinimized);
  connect(quit_, &QAction::triggered, this, &QWidget::close);
  changeApplicationAboutMenu();
  // Presses reach the window's widgets directly; the application's filter sees them all first.
  if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

bool VDMainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !delegate_) return false;
  auto* press = static_cast<QMouseEvent*>(event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // The filter hears the whole application, so receivers that are no widgets (the cast gives null)
  // and widgets of other windows are turned away here.
  if ((press->button() != Qt::LeftButton && press->button() != Qt::RightButton) || !widget || widget->window() != this)
    return false;
  // A press a widget leaves goes on to its parent, at the same time and place; the delegate hears it once.
  const PressKey key{press->timestamp(), press->globalPosition().toPoint(), press->button()};
  if (lastPress_ && *lastPress_ == key) return false;
  lastPress_ = key;
  const QPoint at = widget->mapTo(this, press->position().toPoint());
  // The account panel and the floating login window are windows of their own to the person, drawn inside
  // this one: a press on them is no click elsewhere, and closing the panel then would swallow its buttons.
  bool onAttachedWindow = false;
  for (const QWidget* item = widget; item && item != this && !onAttachedWindow; item = item->parentWidget())
    onAttachedWindow = item->inherits("velmor::app::AttachedWindow");
  if (!onAttachedWindow) delegate_->hideDisconnectView(at);
  delegate_->hideVisualHelp(at);
  delegate_->hideDisableSyncButton(at);
  delegate_->hideEnableAllScheduleJobsButton(at);
  return false;
}

void VDMainWindow::changeApplicationAboutMenu() {
  const std::string product = DKLocalizedString("ApplicationFullName");
  about_->setText(QString::fromStdString(platform::format("About %@", product)));
  hide_->setText(QString::fromStdString(platform::format("Hide %@", product)));
  quit_->setText(QString::fromStdString(platform::format("Quit %@", product)));
}

void VDMainWindow::showWithScreens(const std::array<QWidget*, VDTabViewController::kTabItemCount>& views) {
  // With nothing saved yet the byte array is empty and restoreGeometry() returns false, which
  // leads to the centring below: a 980 by 640 window on a free area of 1920 by 1080 starting at
  // 0,0 goes to 959-489, 539-319, that is 470,220.
  restoredSavedFrame_ = restoreGeometry(QSettings().value(QLatin1String(kGeometryKey)).toByteArray());
  if (!restoredSavedFrame_) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
  }
  tabs_->setControllers(views, this);  // shows the window
  // Set after the window is up, so the moves and resizes that come while it is being shown save
  // nothing; the frame it ended with is then saved once here.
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
  // Saved before the question, so the frame is kept even when the close is refused.
  saveFrame();
  if (shouldClose_ && !shouldClose_()) {
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

}  // namespace velmor::app
