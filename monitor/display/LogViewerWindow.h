// The plain log viewer: one session-log file as read-only text, titled by the file's name. Files larger
// than the viewer's bound show their first part and say so. Thin. Main thread.
#pragma once

#include <cstddef>
#include <string>

#include <QPlainTextEdit>
#include <QWidget>

namespace velmor::monitor {

class LogViewerWindow : public QWidget {
 public:
  static constexpr std::size_t kMostBytes = 16 * 1024 * 1024;
  LogViewerWindow();

  // Reads the file as UTF-8 into the text (left as it was when it cannot be read), titles and shows.
  void showFile(const std::string& path);
  QPlainTextEdit* text() const { return text_; }

 private:
  QPlainTextEdit* text_;
};

}  // namespace velmor::monitor
