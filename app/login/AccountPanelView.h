// The account panel's controls, shown while an account is signed in: the signed-in name, "Account
// Settings", "Send Error Report", "Proxy Settings", "Online Help", "Bandwidth Test" with its "Upload" and
// "Download", "Login as a different user" and the log-out button. Thin: every action goes to a callback.
// By keyboard: Tab goes round its buttons in their order on screen, the focused one shows it, Space or
// Return presses it, and Escape asks for the panel to close. GUI thread only.
#pragma once

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace velmor::app {

class AccountPanelView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 260;

  struct Actions {
    std::function<void()> accountSettings;
    std::function<void()> sendErrorReport;
    std::function<void()> proxySettings;
    std::function<void()> onlineHelp;
    std::function<void()> upload;
    std::function<void()> download;
    std::function<void()> differentUser;
    std::function<void()> logOut;
    std::function<void()> escape;
  };

  explicit AccountPanelView(QWidget* parent = nullptr);
  void setActions(Actions actions) { actions_ = std::move(actions); }
  void setAccountName(const QString& name) { name_->setText(name); }
  // "Bandwidth Test" and its toggle, for a storage-service account only.
  void setBandwidthTestShown(bool shown);
  // Flips "Upload" and "Download" between hidden and shown.
  void toggleBandwithTestButton();

  QPushButton* accountSettingsButton() const { return settings_; }
  QPushButton* bandwidthTestButton() const { return bandwidth_; }
  QPushButton* uploadButton() const { return upload_; }
  QPushButton* downloadButton() const { return download_; }
  QPushButton* differentUserButton() const { return differentUser_; }
  QPushButton* logOutButton() const { return logOut_; }
  // The first button a person reaches from the keyboard.
  QPushButton* firstButton() const { return settings_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPushButton* linkButton(const char* title, const std::function<void()> Actions::*action,
                          Qt::Alignment alignment = Qt::AlignCenter);

  Actions actions_;
  QLabel* name_;
  QPushButton* settings_;
  QPushButton* bandwidth_;
  QPushButton* upload_;
  QPushButton* download_;
  QPushButton* differentUser_;
  QPushButton* logOut_;
};

}  // namespace velmor::app
