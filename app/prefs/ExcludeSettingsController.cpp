/*
 * Builds the exclusion screen and keeps its two tables in step with an ExclusionSettings model.
 * Buttons, keys and cell edits go to the model, which decides whether a change is allowed;
 * reloadTables then draws the rows anew, so table row i stands for model row i. The loads and the
 * view's own save call refreshFiles first, so that they work on the current account's files. While
 * reloadTables runs, filling_ keeps the signals it sets off from being taken for edits. The view
 * may not exist yet or may be gone, so the model can be loaded without it.
 */
#include "app/prefs/ExcludeSettingsController.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/prefs/AdminLocks.h"
#include "app/prefs/PathPickerDialog.h"
#include "app/prefs/PrefsWidgets.h"
#include "common/apphelpers/DKBackupProgressLogger.h"

namespace velmor::app {
namespace {

QTableWidget* listTable(const char* name, QWidget* parent) {
  auto* table = new QTableWidget(0, 2, parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setHorizontalHeaderLabels({PrefsWidgets::tr("State"), PrefsWidgets::tr("Path")});
  table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  table->setColumnWidth(0, 50);
  table->verticalHeader()->setVisible(false);
  // At most one whole row can be selected; selectedRow relies on this when it takes the first
  // entry.
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setIconSize(QSize(16, 16));
  table->setMinimumHeight(150);
  return table;
}

QPushButton* smallButton(const char* text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(text), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setFixedWidth(32);
  return button;
}

// One sub-view: its table over its add and remove buttons, the add button's shortcut Alt+<key>.
struct ListPage {
  // Plain pointers that own nothing: the page belongs to the parent given to listPage, and the
  // table and both buttons belong to the page.
  QWidget* page;
  QTableWidget* table;
  QPushButton* add;
  QPushButton* remove;
};

ListPage listPage(QWidget* parent, const char* tableName, const char* addName, const char* removeName,
                  const char* addTip, Qt::Key addKey) {
  ListPage built{new QWidget(parent), nullptr, nullptr, nullptr};
  auto* layout = new QVBoxLayout(built.page);
  layout->setContentsMargins(0, 0, 0, 0);
  built.table = listTable(tableName, built.page);
  layout->addWidget(built.table);
  auto* buttons = new QHBoxLayout();
  built.add = smallButton("+", addName, built.page);
  built.add->setToolTip(PrefsWidgets::tr(addTip));
  built.add->setShortcut(QKeySequence(Qt::ALT | addKey));
  built.remove = smallButton("-", removeName, built.page);
  buttons->addWidget(built.add);
  buttons->addWidget(built.remove);
  buttons->addStretch();
  layout->addLayout(buttons);
  return built;
}

// Runs remove for Backspace and Delete, but only while the table itself has the keyboard focus.
// With a wider context than WidgetShortcut, Backspace typed in an open cell editor could remove
// the row instead of a letter.
void onDeleteKey(QTableWidget* table, const std::function<void()>& remove) {
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)}) {
    auto* shortcut = new QShortcut(key, table);
    shortcut->setContext(Qt::WidgetShortcut);
    QObject::connect(shortcut, &QShortcut::activated, table, remove);
  }
}

}  // namespace

// The host is kept by reference and also handed to the model, so it must outlive this controller.
ExcludeSettingsController::ExcludeSettingsController(PrefsHost& host)
    : host_(host),
      model_(ExclusionSettings::Files::fromResource(host.accountUserName()), ExclusionSettings::Defaults::fromResource(),
             host),
      chooser_(PathPickerDialog::choose) {}

// If the view's owner has already deleted it, the QPointer is null and the delete does nothing.
ExcludeSettingsController::~ExcludeSettingsController() { delete view_.data(); }

