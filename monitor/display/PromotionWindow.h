// The promotion window: a notice of the service's feed (title, text, picture, a button with its own
// picture and link) beside the account's name and quota. The button opens its link, which the poll kept
// only when it is https on a service host. Thin: the notice and the figures come in whole. Main thread.
#pragma once

#include <functional>
#include <string>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include "monitor/quota/NoticePoll.h"

namespace velmor::monitor {

class PromotionWindow : public QWidget {
 public:
  struct Account {
    std::string userName;
    std::string usedQuota;   // texts as shown
    std::string totalQuota;
    int percentage = 0;
  };
  explicit PromotionWindow(std::function<void(const std::string& url)> openUrl);

  // `displayDesktopNotificationWithData:`: fills the window and puts it in front.
  void displayDesktopNotificationWithData(const Account& account, const NoticePoll::Notice& notice);
  // `openNotificationURL`: the button's action; nothing without a link.
  void openNotificationURL();
  // A status window shown in its place: the window goes and the link is forgotten.
  void hideForStatusWindow();
  // The button's title, as `changeImageSettings:...` cuts it: the first 15 characters and "..." from 16 on.
  static std::string buttonTitle(const std::string& title);

  QLabel* titleMessage() const { return title_; }
  QLabel* descMessage() const { return desc_; }
  QLabel* quotaText() const { return quota_; }
  QProgressBar* quotaLevelIndicator() const { return level_; }
  QPushButton* upgradeButton() const { return button_; }
  const std::string& notificationURL() const { return url_; }

 private:
  std::function<void(const std::string&)> openUrl_;
  QLabel* user_;
  QLabel* quota_;
  QProgressBar* level_;
  QLabel* title_;
  QLabel* desc_;
  QLabel* left_;
  QPushButton* button_;
  std::string url_;
};

}  // namespace velmor::monitor
