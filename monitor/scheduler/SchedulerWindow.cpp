/*
 * Builds the scheduled-jobs window and its edit sheet, and moves values between their widgets and
 * the state the controller holds. A person's input is copied into the controller's form or
 * edit-sheet state, the controller is told, and refreshForm() or refresh() writes the state back
 * to the widgets. Those writes raise the same Qt signals as a click, so both classes set
 * refreshing_ around them and the handlers test it before they report a change. Table rows are
 * read straight from the store's list, so a row number is an index into that list.
 */
#include "monitor/scheduler/SchedulerWindow.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

#include "common/widgets/DKUtilityDrawing.h"
#include "common/widgets/GradientDrawing.h"
#include "platform/Bundle.h"
#include "monitor/scheduler/ScheduleForm.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "common/widgets/LocaleTimes.h"
#include "common/widgets/TypedTimeField.h"

namespace velmor::monitor {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// The date is dropped and the time is local. withTimeOfDay() is the way back and needs a time
// point to supply the date.
QTime timeOfDay(std::chrono::system_clock::time_point t) {
  return QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(t)).time();
}

// t's date at the time of day `time`, in local time.
std::chrono::system_clock::time_point withTimeOfDay(std::chrono::system_clock::time_point t, QTime time) {
  QDateTime at = QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(t));
  // Only the clock time changes: 5 March 22:00 with 06:30 becomes 5 March 06:30, not the next
  // morning.
  at.setTime(time);
  return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(at.toSecsSinceEpoch()));
}

// The order must match the cases in data(), and the count of seven is repeated in columnCount()
// and headerData(); a new column touches all of them.
const char* const kColumns[] = {"Type", "Backup", "Repeat", "Next run", "Status", "Destination", "User"};

}  // namespace

int ScheduleTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(controller_.store().configuredSchedules().size());
}

int ScheduleTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 7; }

QVariant ScheduleTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 7) return {};
  return QString::fromLatin1(kColumns[section]);
}

QVariant ScheduleTableModel::data(const QModelIndex& index, int role) const {
  const auto& list = controller_.store().configuredSchedules();
  // The list belongs to the store and may shrink before the view reloads, so a row past its end
  // gives an empty value instead of a read out of bounds.
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= static_cast<int>(list.size())) return {};
  const VelmorScheduleItem& item = list[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case 0: return qs(item.scheduleTypeString().value_or(""));
    // An item without a backup type text shows a dash.
    case 1: return qs(item.backupTypeString().value_or("-"));
    case 2: return qs(item.frequencyString());
    case 3: return qs(widgets::LocaleTimes::dateTime(item.scheduleTime()));
    // A running job gets its text here; the other states use the item's own.
    case 4: return item.status() == VelmorScheduleItem::kInProgress ? QStringLiteral("Inprogress") : qs(item.statusString());
    case 5: return qs(item.destination());
    case 6: return qs(item.username());
    default: return {};
  }
}

// --- The edit sheet ---

