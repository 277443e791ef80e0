// The monitor's message window: a borderless card near the top-right corner of the screen with the
// product's picture, a title, the message, three subtitles, the caption of the next scheduled job, the
// quota bar and a close button; a message about an exceeded quota is centred and gets the upgrade
// button. Its view-log request opens the session-log list. DisplayMessages keeps at most one of them
// and closes it after 120 seconds. Thin widgets; main thread.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "monitor/display/QuotaBarView.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"
#include "platform/PlistValue.h"

namespace velmor::monitor {

class DisplayWindow : public QWidget {
 public:
  struct Requests {
    std::function<void()> viewLogs;        // `didClickViewLogs:` of the owner
    std::function<void()> upgradeAccount;  // the owner's upgrade request
  };
  static constexpr int kWidth = 428;
  static constexpr int kHeight = 264;

  explicit DisplayWindow(Requests requests);

  void setTitle(const std::string& text);
  void setIcon(const QPixmap& icon);
  void setMessage(const std::string& text);
  // n is 1 to 4.
  void setSubFieldTitle(int n, const std::string& text);
  void setProgressValue(int value);
  // Shown at the top-right of the screen, in front; a quota message centred with the upgrade button.
  void showMessage();
  // `closeNotificationWindow:`: orders the window out.
  void closeNotificationWindow();
  // `viewLogs:` and `upgradeAccount:`.
  void viewLogs();
  void upgradeAccount();

  QLabel* titleField() const { return titleField_; }
  QLabel* messageField() const { return messageField_; }
  QLabel* subField(int n) const { return subFields_.at(static_cast<std::size_t>(n - 1)); }
  QuotaBarView* progressView() const { return progressView_; }
  QPushButton* closeButton() const { return closeButton_; }
  QPushButton* viewLogButton() const { return viewLogButton_; }
  QPushButton* upgradeButton() const { return upgradeButton_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Requests requests_;
  QLabel* appIcon_;
  QLabel* titleField_;
  QLabel* messageField_;
  QLabel* nextJobField_;
  std::array<QLabel*, 4> subFields_{};
  QuotaBarView* progressView_;
  QPushButton* closeButton_;
  QPushButton* viewLogButton_;
  QPushButton* upgradeButton_;
};

// `displayMessage:withTitle:withIcon:` and `close`: at most one message window, closed by its timer.
class DisplayMessages {
 public:
  static constexpr std::chrono::seconds kShownFor{120};

  DisplayMessages(std::shared_ptr<platform::Clock> clock, DisplayWindow::Requests requests);
  ~DisplayMessages();

  // The message's "Title", "Message", "Subtitle1" to "Subtitle3" and "UsedQuota" (0 to 100); a window
  // still open goes first.
  void displayMessage(const platform::PlistDict& message, const std::string& title, const QPixmap& icon);
  void close();
  DisplayWindow* window() const { return window_.get(); }

 private:
  std::shared_ptr<platform::Clock> clock_;
  DisplayWindow::Requests requests_;
  std::unique_ptr<DisplayWindow> window_;
  std::unique_ptr<platform::DispatchTimer> timer_;
  std::unique_ptr<platform::DispatchTimer> retired_;
};

}  // namespace velmor::monitor
