/*
 * Draws the tab's state with Qt widgets and passes clicks on to the tab or to the program's
 * Actions. The constructor builds the widgets once, registers render() as the tab's state-changed
 * callback and draws for the first time. After that, data goes round in one direction: a click
 * calls the controller, its changed() calls render(), and render() reads the state again. Calls
 * made directly on the screen object skip changed(), so the code here has to redraw after them
 * itself. Nothing that render() runs may end in changed(), because that would call render() again
 * from inside itself.
 */
#include "app/backup/BackupTabWidget.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeySequence>

#include "app/prefs/AdminLocks.h"
#include "common/widgets/BundleImage.h"

namespace velmor::app {

namespace {

// The change button's image while the administrator locks the set.
constexpr const char* kSetLockImage = "lock_button_New.png";

QString text(const std::string& value) { return QString::fromStdString(value); }

// An action the program does not offer is an empty std::function, and calling one would throw
// std::bad_function_call.
void call(const std::function<void()>& action) {
  if (action) action();
}

}  // namespace

BackupTabWidget::BackupTabWidget(BackupViewController& tab, Actions actions, QWidget* parent)
    : QWidget(parent), tab_(tab), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("BackupTab"));
  auto* column = new QVBoxLayout(this);
  column->setSpacing(10);
  buildNameLine(column);
  buildSetView(column);
  // The panel inside says "Backup progress" (or "Paused", "Stopping..."): the frame repeats no title.
  progressBox_ = new QGroupBox(this);
  progressBox_->setAccessibleName(tr("Backup progress"));
  progressLayout_ = new QVBoxLayout(progressBox_);
  // The set box has the same stretch of 1, and render() shows one of the two boxes at a time, so
  // the visible one takes the free height.
  column->addWidget(progressBox_, 1);
  buildButtonRow(column);
  buildSummaryPanel();
  // Registered only once everything is built, because render() uses the widget pointers without
  // checking them. The callback captures this, so the destructor clears it.
  tab_.setStateChanged([this] { render(); });
  render();
}

// The name label and the edit field sit side by side in the row, and render() shows at most one of
// them. The spacing is 0 so that the text before, the name and the text after read as one
// sentence.
void BackupTabWidget::buildNameLine(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  before_ = new QLabel(this);
  name_ = new QLabel(this);
  name_->setMaximumWidth(kNameWidth);
  QFont bold = name_->font();
  bold.setBold(true);
  name_->setFont(bold);
  nameField_ = new QLineEdit(this);
  nameField_->setMaximumWidth(kNameWidth);
  nameField_->setToolTip(tr("Change the folder name"));
  after_ = new QLabel(this);
  editName_ = new QPushButton(tr("&Edit"), this);
  editName_->setFlat(true);
  editName_->setToolTip(tr("Change the folder name"));
  row->addWidget(before_);
  row->addWidget(name_);
  row->addWidget(nameField_);
  row->addWidget(after_);
  row->addSpacing(8);
  row->addWidget(editName_);
  row->addStretch(1);
  column->addLayout(row);
  connect(editName_, &QPushButton::clicked, this, [this] {
    if (BackupTabScreen* screen = tab_.screen()) screen->editBackupLocation();
    // render() never writes to this field, so what the user types survives the redraws that happen
    // meanwhile. It is therefore filled here, once, when editing starts.
    nameField_->setText(text(tab_.state().opLabel));
    // The edit call went straight to the screen object, which bypasses the controller's changed().
    // Drawing now also makes the field visible before it takes the focus.
    render();
    nameField_->setFocus();
    nameField_->selectAll();
  });
  connect(nameField_, &QLineEdit::returnPressed, this, [this] { saveName(); });
}

// Return in the field ends here. With "Office" as the current name, typing " Office " is trimmed
// to the same name and nothing is written; a blank field is treated the same way. Both cases, like
// a successful save, go on to backupInitialise(), which sets the name line up again and redraws.
void BackupTabWidget::saveName() {
  BackupTabScreen* screen = tab_.screen();
  if (!screen) return;
  const std::string typed = nameField_->text().trimmed().toStdString();
  // A refused name keeps the field open with what was typed.
  if (!typed.empty() && typed != tab_.state().opLabel && !screen->saveBackupLocation(typed)) return;
  tab_.backupInitialise();
}