ScheduleEditSheetDialog::ScheduleEditSheetDialog(VelmorSchedulerController& controller, QWidget* parent)
    : QDialog(parent), controller_(controller) {
  setObjectName(QStringLiteral("schedulerEditWindow"));
  setWindowTitle(QStringLiteral("Edit Scheduled Job"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);

  auto* repeat = new QGroupBox(QStringLiteral("Repeat"), this);
  auto* repeatLayout = new QVBoxLayout(repeat);
  group_ = new QButtonGroup(this);
  const char* const titles[] = {"&Daily Schedule", "&Hourly Schedule", "&Once", "&Monthly Schedule"};
  const char* const names[] = {"dailyRow", "hourlyRow", "onceRow", "monthlyRow"};
  // The loop number is the button's id, its index in rows_ and the value compared with
  // state.rowOn, so titles and names must keep the order of the edit sheet's rows.
  for (int r = 0; r < 4; ++r) {
    rows_[r] = new QRadioButton(QString::fromLatin1(titles[r]), repeat);
    rows_[r]->setObjectName(QString::fromLatin1(names[r]));
    group_->addButton(rows_[r], r);
    repeatLayout->addWidget(rows_[r]);
  }
  days_ = new DayControl(repeat);
  repeatLayout->addWidget(days_);
  auto* monthRow = new QHBoxLayout;
  auto* monthLabel = new QLabel(QStringLiteral("Da&y of the month:"), repeat);
  dayPopup_ = new DayPopupButton(repeat);
  dayPopup_->setObjectName(QStringLiteral("dayPopupButton"));
  dayPopup_->setAccessibleName(QStringLiteral("Day of the month"));
  // The day is stored as item data because the index is one lower: day 31 sits at index 30. Reads
  // and writes go through the data, not the index.
  for (int d = 1; d <= 31; ++d) dayPopup_->addItem(QString::number(d), d);
  monthLabel->setBuddy(dayPopup_);
  monthRow->addWidget(monthLabel);
  monthRow->addWidget(dayPopup_);
  monthRow->addStretch();
  repeatLayout->addLayout(monthRow);
  layout->addWidget(repeat);

  auto* form = new QFormLayout;
  time_ = new QTimeEdit(this);
  time_->setObjectName(QStringLiteral("scheduleTimeField"));
  time_->setAccessibleName(QStringLiteral("Start time"));
  time_->setDisplayFormat(widgets::LocaleTimes::timeFormat(false));
  TypedTimeField::install(time_);
  auto* timeLabel = new QLabel(QStringLiteral("S&tart time:"), this);
  timeLabel->setBuddy(time_);
  form->addRow(timeLabel, time_);
  email_ = new QCheckBox(QStringLiteral("&E-mail notification"), this);
  email_->setObjectName(QStringLiteral("enableEmailIDNotificationForScheduleJobPreferenceButton"));
  emails_ = new QLineEdit(this);
  emails_->setObjectName(QStringLiteral("emailIDField"));
  emails_->setAccessibleName(QStringLiteral("E-mail addresses"));
  form->addRow(email_, emails_);
  logExtract_ = new QCheckBox(QStringLiteral("Send log e&xtract"), this);
  notifyFailure_ = new QCheckBox(QStringLiteral("Notify on &failure"), this);
  notifyAlways_ = new QCheckBox(QStringLiteral("Notify &always"), this);
  auto* notifyRow = new QHBoxLayout;
  for (QCheckBox* box : {logExtract_, notifyFailure_, notifyAlways_}) notifyRow->addWidget(box);
  form->addRow(QString(), notifyRow);
  cutoff_ = new QCheckBox(QStringLiteral("&Cut-off time"), this);
  cutoff_->setObjectName(QStringLiteral("enableCutoffForScheduleJobPreferenceButton"));
  cutoffTime_ = new QTimeEdit(this);
  cutoffTime_->setObjectName(QStringLiteral("cutoffTime"));
  cutoffTime_->setDisplayFormat(widgets::LocaleTimes::timeFormat(false));
  TypedTimeField::install(cutoffTime_);
  form->addRow(cutoff_, cutoffTime_);
  desktop_ = new QCheckBox(QStringLiteral("Des&ktop notification"), this);
  missed_ = new QCheckBox(QStringLiteral("Start missed &job"), this);
  form->addRow(desktop_, missed_);
  layout->addLayout(form);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cancel_ = new QPushButton(QStringLiteral("Ca&ncel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  update_ = new QPushButton(QStringLiteral("&Update"), this);
  update_->setObjectName(QStringLiteral("updateButton"));
  update_->setDefault(true);
  buttons->addWidget(cancel_);
  buttons->addWidget(update_);
  layout->addLayout(buttons);

  // The matrix rows take the clicked row; the row id is the tag order 0..3.
  connect(group_, &QButtonGroup::idClicked, this, [this](int r) {
    if (refreshing_) return;
    // The typed values are taken before the click is handled, because refresh() then overwrites
    // each control from the state.
    collect();
    controller_.editSheet().clickRow(r, std::chrono::system_clock::now());
    refresh();
  });
  days_->setDelegate([this] {
    auto& state = controller_.editSheet().state();
    // All seven cells are copied before daysChanged(), so it sees the whole selection and not just
    // the cell clicked.
    for (int d = 0; d < 7; ++d) state.days[static_cast<std::size_t>(d)] = days_->item(d)->dayState();
    controller_.editSheet().daysChanged();
    refresh();
  });
  dayPopup_->willPop = [this] {
    collect();
    controller_.editSheet().popupWillPop();
    refresh();
  };
  connect(dayPopup_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // An index of -1 means that no day is chosen, which has no item data to pass on.
    if (refreshing_ || index < 0) return;
    collect();
    // The day can change by key or wheel without the list being opened, so the step willPop takes
    // is made up for here when the monthly row is not on yet.
    if (controller_.editSheet().state().rowOn != EditSheetState::kMonthlyRow) controller_.editSheet().popupWillPop();
    controller_.editSheet().dayPopupSelected(dayPopup_->itemData(index).toInt());
    refresh();
  });
  // Each box first takes the other controls' values, so the refresh keeps what was typed meanwhile.
  connect(email_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    collect();
    controller_.editSheet().setEmailOn(on);
    refresh();
  });
  connect(cutoff_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    collect();
    // Both flags change together, so the time field can be edited exactly while its box is ticked.
    controller_.editSheet().state().cutoffOn = on;
    controller_.editSheet().state().cutoffTimeEnabled = on;
    refresh();
  });
  connect(notifyFailure_, &QCheckBox::toggled, this, [this](bool on) {
    // The two notify boxes exclude each other, but both may be off. Clearing the other box raises
    // its toggled(false), which does nothing, so the pair cannot loop. The result reaches the
    // state with the next collect().
    if (!refreshing_ && on) notifyAlways_->setChecked(false);
  });
  connect(notifyAlways_, &QCheckBox::toggled, this, [this](bool on) {
    if (!refreshing_ && on) notifyFailure_->setChecked(false);
  });
  connect(update_, &QPushButton::clicked, this, [this] {
    // The controller works on the edit-sheet state, so the last typed values have to be there
    // before it is asked to update.
    collect();
    controller_.updateSchedulerEditWindow();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] { controller_.cancelSchedulerEditWindow(); });
}

