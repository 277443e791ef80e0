// The error report's form: the account's user name, reply address, phone, ticket number, subject and
// message, a spinner while a report is under way, and the send and help buttons. Main thread.
#pragma once

#include <functional>
#include <memory>

#include "monitor/report/ErrorReport.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace velmor::monitor {

class ErrorReportWindow : public ErrorReportView {
 public:
  // The buttons' actions.
  ErrorReportWindow(std::function<void()> send, std::function<void()> help);
  ~ErrorReportWindow() override;

  bool isVisible() const override;
  void present(const std::string& userName, const std::string& userNameLabel, const std::string& subject) override;
  std::string userName() const override;
  std::string email() const override;
  std::string phone() const override;
  std::string ticket() const override;
  std::string message() const override;
  void setSpinning(bool on) override;
  void close() override;

  QWidget* widget() const { return window_.get(); }
  // The form's fields, for tests that fill it.
  QLineEdit* emailField() const { return email_; }
  QPlainTextEdit* messageArea() const { return message_; }
  QPushButton* sendButton() const { return send_; }
  bool spinning() const;

 private:
  std::unique_ptr<QWidget> window_;
  QLabel* userLabel_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* email_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* ticket_ = nullptr;
  QLineEdit* subject_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* help_ = nullptr;
};

}  // namespace velmor::monitor
