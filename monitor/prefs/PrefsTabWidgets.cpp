/*
 * Builds the controls of the four preference tabs and turns their signals into calls on the tab
 * controllers, which hold the rules. Handlers pass little or nothing along; the getters here give
 * the controls' current state and the setters write it. The handlers test their controller pointer
 * first, so a tab can be built and clicked before a controller is attached. Setters that would set
 * off a handler block the control's signals, and table refills raise filling_, so that showing a
 * stored value is not taken for a user's edit. Signals are connected at the end of each
 * constructor, after the starting ranges and values are in place.
 */
#include "monitor/prefs/PrefsTabWidgets.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace velmor::monitor {

namespace {

// The controllers' strings are taken as UTF-8, which is what fromStdString decodes; toStdString in
// the getters encodes the same way, so names with accents survive the round trip.
QString q(const std::string& text) { return QString::fromStdString(text); }

// The parent owns the returned box, so callers keep a plain pointer and never delete it. The
// connections use the pointer, not the object name.
QCheckBox* box(const char* text, const char* name, QWidget* parent) {
  auto* b = new QCheckBox(QString::fromUtf8(text), parent);
  b->setObjectName(QString::fromUtf8(name));
  return b;
}

// Shared shape of the three lists: column 0 is a narrow check mark, column 1 the text and takes
// the remaining width. The itemChanged handlers tell a tick from a rename by these column numbers.
// Whole-row, single selection is what lets selected() answer with one row.
QTableWidget* table(const char* name, QWidget* parent) {
  auto* t = new QTableWidget(0, 2, parent);
  t->setObjectName(QString::fromUtf8(name));
  t->setHorizontalHeaderLabels({QString(), QStringLiteral("Path")});
  t->horizontalHeader()->setStretchLastSection(true);
  t->horizontalHeader()->resizeSection(0, 28);
  t->verticalHeader()->hide();
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setSelectionMode(QAbstractItemView::SingleSelection);
  return t;
}

// Gives the selected row, or -1 when nothing is selected. selectedRows() lists only rows selected
// across all columns, which the SelectRows behaviour set in table() ensures; with single selection
// the first entry is the only one.
int selected(const QTableWidget* t) {
  const auto rows = t->selectionModel() ? t->selectionModel()->selectedRows() : QModelIndexList{};
  return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace

// ---- General ----

GeneralTabWidget::GeneralTabWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("GeneralView"));
  auto* layout = new QVBoxLayout(this);
  // The box and the frequency list share this container so that setContinuousProtectionShown can
  // hide or show both, title included, in one call.
  cdpContainer = new QGroupBox(QStringLiteral("Continuous protection"), this);
  auto* cdpLayout = new QHBoxLayout(cdpContainer);
  cdpBox = box("Enable continuous data protection", "cdpCheckboxBtn", cdpContainer);
  cdpFrequency = new QComboBox(cdpContainer);
  cdpFrequency->setObjectName(QStringLiteral("cdpFrequencyPopUp"));
  // The position is the value: frequency() returns the index and setFrequency takes one, so "Real
  // time" is 0 and "30 Minutes" is 2. Inserting or reordering items changes what the numbers
  // exchanged with the controller mean.
  cdpFrequency->addItems({QStringLiteral("Real time"), QStringLiteral("10 Minutes"), QStringLiteral("30 Minutes"),
                          QStringLiteral("60 Minutes")});
  cdpLayout->addWidget(cdpBox);
  cdpLayout->addWidget(cdpFrequency);
  layout->addWidget(cdpContainer);

  auto* folderBox = new QGroupBox(QStringLiteral("Backup location"), this);
  auto* folderLayout = new QHBoxLayout(folderBox);
  folderLayout->addWidget(new QLabel(QStringLiteral("Computer folder name:"), folderBox));
  folder = new QLineEdit(folderBox);
  folder->setObjectName(QStringLiteral("multipleMacOptionsBtnForZTS"));
  folderLayout->addWidget(folder);
  layout->addWidget(folderBox);