void BackupTabWidget::buildSetView(QVBoxLayout* column) {
  setBox_ = new QGroupBox(tr("Online backup set"), this);
  auto* inner = new QVBoxLayout(setBox_);
  setList_ = new QListWidget(setBox_);
  setList_->setSelectionMode(QAbstractItemView::NoSelection);
  inner->addWidget(setList_, 1);
  auto* statusRow = new QHBoxLayout;
  // A long scanned path is cut in its middle to the line's width rather than widening the window.
  status_ = new widgets::MiddleElidedLabel(setBox_);
  timerInfo_ = new QToolButton(setBox_);
  timerInfo_->setText(QStringLiteral("i"));
  timerInfo_->setAutoRaise(true);
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(timerInfo_);
  inner->addLayout(statusRow);
  auto* startRow = new QHBoxLayout;
  backupNow_ = new QPushButton(tr("&Backup Now"), setBox_);
  backupNow_->setObjectName(QStringLiteral("backupNowButton"));
  backupNow_->setDefault(true);
  schedule_ = new QPushButton(tr("&Schedule"), setBox_);
  changeSet_ = new QPushButton(tr("&Change..."), setBox_);
  changeSet_->setToolTip(tr("Choose the files and folders to back up"));
  // The running backup's progress is a button: a click, or its shortcut, opens the progress view.
  circularButton_ = new QPushButton(setBox_);
  circularButton_->setFlat(true);
  // The button has no text that could carry a mnemonic, so its shortcut is set explicitly.
  circularButton_->setShortcut(QKeySequence(tr("Alt+P")));
  circularButton_->setToolTip(tr("Show the backup's progress (Alt+P)"));
  circularButton_->setCursor(Qt::PointingHandCursor);
  // A push button takes its size from its text and icon, not from a layout inside it. Without a
  // minimum size this textless button would leave the bar too little room.
  circularButton_->setMinimumSize(170, 30);
  auto* inside = new QHBoxLayout(circularButton_);
  inside->setContentsMargins(4, 2, 4, 2);
  circular_ = new QProgressBar(circularButton_);
  circular_->setRange(0, 100);
  // Qt replaces %p with the percentage. As the range is 0 to 100, a value of 42 reads "42 %".
  circular_->setFormat(QStringLiteral("%p %"));
  // The bar covers most of the button and would otherwise be the widget under the mouse; this lets
  // clicks reach the button beneath.
  circular_->setAttribute(Qt::WA_TransparentForMouseEvents);
  inside->addWidget(circular_);
  startRow->addWidget(backupNow_);
  startRow->addWidget(schedule_);
  startRow->addWidget(changeSet_);
  startRow->addStretch(1);
  startRow->addWidget(circularButton_);
  connect(circularButton_, &QPushButton::clicked, this, [this] { tab_.customProgressBtnAction(); });
  inner->addLayout(startRow);
  column->addWidget(setBox_, 1);
  connect(backupNow_, &QPushButton::clicked, this, [this] { tab_.startBackupImmdtly(); });
  connect(schedule_, &QPushButton::clicked, this, [this] { call(actions_.schedule); });
  connect(changeSet_, &QPushButton::clicked, this, [this] { call(actions_.changeSet); });
}