QWidget* ExcludeSettingsController::view() {
  // Later calls return the same widget. Once its owner has deleted it, the QPointer is null and a
  // new view is built over the same model.
  if (view_) return view_;
  auto* root = new QWidget();
  root->setObjectName(QStringLiteral("excludeView"));
  auto* layout = new QVBoxLayout(root);
  auto* switcher = new QHBoxLayout();
  fullTab_ = new QPushButton(PrefsWidgets::tr("&Full path"), root);
  fullTab_->setObjectName(QStringLiteral("fullPathTab"));
  partialTab_ = new QPushButton(PrefsWidgets::tr("&Partial name"), root);
  partialTab_->setObjectName(QStringLiteral("partialNameTab"));
  for (QPushButton* tab : {fullTab_.data(), partialTab_.data()}) {
    tab->setCheckable(true);
    // Exclusive among buttons of the same parent, so checking one tab unchecks the other;
    // changePathView only has to check one.
    tab->setAutoExclusive(true);
    switcher->addWidget(tab);
  }
  lockIcon_ = PrefsWidgets::lockIcon("excludeLockIcon", root);
  switcher->addWidget(lockIcon_);
  switcher->addStretch();
  layout->addLayout(switcher);

  pages_ = new QStackedWidget(root);
  const ListPage full = listPage(pages_, "mExcludeFilesTableView", "addFilesButton", "removeFilesButton",
                                 "Add files and folders (Alt+A)", Qt::Key_A);
  fullTable_ = full.table;
  addPath_ = full.add;
  removePath_ = full.remove;
  const ListPage partial = listPage(pages_, "mPartialExcludeTableView", "addPartialButton", "removePartialButton",
                                    "Add a name (Alt+N)", Qt::Key_N);
  partialTable_ = partial.table;
  addPartial_ = partial.add;
  removePartial_ = partial.remove;
  pages_->addWidget(full.page);
  pages_->addWidget(partial.page);
  layout->addWidget(pages_);
  hidden_ = PrefsWidgets::checkBox("Exclude hidden files and folders", "excludeHiddenCheckbox", root);
  layout->addWidget(hidden_);
  // Shown only where the view stands alone; the settings tab saves it with its own button.
  save_ = new QPushButton(PrefsWidgets::tr("Save"), root);
  save_->setObjectName(QStringLiteral("excludeSaveButton"));
  save_->setStyleSheet(QStringLiteral("QPushButton { color: white; }"));
  save_->setVisible(false);
  layout->addWidget(save_, 0, Qt::AlignRight);
  // Must be set before loadExcludeSet below: reloadTables returns at once while view_ is null, and
  // the tables would stay empty.
  view_ = root;
  QObject::connect(save_, &QPushButton::clicked, root, [this] { saveExcludeViewSettings(); });

  QObject::connect(fullTab_, &QPushButton::clicked, root, [this] { changePathView(0); });
  QObject::connect(partialTab_, &QPushButton::clicked, root, [this] { changePathView(1); });
  QObject::connect(addPath_, &QPushButton::clicked, root, [this] { addFilesToExclusionList(); });
  QObject::connect(removePath_, &QPushButton::clicked, root, [this] { removeFilesFromExclusionList(); });
  QObject::connect(addPartial_, &QPushButton::clicked, root, [this] { addPartialPathToExclusionList(); });
  QObject::connect(removePartial_, &QPushButton::clicked, root, [this] { removePartialPathFromExclusionList(); });
  // reloadTables sets this box too. Without the filling_ test, merely loading the settings would
  // mark them as changed.
  QObject::connect(hidden_, &QCheckBox::toggled, root, [this](bool on) {
    if (!filling_) model_.setExcludeHiddenFiles(on);
  });
  onDeleteKey(fullTable_, [this] { removeFilesFromExclusionList(); });
  onDeleteKey(partialTable_, [this] {
    if (!model_.partialLocked()) removePartialPathFromExclusionList();
  });
  // Only the check box column matters here, as paths are not editable. The item's row serves
  // directly as the model's row, so this table must not be sorted on its own.
  QObject::connect(fullTable_, &QTableWidget::itemChanged, root, [this](QTableWidgetItem* item) {
    if (filling_ || item->column() != 0) return;
    model_.setFullPathState(static_cast<std::size_t>(item->row()), item->checkState() == Qt::Checked ? 1 : 0);
  });
  QObject::connect(partialTable_, &QTableWidget::itemChanged, root, [this](QTableWidgetItem* item) {
    if (filling_) return;
    const auto row = static_cast<std::size_t>(item->row());
    // itemChanged tells only that something in the cell changed, so the check mark is compared
    // with the model first. If the row has state 1 and the box is still checked, nothing is
    // toggled.
    if (item->column() == 0) {
      if (row < model_.partialRows().size() &&
          (model_.partialRows()[row].state == 1) != (item->checkState() == Qt::Checked))
        model_.togglePartial(row);
    } else {
      // The model may refuse the name, for example one of blanks only. The reload queued below
      // then puts the model's name back into the cell.
      model_.renamePartial(row, item->text().toStdString());
    }
    // Not from inside the table's own signal: the reload replaces its items.
    QMetaObject::invokeMethod(view_, [this] { reloadTables(); }, Qt::QueuedConnection);
  });
  QObject::connect(fullTable_, &QTableWidget::itemSelectionChanged, root, [this] { updateButtons(); });
  QObject::connect(partialTable_, &QTableWidget::itemSelectionChanged, root, [this] { updateButtons(); });
  loadExcludeSet();
  changePathView(0);
  return root;
}

