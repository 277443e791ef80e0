/*
 * Builds the Local backup tab's widgets and repaints them from the controller's screen state. User
 * actions go to the controller or its parts, and render then copies the state into the widgets,
 * either as the state-changed callback or called directly after an action. The state is the only
 * source: what render writes replaces whatever a widget showed before. The set table's model keeps
 * no rows of its own but reads them from the same state, so it has to be reset when they change.
 */
#include "app/backup/LocalBackupScreen.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include "app/prefs/AdminLocks.h"
#include "common/widgets/BundleImage.h"

namespace velmor::app {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// Keeps only URLs that name local files, so a drop of one file and one web link gives one path.
// Missing data gives an empty list.
std::vector<std::string> droppedPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (!data) return paths;
  for (const QUrl& url : data->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

}  // namespace

// --- the set table's rows ---

int LocalBackupSetModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent must report 0; Qt asks this for cells as well as
  // for the table itself.
  return parent.isValid() ? 0 : static_cast<int>(state_.setRows.size());
}

int LocalBackupSetModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant LocalBackupSetModel::data(const QModelIndex& index, int role) const {
  // The rows belong to the shared state and can shrink before reload tells the view, so an index
  // the view still holds may point past the end.
  if (!index.isValid() || index.row() >= static_cast<int>(state_.setRows.size())) return {};
  const LocalBackupSetRow& row = state_.setRows[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) return text(index.column() == 0 ? row.fullPath : row.sizeText);
  // The path cell adds the modification date on a second line; without a date there is no tooltip.
  if (role == Qt::ToolTipRole && index.column() == 0 && !row.modificationDate.empty())
    return text(row.fullPath + "\n" + row.modificationDate);
  return {};
}

QVariant LocalBackupSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? tr("Filename") : tr("Size");
}

Qt::ItemFlags LocalBackupSetModel::flags(const QModelIndex& index) const {
  // Added for an invalid index too, which stands for the empty area below the rows, so files can
  // be dropped there and not only onto a row.
  return QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
}

bool LocalBackupSetModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const {
  // Asked while the drag hovers. Without a handler every drop is refused. Row and column are
  // ignored, as the place of the drop has no meaning for the set.
  return validate_ && validate_(data && data->hasUrls());
}

bool LocalBackupSetModel::dropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) {
  // The second argument can be true with an empty list, when the drop had URLs but none of them
  // was a local file.
  return accept_ && accept_(droppedPaths(data), data && data->hasUrls());
}

// A full reset, since the rows have already changed in the state and no record of the difference
// exists. The view loses its selection with it, so the menu action reads the selected rows before
// it renders.
void LocalBackupSetModel::reload() {
  beginResetModel();
  endResetModel();
}

// --- the screen ---

