// The Backup tab's widgets: the computer-name line with its edit field, the set view (the online set's
// paths, the status line and the countdown's info button, Backup Now, Schedule and the circular progress),
// the progress box that receives the program's progress panel, the row of the tab's other buttons, and
// the summary panel. The widgets only draw the tab's state (BackupTabState) and hand clicks to the tab;
// the tab outlives them. GUI thread only.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>

#include "app/backup/BackupViewController.h"
#include "common/widgets/MiddleElidedLabel.h"

namespace velmor::app {

class BackupTabWidget : public QWidget {
  Q_OBJECT

 public:
  // The buttons whose work belongs to the program around the tab.
  struct Actions {
    std::function<void()> schedule;
    std::function<void()> settings;
    std::function<void()> sendReport;
    std::function<void()> bandwidth;
    std::function<void()> exclusions;
    std::function<void()> viewLog;
    std::function<void()> cleanup;
    std::function<void()> help;
    std::function<void()> localBackup;  // the Local backup tab in place of this one
    std::function<void()> changeSet;    // the set window over the tree of the computer's files
  };
  static constexpr int kNameWidth = 150;

  explicit BackupTabWidget(BackupViewController& tab, Actions actions, QWidget* parent = nullptr);
  ~BackupTabWidget() override { tab_.setStateChanged(nullptr); }

  // Draws the tab's state; then the program's own drawing (the panel) runs.
  void render();
  void setAfterRender(std::function<void()> after) { afterRender_ = std::move(after); }
  // The set's paths read again from the set file.
  void reloadSet();
  // The program's set table in place of the plain list of paths (the set view keeps its other parts).
  void setSetTable(QWidget* table);
  // Where the progress panel goes.
  QVBoxLayout* progressBoxLayout() const { return progressLayout_; }

  QPushButton* backupNowButton() const { return backupNow_; }
  QPushButton* editNameButton() const { return editName_; }
  QLineEdit* nameField() const { return nameField_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* nameLabelBefore() const { return before_; }
  QProgressBar* circularProgress() const { return circular_; }
  QPushButton* circularButton() const { return circularButton_; }
  QLabel* statusLine() const { return status_; }
  QToolButton* timerInfoButton() const { return timerInfo_; }
  QGroupBox* setView() const { return setBox_; }
  QGroupBox* progressBox() const { return progressBox_; }
  QListWidget* setList() const { return setList_; }
  QDialog* summaryPanel() const { return summary_; }
  QPlainTextEdit* summaryText() const { return summaryText_; }
  QPushButton* bandwidthButton() const { return bandwidth_; }
  QPushButton* exclusionsButton() const { return exclusions_; }
  QPushButton* changeSetButton() const { return changeSet_; }
  QPushButton* cleanupButton() const { return cleanup_; }
  QPushButton* reportButton() const { return report_; }

 private:
  void buildNameLine(QVBoxLayout* column);
  void buildSetView(QVBoxLayout* column);
  void buildButtonRow(QVBoxLayout* column);
  void buildSummaryPanel();
  void saveName();

  BackupViewController& tab_;
  Actions actions_;
  std::function<void()> afterRender_;
  QLabel* before_ = nullptr;
  QLabel* name_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QLabel* after_ = nullptr;
  QPushButton* editName_ = nullptr;
  QGroupBox* setBox_ = nullptr;
  QListWidget* setList_ = nullptr;
  QWidget* setTable_ = nullptr;
  widgets::MiddleElidedLabel* status_ = nullptr;
  QToolButton* timerInfo_ = nullptr;
  QPushButton* backupNow_ = nullptr;
  QPushButton* schedule_ = nullptr;
  QPushButton* changeSet_ = nullptr;
  QPushButton* circularButton_ = nullptr;
  QProgressBar* circular_ = nullptr;
  QGroupBox* progressBox_ = nullptr;
  QVBoxLayout* progressLayout_ = nullptr;
  QPushButton* bandwidth_ = nullptr;
  QPushButton* exclusions_ = nullptr;
  QPushButton* settings_ = nullptr;
  QPushButton* report_ = nullptr;
  QPushButton* cleanup_ = nullptr;
  QPushButton* help_ = nullptr;
  QPushButton* local_ = nullptr;
  QDialog* summary_ = nullptr;
  QPlainTextEdit* summaryText_ = nullptr;
  std::string shownSetFile_;
};

}  // namespace velmor::app