  auto* jobs = new QGroupBox(QStringLiteral("Scheduled backups"), this);
  auto* grid = new QGridLayout(jobs);
  batteryBox = box("Stop the scheduled backup when the battery is below", "batteryStatus", jobs);
  batteryLevel = new QSpinBox(jobs);
  batteryLevel->setObjectName(QStringLiteral("batteryPercentage"));
  // The spin box clamps to this range, so setBatteryLevel(0) shows 1 and batteryPercent() then
  // returns 1, not 0.
  batteryLevel->setRange(1, 100);
  batteryLevel->setSuffix(QStringLiteral(" %"));
  grid->addWidget(batteryBox, 0, 0);
  grid->addWidget(batteryLevel, 0, 1);
  wake = box("Wake the computer for scheduled backups", "wakeupFromSleepCheckboxBtn", jobs);
  powerOff = box("Switch the computer off after a scheduled job", "powerOffAfterScheduledJobPreferenceButtonForZTS", jobs);
  failAlert = box("Alert me when scheduled backups failed for", "mScheduleBackupFailAlert", jobs);
  failDays = new QSpinBox(jobs);
  failDays->setObjectName(QStringLiteral("mBackupFailTextField"));
  failDays->setRange(1, 99);
  failDays->setSuffix(QStringLiteral(" days"));
  grid->addWidget(wake, 1, 0, 1, 2);
  grid->addWidget(powerOff, 2, 0, 1, 2);
  grid->addWidget(failAlert, 3, 0);
  grid->addWidget(failDays, 3, 1);
  layout->addWidget(jobs);

  autoUpdate = box("Update automatically", "mEnableSoftwareUpdateCheckBox", this);
  launch = box("Start at login", "launchOnStartup", this);
  monochrome = box("Monochrome tray icon", "monochromeMenuIconButton", this);
  showHidden = box("Show hidden files", "showHiddenFilesButtonForZTS", this);
  for (QCheckBox* b : {autoUpdate, launch, monochrome, showHidden}) layout->addWidget(b);
  layout->addStretch();

  // Common handler for the plain settings: the controller is told only that something changed, not
  // which control. It takes no argument, and Qt drops the signal's bool or int, so the same lambda
  // fits check boxes, spin boxes and the combo box.
  auto save = [this] {
    if (rules_) rules_->savePreferences();
  };
  connect(cdpBox, &QCheckBox::toggled, this, [this] {
    if (rules_) rules_->cdpCheckboxSelected();
  });
  connect(cdpFrequency, &QComboBox::currentIndexChanged, this, save);
  // Only settings without a side effect of their own go through save. The update, login and tray
  // icon boxes are part of GeneralForm too, but are connected to separate controller calls below.
  for (QCheckBox* b : {wake, powerOff, failAlert, showHidden}) connect(b, &QCheckBox::toggled, this, save);
  connect(failDays, &QSpinBox::valueChanged, this, save);
  // editingFinished comes on Return or when the field loses focus, so the controller gets a
  // finished name rather than one call per keystroke.
  connect(folder, &QLineEdit::editingFinished, this, [this] {
    if (rules_) rules_->folderNameTyped();
  });
  connect(autoUpdate, &QCheckBox::toggled, this, [this] {
    if (rules_) rules_->enableSoftwareUpdate();
  });
  connect(launch, &QCheckBox::toggled, this, [this] {
    if (rules_) rules_->launchOnStartup();
  });
  connect(monochrome, &QCheckBox::toggled, this, [this] {
    if (rules_) rules_->setMonochromeMenuIcon();
  });
  // The box and the level are one setting to the controller: a change of either makes the same
  // call, and both are then available through battery() and batteryPercent().
  auto battery = [this] {
    if (rules_) rules_->saveBatteryStatusDetails();
  };
  connect(batteryBox, &QCheckBox::toggled, this, battery);
  connect(batteryLevel, &QSpinBox::valueChanged, this, battery);
}

// A snapshot of the eight plain settings. Continuous protection, the folder name and the battery
// rule are not in it; they travel through their own getters and setters. A field added to
// GeneralForm has to be read here and written in showForm, or it is lost between the two.
GeneralForm GeneralTabWidget::form() const {
  GeneralForm f;
  f.showHiddenFiles = showHidden->isChecked();
  f.powerOffAfterJob = powerOff->isChecked();
  f.wakeFromSleep = wake->isChecked();
  f.failAlert = failAlert->isChecked();
  f.failDays = failDays->value();
  f.autoUpdate = autoUpdate->isChecked();
  f.launchOnStartup = launch->isChecked();
  f.monochromeIcon = monochrome->isChecked();
  return f;
}