void BackupTabWidget::buildButtonRow(QVBoxLayout* column) {
  auto* row = new QHBoxLayout;
  // The letters after & are unique among this widget's own buttons: E, B, S and C above, N, X, T,
  // R, L, H and K here, with Alt+P for the progress. Keep a new one distinct, since Qt does not
  // click a button whose shortcut is ambiguous.
  bandwidth_ = new QPushButton(tr("Ba&ndwidth..."), this);
  exclusions_ = new QPushButton(tr("E&xclusions..."), this);
  settings_ = new QPushButton(tr("Se&ttings"), this);
  report_ = new QPushButton(tr("Send &Report"), this);
  cleanup_ = new QPushButton(tr("C&leanup Now"), this);
  help_ = new QPushButton(tr("&Help"), this);
  QPushButton* help = help_;
  for (QPushButton* button : {bandwidth_, exclusions_, settings_, report_, cleanup_}) row->addWidget(button);
  local_ = new QPushButton(tr("Local Bac&kup"), this);
  local_->setToolTip(tr("Back up to a local drive"));
  row->addStretch(1);
  row->addWidget(local_);
  row->addWidget(help);
  connect(local_, &QPushButton::clicked, this, [this] { call(actions_.localBackup); });
  column->addLayout(row);
  connect(bandwidth_, &QPushButton::clicked, this, [this] { call(actions_.bandwidth); });
  connect(exclusions_, &QPushButton::clicked, this, [this] { call(actions_.exclusions); });
  connect(settings_, &QPushButton::clicked, this, [this] { call(actions_.settings); });
  connect(report_, &QPushButton::clicked, this, [this] { call(actions_.sendReport); });
  connect(cleanup_, &QPushButton::clicked, this, [this] { call(actions_.cleanup); });
  connect(help, &QPushButton::clicked, this, [this] { call(actions_.help); });
}

void BackupTabWidget::buildSummaryPanel() {
  summary_ = new QDialog(this);
  summary_->setObjectName(QStringLiteral("BackupSummaryPanel"));
  summary_->setModal(false);
  auto* column = new QVBoxLayout(summary_);
  auto* title = new QLabel(summary_);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  // No member keeps this label; render() finds it by this object name, so the two strings must
  // stay equal.
  title->setObjectName(QStringLiteral("notificationTitle"));
  summaryText_ = new QPlainTextEdit(summary_);
  summaryText_->setReadOnly(true);
  summaryText_->setTextInteractionFlags(Qt::NoTextInteraction);
  summaryText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* buttons = new QDialogButtonBox(summary_);
  QPushButton* viewLog = buttons->addButton(tr("&View Log"), QDialogButtonBox::ActionRole);
  QPushButton* close = buttons->addButton(tr("&Close"), QDialogButtonBox::RejectRole);
  // Return closes every summary, whatever its outcome; View Log is one click or Alt+V away.
  viewLog->setAutoDefault(false);
  close->setDefault(true);
  column->addWidget(title);
  column->addWidget(summaryText_, 1);
  column->addWidget(buttons);
  summary_->resize(480, 300);
  // Neither button hides the dialog itself. closeClicked() clears summaryShown and the redraw that
  // follows hides the panel.
  connect(viewLog, &QPushButton::clicked, this, [this] {
    call(actions_.viewLog);
    tab_.closeClicked();
  });
  connect(close, &QPushButton::clicked, this, [this] { tab_.closeClicked(); });
  // Escape and the window's close box hide the dialog without touching the state. If summaryShown
  // stayed true, the next render() would open the panel again.
  connect(summary_, &QDialog::rejected, this, [this] {
    if (tab_.state().summaryShown) tab_.closeClicked();
  });
}

// Works once: a null table or a second call is ignored. The table is inserted at the list's index
// 0, which pushes the list to 1, and then the list leaves the layout. The list is hidden, not
// deleted, because reloadSet() still fills it and setList() still returns it.
void BackupTabWidget::setSetTable(QWidget* table) {
  if (!table || setTable_) return;
  setTable_ = table;
  auto* inner = static_cast<QVBoxLayout*>(setBox_->layout());
  inner->insertWidget(inner->indexOf(setList_), table, 1);
  inner->removeWidget(setList_);
  setList_->hide();
}

void BackupTabWidget::reloadSet() {
  // Remembered even when the file turns out to be missing, so render() does not try again on every
  // redraw. A set rewritten under the same path goes unnoticed by render() and needs a direct call
  // of this method.
  shownSetFile_ = tab_.state().mBackupSetFilePath;
  setList_->clear();
  if (const auto paths = tab_.backupSet())
    for (const std::string& path : *paths) setList_->addItem(text(path));
}

