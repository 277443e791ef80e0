// The session-log list: a table of the session logs (description and start time, newest first) with
// "View" and "Delete" in its context menu, enabled only while rows are chosen; a double click opens the
// row. Opening hands each chosen file to the desktop's editor and, where that fails, to the plain log
// viewer window. Deleting removes the chosen files and their rows. Thin; the rows are SessionLogRows'.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QMenu>
#include <QTableWidget>
#include <QWidget>

#include "monitor/commands/SessionLogRows.h"
#include "monitor/display/LogViewerWindow.h"

namespace velmor::monitor {

class SessionLogWindow : public QWidget {
 public:
  // openInEditor: the file shown by the desktop's editor; false when that failed.
  SessionLogWindow(std::string folder, std::function<bool(const std::string& path)> openInEditor);

  // `didClickViewLogs:`: lists the folder again, chooses row 0 when there is one, centres and shows.
  void didClickViewLogs();
  // `reloadSessionLogs`.
  void reloadSessionLogs();
  // `openSelectedSessionLogs:` and `deleteSelectedSessionLogs:`.
  void openSelectedSessionLogs();
  void deleteSelectedSessionLogs();
  // `openLogViewerForFile:`.
  void openLogViewerForFile(const std::string& path);

  const std::vector<SessionLogRows::Row>& sessionLogArray() const { return rows_; }
  QTableWidget* table() const { return table_; }
  QMenu* contextMenu() const { return menu_; }
  LogViewerWindow* logViewer() const { return viewer_.get(); }

 private:
  std::vector<int> selectedRows() const;
  void fillTable();

  std::string folder_;
  std::function<bool(const std::string&)> openInEditor_;
  std::vector<SessionLogRows::Row> rows_;
  QTableWidget* table_;
  QMenu* menu_;
  std::unique_ptr<LogViewerWindow> viewer_;
};

}  // namespace velmor::monitor