void GeneralTabWidget::showForm(const GeneralForm& f) {
  // All eight controls stay muted until the function returns. Unblocked, the first setChecked that
  // changes a box would call savePreferences while the rest still show old values: with hidden
  // files going on and power-off going on, form() would report the first as new and the second as
  // still off.
  const QSignalBlocker blockers[] = {QSignalBlocker(showHidden), QSignalBlocker(powerOff), QSignalBlocker(wake),
                                     QSignalBlocker(failAlert),  QSignalBlocker(failDays), QSignalBlocker(autoUpdate),
                                     QSignalBlocker(launch),     QSignalBlocker(monochrome)};
  showHidden->setChecked(f.showHiddenFiles);
  powerOff->setChecked(f.powerOffAfterJob);
  wake->setChecked(f.wakeFromSleep);
  failAlert->setChecked(f.failAlert);
  // Limited to 1 to 99 by the spin box: a stored 0 shows as 1 and 120 as 99, and form() returns
  // the limited number from then on.
  failDays->setValue(f.failDays);
  autoUpdate->setChecked(f.autoUpdate);
  launch->setChecked(f.launchOnStartup);
  monochrome->setChecked(f.monochromeIcon);
}

void GeneralTabWidget::setContinuousProtectionShown(bool shown) { cdpContainer->setVisible(shown); }
bool GeneralTabWidget::continuousProtection() const { return cdpBox->isChecked(); }
void GeneralTabWidget::setContinuousProtection(bool on) {
  // Without the blocker a changed state would run cdpCheckboxSelected, as if the user had clicked
  // the box.
  const QSignalBlocker blocker(cdpBox);
  cdpBox->setChecked(on);
}
int GeneralTabWidget::frequency() const { return cdpFrequency->currentIndex(); }
// An index of -1 leaves the list with no choice, and frequency() then returns -1.
void GeneralTabWidget::setFrequency(int item) {
  const QSignalBlocker blocker(cdpFrequency);
  cdpFrequency->setCurrentIndex(item);
}
void GeneralTabWidget::setFrequencyEnabled(bool enabled) { cdpFrequency->setEnabled(enabled); }
std::string GeneralTabWidget::folderName() const { return folder->text().toStdString(); }
// No blocker is needed: setText does not emit editingFinished, the only signal of this field that
// is connected here.
void GeneralTabWidget::setFolderName(const std::string& name) { folder->setText(q(name)); }
// Not symmetric: false makes the field read-only and greys it out, while true only lifts
// read-only. After false and then true the field is still disabled until
// setFolderNameEnabled(true) is called.
void GeneralTabWidget::setFolderNameEditable(bool editable) {
  folder->setReadOnly(!editable);
  if (!editable) folder->setEnabled(false);
}
void GeneralTabWidget::setFolderNameEnabled(bool enabled) { folder->setEnabled(enabled); }
void GeneralTabWidget::setFolderHelp(const std::string& text) { folder->setToolTip(q(text)); }
bool GeneralTabWidget::battery() const { return batteryBox->isChecked(); }
int GeneralTabWidget::batteryPercent() const { return batteryLevel->value(); }
// isEnabled() also answers false when a parent widget is disabled, so the result covers the whole
// tab being switched off, not just this control.
bool GeneralTabWidget::batteryStepperEnabled() const { return batteryLevel->isEnabled(); }
void GeneralTabWidget::setBatteryToolTip(const std::string& text) { batteryBox->setToolTip(q(text)); }
void GeneralTabWidget::setBatteryLevel(int percent) {
  // Keeps saveBatteryStatusDetails from running with the new level beside a box that
  // setBatteryState may not have updated yet.
  const QSignalBlocker blocker(batteryLevel);
  batteryLevel->setValue(percent);
}
void GeneralTabWidget::setBatteryState(bool on) {
  const QSignalBlocker blocker(batteryBox);
  batteryBox->setChecked(on);
}

// ---- Exclude ----