// Escape and the title bar's close button also arrive here, so they cancel in the same way as the
// button. QDialog::reject() is not called; the sheet stays up until closeEditSheet() hides it.
void ScheduleEditSheetDialog::reject() { controller_.cancelSchedulerEditWindow(); }

// Takes only the controls whose handlers do not write the state themselves. The chosen row, the
// days, the day of the month and the e-mail and cut-off boxes are left out because their handlers
// set them.
void ScheduleEditSheetDialog::collect() {
  auto& state = controller_.editSheet().state();
  state.time = withTimeOfDay(state.time, time_->time());
  state.emails = emails_->text().toStdString();
  state.sendLogExtract = logExtract_->isChecked();
  state.notifyOnFailure = notifyFailure_->isChecked();
  state.notifyAlways = notifyAlways_->isChecked();
  state.cutoff = withTimeOfDay(state.cutoff, cutoffTime_->time());
  state.desktop = desktop_->isChecked();
  state.missed = missed_->isChecked();
}

void ScheduleEditSheetDialog::refresh() {
  refreshing_ = true;
  const auto& state = controller_.editSheet().state();
  rows_[0]->setText(QString::fromLatin1(state.firstRowTitle == EditSheetState::kDailyTitle ? "&Daily Schedule" : "Week-&Day(s)"));
  // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while the
  // rows are set. Otherwise a rowOn that names none of the four could not clear them.
  group_->setExclusive(false);
  for (int r = 0; r < 4; ++r) rows_[r]->setChecked(state.rowOn == r);
  group_->setExclusive(true);
  days_->setDayState(1);
  days_->setSelectedDays(state.selectedDays());
  // findData() gives -1 for a day outside 1 to 31, which leaves the popup without a choice.
  dayPopup_->setCurrentIndex(dayPopup_->findData(state.monthDay));
  dayPopup_->setEnabled(state.monthDayEnabled);
  time_->setTime(timeOfDay(state.time));
  time_->setEnabled(state.timeEnabled);
  email_->setChecked(state.emailOn);
  emails_->setText(QString::fromStdString(state.emails));
  // Two flags rule the options: one for the main boxes and the address field, the other for the
  // three boxes that refine the e-mail.
  for (QWidget* w : std::initializer_list<QWidget*>{email_, emails_, cutoff_, desktop_}) w->setEnabled(state.optionsEnabled);
  for (QCheckBox* box : {logExtract_, notifyFailure_, notifyAlways_}) box->setEnabled(state.emailOptionsEnabled);
  logExtract_->setChecked(state.sendLogExtract);
  notifyFailure_->setChecked(state.notifyOnFailure);
  notifyAlways_->setChecked(state.notifyAlways);
  cutoff_->setChecked(state.cutoffOn);
  cutoffTime_->setTime(timeOfDay(state.cutoff));
  cutoffTime_->setEnabled(state.cutoffTimeEnabled);
  desktop_->setChecked(state.desktop);
  missed_->setChecked(state.missed);
  refreshing_ = false;
}

