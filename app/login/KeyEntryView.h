// The floating window's view that takes a private-key account's key: the key field, an error text, the
// accept button and the warning text. Thin: the button goes to a callback. GUI thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>

namespace velmor::app {

class KeyEntryView : public QWidget {
  Q_OBJECT

 public:
  explicit KeyEntryView(const QString& applicationName, QWidget* parent = nullptr);
  void setOnAccept(std::function<void()> onAccept) { onAccept_ = std::move(onAccept); }

  QLineEdit* keyField() const { return key_; }
  QLabel* errorLabel() const { return error_; }
  QPushButton* acceptButton() const { return accept_; }

  // The warning about a private key, with the application's name.
  static QString warningText(const QString& applicationName);
  // The small warning under the key fields and the red error label of both key views.
  static QLabel* warningLabel(const QString& applicationName, QWidget* parent);
  static QLabel* errorLabel(QWidget* parent);

 private:
  std::function<void()> onAccept_;
  QLineEdit* key_;
  QLabel* error_;
  QPushButton* accept_;
};

}  // namespace velmor::app