ExcludeTabWidget::ExcludeTabWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ExcludeView"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Files and folders left out of the backup:"), this));
  paths = table("mExcludeFilesTableView", this);
  layout->addWidget(paths, 3);
  auto* pathButtons = new QHBoxLayout;
  addPath = new QPushButton(QStringLiteral("Add..."), this);
  addPath->setObjectName(QStringLiteral("addToExclusionListButton"));
  removePath = new QPushButton(QStringLiteral("Remove"), this);
  removePath->setObjectName(QStringLiteral("removeFromExclusionListButton"));
  pathButtons->addWidget(addPath);
  pathButtons->addWidget(removePath);
  pathButtons->addStretch();
  layout->addLayout(pathButtons);
  layout->addWidget(new QLabel(QStringLiteral("Names left out wherever they occur:"), this));
  partials = table("mPartialExcludeListTableView", this);
  partials->setHorizontalHeaderLabels({QString(), QStringLiteral("Name")});
  layout->addWidget(partials, 2);
  auto* partialButtons = new QHBoxLayout;
  addPartial = new QPushButton(QStringLiteral("Add"), this);
  addPartial->setObjectName(QStringLiteral("addToPartialExclusionListButton"));
  removePartial = new QPushButton(QStringLiteral("Remove"), this);
  removePartial->setObjectName(QStringLiteral("removeFromPartialExclusionListButton"));
  partialButtons->addWidget(addPartial);
  partialButtons->addWidget(removePartial);
  partialButtons->addStretch();
  layout->addLayout(partialButtons);
  hidden = box("Exclude hidden files", "excludeCheckbox", this);
  layout->addWidget(hidden);
  // The tables handle their own key presses, so the tab watches both from outside; eventFilter
  // below picks out the delete keys.
  paths->installEventFilter(this);
  partials->installEventFilter(this);

  connect(hidden, &QCheckBox::toggled, this, [this] {
    if (rules_) rules_->saveExcludePreference();
  });
  connect(addPath, &QPushButton::clicked, this, [this] {
    // A cancelled dialog gives an empty list, and addFiles is still called with it. The dialog
    // picks existing files and allows several at once.
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QStringLiteral("Exclude"), QDir::homePath());
    std::vector<std::string> list;
    for (const QString& path : chosen) list.push_back(path.toStdString());
    if (rules_) rules_->addFiles(list);
  });
  connect(removePath, &QPushButton::clicked, this, [this] {
    if (rules_) rules_->removeFilesFromExclusionList();
  });
  connect(addPartial, &QPushButton::clicked, this, [this] {
    if (rules_) rules_->addPartialPath();
  });
  connect(removePartial, &QPushButton::clicked, this, [this] {
    if (rules_) rules_->removePartialPath();
  });
  // Both tables share the same two handlers; t, captured by value, tells the second one which list
  // the item belongs to.
  for (QTableWidget* t : {paths, partials}) {
    connect(t, &QTableWidget::itemSelectionChanged, this, [this] {
      // A refill or clearSelection also changes the selection; filling_ keeps those changes from
      // the controller, so it hears of user selections only from here.
      if (rules_ && !filling_) rules_->selectionChanged();
    });
    // itemChanged comes for ticks and for text edits alike. Column 0 is a tick; column 1 counts
    // only in the partial list, as path names are not editable. The item is read before the
    // controller is called: a reload from there replaces the table's items, so the pointer must
    // not be used afterwards.
    connect(t, &QTableWidget::itemChanged, this, [this, t](QTableWidgetItem* item) {
      if (!rules_ || filling_) return;
      const bool partial = t == partials;
      if (item->column() == 0) {
        // toggleCheckBoxState gets the list but no row, so the ticked row is made the selected one
        // first, where selectedPath() or selectedPartial() can report it. If the selection moves,
        // selectionChanged runs before the toggle.
        t->selectRow(item->row());
        rules_->toggleCheckBoxState(partial);
      } else if (partial) {
        rules_->setPartialName(item->row(), item->text().toStdString());
      }
    });
  }
}

// Rebuilds one table from the controller's rows, in the same order, so a table row number is also
// an index into the controller's list. Both columns get new items on each call.
void ExcludeTabWidget::fill(QTableWidget& t, const std::vector<ExclusionRow>& rows, bool partial) {
  // Setting items, changing the row count and selecting all emit signals. Without the flag,
  // filling in a name in the partial list would come back as setPartialName and a check mark as a
  // toggle.
  filling_ = true;
  const int keep = selected(&t);
  t.setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const ExclusionRow& row = rows[static_cast<std::size_t>(i)];
    // Fixed rows are entries the controller does not let the user change freely; the two lists
    // have separate tests. With no controller nothing counts as fixed.
    const bool fixed = rules_ && (partial ? rules_->isFixedPartial(row.name) : rules_->isFixedPath(row.name));
    auto* check = new QTableWidgetItem;
    // A fixed path loses the enabled and checkable flags, so it is greyed out and cannot be ticked
    // or unticked. A fixed partial name keeps its working check box and only loses editing of the
    // name below.
    check->setFlags(Qt::ItemIsSelectable | (fixed && !partial ? Qt::NoItemFlags : Qt::ItemIsEnabled | Qt::ItemIsUserCheckable));
    check->setCheckState(row.state ? Qt::Checked : Qt::Unchecked);
    auto* name = new QTableWidgetItem(q(row.name));
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (partial && !fixed) flags |= Qt::ItemIsEditable;
    name->setFlags(flags);
    // The table takes ownership of both items and deletes those they replace, so nothing here is
    // freed by hand.
    t.setItem(i, 0, check);
    t.setItem(i, 1, name);
  }
  // The selection is restored by position, not by name. With row 2 selected and four rows after
  // the reload, row 2 is selected again whatever it now holds; with two rows left, 2 is out of
  // range and is not reselected. The controller is not told either way, as filling_ is still set.
  if (keep >= 0 && keep < t.rowCount()) t.selectRow(keep);
  filling_ = false;
}