// --- The window ---

SchedulerWindow::SchedulerWindow(VelmorSchedulerController& controller)
    : QWidget(nullptr, Qt::Window), controller_(controller) {
  setObjectName(QStringLiteral("schedulerSummaryWindow"));
  setWindowTitle(QStringLiteral("Scheduled Jobs"));
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1.0f));
  setPalette(palette);
  auto* layout = new QVBoxLayout(this);
  model_ = new ScheduleTableModel(controller_);
  table_ = new widgets::GradientSelectionTableView(this);
  table_->setObjectName(QStringLiteral("schedulerSummaryTV"));
  table_->setAccessibleName(QStringLiteral("Scheduled jobs"));
  table_->setModel(model_);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // With one row at a time, the selection handler below can take the first index of a change as
  // the row left or entered.
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(table_);

  // The form of the selected job.
  auto* formBox = new QGroupBox(QStringLiteral("Schedule"), this);
  auto* form = new QFormLayout(formBox);
  time_ = new QTimeEdit(formBox);
  time_->setObjectName(QStringLiteral("scheduleTimeField"));
  time_->setDisplayFormat(widgets::LocaleTimes::timeFormat(false));
  TypedTimeField::install(time_);
  timeLabel_ = new QLabel(QStringLiteral("Backup start &time:"), formBox);
  timeLabel_->setBuddy(time_);
  form->addRow(timeLabel_, time_);
  daily_ = new QCheckBox(QStringLiteral("Daily schedule"), formBox);
  daily_->setObjectName(QStringLiteral("dailyScheduleJobButton"));
  auto* dayRow = new QHBoxLayout;
  const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  for (int d = 0; d < 7; ++d) {
    dayCells_[d] = new QCheckBox(QString::fromLatin1(dayNames[d]), formBox);
    dayCells_[d]->setObjectName(QStringLiteral("day%1").arg(d));
    dayRow->addWidget(dayCells_[d]);
  }
  form->addRow(daily_, dayRow);
  immediate_ = new QCheckBox(QStringLiteral("Start the backup &immediately"), formBox);
  immediate_->setObjectName(QStringLiteral("startImmediateJobButton"));
  form->addRow(QString(), immediate_);
  cutoffBox_ = new QCheckBox(QStringLiteral("Stop the backup at (cut-o&ff):"), formBox);
  cutoffBox_->setObjectName(QStringLiteral("enableCutoffForScheduleJobPreferenceButton"));
  cutoffTime_ = new QTimeEdit(formBox);
  cutoffTime_->setObjectName(QStringLiteral("cutoffTime"));
  cutoffTime_->setDisplayFormat(widgets::LocaleTimes::timeFormat(false));
  TypedTimeField::install(cutoffTime_);
  form->addRow(cutoffBox_, cutoffTime_);
  email_ = new QCheckBox(QStringLiteral("E-&mail notification"), formBox);
  email_->setObjectName(QStringLiteral("enableEmailIDNotificationForScheduleJobPreferenceButton"));
  emails_ = new QLineEdit(formBox);
  emails_->setObjectName(QStringLiteral("mUserEmailField"));
  emails_->setAccessibleName(QStringLiteral("E-mail addresses"));
  form->addRow(email_, emails_);
  notifyMe_ = new QComboBox(formBox);
  notifyMe_->setObjectName(QStringLiteral("notifyMe"));
  notifyMe_->setAccessibleName(QStringLiteral("When to notify"));
  // The item data, 0 or 1, is the form's notifyTag; refreshForm() also relies on 0 and 1 being the
  // positions.
  notifyMe_->addItem(QStringLiteral("After every job"), 0);
  notifyMe_->addItem(QStringLiteral("Only when the job failed"), 1);
  auto* notifyLabel = new QLabel(QStringLiteral("&Notify:"), formBox);
  notifyLabel->setBuddy(notifyMe_);
  form->addRow(notifyLabel, notifyMe_);
  desktop_ = new QCheckBox(QStringLiteral("Des&ktop notification"), formBox);
  desktop_->setObjectName(QStringLiteral("desktopNotificationButton"));
  missed_ = new QCheckBox(QStringLiteral("Start missed &job"), formBox);
  missed_->setObjectName(QStringLiteral("shouldStartMissedScheduleBackupButton"));
  form->addRow(desktop_, missed_);
  save_ = new QPushButton(QStringLiteral("Sa&ve Settings"), formBox);
  save_->setObjectName(QStringLiteral("saveButton"));
  form->addRow(QString(), save_);
  layout->addWidget(formBox);
  resize(820, 560);

  // Copies the job's controls into the form in one go, whichever of them changed. repeat is true
  // when the daily box or a day cell was used and false for the time, desktop and missed-job
  // controls.
  auto changed = [this](bool repeat) {
    if (refreshing_) return;
    // The start time counts for a repeating job only.
    time_->setEnabled(daily_->isChecked() && !immediate_->isChecked());
    auto& f = controller_.form();
    // The form's date is kept; the field supplies only the time of day.
    f.time = withTimeOfDay(f.time, time_->time());
    f.daily = daily_->isChecked();
    for (int d = 0; d < 7; ++d) f.days[static_cast<std::size_t>(d)] = dayCells_[d]->isChecked();
    f.immediate = immediate_->isChecked();
    f.desktop = desktop_->isChecked();
    f.missed = missed_->isChecked();
    controller_.scheduleSettingsChanged(repeat);
  };
  // changed is local to the constructor, so each connection keeps its own copy; the copy holds
  // nothing but this.
  connect(time_, &QTimeEdit::timeChanged, this, [changed] { changed(false); });
  connect(daily_, &QCheckBox::toggled, this, [this, changed](bool on) {
    if (refreshing_) return;
    // The daily box takes every day cell with it, and turns the immediate box off.
    refreshing_ = true;
    // With refreshing_ set, the seven cells and the immediate box do not report one by one;
    // changed(true) below reports the final state once.
    for (QCheckBox* cell : dayCells_) cell->setChecked(on);
    if (on) immediate_->setChecked(false);
    refreshing_ = false;
    changed(true);
  });
  for (QCheckBox* cell : dayCells_)
    connect(cell, &QCheckBox::toggled, this, [this, changed] {
      if (refreshing_) return;
      // The daily box follows the count: Monday and Wednesday ticked give 2, so it is on with the
      // title for two days; clearing both gives 0 and turns it off.
      int n = 0;
      for (QCheckBox* c : dayCells_) n += c->isChecked() ? 1 : 0;
      refreshing_ = true;
      daily_->setChecked(n > 0);
      daily_->setText(QString::fromLatin1(ScheduleForm::dailyTitle(n)));
      if (n > 0) immediate_->setChecked(false);
      refreshing_ = false;
      changed(true);
    });
  // The immediate box applies at once: the job becomes a run now (or goes), after its questions.
  connect(immediate_, &QCheckBox::toggled, this, [this](bool on) {
    if (refreshing_) return;
    controller_.immidiatelyRunSchedule(on);
    // The controller may turn the request down, so the form is shown again and the box returns to
    // what the form says.
    refreshForm();
  });
  for (QCheckBox* box : {desktop_, missed_}) connect(box, &QCheckBox::toggled, this, [changed] { changed(false); });
  // The cut-off has its own report to the controller, apart from the schedule's changed().
  auto cutoffChanged = [this] {
    if (refreshing_) return;
    auto& f = controller_.form();
    f.cutoffOn = cutoffBox_->isChecked();
    f.cutoff = withTimeOfDay(f.cutoff, cutoffTime_->time());
    cutoffTime_->setEnabled(f.cutoffOn);
    controller_.cutoffSettingsChanged();
  };
  connect(cutoffBox_, &QCheckBox::toggled, this, cutoffChanged);
  connect(cutoffTime_, &QTimeEdit::timeChanged, this, cutoffChanged);
  auto emailChanged = [this] {
    if (refreshing_) return;
    controller_.form().emailOn = email_->isChecked();
    controller_.form().emails = emails_->text().toStdString();
    controller_.emailSettingsChanged();
  };
  connect(email_, &QCheckBox::toggled, this, [this, emailChanged] {
    // This comes before the refreshing_ test inside emailChanged(), so the choice is enabled or
    // disabled even when the box is set by code.
    notifyMe_->setEnabled(email_->isEnabled() && email_->isChecked());
    emailChanged();
    // The tooltip is read last because emailChanged() has to put the new setting into the form
    // first.
    notifyMe_->setToolTip(QString::fromStdString(controller_.notifyToolTip()));
  });
  connect(notifyMe_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int index) {
    if (refreshing_ || index < 0) return;
    controller_.form().notifyTag = notifyMe_->itemData(index).toInt();
    controller_.emailSettingsChanged();
  });
  // textEdited is raised by typing and not by setText(), so filling the field from the form
  // reports no edit.
  connect(emails_, &QLineEdit::textEdited, this, emailChanged);
  connect(save_, &QPushButton::clicked, this, [this] { controller_.saveChanges(); });

  // The toolbar's run now is a click of the immediate box: the same questions and the same change.
  class Target : public SchedulerToolbarTarget {
   public:
    explicit Target(SchedulerWindow& window) : window_(window) {}
    void editSchedule() override { window_.controller_.editSchedule(); }
    // click() flips the box: if it is already ticked, the command unticks it and the controller is
    // asked to end the run now. A disabled box ignores the click.
    void immidiatelyRunSchedule() override { window_.immediate_->click(); }
    void reloadSchedules() override { window_.controller_.reloadSchedules(); }
    void stopRunningSchedule() override { window_.controller_.stopFromWindow(); }
    void deleteSchedule() override { window_.controller_.deleteSchedule(); }

   private:
    SchedulerWindow& window_;
  };
  // The toolbar's actions keep a reference to this object, so it is made first and held by the
  // window.
  toolbarTarget_ = std::make_unique<Target>(*this);
  toolbar_ = SchedulerToolbar::setupToolbar(*this, *toolbarTarget_, platform::Bundle::main().resourceDirectory(),
                                            [this](const std::string& line) { controller_.traceLine(line); });

  sheet_ = new ScheduleEditSheetDialog(controller_, this);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // The selectRow() calls below raise this signal again; prompting_ stops them from
            // opening a second prompt.
            if (prompting_ || refreshing_) return;
            // Without a row being left, as with the first selection, there is nothing to ask
            // about.
            if ((controller_.isScheduleChanged() || controller_.isEmailChanged()) && !deselected.isEmpty()) {
              // The prompt is about the row being left: it is selected again while the person answers.
              prompting_ = true;
              // Going from row 2 to row 5 with unsaved changes selects 2 again, asks, and then
              // selects 5. Both numbers are read before the selection is touched.
              const int leaving = deselected.indexes().front().row();
              const int coming = selected.isEmpty() ? -1 : selected.indexes().front().row();
              table_->selectRow(leaving);
              controller_.savePrompt();
              // When the selection was only cleared, coming is -1 and the row being left stays
              // selected.
              if (coming >= 0) table_->selectRow(coming);
              prompting_ = false;
            }
            // This runs after the prompt is done, so the form is filled once, for the row that
            // ends up selected.
            controller_.updateUIForSelectedItem();
          });
  connect(table_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int) { controller_.reloadSchedules(); });
  connect(table_, &QTableView::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu(this);
    QAction* stop = menu.addAction(QStringLiteral("Stop Transfer"), [this] { controller_.stopScheduleFromMenu(); });
    // The argument tells the entries apart: true asks about stopping, false about editing and
    // deleting.
    stop->setEnabled(controller_.validateMenuItem(true));
    QAction* edit = menu.addAction(QStringLiteral("Edit"), [this] { controller_.editSchedule(); });
    QAction* remove = menu.addAction(QStringLiteral("Delete"), [this] { controller_.deleteSchedule(); });
    for (QAction* a : {edit, remove}) a->setEnabled(controller_.validateMenuItem(false));
    // The position is given in the viewport's coordinates, hence its mapping to the screen. exec()
    // returns once the menu is closed, so the menu can live on the stack.
    menu.exec(table_->viewport()->mapToGlobal(at));
  });
}