// The file paths depend on the account name, which the host may report differently later. Call
// this before the model reads or writes files.
void ExcludeSettingsController::refreshFiles() {
  model_.setFiles(ExclusionSettings::Files::fromResource(host_.accountUserName()));
}

// Reads the lock anew; with a view, the icon and save button follow, and the reload adjusts which
// partial cells can be used.
void ExcludeSettingsController::lockExcludeDetails() {
  refreshFiles();
  model_.lockExcludeDetails();
  if (view_) {
    showLock();
    reloadTables();
  }
}

// Disables the button at once and decides a second later whether to enable it again, by the lock
// as it is then. The view is the timer's context object, so the callback is dropped if the view
// goes first.
void ExcludeSettingsController::saveExcludeViewSettings() {
  if (save_) save_->setEnabled(false);
  reloadTables();
  refreshFiles();
  model_.saveExcludeViewSettings();
  if (!view_) return;
  QTimer::singleShot(1000, view_, [this] {
    if (save_) save_->setEnabled(!model_.partialLocked());
  });
}

// Only fills in what the settings file lacks. The model's rows stay as they are, so no table is
// redrawn.
void ExcludeSettingsController::fetchPreferenceValuesFromFile() {
  refreshFiles();
  model_.fetchPreferenceValuesFromFile();
}

void ExcludeSettingsController::loadPartialExcludePreference() {
  refreshFiles();
  model_.loadPartialExcludePreference();
  reloadTables();
}

void ExcludeSettingsController::loadExcludePreference() {
  refreshFiles();
  model_.loadExcludePreference();
  reloadTables();
}

void ExcludeSettingsController::loadExcludeSet() {
  refreshFiles();
  model_.loadExcludeSet();
  reloadTables();
}

// The model goes first because its lock depends on the page: showLock and reloadTables both read
// partialLocked afterwards. Without a view only the model changes page.
void ExcludeSettingsController::changePathView(int tag) {
  model_.changePathView(tag);
  if (!view_) return;
  (tag == 1 ? partialTab_ : fullTab_)->setChecked(true);
  pages_->setCurrentIndex(tag == 1 ? 1 : 0);
  // Both selections are dropped, so no remove button stays enabled for a row on the page that was
  // left.
  fullTable_->clearSelection();
  partialTable_->clearSelection();
  showLock();
  reloadTables();
}

// Uses the widgets without a test, so callers must make sure that the view exists.
void ExcludeSettingsController::showLock() {
  const bool locked = model_.partialLocked();
  lockIcon_->setVisible(locked);
  save_->setEnabled(!locked);
  save_->setToolTip(locked ? PrefsWidgets::tr(AdminLocks::kLockToolTip) : QString());
}

void ExcludeSettingsController::addFilesToExclusionList() {
  // An empty chooser function counts as nothing chosen; calling it would throw
  // std::bad_function_call.
  const std::vector<std::string> chosen = chooser_ ? chooser_(view_) : std::vector<std::string>{};
  model_.addPaths(chosen);
  reloadTables();
}

void ExcludeSettingsController::removeFilesFromExclusionList() {
  const int row = selectedRow(fullTable_);
  // The row is -1 when nothing is selected or no table exists. The model refuses fixed and user
  // default paths, and then nothing is redrawn.
  if (row < 0 || !model_.removeFullPath(static_cast<std::size_t>(row))) return;
  // The selection belongs to the index, not to the path. With row 2 removed it would stay on row
  // 2, now the next path, and another Delete would remove that one too.
  fullTable_->clearSelection();
  reloadTables();
}

void ExcludeSettingsController::addPartialPathToExclusionList() {
  // Gives the index of the appended row, or nothing if the list is locked or an unnamed new row is
  // still there.
  const auto row = model_.addPartial();
  if (!row) return;
  reloadTables();
  if (!view_) return;
  // The item exists only after the reload above, which creates the cells for the new row.
  QTableWidgetItem* name = partialTable_->item(static_cast<int>(*row), 1);
  partialTable_->setCurrentItem(name);
  partialTable_->editItem(name);
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
      std::string_view("Partial name row added, its editor open"), true);
}