void ExcludeTabWidget::reloadPaths() {
  if (rules_) fill(*paths, rules_->paths(), false);
}
void ExcludeTabWidget::reloadPartials() {
  if (rules_) fill(*partials, rules_->partials(), true);
}
int ExcludeTabWidget::selectedPath() const { return selected(paths); }
int ExcludeTabWidget::selectedPartial() const { return selected(partials); }
// Silent: the controller's selectionChanged does not run, so whoever calls this has to bring the
// Remove buttons up to date itself.
void ExcludeTabWidget::clearSelection() {
  filling_ = true;
  paths->clearSelection();
  partials->clearSelection();
  filling_ = false;
}
bool ExcludeTabWidget::excludeHidden() const { return hidden->isChecked(); }
void ExcludeTabWidget::setExcludeHidden(bool on) {
  // Blocked because toggled would run saveExcludePreference for a value that is only being shown.
  const QSignalBlocker blocker(hidden);
  hidden->setChecked(on);
}
void ExcludeTabWidget::setPathRemoveEnabled(bool enabled) { removePath->setEnabled(enabled); }
void ExcludeTabWidget::setPartialRemoveEnabled(bool enabled) { removePartial->setEnabled(enabled); }
void ExcludeTabWidget::setPartialAddEnabled(bool enabled) { addPartial->setEnabled(enabled); }
void ExcludeTabWidget::editPartial(int row) {
  // item() gives null for a row outside the table, and the call then does nothing. Otherwise the
  // editor opens on the name column, and the text the user commits arrives through itemChanged as
  // setPartialName.
  if (QTableWidgetItem* item = partials->item(row, 1)) partials->editItem(item);
}

// Delete and Backspace on a table remove its selected entry through the controller. Returning true
// ends the event, so the table does not handle the key as well; other keys, and these two while no
// controller is set, go on as usual.
bool ExcludeTabWidget::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && rules_) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
      // Only the two tables have this filter installed, so anything that is not partials is the
      // path list.
      rules_->deleteItemFromTableView(watched == partials);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Advanced ----

AdvanceTabWidget::AdvanceTabWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("AdvanceView"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Backup folders of the mounted drives:"), this));
  rows = table("mTableView", this);
  rows->setHorizontalHeaderLabels({QString(), QStringLiteral("Name")});
  layout->addWidget(rows);
  // A child of the table and in no layout, so it lies over the empty list at a fixed place. It
  // does not follow when the table is resized.
  emptyMessage = new QLabel(rows);
  emptyMessage->setObjectName(QStringLiteral("mDefaultLabel"));
  emptyMessage->setAlignment(Qt::AlignCenter);
  emptyMessage->setGeometry(0, 90, 460, 24);
  sync = box("Remove deleted files from the backup automatically", "automaticSyncButtonForZTS", this);
  layout->addWidget(sync);
  auto* rule = new QHBoxLayout;
  days = new QSpinBox(this);
  days->setObjectName(QStringLiteral("mNumberOfDays"));
  // One to 365 days; setRule values outside this are pulled to the nearest end, so 0 becomes 1 and
  // 400 becomes 365.
  days->setRange(1, 365);
  // The rule's defaults until an account's entry sets it.
  days->setValue(30);
  percentage = new QSpinBox(this);
  percentage->setObjectName(QStringLiteral("mPercentageOfFiles"));
  percentage->setRange(1, 100);
  percentage->setValue(5);
  rule->addWidget(new QLabel(QStringLiteral("after"), this));
  rule->addWidget(days);
  rule->addWidget(new QLabel(QStringLiteral("days, at most"), this));
  rule->addWidget(percentage);
  rule->addWidget(new QLabel(QStringLiteral("% of the files"), this));
  rule->addStretch();
  layout->addLayout(rule);
  layout->addStretch();
  // One handler for the box and both numbers, so a change of any of them saves the tab's
  // preferences together.
  auto save = [this] {
    if (rules_ && !filling_) rules_->savePreferences();
  };
  connect(sync, &QCheckBox::toggled, this, save);
  connect(days, &QSpinBox::valueChanged, this, save);
  connect(percentage, &QSpinBox::valueChanged, this, save);
  connect(rows, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
    // Only ticks made by the user pass: the refill's own changes are stopped by filling_, and the
    // name column is display only.
    if (!rules_ || filling_ || item->column() != 0) return;
    // toggleCheckBoxState takes no row, so the ticked row is selected first and selectedRow() can
    // name it. Swapping the two lines could leave another row selected during the toggle.
    rows->selectRow(item->row());
    rules_->toggleCheckBoxState();
  });
}