void SchedulerWindow::showWindow() {
  // Only a hidden window is centred; one already open stays where the person moved it.
  if (!isVisible()) widgets::DKUtility::centreOnScreen(*this);
  show();
  raise();
  activateWindow();
}

void SchedulerWindow::reloadRows() {
  // The row is remembered by number, not by job. If row 3 of 0 to 4 was deleted, the job that was
  // at 4 is selected next; if the last row was deleted, selectRow() finds the number too high and
  // clears the selection.
  const auto row = selectedRow();
  // The former value is put back at the end instead of false, because these methods call one
  // another: selectRow() must not lift the guard while reloadRows() is still at work.
  const bool was = refreshing_;
  refreshing_ = true;
  model_->reload();
  // The first row is chosen when the window has no choice yet.
  if (row)
    selectRow(row);
  else if (model_->rowCount() > 0)
    selectRow(0);
  refreshing_ = was;
  table_->resizeColumnsToContents();
}

// The view has no selection model until it has a model; that counts as no selection.
std::optional<std::size_t> SchedulerWindow::selectedRow() const {
  const auto rows = table_->selectionModel() ? table_->selectionModel()->selectedRows() : QModelIndexList{};
  if (rows.isEmpty()) return std::nullopt;
  return static_cast<std::size_t>(rows.front().row());
}