void BackupTabWidget::render() {
  const BackupTabState& s = tab_.state();

  before_->setText(text(s.nameLabelBefore));
  after_->setText(text(s.nameLabelAfter));
  const QString name = text(s.opLabel);
  // Measured with the label's own bold font, as a plain one would give too small a width. The
  // tooltip keeps the whole name.
  name_->setText(QFontMetrics(name_->font()).elidedText(name, Qt::ElideMiddle, kNameWidth));
  name_->setToolTip(name);
  // The list's type is spelled out because labels and a button have no common type the compiler
  // could deduce.
  for (QWidget* part : std::initializer_list<QWidget*>{before_, after_, editName_})
    part->setVisible(s.nameLineShown);
  name_->setVisible(s.nameLineShown && !s.nameEditing);
  nameField_->setVisible(s.nameLineShown && s.nameEditing);
  editName_->setEnabled(s.locationButtonEnabled && !s.nameEditing);

  if (shownSetFile_ != s.mBackupSetFilePath) reloadSet();
  // Unfolding alone is not enough: one of the two sets must also show its progress box. With
  // collapsed false and progressBoxShown true the progress is in front; with collapsed true the
  // set view is, whatever the boxes say.
  const bool progressInFront = !s.panel.collapsed && (s.progressBoxShown || s.mappedDriveProgressBoxShown);
  setBox_->setVisible(!progressInFront);
  progressBox_->setVisible(progressInFront);
  status_->setFullText(text(s.statusLine));
  status_->setToolTip(text(s.statusLineToolTip));
  status_->setVisible(s.statusLineShown && !s.statusLine.empty());
  timerInfo_->setVisible(s.timerInfoShown);
  timerInfo_->setToolTip(text(s.timerInfoToolTip));
  backupNow_->setEnabled(s.backupNowEnabled && !s.disableUI);
  circularButton_->setVisible(s.onlineCircularShown);
  // QProgressBar ignores a value outside its range, so 101 would leave the previous figure
  // standing.
  circular_->setValue(s.onlineCircularValue);

  bandwidth_->setEnabled(s.bandwidthButtonEnabled);
  exclusions_->setEnabled(s.excludeButtonEnabled);
  settings_->setEnabled(s.settingsButtonEnabled);
  report_->setEnabled(s.reportButtonEnabled);
  // A button whose work the program does not offer stays away.
  for (auto [button, action] : {std::pair{bandwidth_, &actions_.bandwidth},
                                {exclusions_, &actions_.exclusions},
                                {settings_, &actions_.settings},
                                {report_, &actions_.sendReport},
                                {cleanup_, &actions_.cleanup},
                                {help_, &actions_.help},
                                {schedule_, &actions_.schedule},
                                {local_, &actions_.localBackup},
                                {changeSet_, &actions_.changeSet}})
    button->setVisible(static_cast<bool>(*action));
  cleanup_->setEnabled(!s.disableUI);
  // While the set is locked the button stays visible but unusable, and its icon and tooltip tell
  // why. An empty QIcon takes the lock image away again after unlocking.
  changeSet_->setEnabled(s.backupButtonEnabled && !s.disableUI && !s.setLocked);
  changeSet_->setIcon(s.setLocked ? QIcon(widgets::lockPixmap(kSetLockImage)) : QIcon());
  changeSet_->setToolTip(s.setLocked ? tr(AdminLocks::kLockToolTip) : tr("Choose the files and folders to back up"));

  // There is no host until the tab is given one, so the titles are filled by the first redraw
  // after that.
  if (auto* title = summary_->findChild<QLabel*>(QStringLiteral("notificationTitle")))
    if (BackupTabHost* host = tab_.tabHost()) {
      title->setText(text(host->applicationFullName()));
      // Named as the restore's summary is.
      summary_->setWindowTitle(tr("Backup Summary"));
    }
  // Setting the text resets the view's cursor and scroll position, so it is done only when the
  // text differs.
  if (summaryText_->toPlainText() != text(s.summaryText)) summaryText_->setPlainText(text(s.summaryText));
  // Acts only when the flag and the window disagree, so a redraw does not raise an open panel over
  // other windows again.
  if (s.summaryShown && !summary_->isVisible()) {
    summary_->show();
    summary_->raise();
  } else if (!s.summaryShown && summary_->isVisible()) {
    summary_->hide();
  }
  // Last, so that the program's drawing finds this widget's visibility and texts already up to
  // date.
  if (afterRender_) afterRender_();
}

}  // namespace velmor::app
