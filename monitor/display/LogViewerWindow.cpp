/*
 * Puts up to kMostBytes of one log file into a reused read-only text widget and brings the window
 * to the front.
 */
#include "monitor/display/LogViewerWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QVBoxLayout>

namespace velmor::monitor {

LogViewerWindow::LogViewerWindow() : text_(new QPlainTextEdit(this)) {
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  resize(640, 480);
}

void LogViewerWindow::showFile(const std::string& path) {
  const QString name = QString::fromStdString(path);
  setWindowTitle(QFileInfo(name).fileName());
  QFile file(name);
  if (file.open(QIODevice::ReadOnly)) {
    QByteArray bytes = file.read(static_cast<qint64>(kMostBytes));
    QString shown = QString::fromUtf8(bytes);
    // The bounded read stops at the limit, and the position it leaves tells whether anything
    // remains: a log of exactly 16777216 bytes gets no note, one byte more does.
    if (!file.atEnd()) shown += QStringLiteral("\n[The rest of this log is not shown.]\n");
    text_->setPlainText(shown);
  }
  show();
  raise();
  activateWindow();
}

}  // namespace velmor::monitor
