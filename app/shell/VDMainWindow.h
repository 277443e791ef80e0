// The main window of the application: titled with the product's name, its content the tab list over the
// seven screens (a placeholder page for each screen not built yet). Its frame is kept in the user defaults,
// both whole (restored at the next start, not re-centred) and as the "x y width height" text that panels
// centre on. Its menu bar's first menu holds About, Hide and Quit (a quit closes the window, so the close
// dialog is asked). GUI thread only.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <optional>

#include "app/shell/MainWindowReactions.h"
#include "app/shell/VDMainWindowDelegate.h"
#include "app/shell/TabListScreens.h"
#include "app/shell/VDTabViewController.h"

namespace velmor::app {

class VDMainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kGeometryKey = "MainWindowGeometry";

  // The screens are not owned and outlive the window.
  explicit VDMainWindow(TabListScreens& screens, QWidget* parent = nullptr);

  VDTabViewController* mTabViewController() const { return tabs_; }
  // Places the tab list's screens and shows the window: the saved frame when there is one, else centred.
  void showWithScreens(const std::array<QWidget*, VDTabViewController::kTabItemCount>& views);
  // Who hears the window move and resize; not owned, cleared with nullptr.
  void setReactions(MainWindowReactions* reactions) { reactions_ = reactions; }
  // Asked when the user closes the window: false keeps it open. None: it closes.
  void setShouldClose(std::function<bool()> shouldClose) { shouldClose_ = std::move(shouldClose); }
  // True when the last showWithScreens took the saved frame.
  bool restoredSavedFrame() const { return restoredSavedFrame_; }
  // The first menu's items titled "About %@", "Hide %@" and "Quit %@" with the product's full name.
  void changeApplicationAboutMenu();
  QAction* aboutAction() const { return about_; }
  QAction* hideAction() const { return hide_; }
  QAction* quitAction() const { return quit_; }
  // Told of every left or right press in the window (or in a widget inside it) before the press is
  // handled; not owned, cleared with nullptr.
  void setDelegate(VDMainWindowDelegate* delegate) { delegate_ = delegate; }
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Shown by About; the alert panel when empty.
  void setShowAbout(std::function<void()> showAbout) { showAbout_ = std::move(showAbout); }

 protected:
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void saveFrame();

  VDTabViewController* tabs_;
  MainWindowReactions* reactions_ = nullptr;
  VDMainWindowDelegate* delegate_ = nullptr;
  // The last press told, so a press offered to a widget and then to its parent is told once.
  struct PressKey {
    quint64 time;
    QPoint place;
    Qt::MouseButton button;
    bool operator==(const PressKey&) const = default;
  };
  std::optional<PressKey> lastPress_;
  bool restoredSavedFrame_ = false;
  bool shown_ = false;
  std::function<bool()> shouldClose_;
  std::function<void()> showAbout_;
  QAction* about_ = nullptr;
  QAction* hide_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace velmor::app