LocalBackupScreen::LocalBackupScreen(LocalBackupViewController& tab, QWidget* parent)
    : QWidget(parent), tab_(tab), model_(new LocalBackupSetModel(tab.screenState(), this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(12);
  buildDestinationBox();
  buildSetBox();
  buildStartBox();
  buildProgressBox();
  layout->addWidget(boxOne_);
  layout->addWidget(boxTwo_, 1);
  layout->addWidget(boxThree_);
  layout->addWidget(boxFour_);
  buildSummaryPanel();
  // Set only after all the boxes and the summary panel exist, because render writes to every one
  // of them. The callback holds this pointer, so the controller must not call it once the screen
  // is gone.
  tab_.setStateChanged([this] { render(); });
  render();
}

void LocalBackupScreen::buildDestinationBox() {
  boxOne_ = new QGroupBox(tr("Backup destination"), this);
  auto* row = new QHBoxLayout(boxOne_);
  volumes_ = new QComboBox(boxOne_);
  volumes_->setMinimumWidth(200);
  location_ = new QPushButton(tr("&Choose volume..."), boxOne_);
  path_ = new QPushButton(boxOne_);
  path_->setFlat(true);
  auto* label = new QLabel(tr("&Destination volume:"), boxOne_);
  // Gives the label's Alt shortcut something to act on: it moves the focus to the volume list.
  label->setBuddy(volumes_);
  row->addWidget(label);
  row->addWidget(volumes_);
  row->addWidget(location_);
  row->addWidget(path_, 1);
  connect(volumes_, &QComboBox::activated, this, [this](int index) {
    // Rebuilding the list inside render must not count as a choice by the user. The volume is
    // passed on by name, and the render that follows shows what the controller made of it.
    if (rendering_ || index < 0) return;
    tab_.destinations().chooseMenuVolume(volumes_->itemText(index).toStdString());
    render();
  });
  connect(location_, &QPushButton::clicked, this, [this] { localBackupVolumes(); });
  connect(path_, &QPushButton::clicked, this, [this] { tab_.openLocalBkpDirectory(path_->text().toStdString()); });
}

void LocalBackupScreen::buildSetBox() {
  boxTwo_ = new QGroupBox(tr("Local backup set"), this);
  auto* column = new QVBoxLayout(boxTwo_);
  table_ = new widgets::DraggableTableView(boxTwo_);
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->verticalHeader()->hide();
  // Files can be dropped in, but rows cannot be dragged out or moved around.
  table_->setDragDropMode(QAbstractItemView::DropOnly);
  table_->setAcceptDrops(true);
  // The model only forwards: the second function answers while a drag hovers, the first takes the
  // paths when it is dropped.
  model_->setDropHandler(
      [this](const std::vector<std::string>& paths, bool carriesFileNames) {
        return tab_.setTable().acceptDrop(paths, carriesFileNames);
      },
      [this](bool carriesFileNames) { return tab_.setTable().validateDrop(carriesFileNames); });
  emptyLabel_ = new QLabel(tr("Add the files and folders to back up to the local drive."), boxTwo_);
  emptyLabel_->setAlignment(Qt::AlignCenter);
  total_ = new QLabel(boxTwo_);
  changeSet_ = new QPushButton(boxTwo_);
  auto* footer = new QHBoxLayout;
  footer->addWidget(total_, 1);
  footer->addWidget(changeSet_);
  connect(changeSet_, &QPushButton::clicked, this, [this] {
    // The action is supplied from outside, and calling an empty std::function would throw.
    if (changeSetAction_) changeSetAction_();
  });
  column->addWidget(table_, 1);
  column->addWidget(emptyLabel_);
  column->addLayout(footer);

  tableMenu_ = new QMenu(this);
  QAction* removeSelected = tableMenu_->addAction(tr("Remove selected"));
  QAction* removeAll = tableMenu_->addAction(tr("Remove all"));
  // A right click selects its row (unless it is part of the selection) and opens the menu.
  table_->setRowMenu(tableMenu_);
  // The lock is asked each time the menu opens, so a change of it takes effect without building
  // the menu again.
  connect(tableMenu_, &QMenu::aboutToShow, this, [this, removeSelected, removeAll] {
    const bool locked = tab_.tabHost().localSetLocked();
    removeSelected->setEnabled(!locked);
    removeAll->setEnabled(!locked);
  });
  table_->setDeleteIndexes([this](const std::vector<int>& rows) {
    tab_.setTable().deleteIndexes(std::vector<std::size_t>(rows.begin(), rows.end()));
    render();
  });
  connect(removeSelected, &QAction::triggered, this, [this] {
    std::vector<std::size_t> rows;
    // selectedRows promises no order, so the rows are sorted: a selection made as 4, 1, 2 is
    // handed over as 1, 2, 4. removeSelectedItems takes no rows itself, so they have to be stored
    // in the tab first.
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
      rows.push_back(static_cast<std::size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    tab_.setSelectedSetRows(rows);
    tab_.setTable().removeSelectedItems();
    render();
  });
  connect(removeAll, &QAction::triggered, this, [this] {
    tab_.setTable().removeAllItems();
    render();
  });
}

void LocalBackupScreen::buildStartBox() {
  boxThree_ = new QGroupBox(this);
  auto* row = new QHBoxLayout(boxThree_);
  backupNow_ = new QPushButton(tr("&Backup Now"), boxThree_);
  backupNow_->setToolTip(tr("Backup Now"));
  schedule_ = new QPushButton(tr("&Schedule Backup"), boxThree_);
  restore_ = new QPushButton(tr("&Restore"), boxThree_);
  usedSpace_ = new QLabel(boxThree_);
  usedSpace_->setToolTip(tr("Click to calculate the space used again"));
  // The circular progress is a button: a click or Alt+P unfolds the progress box.
  circularButton_ = new QPushButton(boxThree_);
  circularButton_->setFlat(true);
  circularButton_->setShortcut(QKeySequence(tr("Alt+P")));
  circularButton_->setToolTip(tr("Show the backup's progress (Alt+P)"));
  circularButton_->setMinimumSize(130, 30);
  auto* inside = new QHBoxLayout(circularButton_);
  inside->setContentsMargins(4, 2, 4, 2);
  circular_ = new QProgressBar(circularButton_);
  circular_->setRange(0, 100);
  circular_->setMaximumWidth(120);
  // The bar lies on top of the button and would take the clicks meant for it; this lets them
  // through.
  circular_->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(circular_);
  row->addWidget(backupNow_);
  row->addWidget(schedule_);
  row->addWidget(restore_);
  row->addWidget(circularButton_);
  row->addStretch(1);
  row->addWidget(usedSpace_);
  connect(backupNow_, &QPushButton::clicked, this, [this] { tab_.backupNow(); });
  connect(schedule_, &QPushButton::clicked, this, [this] { tab_.scheduleNow(); });
  connect(restore_, &QPushButton::clicked, this, [this] { tab_.restoreNow(); });
  // A QLabel has no clicked signal, so eventFilter below watches for the mouse release.
  usedSpace_->installEventFilter(this);
  connect(circularButton_, &QPushButton::clicked, this, [this] { tab_.customProgressBtnAction(); });
}

void LocalBackupScreen::buildProgressBox() {
  boxFour_ = new QGroupBox(tr("Progress"), this);
  auto* column = new QVBoxLayout(boxFour_);
  status_ = new QLabel(boxFour_);
  level_ = new QProgressBar(boxFour_);
  // Ten steps per percent, so the bar can move by tenths; render multiplies the level to match.
  level_->setRange(0, 1000);
  level_->setTextVisible(false);
  spinner_ = new QProgressBar(boxFour_);
  // An empty range makes Qt show a moving bar without a value.
  spinner_->setRange(0, 0);  // busy
  percentage_ = new QLabel(boxFour_);
  file_ = new QLabel(boxFour_);
  file_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  speed_ = new QLabel(boxFour_);
  elapsed_ = new QLabel(boxFour_);
  estimated_ = new QLabel(boxFour_);
  pause_ = new QPushButton(tr("Pa&use"), boxFour_);
  auto* bars = new QHBoxLayout;
  // Level and spinner share one place in the row. Each has its own flag in the state, and the one
  // that is visible takes the free width.
  bars->addWidget(level_, 1);
  bars->addWidget(spinner_, 1);
  bars->addWidget(percentage_);
  bars->addWidget(pause_);
  auto* times = new QHBoxLayout;
  times->addWidget(elapsed_);
  times->addStretch(1);
  times->addWidget(estimated_);
  column->addWidget(status_);
  column->addLayout(bars);
  column->addWidget(file_);
  column->addWidget(speed_);
  column->addLayout(times);
  connect(pause_, &QPushButton::clicked, this, [this] { tab_.pauseLocalBackup(); });
}

void LocalBackupScreen::buildSummaryPanel() {
  summary_ = new QDialog(this);
  // Not modal, so the tab stays usable while a summary is open.
  summary_->setModal(false);
  summary_->setWindowTitle(tr("Backup Summary"));
  auto* column = new QVBoxLayout(summary_);
  summaryText_ = new QPlainTextEdit(summary_);
  summaryText_->setReadOnly(true);
  summaryText_->setTextInteractionFlags(Qt::NoTextInteraction);
  auto* buttons = new QDialogButtonBox(summary_);
  QPushButton* viewLog = buttons->addButton(tr("&View Log"), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(tr("&Close"), QDialogButtonBox::RejectRole);
  // Return closes every summary, whatever its outcome.
  viewLog->setAutoDefault(false);
  close->setDefault(true);
  column->addWidget(summaryText_);
  column->addWidget(buttons);
  summary_->resize(460, 260);
  connect(viewLog, &QPushButton::clicked, this, [this] { tab_.viewLogClicked(); });
  connect(close, &QPushButton::clicked, this, [this] { tab_.closeClicked(); });
  // Escape and the window's own close button arrive here without a click on Close. The state must
  // learn of it, or the next render would find summaryShown still true and open the dialog again.
  // The check keeps a summary that is already closed in the state from being closed twice.
  connect(summary_, &QDialog::rejected, this, [this] {
    if (tab_.screenState().summaryShown) tab_.closeClicked();
  });
}

void LocalBackupScreen::localBackupVolumes() {
  QDialog window(this);
  // Points to a dialog on the stack, so it is cleared again as soon as exec returns.
  volumeWindow_ = &window;
  window.setWindowTitle(tr("Choose the destination volume"));
  auto* column = new QVBoxLayout(&window);
  auto* list = new QListWidget(&window);
  // Filled in the order of volumeRows, so a row number in the list is also the index that
  // selectVolume receives.
  for (const std::string& name : tab_.screenState().volumeRows) list->addItem(text(name));
  if (auto row = tab_.screenState().selectedVolumeRow) list->setCurrentRow(static_cast<int>(*row));
  auto* buttons = new QDialogButtonBox(&window);
  QPushButton* choose = buttons->addButton(tr("C&hoose"), QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  choose->setDefault(true);
  column->addWidget(list);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &window, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &window, &QDialog::reject);
  const bool chose = window.exec() == QDialog::Accepted;
  // Read while the dialog still exists, since the list belongs to it. It is -1 with nothing
  // selected, which becomes an empty optional below, because a negative number must not be cast to
  // an index.
  const int row = list->currentRow();
  volumeWindow_ = nullptr;
  if (chose)
    tab_.destinations().selectVolume(row >= 0 ? std::optional<std::size_t>(static_cast<std::size_t>(row))
                                              : std::nullopt);
  // Runs after Cancel as well; only selectVolume depends on the choice being confirmed.
  tab_.selectVolumeRow();
  render();
}

bool LocalBackupScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched == usedSpace_) {
      tab_.refreshUsedSpace();
      // Ends the handling of this release; everything else goes on to the base class.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void LocalBackupScreen::render() {
  // Stays true until the last line, with no return in between, so the volume handler is never left
  // blocked.
  rendering_ = true;
  const LocalBackupScreenState& s = tab_.screenState();

  volumes_->clear();
  for (const std::string& name : s.menuVolumes) volumes_->addItem(text(name));
  // The menu choice wins, and the local volume is used only when there is none. findText gives -1
  // for a name that is not in the list, and the box then shows no selection.
  const int selected = volumes_->findText(text(s.selectedMenuVolume.empty() ? s.mLocalVolume : s.selectedMenuVolume));
  volumes_->setCurrentIndex(selected);
  volumes_->setEnabled(s.volumesEnabled);
  location_->setEnabled(s.locationButtonEnabled);
  // Without a local volume the host is not asked for a path, and the path button is hidden.
  const std::string destination = s.mLocalVolume.empty() ? std::string() : tab_.tabHost().volumePath(s.mLocalVolume);
  path_->setText(destination.empty() ? QString() : tr("Path: ") + text(destination));
  path_->setVisible(!destination.empty());

  model_->reload();
  emptyLabel_->setVisible(s.defaultLabelShown);
  // Table and hint exclude each other, so the hint takes the table's place when the set has
  // nothing to show.
  table_->setVisible(!s.defaultLabelShown);
  total_->setText(text(s.totalText));
  total_->setVisible(s.totalShown);
  // The administrator's lock of the set: the button shows it and the set cannot be changed from here.
  const bool locked = s.changeSetButtonEnabled && tab_.tabHost().localSetLocked();
  changeSet_->setText(text(s.changeSetButtonTitle));
  changeSet_->setToolTip(locked ? tr(AdminLocks::kLockToolTip) : text(s.changeSetButtonTitle));
  changeSet_->setIcon(locked ? QIcon(widgets::lockPixmap("lock_button_New.png")) : QIcon());
  changeSet_->setEnabled(s.changeSetButtonEnabled && !locked);
  table_->setEnabled(s.setTableEnabled);

  backupNow_->setEnabled(s.backupNowEnabled);
  usedSpace_->setText(text(s.usedSpaceText.empty() ? std::string("Space used: --") : s.usedSpaceText) +
                      (s.usedSpaceSpinning ? QStringLiteral(" ...") : QString()));
  circularButton_->setVisible(s.circularShown);
  circular_->setValue(s.circularValue);

  // Both flags are needed: the area must be wanted and the box unfolded. The end of a backup folds
  // the box.
  boxFour_->setVisible(s.progressAreaShown && !s.progressBoxFolded);
  status_->setText(text(s.statusText));
  level_->setVisible(s.levelShown);
  // A level of 42.5 becomes 425 of 1000, and the cast drops the rest, so 33.37 gives 333.
  // QProgressBar ignores a value outside its range and keeps the one before.
  level_->setValue(static_cast<int>(s.levelValue * 10));
  spinner_->setVisible(s.spinnerShown);
  percentage_->setText(text(s.percentageText));
  // A text is enough to show the label even when the flag is off, and the flag keeps its place
  // while the text is still empty.
  percentage_->setVisible(s.percentageShown || !s.percentageText.empty());
  file_->setText(text(s.fileText));
  speed_->setText(text(s.speedText));
  elapsed_->setText(text(s.elapsedTimeText));
  estimated_->setText(text(s.estimatedTimeText));
  estimated_->setVisible(s.estimatedTimeShown);
  pause_->setText(s.isPaused ? tr("Res&ume") : tr("Pa&use"));
  pause_->setToolTip(text(s.pauseToolTip));

  // Set only when it differs, because setting the text again would scroll a long summary back to
  // its top at every render.
  if (summaryText_->toPlainText() != text(s.summaryText)) summaryText_->setPlainText(text(s.summaryText));
  // Opened only on the change from hidden to shown, so later renders do not keep raising the
  // window over others. Hiding it here does not emit rejected, so closeClicked is not called
  // again.
  if (s.summaryShown && !summary_->isVisible()) {
    summary_->show();
    summary_->raise();
  } else if (!s.summaryShown && summary_->isVisible()) {
    summary_->hide();
  }
  rendering_ = false;
}

}  // namespace velmor::app
