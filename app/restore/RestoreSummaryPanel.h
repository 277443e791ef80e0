// The summary shown at the end of a restore, with Close, View Log and Locate. It reports the buttons as
// signals and closes itself. Only from the GUI thread.
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QTextEdit>
#include <string>

namespace velmor::app {

class RestoreSummaryPanel : public QDialog {
  Q_OBJECT

 public:
  explicit RestoreSummaryPanel(QWidget* parent = nullptr);
  void setSummary(const std::string& text);
  QString summary() const { return text_->toPlainText(); }

 signals:
  void viewLogClicked();
  void locateClicked();

 private:
  QTextEdit* text_;
};

}  // namespace velmor::app