void SchedulerWindow::selectRow(std::optional<std::size_t> row) {
  // A selection the controller makes is no person's row change: no save prompt.
  const bool was = refreshing_;
  refreshing_ = true;
  // No row and a row past the end are treated alike: the selection is cleared.
  if (!row || static_cast<int>(*row) >= model_->rowCount())
    table_->clearSelection();
  else
    table_->selectRow(static_cast<int>(*row));
  refreshing_ = was;
}

int SchedulerWindow::alertSheet(const std::string& text, const std::string& defaultTitle,
                                const std::optional<std::string>& alternate) {
  // When set, scriptedSheets answers in place of the box, and its number is returned unchanged, so
  // it must use the same 1 and 0.
  if (scriptedSheets) return scriptedSheets(text);
  QMessageBox box(this);
  box.setObjectName(QStringLiteral("alertSheet"));
  box.setWindowModality(Qt::WindowModal);
  box.setText(QString::fromStdString(text));
  QPushButton* def = box.addButton(QString::fromStdString(defaultTitle), QMessageBox::AcceptRole);
  if (alternate) box.addButton(QString::fromStdString(*alternate), QMessageBox::RejectRole);
  box.setDefaultButton(def);
  box.exec();
  // The answer is 1 when the default button closed the box and 0 for the alternate.
  return box.clickedButton() == def ? 1 : 0;
}