// Rebuilds the list from the controller's nodes, one table row per node in the same order. Unlike
// the exclusion lists, it does not reselect a row afterwards.
void AdvanceTabWidget::reloadRows() {
  if (!rules_) return;
  filling_ = true;
  const auto& nodes = rules_->rows();
  rows->setRowCount(static_cast<int>(nodes.size()));
  for (int i = 0; i < static_cast<int>(nodes.size()); ++i) {
    auto* check = new QTableWidgetItem;
    check->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    check->setCheckState(nodes[static_cast<std::size_t>(i)].checkState() ? Qt::Checked : Qt::Unchecked);
    auto* name = new QTableWidgetItem(q(rules_->rowName(i)));
    name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The row shows the name chosen by the controller; the node's path is available as the tool
    // tip.
    name->setToolTip(q(nodes[static_cast<std::size_t>(i)].Path()));
    rows->setItem(i, 0, check);
    rows->setItem(i, 1, name);
  }
  filling_ = false;
}

// An empty text hides the label, so the same call both shows the notice and takes it away once
// there are rows.
void AdvanceTabWidget::setEmptyMessage(const std::string& message) {
  emptyMessage->setText(q(message));
  emptyMessage->setVisible(!message.empty());
}
int AdvanceTabWidget::selectedRow() const { return selected(rows); }
bool AdvanceTabWidget::automaticSync() const { return sync->isChecked(); }
void AdvanceTabWidget::setAutomaticSync(bool on) {
  const QSignalBlocker blocker(sync);
  sync->setChecked(on);
}
int AdvanceTabWidget::numberOfDays() const { return days->value(); }
int AdvanceTabWidget::percentageOfFiles() const { return percentage->value(); }
void AdvanceTabWidget::setRule(int d, int p) {
  // Both boxes are muted before either is set. Going from 30 days and 5 % to 60 and 10, an
  // unblocked setValue(60) would save 60 with the old 5 before the second value arrived.
  const QSignalBlocker a(days), b(percentage);
  days->setValue(d);
  percentage->setValue(p);
}

// ---- Network ----

