// The Restore tab's window part: the source and computer menus, the toolbar, the tree above the restore-set
// pane in the split view, the destination label (a button opening the folder chooser) and the Restore
// button. It shows what the tab's decisions give it and reports the person's actions as signals. No drag
// starts from the tree. Only from the GUI thread.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QWidget>
#include <set>
#include <string>
#include <vector>

#include "app/restore/MainQueueTimeout.h"
#include "app/restore/PaneSlot.h"
#include "app/restore/RemoteTreeModel.h"
#include "app/restore/RestorePanes.h"
#include "app/restore/RestoreTabState.h"
#include "common/widgets/VDSplitView.h"
#include "common/widgets/VDVerificationCodeAnimatedTextfield.h"

namespace velmor::app {

class RestoreTabWidget : public QWidget {
  Q_OBJECT

 public:
  RestoreTabWidget(RemoteTree& tree, QWidget* parent = nullptr);

  RemoteTreeModel& model() { return model_; }
  QTreeView* mOutlineView() const { return outline_; }
  QComboBox* mDestination() const { return source_; }
  QComboBox* mNickName() const { return computer_; }
  QPushButton* mRestoreButton() const { return restore_; }
  QPushButton* mRestoreDestinationLabel() const { return destination_; }
  QListWidget* restoreSetTable() const { return restoreSet_; }
  // The Restore button names what it restores: the chosen version of the versions pane, or (empty) the
  // ticked items.
  void setRestoreChoice(const std::string& version);
  QPushButton* mRefreshButton() const { return refresh_; }
  // The guide pointing to Refresh after changes made elsewhere (a restore into the account's folders): shown
  // for 10 seconds, never in the dedup snapshot view.
  void displayRefreshGuide(bool show, bool snapshotView);
  // The status line under the tree: the message of the last action (DisplayMessage, gone after 15 seconds
  // unless another replaces it), the name of the one running and its spinner. The spinner's end clears the
  // name.
  void DisplayMessage(const std::string& text);
  void setOperationName(const std::string& name);
  void setSpinning(bool spinning);
  QString outputText() const { return output_->text(); }
  QString operationText() const { return operation_->text(); }
  bool isSpinning() const { return !spinner_->isHidden(); }
  // The pane beside the tree in the restore set's place; null for the restore set.
  QWidget* shownPane() const { return pane_.held(); }
  bool isRefreshGuideShown() const { return !refreshGuide_->isHidden(); }
  QPushButton* shareButton() const { return share_; }
  // The clock the refresh guide's 10 seconds and the message's 15 are timed by.
  void setClock(std::shared_ptr<platform::Clock> clock) {
    output_->setClock(clock);
    refreshGuideTimer_.setClock(std::move(clock));
  }
  QPushButton* mDeleteButton() const { return delete_; }
  QPushButton* mShareButton() const { return share_; }
  QPushButton* mViewTrashButton() const { return trash_; }
  QPushButton* scheduleButton() const { return schedule_; }

  // The account's menus and buttons; the Version column shows for storage-service accounts.
  void applyAccount(const RestoreTabState& state, const std::vector<std::string>& sources,
                    const std::vector<std::string>& computers);
  // The buttons of the state's mode; the dedup snapshot view shows Back, the change of date and its
  // label (the label's text) in place of the others.
  void applyControls(const RestoreTabState& state, const std::string& snapshotLabel = {});
  QPushButton* snapshotButton() const { return snapshot_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* changeDateButton() const { return changeDate_; }
  QString snapshotLabelText() const { return snapshotLabel_->text(); }
  void setRestoreDestination(const std::string& path);
  std::string restoreDestination() const { return destination_->toolTip().toStdString(); }
  // The computer menu's titles, one of them selected.
  void setComputerMenu(const std::vector<std::string>& titles, int selected);
  // The restore-set pane's rows; with no other pane shown, the pane stands beside the tree while it has rows.
  void updateRestoreSet(const std::vector<std::string>& paths);
  // One pane at a time beside the tree: the restore set at rest (never on a dedup account, and not while it
  // is empty), the running restore's progress pane (the Restore controls and the spinner hidden meanwhile)
  // or the versions pane; the divider moves only beside the restore set. Removing a pane brings the restore
  // set back when it has rows; after the progress pane, the source menu of an account that is not a
  // storage-service account hides unless it offers a choice.
  void showProgressPane(QWidget* pane);
  void showVersionPane(QWidget* pane);
  void removePane();
  const RestorePanes& panes() const { return panes_; }

  // The restore-set pane's menu: which of its items are enabled for the clicked row, the selected rows and
  // the set's size; Get Info shows for storage-service accounts only.
  struct PaneMenu {
    bool removeSelected = false, removeAll = false, getInfo = false;
    bool operator==(const PaneMenu&) const = default;
  };
  static PaneMenu paneMenu(bool clickedRow, int selectedRows, int setSize);
  void setGetInfoShown(bool shown) { getInfoShown_ = shown; }
  bool getInfoShown() const { return getInfoShown_; }
  // The pane's selected rows, in order.
  QList<int> selectedRestoreSetRows() const;

  // The folder chooser's texts.
  static QString chooserTitle();

 signals:
  void restoreClicked();
  void refreshClicked();
  void deleteClicked();
  void shareClicked();
  void scheduleClicked();
  void snapshotClicked();
  void changeDateClicked();
  void backClicked();
  void destinationChosen(const QString& folder);
  void sourceChanged(int index);
  void getInfoRequested(int row);
  void computerChosen(int index);
  void removeSelectedRequested(const QList<int>& rows);
  void removeAllRequested();

 private:
  static constexpr int kNameColumnWidth = 260;
  // Widens the Name column to its widest shown name, indentation included; never narrows it.
  void fitNameColumn();
  bool hasRestoreSet() const { return restoreSet_->count() > 0; }
  // The restore set's place when no other pane is shown.
  void layRestingPane();
  void applyPanes();
  // Shares the split view between the tree and the pane below it (paneHeight 0: no height of its own).
  void shareSplitWithPane(int paneHeight);
  void chooseDestination();
  void showPaneMenu(const QPoint& at);

  RemoteTreeModel model_;
  QComboBox* source_;
  QComboBox* computer_;
  QPushButton* refresh_;
  QPushButton* delete_;
  QPushButton* share_;
  QPushButton* trash_;
  QPushButton* schedule_;
  QPushButton* snapshot_;
  QPushButton* back_;
  QPushButton* changeDate_;
  QLabel* snapshotLabel_;
  widgets::VDSplitView* split_;
  QTreeView* outline_;
  QWidget* restoreSetPane_;  // the heading and the table of the restore set
  QListWidget* restoreSet_;
  PaneSlot pane_;
  QLabel* restoreToLabel_;
  QLabel* refreshGuide_;
  QProgressBar* spinner_;
  QLabel* operation_;
  widgets::VDVerificationCodeAnimatedTextfield* output_;
  MainQueueTimeout refreshGuideTimer_;
  QPushButton* destination_;
  QPushButton* restore_;
  bool getInfoShown_ = true;
  RestorePanes panes_{{}};
  bool spinning_ = false;
  RemoteTree& tree_;
  // The folders the person has open, by full path: the tree's rows are made anew whenever a listing
  // answers, and these open again.
};

}  // namespace velmor::app