void SchedulerWindow::openEditSheet() {
  // The widgets are filled before they are shown. show() returns at once; the person's answer
  // comes later through the Update or Cancel handlers.
  sheet_->refresh();
  sheet_->show();
  sheet_->raise();
  sheet_->activateWindow();
}

// Writes the whole form into the widgets. Handlers that report edits are muted meanwhile, so
// showing a job does not mark it as changed.
void SchedulerWindow::refreshForm() {
  const bool was = refreshing_;
  refreshing_ = true;
  const auto& f = controller_.form();
  time_->setTime(timeOfDay(f.time));
  daily_->setChecked(f.daily);
  daily_->setText(QString::fromLatin1(ScheduleForm::dailyTitle(f.dayCount())));
  for (int d = 0; d < 7; ++d) dayCells_[d]->setChecked(f.days[static_cast<std::size_t>(d)]);
  immediate_->setChecked(f.immediate);
  // The same rule as in the constructor's changed(): the start time can be edited only for a
  // repeating job that is not a run now.
  time_->setEnabled(f.daily && !f.immediate);
  timeLabel_->setText(QString::fromLatin1(f.restore ? "Restore start &time:" : "Backup start &time:"));
  immediate_->setText(QString::fromLatin1(f.restore ? "Start the restore &immediately" : "Start the backup &immediately"));
  email_->setChecked(f.emailOn);
  emails_->setText(QString::fromStdString(f.emails));
  email_->setEnabled(f.emailEnabled);
  emails_->setEnabled(f.emailEnabled);
  // A tag other than 1 shows the first entry, so the box is not left without a choice.
  notifyMe_->setCurrentIndex(f.notifyTag == 1 ? 1 : 0);
  notifyMe_->setEnabled(f.emailEnabled && f.emailOn);
  notifyMe_->setToolTip(QString::fromStdString(controller_.notifyToolTip()));
  desktop_->setChecked(f.desktop);
  missed_->setChecked(f.missed);
  cutoffBox_->setChecked(f.cutoffOn);
  cutoffTime_->setTime(timeOfDay(f.cutoff));
  cutoffTime_->setEnabled(f.cutoffOn);
  // The cut-off controls are shown for backups only; their values are still filled in above for a
  // restore.
  cutoffBox_->setVisible(!f.restore);
  cutoffTime_->setVisible(!f.restore);
  refreshing_ = was;
}

void SchedulerWindow::refreshEditSheet() { sheet_->refresh(); }

// hide() is used because closing a visible QDialog ends in reject(), which here would report a
// cancel to the controller.
void SchedulerWindow::closeEditSheet() { sheet_->hide(); }

void SchedulerWindow::closeEvent(QCloseEvent* event) {
  // The controller is told first, before the base class handles the event and while the window and
  // its form still stand.
  controller_.windowWillClose();
  QWidget::closeEvent(event);
}

}  // namespace velmor::monitor
