/*
 * Builds the Restore tab's widgets and keeps what they show in step with the account, the source
 * and the pane below the tree. Clicks and menu choices leave as signals, and the owner answers
 * through the setters. Visibility has two sources: applyControls sets the toolbar and columns from
 * RestoreTabModes, while applyPanes sets the lower pane, the restore row and the spinner from the
 * layout in panes_. Code that changes panes_ must therefore call applyPanes afterwards. A progress
 * or versions pane held in pane_ takes precedence over the restore set, which returns through
 * layRestingPane.
 */
#include "app/restore/RestoreTabWidget.h"

#include "app/restore/OpenFoldersKeeper.h"

#include "app/restore/RenameCellDelegate.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/restore/RestoreDestination.h"
#include "app/restore/RestoreTabModes.h"

namespace velmor::app {

// split_ has to exist before outline_ and restoreSetPane_, which take it as parent, and
// restoreSetPane_ before restoreSet_. Members are initialised in the order the class declares
// them, so that order matters when a member is moved.
RestoreTabWidget::RestoreTabWidget(RemoteTree& tree, QWidget* parent)
    : QWidget(parent),
      model_(tree, this),
      source_(new QComboBox(this)),
      computer_(new QComboBox(this)),
      refresh_(new QPushButton(tr("Refresh"), this)),
      delete_(new QPushButton(tr("Delete"), this)),
      share_(new QPushButton(tr("Share"), this)),
      trash_(new QPushButton(tr("Trash"), this)),
      schedule_(new QPushButton(tr("Schedule restore"), this)),
      snapshot_(new QPushButton(tr("Snapshot"), this)),
      back_(new QPushButton(tr("Back"), this)),
      changeDate_(new QPushButton(tr("Change Date"), this)),
      snapshotLabel_(new QLabel(this)),
      // The panes stand below the tree, which keeps the tab's width for its columns.
      split_(new widgets::VDSplitView(Qt::Vertical, this)),
      outline_(new QTreeView(split_)),
      restoreSetPane_(new QWidget(split_)),
      restoreSet_(new QListWidget(restoreSetPane_)),
      restoreToLabel_(new QLabel(tr("Restore to:"), this)),
      destination_(new QPushButton(this)),
      restore_(new QPushButton(tr("Restore"), this)),
      tree_(tree) {
  auto* top = new QHBoxLayout;
  // These three belong to the snapshot view and stay hidden until applyControls finds it active.
  for (QWidget* shownInSnapshots : {static_cast<QWidget*>(back_), static_cast<QWidget*>(changeDate_),
                                    static_cast<QWidget*>(snapshotLabel_)}) {
    shownInSnapshots->hide();
    top->addWidget(shownInSnapshots);
  }
  top->addWidget(source_);
  top->addWidget(computer_);
  top->addStretch(1);
  refreshGuide_ = new QLabel(tr("Press Refresh to see the latest changes"), this);
  refreshGuide_->setObjectName(QStringLiteral("RestoreRefreshGuide"));
  refreshGuide_->hide();
  for (QPushButton* button : {refresh_, delete_, share_, trash_, schedule_, snapshot_}) top->addWidget(button);

  outline_->setModel(&model_);
  outline_->setSortingEnabled(true);
  // Enabling sorting uses whatever column the header marks at that time, so Name ascending is set
  // explicitly.
  outline_->sortByColumn(RemoteTreeModel::NameColumn, Qt::AscendingOrder);
  outline_->setDragEnabled(false);
  // A name is edited only from the Rename action, never by a click.
  outline_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The view does not take ownership of a delegate; the parent given here is what deletes it.
  outline_->setItemDelegateForColumn(RemoteTreeModel::NameColumn, new RenameCellDelegate(outline_));
  // Lets the view measure one row instead of all of them, which holds as long as the rows are
  // equally high.
  outline_->setUniformRowHeights(true);
  // Without this the branch arrows and the indentation would sit in the first column, not beside
  // the names.
  outline_->setTreePosition(RemoteTreeModel::NameColumn);
  outline_->header()->setSectionResizeMode(RemoteTreeModel::CheckColumn, QHeaderView::ResizeToContents);
  // The person may widen the Name column; it widens itself as opened folders indent their names, and the
  // tree scrolls sideways rather than cut a name to nothing.
  outline_->header()->setSectionResizeMode(RemoteTreeModel::NameColumn, QHeaderView::Interactive);
  outline_->setColumnWidth(RemoteTreeModel::NameColumn, kNameColumnWidth);
  for (int column : {RemoteTreeModel::SizeColumn, RemoteTreeModel::DateColumn, RemoteTreeModel::VersionColumn}) {
    outline_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  outline_->header()->setStretchLastSection(true);
  connect(outline_, &QTreeView::expanded, &model_, &RemoteTreeModel::itemExpanded);
  // These connections are queued so that the width is measured after the view itself has handled
  // the change. Called directly, the slot could measure rows that are not laid out yet.
  connect(&model_, &QAbstractItemModel::layoutChanged, this, &RestoreTabWidget::fitNameColumn, Qt::QueuedConnection);
  connect(&model_, &QAbstractItemModel::modelReset, this, &RestoreTabWidget::fitNameColumn, Qt::QueuedConnection);
  connect(&model_, &QAbstractItemModel::rowsInserted, this, &RestoreTabWidget::fitNameColumn, Qt::QueuedConnection);
  connect(outline_, &QTreeView::expanded, this, &RestoreTabWidget::fitNameColumn, Qt::QueuedConnection);
  new OpenFoldersKeeper(*outline_, model_, tree_);
  // The ticked items under a heading of their own: what Restore restores, whole paths in the tab's width.
  auto* restoreSetLayout = new QVBoxLayout(restoreSetPane_);
  restoreSetLayout->setContentsMargins(0, 4, 0, 0);
  restoreSetLayout->addWidget(new QLabel(tr("Selected for restore:"), restoreSetPane_));
  restoreSetLayout->addWidget(restoreSet_, 1);
  // Adding both in this order fixes the tree at index 0 and the set at index 1, which the stretch
  // factors below rely on. Their ratio of 3 to 2 agrees with the two fifths that
  // shareSplitWithPane gives a pane.
  split_->addWidget(outline_);
  split_->addWidget(restoreSetPane_);
  split_->setStretchFactor(0, 3);
  split_->setStretchFactor(1, 2);

  destination_->setFlat(true);
  destination_->setCursor(Qt::PointingHandCursor);
  destination_->setStyleSheet("text-align: left; text-decoration: underline;");
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(restoreToLabel_);
  bottom->addWidget(destination_, 1);
  bottom->addWidget(restore_);

  spinner_ = new QProgressBar(this);
  // An empty range turns the progress bar into a busy indicator with no percentage.
  spinner_->setRange(0, 0);
  spinner_->setMaximumWidth(80);
  spinner_->hide();
  operation_ = new QLabel(this);
  operation_->setObjectName(QStringLiteral("RestoreOperationName"));
  output_ = new widgets::VDVerificationCodeAnimatedTextfield(this);
  output_->setDisplayTime(widgets::VDVerificationCodeAnimatedTextfield::kScreenMessageTime);
  output_->setObjectName(QStringLiteral("RestoreStatusMessage"));
  auto* status = new QHBoxLayout;
  status->addWidget(spinner_);
  status->addWidget(operation_);
  status->addWidget(output_, 1);
  // In the status line the guide needs no room of the toolbar's, which the tab's width already holds.
  status->addWidget(refreshGuide_);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(split_, 1);
  layout->addLayout(status);
  layout->addLayout(bottom);

  connect(restore_, &QPushButton::clicked, this, &RestoreTabWidget::restoreClicked);
  connect(refresh_, &QPushButton::clicked, this, &RestoreTabWidget::refreshClicked);
  connect(delete_, &QPushButton::clicked, this, &RestoreTabWidget::deleteClicked);
  // Share takes the refresh guide away first, whatever the share then finds.
  connect(share_, &QPushButton::clicked, this, [this] { displayRefreshGuide(false, false); });
  // Must stay below the connection above, since Qt runs the slots of a signal in the order they
  // were connected.
  connect(share_, &QPushButton::clicked, this, &RestoreTabWidget::shareClicked);
  connect(schedule_, &QPushButton::clicked, this, &RestoreTabWidget::scheduleClicked);
  connect(snapshot_, &QPushButton::clicked, this, &RestoreTabWidget::snapshotClicked);
  connect(changeDate_, &QPushButton::clicked, this, &RestoreTabWidget::changeDateClicked);
  connect(back_, &QPushButton::clicked, this, &RestoreTabWidget::backClicked);
  connect(destination_, &QPushButton::clicked, this, &RestoreTabWidget::chooseDestination);
  // activated fires for a choice made by the person and not for changes made in code, so refilling
  // the menus in applyAccount or setComputerMenu does not look like a switch of source or
  // computer.
  connect(source_, qOverload<int>(&QComboBox::activated), this, &RestoreTabWidget::sourceChanged);
  connect(computer_, qOverload<int>(&QComboBox::activated), this, &RestoreTabWidget::computerChosen);
  restoreSet_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  restoreSet_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(restoreSet_, &QListWidget::customContextMenuRequested, this, &RestoreTabWidget::showPaneMenu);
  layRestingPane();
}

// Widens the Name column to its contents but never narrows it, so a width set by hand survives.
// With the column at 200, a hint of 260 widens it to 260 and a hint of 150 changes nothing.
void RestoreTabWidget::fitNameColumn() {
  // The tree view's own hint, public on the item view, counts the indentation.
  const int wanted = static_cast<QAbstractItemView*>(outline_)->sizeHintForColumn(RemoteTreeModel::NameColumn);
  if (wanted > outline_->columnWidth(RemoteTreeModel::NameColumn))
    outline_->setColumnWidth(RemoteTreeModel::NameColumn, wanted);
  outline_->viewport()->update();
}

// Decides which entries of the restore set's menu are enabled. With nothing selected and three
// items in the set, removeAll alone is on. With two rows selected both removals are on and Get
// Info is off.
RestoreTabWidget::PaneMenu RestoreTabWidget::paneMenu(bool clickedRow, int selectedRows, int setSize) {
  PaneMenu menu;
  if (selectedRows == 0) {
    menu.removeAll = setSize > 0;
    return menu;
  }
  menu.removeSelected = true;
  menu.removeAll = true;
  // A selection can remain while the click lands on empty space, so one selected row is not
  // enough: the click must have hit a row too.
  menu.getInfo = clickedRow && selectedRows == 1;
  return menu;
}

QList<int> RestoreTabWidget::selectedRestoreSetRows() const {
  QList<int> rows;
  for (const QModelIndex& index : restoreSet_->selectionModel()->selectedRows()) rows.push_back(index.row());
  // The selection model promises no order, so the rows are sorted to give receivers ascending
  // numbers.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void RestoreTabWidget::showPaneMenu(const QPoint& at) {
  const QModelIndex clicked = restoreSet_->indexAt(at);
  // Taken before the menu opens; the removal signal carries the rows as they were selected at that
  // moment.
  const QList<int> rows = selectedRestoreSetRows();
  const PaneMenu enabled = paneMenu(clicked.isValid(), static_cast<int>(rows.size()), restoreSet_->count());
  QMenu menu(this);
  QAction* removeSelected = menu.addAction(tr("Remove Selected Items"));
  removeSelected->setEnabled(enabled.removeSelected);
  QAction* removeAll = menu.addAction(tr("Remove All Items"));
  removeAll->setEnabled(enabled.removeAll);
  QAction* getInfo = getInfoShown_ ? menu.addAction(tr("Get Info")) : nullptr;
  if (getInfo) getInfo->setEnabled(enabled.getInfo);
  QAction* chosen = menu.exec(restoreSet_->viewport()->mapToGlobal(at));
  // This return also protects the comparisons below: getInfo is null when the entry is not
  // offered, and a dismissed menu would otherwise match it.
  if (!chosen) return;
  if (chosen == removeSelected) emit removeSelectedRequested(rows);
  if (chosen == removeAll) emit removeAllRequested();
  if (chosen == getInfo) emit getInfoRequested(clicked.row());
}

QString RestoreTabWidget::chooserTitle() { return QString(RestoreDestination::kChooserTitle); }

// Fills both menus for an account and lays out the tab again. The source menu has to be filled
// before layRestingPane, because applyPanes keeps that menu visible when it has more than one
// entry.
void RestoreTabWidget::applyAccount(const RestoreTabState& state, const std::vector<std::string>& sources,
                                    const std::vector<std::string>& computers) {
  source_->clear();
  for (const auto& name : sources) source_->addItem(QString::fromStdString(name));
  computer_->clear();
  for (const auto& name : computers) computer_->addItem(QString::fromStdString(name));
  applyControls(state);
  // Private-cloud accounts are not told apart here: they take the storage service's layout.
  panes_.setAccount({state.isZTSUser, false, state.isDedup});
  layRestingPane();
}

void RestoreTabWidget::applyControls(const RestoreTabState& state, const std::string& snapshotLabel) {
  // The empty drive name affects the source entries alone, and those are not read here;
  // applyAccount receives them from its caller.
  const auto controls = RestoreTabModes::controls({state.isZTSUser, state.isDedup, false}, state, {});
  const bool snapshotView = state.isDedup && state.isSnapShotForDedup;
  back_->setVisible(snapshotView);
  changeDate_->setVisible(snapshotView);
  snapshotLabel_->setVisible(snapshotView);
  snapshotLabel_->setText(QString::fromStdString(snapshotLabel));
  // The source cannot be switched from inside the snapshot view; Back is the way out.
  source_->setEnabled(!snapshotView);
  computer_->setVisible(controls.computerMenu);
  snapshot_->setVisible(controls.snapshotButton);
  trash_->setVisible(controls.trashButton);
  trash_->setText(controls.trashIsSnapshotsSwitch ? tr("Snapshots") : tr("Trash"));
  share_->setVisible(controls.shareButton);
  // Shown and enabled are separate: an account with its own encryption key sees the button but
  // cannot press it.
  share_->setEnabled(state.isDefaultKey);
  delete_->setVisible(controls.deleteButton);
  refresh_->setVisible(controls.refreshButton);
  schedule_->setVisible(controls.scheduleButton);
  outline_->setColumnHidden(RemoteTreeModel::VersionColumn, !controls.versionColumn);
}

// An empty version gives the plain Restore text, which is how the other methods reset the button.
void RestoreTabWidget::setRestoreChoice(const std::string& version) {
  restore_->setText(version.empty() ? tr("Restore") : tr("Restore Version %1").arg(QString::fromStdString(version)));
}

void RestoreTabWidget::setRestoreDestination(const std::string& path) {
  destination_->setText(QString::fromStdString(path));
  // More than a hint: chooseDestination reads the tooltip back as the folder in which its dialog
  // opens.
  destination_->setToolTip(QString::fromStdString(path));
}

// Replaces the entries and selects one in code, which does not raise computerChosen.
void RestoreTabWidget::setComputerMenu(const std::vector<std::string>& titles, int selected) {
  computer_->clear();
  for (const auto& title : titles) computer_->addItem(QString::fromStdString(title));
  computer_->setCurrentIndex(selected);
}

void RestoreTabWidget::updateRestoreSet(const std::vector<std::string>& paths) {
  restoreSet_->clear();
  // The stored paths carry no leading slash, so "Docs/a.txt" is shown as "/Docs/a.txt".
  for (const auto& path : paths) restoreSet_->addItem(QString::fromStdString("/" + path));
  // The refill may have emptied the set or given it its first item, so the resting layout is
  // decided again.
  layRestingPane();
}

void RestoreTabWidget::shareSplitWithPane(int paneHeight) {
  // The tree keeps the larger part: the pane gets two fifths of the height, and no more than its own height.
  const int total = split_->height() > 0 ? split_->height() : 500;
  int pane = total * 2 / 5;
  if (paneHeight > 0) pane = std::min(pane, paneHeight);
  split_->setSizes({total - pane, pane});
}

// Carries the current layout of panes_ over to the widgets and can be called again without harm to
// a divider the person has moved.
void RestoreTabWidget::applyPanes() {
  const RestorePanes::Layout& layout = panes_.layout();
  const bool restoreSetShown = layout.pane == RestorePanes::Pane::RestoreSet;
  // Has to be read before setVisible changes it. The split is shared out just when the pane
  // appears, so later calls leave the sizes alone. isHidden is used because isVisible is also
  // false while the whole tab is not on screen.
  const bool restoreSetAppears = restoreSetShown && restoreSetPane_->isHidden();
  restoreSetPane_->setVisible(restoreSetShown);
  if (restoreSetAppears) shareSplitWithPane(0);
  split_->setShouldDrag(layout.dividerDraggable);
  restore_->setVisible(layout.restoreControlsShown);
  destination_->setVisible(layout.restoreControlsShown);
  restoreToLabel_->setVisible(layout.restoreControlsShown);
  // The spinner needs both a running operation and a layout with room for it; setSpinning applies
  // the same rule.
  spinner_->setVisible(spinning_ && layout.spinnerShown);
  // A menu that offers a choice never goes.
  source_->setVisible(layout.sourceSwitchShown || source_->count() > 1);
}

void RestoreTabWidget::layRestingPane() {
  // While a progress or versions pane is held the restore set must not push it out. removePane
  // calls this again once the pane is released.
  if (pane_.held()) return;
  if (hasRestoreSet())
    panes_.setRestoresetView();
  else
    panes_.removeRestoresetView();
  applyPanes();
}

// Puts the given pane below the tree in place of the restore set. The button goes back to plain
// Restore, and panes_ is switched before applyPanes reads it.
void RestoreTabWidget::showProgressPane(QWidget* pane) {
  setRestoreChoice({});
  panes_.showProgressView();
  pane_.hold(pane, [this](QWidget* placed) { split_->addWidget(placed); });
  applyPanes();
  shareSplitWithPane(static_cast<int>(RestorePanes::kProgressHeight));
}

void RestoreTabWidget::showVersionPane(QWidget* pane) {
  // As with the progress pane, the layout changes first and the height is shared out last, once
  // the widget stands in the splitter.
  panes_.showVersionView(false);
  pane_.hold(pane, [this](QWidget* placed) { split_->addWidget(placed); });
  applyPanes();
  shareSplitWithPane(static_cast<int>(RestorePanes::kVersionsHeight));
}

// Takes away the pane shown below the tree and brings back the restore set if there is one. Which
// call goes to panes_ depends on the pane its layout names at this moment.
void RestoreTabWidget::removePane() {
  if (panes_.layout().pane == RestorePanes::Pane::Progress)
    panes_.toggleProgressView(true, hasRestoreSet());
  else if (panes_.layout().pane == RestorePanes::Pane::Versions)
    panes_.removeVersionView(true, hasRestoreSet());
  // Must come before layRestingPane, which returns at once while a pane is still held.
  pane_.hold(nullptr, [](QWidget*) {});
  setRestoreChoice({});
  layRestingPane();
}

void RestoreTabWidget::chooseDestination() {
  QFileDialog dialog(this, chooserTitle(), destination_->toolTip());
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::FileName, RestoreDestination::kChooserLabel);
  dialog.setLabelText(QFileDialog::Accept, RestoreDestination::kChooserButton);
  // Cancelling, or accepting without a folder, leaves the destination as it is.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // Nothing is stored here: the button keeps the old path until the owner calls
  // setRestoreDestination.
  emit destinationChosen(dialog.selectedFiles().front());
}

}  // namespace velmor::app

namespace velmor::app {


// The message is shown for the display time that the constructor set on the field.
void RestoreTabWidget::DisplayMessage(const std::string& text) { output_->setAnimatedText(text); }

void RestoreTabWidget::setOperationName(const std::string& name) { operation_->setText(QString::fromStdString(name)); }

void RestoreTabWidget::setSpinning(bool spinning) {
  // Remembered so that applyPanes can bring the spinner back when a layout without it gives way
  // during an operation.
  spinning_ = spinning;
  spinner_->setVisible(spinning && panes_.layout().spinnerShown);
  if (!spinning) operation_->clear();
}

// Shows the guide for ten seconds or hides it; in the snapshot view, which has no Refresh button,
// it stays hidden.
void RestoreTabWidget::displayRefreshGuide(bool show, bool snapshotView) {
  // Ends the count of an earlier call. A guide shown at second 0 and again at second 8 stays until
  // second 18 and is not cut off at 10.
  refreshGuideTimer_.stop();
  if (!show || snapshotView) {
    refreshGuide_->hide();
    return;
  }
  refreshGuide_->show();
  refreshGuideTimer_.start(std::chrono::seconds(10), [this] { refreshGuide_->hide(); });
}

}  // namespace velmor::app