NetworkTabWidget::NetworkTabWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NetworkView"));
  auto* layout = new QVBoxLayout(this);
  auto* bandwidth = new QGroupBox(QStringLiteral("Bandwidth"), this);
  auto* grid = new QGridLayout(bandwidth);
  autoPauseBox = box("Use less bandwidth while the computer is in use", "mEnableAutopauseCheckbox", bandwidth);
  grid->addWidget(autoPauseBox, 0, 0, 1, 3);
  inUseText = new QLabel(QStringLiteral("Throttle value"), bandwidth);
  mainSlider = new QSlider(Qt::Horizontal, bandwidth);
  mainSlider->setObjectName(QStringLiteral("bandwidthThrottingSlider"));
  mainSlider->setRange(1, 100);
  mainValueLabel = new QLabel(bandwidth);
  mainValueLabel->setObjectName(QStringLiteral("bandwidthThrottingValue"));
  grid->addWidget(inUseText, 1, 0);
  grid->addWidget(mainSlider, 1, 1);
  grid->addWidget(mainValueLabel, 1, 2);
  notInUseText = new QLabel(QStringLiteral("Computer is not in use"), bandwidth);
  idleSlider = new QSlider(Qt::Horizontal, bandwidth);
  idleSlider->setObjectName(QStringLiteral("mBandwidthThrottlingIdleSlider"));
  idleSlider->setRange(1, 100);
  idleValueLabel = new QLabel(bandwidth);
  idleValueLabel->setObjectName(QStringLiteral("mBandwidthThrottlingIdleValueField"));
  grid->addWidget(notInUseText, 2, 0);
  grid->addWidget(idleSlider, 2, 1);
  grid->addWidget(idleValueLabel, 2, 2);
  layout->addWidget(bandwidth);

  auto* proxyBox = new QGroupBox(QStringLiteral("Proxy server"), this);
  auto* proxyGrid = new QGridLayout(proxyBox);
  // The button id is the choice number that choice() and setChoice exchange with the proxy
  // controller: 0 none, 1 by hand, 2 the desktop's. The order of the labels below fixes these
  // numbers.
  choices = new QButtonGroup(this);
  const char* labels[] = {"No proxy", "Proxy entered by hand", "The desktop's proxy settings"};
  for (int i = 0; i < 3; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(labels[i]), proxyBox);
    radio->setObjectName(QStringLiteral("mProxyEnable%1").arg(i));
    choices->addButton(radio, i);
    proxyGrid->addWidget(radio, i, 0, 1, 3);
  }
  // Starts on "No proxy", so one button is checked from the beginning; the connections come later,
  // so this calls no controller.
  choices->button(0)->setChecked(true);
  proxyAddress = new QLineEdit(proxyBox);
  proxyAddress->setObjectName(QStringLiteral("mProxyAddress"));
  proxyPort = new QLineEdit(proxyBox);
  proxyPort->setObjectName(QStringLiteral("mProxyPort"));
  proxyPort->setMaximumWidth(80);
  proxyGrid->addWidget(new QLabel(QStringLiteral("Address:"), proxyBox), 3, 0);
  proxyGrid->addWidget(proxyAddress, 3, 1);
  proxyGrid->addWidget(proxyPort, 3, 2);
  proxyAuth = box("The proxy needs a user name and password", "mProxyAuthEnable", proxyBox);
  proxyGrid->addWidget(proxyAuth, 4, 0, 1, 3);
  proxyUser = new QLineEdit(proxyBox);
  proxyUser->setObjectName(QStringLiteral("mProxyUserName"));
  proxyPassword = new QLineEdit(proxyBox);
  proxyPassword->setObjectName(QStringLiteral("mProxyPassword"));
  proxyPassword->setEchoMode(QLineEdit::Password);
  proxyGrid->addWidget(new QLabel(QStringLiteral("User name:"), proxyBox), 5, 0);
  proxyGrid->addWidget(proxyUser, 5, 1, 1, 2);
  proxyGrid->addWidget(new QLabel(QStringLiteral("Password:"), proxyBox), 6, 0);
  proxyGrid->addWidget(proxyPassword, 6, 1, 1, 2);
  getSettings = new QPushButton(QStringLiteral("Apply"), proxyBox);
  getSettings->setObjectName(QStringLiteral("getProxySettingsButton"));
  help = new QPushButton(QStringLiteral("?"), proxyBox);
  help->setObjectName(QStringLiteral("proxySettingHelpButton"));
  proxyGrid->addWidget(getSettings, 7, 1);
  proxyGrid->addWidget(help, 7, 2);
  layout->addWidget(proxyBox);
  layout->addStretch();

  connect(mainSlider, &QSlider::valueChanged, this, [this](int v) {
    // The number beside the slider is updated before the controller is called and even when there
    // is none.
    mainValueLabel->setText(QString::number(v));
    if (network_) network_->mainValueChanged();
  });
  connect(idleSlider, &QSlider::valueChanged, this, [this](int v) {
    idleValueLabel->setText(QString::number(v));
    if (network_) network_->idleValueChanged();
  });
  connect(autoPauseBox, &QCheckBox::toggled, this, [this] {
    if (network_) network_->autoPause();
  });
  // idClicked comes from user clicks only, not from setChecked, so enableProxy runs for a real
  // choice and not when setChoice shows a stored one.
  connect(choices, &QButtonGroup::idClicked, this, [this] {
    if (proxy_) proxy_->enableProxy();
  });
  connect(proxyAuth, &QCheckBox::toggled, this, [this] {
    if (proxy_) proxy_->enableProxyAuth();
  });
  // Despite the member's name, this button is labelled "Apply" and saves. The address, port, user
  // name and password fields have no handler here, so typing in them stores nothing by itself;
  // their text is there for the getters when this is pressed.
  connect(getSettings, &QPushButton::clicked, this, [this] {
    if (proxy_) proxy_->saveSetting();
  });
}

