// The message window about a backup in progress, which the immediate backup shows when a job already
// runs; its OK button puts it away. Main thread.
#pragma once

#include <memory>
#include <string>

class QLabel;
class QPushButton;
class QWidget;

namespace velmor::monitor {

class InProgressMessageWindow {
 public:
  InProgressMessageWindow();
  ~InProgressMessageWindow();

  void show(const std::string& message);
  void setTitle(const std::string& title);
  // `onInProgressAlertOk:`: orders the window out and closes it.
  void onInProgressAlertOk();
  bool isVisible() const;

  QWidget* widget() const { return window_.get(); }
  QPushButton* okButton() const { return ok_; }

 private:
  std::unique_ptr<QWidget> window_;
  QLabel* message_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace velmor::monitor
