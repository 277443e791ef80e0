// The download's progress window: the application's icon, "Downloading...", a bar (indeterminate without
// a length) and the amount text, with a Cancel button. Thin: the texts come from UpdateDownload. Main thread.
#pragma once

#include <functional>
#include <string>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

namespace velmor::monitor {

class UpdateProgressWindow : public QWidget {
 public:
  explicit UpdateProgressWindow(const std::string& title, std::function<void()> cancel);
  // The download began: the bar at 0, the status text, the window in front.
  void begin();
  // Bytes received of total (0: no length known).
  void setProgress(double received, double total);

  QLabel* statusText() const { return status_; }
  QLabel* amountText() const { return amount_; }
  QProgressBar* bar() const { return bar_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  QLabel* status_;
  QLabel* amount_;
  QProgressBar* bar_;
  QPushButton* cancel_;
};

}  // namespace velmor::monitor
