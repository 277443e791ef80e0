// The Local backup tab's widgets: the destination box with its pop-up and volume window, the set table
// with its context menu and drops, the start box with Backup Now and the used space, the progress box
// (folded away while nothing runs), and the summary panel. The widgets only draw the tab's state and hand
// clicks to the tab; everything they show comes from LocalBackupScreenState. GUI thread only; the tab
// outlives the screen.
#pragma once

#include "common/widgets/DraggableTableView.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

#include "app/backup/LocalBackupViewController.h"

namespace velmor::app {

// The set table's rows: "Filename" and "size".
class LocalBackupSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit LocalBackupSetModel(const LocalBackupScreenState& state, QObject* parent = nullptr)
      : QAbstractTableModel(parent), state_(state) {}
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  QStringList mimeTypes() const override { return {"text/uri-list"}; }
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  void setDropHandler(std::function<bool(const std::vector<std::string>&, bool)> accept,
                      std::function<bool(bool)> validate) {
    accept_ = std::move(accept);
    validate_ = std::move(validate);
  }
  // The rows were replaced.
  void reload();

 private:
  const LocalBackupScreenState& state_;
  std::function<bool(const std::vector<std::string>&, bool)> accept_;
  std::function<bool(bool)> validate_;
};

class LocalBackupScreen : public QWidget {
  Q_OBJECT

 public:
  explicit LocalBackupScreen(LocalBackupViewController& tab, QWidget* parent = nullptr);

  // Draws the tab's state.
  void render();
  // The change-set button's work: the local set window of the program around the tab.
  void setChangeSetAction(std::function<void()> action) { changeSetAction_ = std::move(action); }

  QComboBox* destinations() const { return volumes_; }
  QPushButton* backupNowButton() const { return backupNow_; }
  QPushButton* changeSetButton() const { return changeSet_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* scheduleButton() const { return schedule_; }
  QPushButton* restoreButton() const { return restore_; }
  widgets::DraggableTableView* setTableView() const { return table_; }
  QGroupBox* progressBox() const { return boxFour_; }
  QDialog* summaryPanel() const { return summary_; }
  QPlainTextEdit* summaryText() const { return summaryText_; }
  QLabel* statusLabel() const { return status_; }
  QLabel* usedSpaceLabel() const { return usedSpace_; }
  // The modal volume window; returns when the person chose or cancelled.
  void localBackupVolumes();
  QDialog* volumeWindow() const { return volumeWindow_; }

 protected:
  // Clicks on the used-space line.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildDestinationBox();
  void buildSetBox();
  void buildStartBox();
  void buildProgressBox();
  void buildSummaryPanel();

  LocalBackupViewController& tab_;
  LocalBackupSetModel* model_;
  QGroupBox* boxOne_ = nullptr;
  QGroupBox* boxTwo_ = nullptr;
  QGroupBox* boxThree_ = nullptr;
  QGroupBox* boxFour_ = nullptr;
  QComboBox* volumes_ = nullptr;
  QPushButton* location_ = nullptr;
  QPushButton* path_ = nullptr;
  widgets::DraggableTableView* table_ = nullptr;
  QLabel* emptyLabel_ = nullptr;
  QLabel* total_ = nullptr;
  QPushButton* changeSet_ = nullptr;
  QMenu* tableMenu_ = nullptr;
  QPushButton* backupNow_ = nullptr;
  QPushButton* schedule_ = nullptr;
  QPushButton* restore_ = nullptr;
  QLabel* usedSpace_ = nullptr;
  QPushButton* circularButton_ = nullptr;
  QProgressBar* circular_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* level_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  QLabel* percentage_ = nullptr;
  QLabel* file_ = nullptr;
  QLabel* speed_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QLabel* estimated_ = nullptr;
  QPushButton* pause_ = nullptr;
  QDialog* summary_ = nullptr;
  QPlainTextEdit* summaryText_ = nullptr;
  QDialog* volumeWindow_ = nullptr;
  std::function<void()> changeSetAction_;
  bool rendering_ = false;
};

}  // namespace velmor::app
