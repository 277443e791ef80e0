// The floating window's view for a new account's encryption key: the key type ("Default" or "Private"),
// the private key and its confirmation, the configure button, an error text, an activity indicator and
// the information and warning texts. Thin: the button goes to a callback. GUI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>

namespace velmor::app {

class KeyConfigurationView : public QWidget {
  Q_OBJECT

 public:
  explicit KeyConfigurationView(const QString& applicationName, QWidget* parent = nullptr);
  void setOnConfigure(std::function<void()> onConfigure) { onConfigure_ = std::move(onConfigure); }
  // The view's close button: the configuration is abandoned.
  void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  QPushButton* closeButton() const { return close_; }

  bool isPrivateChosen() const { return privateType_->isChecked(); }
  QRadioButton* defaultType() const { return defaultType_; }
  QRadioButton* privateType() const { return privateType_; }
  QLineEdit* keyField() const { return key_; }
  QLineEdit* confirmationField() const { return confirmation_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* configureButton() const { return configure_; }
  QProgressBar* indicator() const { return indicator_; }
  // setAccountType: the key fields are for a private key only.
  void setAccountType();

 private:
  std::function<void()> onConfigure_;
  std::function<void()> onClose_;
  QPushButton* close_;
  QRadioButton* defaultType_;
  QRadioButton* privateType_;
  QLineEdit* key_;
  QLineEdit* confirmation_;
  QLabel* error_;
  QPushButton* configure_;
  QProgressBar* indicator_;
};

}  // namespace velmor::app