int NetworkTabWidget::mainValue() const { return mainSlider->value(); }
void NetworkTabWidget::setMainValue(int value) {
  // The blocker also silences the handler that writes the number beside the slider, so the label
  // has to be set by hand here. setIdleValue does the same for the second slider.
  const QSignalBlocker blocker(mainSlider);
  mainSlider->setValue(value);
  mainValueLabel->setText(QString::number(value));
}
int NetworkTabWidget::idleValue() const { return idleSlider->value(); }
void NetworkTabWidget::setIdleValue(int value) {
  const QSignalBlocker blocker(idleSlider);
  idleSlider->setValue(value);
  idleValueLabel->setText(QString::number(value));
}
bool NetworkTabWidget::autoPause() const { return autoPauseBox->isChecked(); }
void NetworkTabWidget::setAutoPause(bool on) {
  const QSignalBlocker blocker(autoPauseBox);
  autoPauseBox->setChecked(on);
}
// Switches between one limit and two. Off, the main slider stands alone as "Throttle value" and
// the idle row is hidden; on, the same slider becomes the limit for a computer in use and the idle
// row appears. The slider values are left as they are.
void NetworkTabWidget::showAutoPauseMode(bool on) {
  inUseText->setText(on ? QStringLiteral("Computer is in use") : QStringLiteral("Throttle value"));
  // The casts give the slider and the labels one common type, which the braced list needs to be
  // deduced.
  for (QWidget* w : {static_cast<QWidget*>(idleSlider), static_cast<QWidget*>(idleValueLabel), static_cast<QWidget*>(notInUseText)})
    w->setVisible(on);
  idleSlider->setEnabled(on);
}

// checkedId() is -1 when no button is checked; max turns that into 0, "No proxy", so callers get a
// value from 0 to 2.
int NetworkTabWidget::choice() const { return std::max(0, choices->checkedId()); }
void NetworkTabWidget::setChoice(int c) {
  // A number without a button, such as 3, leaves the present choice alone. Since enableProxy does
  // not run from here, the caller must also set which fields are enabled.
  if (QAbstractButton* b = choices->button(c)) b->setChecked(true);
}
std::string NetworkTabWidget::address() const { return proxyAddress->text().toStdString(); }
std::string NetworkTabWidget::port() const { return proxyPort->text().toStdString(); }
bool NetworkTabWidget::authEnabled() const { return proxyAuth->isChecked(); }
std::string NetworkTabWidget::userName() const { return proxyUser->text().toStdString(); }
std::string NetworkTabWidget::password() const { return proxyPassword->text().toStdString(); }
void NetworkTabWidget::setAddress(const std::string& a) { proxyAddress->setText(q(a)); }
void NetworkTabWidget::setPort(const std::string& p) { proxyPort->setText(q(p)); }
void NetworkTabWidget::setAuthEnabled(bool on) {
  // Unlike the radio buttons, this box is connected to toggled, which setChecked emits as well;
  // without the blocker, showing the stored value would run enableProxyAuth.
  const QSignalBlocker blocker(proxyAuth);
  proxyAuth->setChecked(on);
}
void NetworkTabWidget::setUserName(const std::string& n) { proxyUser->setText(q(n)); }
void NetworkTabWidget::setPassword(const std::string& p) { proxyPassword->setText(q(p)); }
// Covers the fields a proxy entered by hand needs, including the box that asks for credentials.
// The user name and password are switched separately by setCredentialsEnabled, so turning the
// address off does not disable them.
void NetworkTabWidget::setAddressControlsEnabled(bool e) {
  proxyAddress->setEnabled(e);
  proxyPort->setEnabled(e);
  proxyAuth->setEnabled(e);
}
void NetworkTabWidget::setCredentialsEnabled(bool e) {
  proxyUser->setEnabled(e);
  proxyPassword->setEnabled(e);
}
void NetworkTabWidget::setSettingsButtonEnabled(bool e) { getSettings->setEnabled(e); }
// Qt ignores setFocus on a disabled field, so the address has to be enabled before this is called;
// the same holds for the user name below.
void NetworkTabWidget::focusAddress() { proxyAddress->setFocus(); }
void NetworkTabWidget::focusUserName() { proxyUser->setFocus(); }

}  // namespace velmor::monitor
