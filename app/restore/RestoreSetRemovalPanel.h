// The question before items leave the restore set: the paths offered for removal, one a line in a text view
// that scrolls sideways, with Remove (the default) and Cancel. A modal dialog of fixed size centred on the
// window. Only from the GUI thread.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

namespace velmor::app {

class RestoreSetRemovalPanel : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 485;
  static constexpr int kHeight = 232;

  explicit RestoreSetRemovalPanel(const std::string& paths, QWidget* parent = nullptr);
  QPlainTextEdit* textView() const { return text_; }
  QPushButton* removeButton() const { return remove_; }
  QPushButton* cancelButton() const { return cancel_; }

  // Asks; true when the person chose Remove.
  static bool ask(const std::string& paths, QWidget* parent);

 private:
  QPlainTextEdit* text_;
  QPushButton* remove_;
  QPushButton* cancel_;
};

}  // namespace velmor::app
