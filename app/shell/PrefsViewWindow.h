// A window that lends one of the settings tab's views (the bandwidth or the exclusion view) to another
// screen: the view leaves its place in the settings tab for the window's lifetime and goes back to the
// same place, at the same position, when the window goes. Save keeps the settings as the settings tab's
// save does; Close drops what was changed. Modal, so the view is never wanted in two places at once. GUI
// thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>

class QBoxLayout;

namespace velmor::app {

class PrefsViewWindow : public QDialog {
  Q_OBJECT

 public:
  PrefsViewWindow(QWidget* view, const QString& title, QWidget* parent = nullptr);
  ~PrefsViewWindow() override;

  // Runs the window; save or drop is called by the button that closed it (drop also for the close box).
  void run(const std::function<void()>& save, const std::function<void()>& drop);

 private:
  QPointer<QWidget> view_;
  QPointer<QWidget> home_;
  QPointer<QBoxLayout> homeLayout_;
  int homeIndex_ = -1;
};

}  // namespace velmor::app
