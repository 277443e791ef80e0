// The log viewer: a table of the daily log index's records for a period (newest first, running
// operations on top), the selected record's session log and summary below, and the period pop-up. Records
// come from a LogManager over the index folder; the order and the live rows are LogViewRows'. Links in a
// log open with the default application, except the viewer's own "Preferences" and "Scheduler" anchors.
// Only from the GUI thread; the main dispatch queue must be bound to the Qt loop.
#pragma once

#include <QComboBox>
#include <QMenu>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/logging/LogManager.h"
#include "common/logging/LogViewRows.h"
#include "common/widgets/LogViewOwner.h"
#include "platform/Clock.h"
#include "platform/DistributedNotificationCenter.h"

namespace velmor::widgets {

class LogViewController : public QWidget {
  Q_OBJECT

 public:
  // The period codes of the pop-up, in its order: last week, last two weeks, last month, everything.
  static constexpr int kPeriods[] = {0, 3, 1, 2};

  // The keys whose values name the period notifications, by period code.
  static constexpr std::pair<int, const char*> kPeriodNotifications[] = {
      {0, "ShowLastWeekLogs"}, {3, "ShowLastTwoWeeksLogs"}, {1, "ShowLastOneMonthLogs"}, {2, "ShowLogsFromTheBeginning"}};

  // indexFolder: the "LOGXML" folder of the user's session-log folder; homeFolder: the user's home. A period
  // chosen in the pop-up goes to every viewer through center's period notifications (this one too); without
  // a center it applies here only. The center outlives the viewer.
  LogViewController(const std::string& indexFolder, const std::string& homeFolder,
                    std::shared_ptr<platform::Clock> clock, LogViewOwner* owner,
                    platform::DistributedNotificationCenter* center = nullptr, QWidget* parent = nullptr);
  // Where "logsFrom" and "onlyonce" are kept (the program's settings unless given; it outlives the viewer).
  void setSettings(QSettings* settings) { settings_ = settings; }
  // Once per user: when "onlyonce" is 0 and the index folder holds no index file, builds index files from
  // the older session logs on a thread of its own ("onlyonce" becomes 1 at once).
  void initializers();
  // Waits for that generation to end.
  void waitForOldLogs();
  ~LogViewController() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // Refills the list for a period code (fetches; the records arrive on the main queue, then the list is
  // ordered by displayLogsView).
  void DisplayLogsFrom(int code);
  // The pop-up's choice: posts the period's notification (or applies it without a center).
  void sortLogsFromPopup(int code);
  // A period notification arrived: shows the period.
  void sortLogs(int code);
  void displayLogsView();
  // A live notice of the monitor's link or the application's notification.
  void receivelogNotification(const std::map<std::string, std::string>& notice);
  void removeInprogressLog();
  // Lets removeInprogressLog clear the live rows again (a new link to the daemon).
  void setRemovedCalledOnce(bool value) { rows_.setRemovedCalledOnce(value); }
  // Where a question before a deletion is asked (true for "Yes"): the shared alert panel, modal, unless
  // given; and where the copy of logs finds its folder (nullopt when cancelled): a folder chooser on the
  // Desktop unless given.
  void setConfirmation(std::function<bool(const QString& message)> confirm) { confirm_ = std::move(confirm); }
  void setFolderChooser(std::function<std::optional<std::string>(const std::string& start)> choose) {
    chooseFolder_ = std::move(choose);
  }
  // The context menu of the table and the log views: the periods, then the deletions, the copy of the
  // logs and the help. The period items are always enabled, the others only with a row clicked (or, from
  // the log views and the keyboard, selected); a click on a row other than the single selected one selects
  // it first. clickedRow: -1 for none.
  QMenu* contextMenu(int clickedRow);
  // After "Yes" to "Would you like to delete selected item(s)?": the record of that row.
  void deleteRow(int row);
  // After "Yes" to the same question: the records of the selected rows (live rows stay).
  void deleteSelectedItems();
  // After "Yes" to "Would you like to delete all item(s)?": every record listed.
  void deleteAllItems();
  // Deletes the first record of the operation whose session log has that file name (the web console's
  // deletions); false when none matches.
  bool deleteLogFromRemote(const std::string& fileName, const std::string& operation);
  // Copies the selected records' readable session logs into the folder under their own names, never
  // replacing a file there. False when the folder is not writable (the chooser then offers another).
  bool archiveSelectedLogs(const std::string& folder);
  // The copy asked for by the person: the folder chooser, the copy, and for a folder that is not writable
  // the alert that offers the chooser again.
  void archiveSelectedLog();
  void selectRow(int row);
  // Sorts by a column (in the table's order), keeping the selected record selected and the running
  // operations on top.
  void sortByColumn(int column, bool ascending);

  int logsFrom() const { return logsFrom_; }
  const LogViewRows& rows() const { return rows_; }
  LogManager& logManager() { return *manager_; }
  QTableView& tableView() { return *mTableView; }
  QComboBox& popupButton() { return *mPopupButton; }
  QTextBrowser& summaryView() { return *mSummaryView; }
  QTextBrowser& detailView() { return *mDetailView; }
  QTabWidget& tabView() { return *mTabView; }

 private:
  class Receiver;
  void xmlParsed(std::vector<LogNode> records);
  void reloadTableView();
  // Lists the rows from that index on below the table's rows.
  void appendTableRows(std::size_t from);
  void resizeTableColumns();
  void tableViewSelectionChanged();
  void loadTextView(QTextBrowser& view, const std::string& path, bool summary);
  bool confirm(const QString& message);
  void deleteRecords(const std::vector<std::size_t>& indexes);
  // Shows the context menu at a place of a widget (the table's viewport or a log view).
  void showContextMenu(QWidget* source, const QPoint& at, int clickedRow);

 public:
  // A link of a log view: the summary's "Preferences" and "Scheduler" anchors are the viewer's own (the
  // settings' exclusions through the bus, the owner's schedules); others open with the default application.
  void linkClicked(const QUrl& url);

 private:

  std::shared_ptr<platform::Clock> clock_;
  LogViewOwner* owner_;
  platform::DistributedNotificationCenter* center_;
  std::vector<platform::DistributedNotificationCenter::ObserverToken> observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QSettings* settings_ = nullptr;
  std::function<bool(const QString&)> confirm_;
  std::function<std::optional<std::string>(const std::string&)> chooseFolder_;
  QMenu* menu_ = nullptr;
  std::thread oldLogs_;  // outlives the viewer
  std::shared_ptr<Receiver> receiver_;
  std::unique_ptr<LogManager> manager_;
  LogViewRows rows_;
  int logsFrom_ = 0;
  bool fetching_ = false;
  unsigned refill_ = 0;  // records handed on during a fetch come from the cache

  QComboBox* mPopupButton;
  QTableView* mTableView;
  QStandardItemModel* mModel;
  QTabWidget* mTabView;
  QTextBrowser* mSummaryView;
  QTextBrowser* mDetailView;
  QSplitter* mLogSplitView;
};

}  // namespace velmor::widgets