void ExcludeSettingsController::removePartialPathFromExclusionList() {
  const int row = selectedRow(partialTable_);
  if (row < 0 || !model_.removePartial(static_cast<std::size_t>(row))) return;
  partialTable_->clearSelection();
  reloadTables();
}

// Returns -1 for a null table as well, so it can be called before the view is made.
int ExcludeSettingsController::selectedRow(QTableWidget* table) const {
  if (!table) return -1;
  const auto rows = table->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

void ExcludeSettingsController::reloadTables() {
  if (!view_) return;
  // setChecked and setItem below emit the signals that view() connected. Without this flag they
  // would be written back to the model as user edits.
  filling_ = true;
  // Created on the first reload that has a view, hence after the application object, and shared by
  // later reloads.
  static QFileIconProvider icons;
  hidden_->setChecked(model_.excludeHiddenFiles());
  const auto& full = model_.fullPathRows();
  fullTable_->setRowCount(static_cast<int>(full.size()));
  for (std::size_t i = 0; i < full.size(); ++i) {
    auto* state = new QTableWidgetItem();
    Qt::ItemFlags stateFlags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    // Without the enabled flag the box still shows its state but cannot be clicked. This is how
    // fixed paths stay excluded.
    if (model_.canToggleFullPath(i)) stateFlags |= Qt::ItemIsEnabled;
    state->setFlags(stateFlags);
    state->setCheckState(full[i].state ? Qt::Checked : Qt::Unchecked);
    const QString path = QString::fromStdString(full[i].name);
    // The icon is looked up for the path on disk. Partial names have no such path, so they get
    // general icons below.
    auto* name = new QTableWidgetItem(icons.icon(QFileInfo(path)), path);
    name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    fullTable_->setItem(static_cast<int>(i), 0, state);
    fullTable_->setItem(static_cast<int>(i), 1, name);
  }
  const auto& partial = model_.partialRows();
  partialTable_->setRowCount(static_cast<int>(partial.size()));
  const QIcon folder = icons.icon(QFileIconProvider::Folder);
  const QIcon file = icons.icon(QFileIconProvider::File);
  for (std::size_t i = 0; i < partial.size(); ++i) {
    auto* state = new QTableWidgetItem();
    Qt::ItemFlags stateFlags = Qt::ItemIsUserCheckable | Qt::ItemIsSelectable;
    if (!model_.partialLocked()) stateFlags |= Qt::ItemIsEnabled;
    state->setFlags(stateFlags);
    state->setCheckState(partial[i].state ? Qt::Checked : Qt::Unchecked);
    // Only the first of the fixed partial names gets the folder icon; the other rows show the file
    // icon.
    const bool firstFixed = partial[i].name == model_.fixedPartialNames().front();
    auto* name = new QTableWidgetItem(firstFixed ? folder : file, QString::fromStdString(partial[i].name));
    Qt::ItemFlags nameFlags = Qt::ItemIsSelectable;
    if (!model_.partialLocked()) nameFlags |= Qt::ItemIsEnabled;
    // Fixed names lack this flag, so they can be switched on and off but not renamed.
    if (model_.canEditPartial(i)) nameFlags |= Qt::ItemIsEditable;
    name->setFlags(nameFlags);
    partialTable_->setItem(static_cast<int>(i), 0, state);
    partialTable_->setItem(static_cast<int>(i), 1, name);
  }
  // Lowered only after both tables are complete; from here on cell changes count as edits again.
  filling_ = false;
  updateButtons();
}

// Works out the three buttons from the current selection and the model's rules. It must run after
// a change of selection, rows or lock; reloadTables calls it at its end for that reason.
void ExcludeSettingsController::updateButtons() {
  if (!view_) return;
  const int full = selectedRow(fullTable_);
  removePath_->setEnabled(full >= 0 && model_.canRemoveFullPath(static_cast<std::size_t>(full)));
  const int partial = selectedRow(partialTable_);
  removePartial_->setEnabled(partial >= 0 && model_.canRemovePartial(static_cast<std::size_t>(partial)));
  addPartial_->setEnabled(model_.canAddPartial());
}

}  // namespace velmor::app
