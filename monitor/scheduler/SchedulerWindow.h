// The scheduler window: the table of every scheduled job of the machine (kind, backup type, repeat rule,
// next run, status, destination, owner) with Edit, Delete, Stop and Refresh, and the edit sheet, a
// window-modal dialog over ScheduleEditSheet's state. Every control has an object name, an accessible name
// and a keyboard shortcut. Thin: the rules are VelmorSchedulerController's. Main thread.
#pragma once

#include <memory>

#include <QAbstractTableModel>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTimeEdit>
#include <QToolBar>
#include <QWidget>

#include "monitor/scheduler/DayControl.h"
#include "monitor/scheduler/SchedulerToolbar.h"
#include "monitor/scheduler/SchedulerWindowView.h"

namespace velmor::monitor {

class VelmorSchedulerController;

// The store's list as table rows.
class ScheduleTableModel : public QAbstractTableModel {
 public:
  explicit ScheduleTableModel(VelmorSchedulerController& controller) : controller_(controller) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // The list changed (its key-value observation).
  void reload() {
    beginResetModel();
    endResetModel();
  }

 private:
  VelmorSchedulerController& controller_;
};

// The day-of-month choice; it tells the sheet before its list opens.
class DayPopupButton : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> willPop;
  void showPopup() override {
    if (willPop) willPop();
    QComboBox::showPopup();
  }
};

class ScheduleEditSheetDialog : public QDialog {
 public:
  ScheduleEditSheetDialog(VelmorSchedulerController& controller, QWidget* parent);
  // Shows the sheet's state.
  void refresh();
  // The typed values reach the sheet's state (before an update).
  void collect();
  QRadioButton* row(int r) const { return rows_[r]; }
  DayControl* dayControl() const { return days_; }
  DayPopupButton* dayPopup() const { return dayPopup_; }
  QTimeEdit* timeField() const { return time_; }
  QPushButton* updateButton() const { return update_; }
  QPushButton* cancelButton() const { return cancel_; }
  QCheckBox* emailBox() const { return email_; }
  QLineEdit* emailField() const { return emails_; }

 protected:
  void reject() override;

 private:
  VelmorSchedulerController& controller_;
  QRadioButton* rows_[4];
  QButtonGroup* group_;
  DayControl* days_;
  DayPopupButton* dayPopup_;
  QTimeEdit* time_;
  QLabel* timeLabel_;
  QCheckBox *email_, *logExtract_, *notifyFailure_, *notifyAlways_, *cutoff_, *desktop_, *missed_;
  QLineEdit* emails_;
  QTimeEdit* cutoffTime_;
  QPushButton *update_, *cancel_;
  bool refreshing_ = false;
};

class SchedulerWindow : public QWidget, public SchedulerWindowView {
 public:
  explicit SchedulerWindow(VelmorSchedulerController& controller);

  void showWindow() override;
  bool isWindowVisible() const override { return isVisible(); }
  void closeWindow() override { close(); }
  void reloadRows() override;
  std::optional<std::size_t> selectedRow() const override;
  void selectRow(std::optional<std::size_t> row) override;
  int alertSheet(const std::string& text, const std::string& defaultTitle,
                 const std::optional<std::string>& alternate) override;
  void openEditSheet() override;
  void refreshEditSheet() override;
  void closeEditSheet() override;
  void refreshForm() override;

  QTableView* table() const { return table_; }
  ScheduleEditSheetDialog* sheet() const { return sheet_; }
  // The toolbar's commands, which carry the window's keys for them (Alt+E, Alt+D, Alt+S, Alt+R).
  QAction* editAction() const { return toolbarAction("EditItem"); }
  QAction* deleteAction() const { return toolbarAction("DeleteItem"); }
  QAction* stopAction() const { return toolbarAction("StopTransferItem"); }
  QPushButton* saveButton() const { return save_; }
  QCheckBox* dailyBox() const { return daily_; }
  QCheckBox* dayCell(int day) const { return dayCells_[day]; }
  QCheckBox* immediateBox() const { return immediate_; }
  QTimeEdit* formTime() const { return time_; }
  QCheckBox* formEmailBox() const { return email_; }
  QLineEdit* formEmailField() const { return emails_; }
  QComboBox* formNotifyMe() const { return notifyMe_; }
  // The summary window's toolbar (edit, run now, reload, stop, delete).
  QToolBar* toolbar() const { return toolbar_; }
  QCheckBox* formCutoffBox() const { return cutoffBox_; }
  QTimeEdit* formCutoffTime() const { return cutoffTime_; }
  // Answers the next alert sheets without showing them (tests); nullptr shows them.
  std::function<int(const std::string&)> scriptedSheets;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QAction* toolbarAction(const char* identifier) const {
    return toolbar_ ? toolbar_->findChild<QAction*>(QString::fromUtf8(identifier)) : nullptr;
  }
  VelmorSchedulerController& controller_;
  ScheduleTableModel* model_;
  QTableView* table_;
  QPushButton* save_;
  QTimeEdit* time_;
  QLabel* timeLabel_;
  QCheckBox *daily_, *immediate_, *email_, *desktop_, *missed_, *cutoffBox_;
  QComboBox* notifyMe_;
  QTimeEdit* cutoffTime_;
  QCheckBox* dayCells_[7];
  QLineEdit* emails_;
  ScheduleEditSheetDialog* sheet_;
  std::unique_ptr<SchedulerToolbarTarget> toolbarTarget_;
  QToolBar* toolbar_ = nullptr;
  bool refreshing_ = false;
  bool prompting_ = false;
};

}  // namespace velmor::monitor
