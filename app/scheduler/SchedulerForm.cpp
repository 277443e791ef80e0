/*
 * Builds the scheduling form and moves values between its widgets and a ScheduleFormState. The
 * constructor creates the controls through the make helpers, applies the backup texts, clears the
 * form and connects the signals last. From then on a user's action goes from a widget signal
 * straight to one Delegate call, and the delegate reads the result back through state() or the
 * narrower getters. Values travel the other way through the setters, which use signals that only
 * user input raises, or block signals, so that filling the form does not call the delegate. Locks,
 * guides and enabled states are kept in the widgets themselves; the only values remembered beside
 * them are the two last reported times.
 */
#include "app/scheduler/SchedulerForm.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QListView>
#include <QPainter>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "common/foundation/ScheduleDates.h"
#include "common/widgets/BundleImage.h"
#include "common/widgets/LocaleTimes.h"
#include "common/widgets/TypedTimeField.h"

namespace velmor::app {
namespace scheduler_form_detail {

// The letters after & are the Alt shortcuts, and they share one set with every other text on the
// form: U M E W H F A here, and B Y T D I L R J O N C S P G V on the other controls. No letter is
// used twice. A new control or a changed text has to keep it so, because Qt only cycles the focus
// between controls that share a shortcut instead of activating one.
constexpr const char* kDayTitles[7] = {"S&un", "&Mon", "Tu&e", "&Wed", "T&hu", "&Fri", "S&at"};
// Indexed like kDayTitles, with 0 for Sunday; the same index is the day's button id and its number
// in checkedDays().
constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// The picker's time of day on the local date of `today`.
SchedulerForm::Time atPickerTime(SchedulerForm::Time today, const QTime& time) {
  // Only the date of `today` counts, its own time of day is replaced: with 5 March 15:30 and a
  // picker at 22:00 the result is 5 March 22:00.
  return ScheduleDates::atLocalTime(today, time.hour(), time.minute(), time.second());
}

// Keeps whole seconds only and drops the date, so 14:05:09.750 on whichever day gives 14:05:09.
QTime localTimeOf(SchedulerForm::Time t) {
  const std::tm fields = ScheduleDates::fields(t);
  return QTime(fields.tm_hour, fields.tm_min, fields.tm_sec);
}

// The lock icon: the bundle's image, else a small padlock drawn here.
QPixmap lockPixmap() { return velmor::widgets::lockPixmap("lock_button.png"); }

// The guide's pointer: a small filled arrow towards the control on its left.
QPixmap guidePixmap() {
  QPixmap drawn(28, 18);
  // A new QPixmap holds undefined pixels, so it is cleared before the arrow is drawn over part of
  // it.
  drawn.fill(Qt::transparent);
  QPainter painter(&drawn);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(235, 140, 20));
  // The tip is at (1, 9), the head reaches back to x = 11 and the shaft to x = 27. The shape
  // mirrors around y = 9 and stays inside the 28 by 18 pixmap.
  const QPointF arrow[] = {{1, 9}, {11, 1}, {11, 6}, {27, 6}, {27, 12}, {11, 12}, {11, 17}};
  painter.drawPolygon(arrow, 7);
  return drawn;
}

}  // namespace scheduler_form_detail

using namespace scheduler_form_detail;

// The box starts as a child of the form; adding it to a group's layout later makes that group its
// parent. Either way Qt's parent ownership deletes it.
QCheckBox* SchedulerForm::makeBox(const char* name, const QString& text) {
  auto* box = new QCheckBox(text, this);
  box->setObjectName(QString::fromLatin1(name));
  // Works on a copy, so the visible text keeps its shortcut: "E-mai&l notification" is announced
  // as "E-mail notification". Every & goes, including a doubled one meant to show as a character.
  box->setAccessibleName(QString(text).remove(QLatin1Char('&')));
  return box;
}

QPushButton* SchedulerForm::makeHelp(const char* name, const QString& tip) {
  auto* button = new QPushButton(QStringLiteral("?"), this);
  button->setObjectName(QString::fromLatin1(name));
  button->setAccessibleName(QStringLiteral("Help"));
  button->setToolTip(tip);
  button->setFixedSize(22, 22);
  // Clicking the button must not pull the focus out of a time field, since losing the focus ends
  // the edit there and can report a change.
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

QLabel* SchedulerForm::makeLock(const char* name) {
  auto* lock = new QLabel(this);
  lock->setObjectName(QString::fromLatin1(name));
  lock->setAccessibleName(QStringLiteral("Locked"));
  lock->setPixmap(lockPixmap());
  lock->setToolTip(QString::fromUtf8(kLockToolTip));
  // The explicit hide stays in force when the form itself is shown, so the icon appears only when
  // applyLocks() asks for it. lockShown() tests this flag rather than actual visibility and
  // therefore also answers correctly while the form is off screen.
  lock->hide();
  return lock;
}

QLabel* SchedulerForm::makeGuide(const char* name) {
  auto* guide = new QLabel(this);
  guide->setObjectName(QString::fromLatin1(name));
  guide->setPixmap(guidePixmap());
  guide->hide();
  return guide;
}

// The delegate is kept by reference and not owned, so it has to outlive the form's use of it.
SchedulerForm::SchedulerForm(Delegate& delegate, QWidget* parent) : QWidget(parent), delegate_(delegate) {
  setObjectName(QStringLiteral("schedulerForm"));
  auto* outer = new QVBoxLayout(this);

  auto* typeRow = new QHBoxLayout;
  back_ = new QPushButton(QStringLiteral("&Back"), this);
  back_->setObjectName(QStringLiteral("backButton"));
  back_->setAccessibleName(QStringLiteral("Back"));
  back_->hide();
  typeLabel_ = new QLabel(QStringLiteral("T&ype:"), this);
  type_ = new QComboBox(this);
  type_->setObjectName(QStringLiteral("backupTypePopUp"));
  type_->setAccessibleName(QStringLiteral("Backup type"));
  // Each item carries its type tag as item data. selectedTag() and selectTag() go by that data, so
  // the tags need not match the positions in the menu. The first item is also the fallback of
  // selectTag().
  type_->addItem(QString::fromUtf8(ScheduleFormState::kOnlineTitle), ScheduleFormState::kOnline);
  type_->addItem(QString::fromUtf8(ScheduleFormState::kLocalTitle), ScheduleFormState::kLocal);
  type_->addItem(QString::fromUtf8(ScheduleFormState::kNetworkDriveTitle), ScheduleFormState::kNetworkDrive);
  // A label's & works as a shortcut only when the label has a buddy; Alt+Y then moves the focus to
  // the menu. The start time and address labels are tied to their fields for the same reason.
  typeLabel_->setBuddy(type_);
  typeField_ = new QLabel(QStringLiteral("Schedule backup"), this);
  typeField_->setObjectName(QStringLiteral("typeField"));
  QFont heading = typeField_->font();
  heading.setBold(true);
  heading.setPointSizeF(heading.pointSizeF() * 1.3);
  typeField_->setFont(heading);
  typeRow->addWidget(back_);
  typeRow->addWidget(typeField_);
  typeRow->addStretch(1);
  typeRow->addWidget(typeLabel_);
  typeRow->addWidget(type_);
  outer->addLayout(typeRow);

  auto* schedule = new QGroupBox(this);
  auto* grid = new QGridLayout(schedule);
  startTimeLabel_ = new QLabel(QStringLiteral("Backup Start &Time"), schedule);
  startTime_ = new QTimeEdit(schedule);
  startTime_->setObjectName(QStringLiteral("startTimePicker"));
  startTime_->setAccessibleName(QStringLiteral("Start time"));
  startTime_->setDisplayFormat(widgets::LocaleTimes::timeFormat(true));
  startTime_->setMaximumWidth(120);
  TypedTimeField::install(startTime_);
  startTimeLabel_->setBuddy(startTime_);
  // Created without a tip: the four buttons in help_ get theirs from setRestoreTexts(), as the
  // wording depends on the mode.
  help_[0] = makeHelp("startTimeHelp", {});
  locks_[kStartTimeLock] = makeLock("startTimeLock");
  grid->addWidget(startTimeLabel_, 0, 0);
  grid->addWidget(startTime_, 0, 1);
  grid->addWidget(help_[0], 0, 2);
  // The lock and the guide side by side next to the help button (the day row widens this column).
  guides_[kStartTimeGuide] = makeGuide("startTimeGuide");
  auto* timeMarks = new QHBoxLayout;
  timeMarks->addWidget(locks_[kStartTimeLock]);
  timeMarks->addWidget(guides_[kStartTimeGuide]);
  timeMarks->addStretch(1);
  grid->addLayout(timeMarks, 0, 3);

  daily_ = makeBox("dailyScheduleJobButton", QStringLiteral("&Daily schedule"));
  help_[1] = makeHelp("dailyHelp", {});
  locks_[kFrequencyLock] = makeLock("frequencyLock");
  grid->addWidget(daily_, 1, 0, 1, 2);
  grid->addWidget(help_[1], 1, 2);
  grid->addWidget(locks_[kFrequencyLock], 1, 3);

  auto* dayRow = new QHBoxLayout;
  dayGroup_ = new QButtonGroup(this);
  // Several days may be checked at once. The group serves to give the seven cells one shared
  // idClicked signal.
  dayGroup_->setExclusive(false);
  for (int day = 0; day < 7; ++day) {
    auto* cell = makeBox(("dayCell" + std::to_string(day)).c_str(), QString::fromLatin1(kDayTitles[day]));
    // Replaces the short name that makeBox() took from the title, so "Sun" is announced as
    // "Sunday".
    cell->setAccessibleName(QString::fromLatin1(kDayNames[day]));
    days_[static_cast<std::size_t>(day)] = cell;
    dayGroup_->addButton(cell, day);
    dayRow->addWidget(cell);
  }
  help_[2] = makeHelp("daysHelp", {});
  dayRow->addWidget(help_[2]);
  guides_[kDaysGuide] = makeGuide("daysGuide");
  dayRow->addWidget(guides_[kDaysGuide]);
  dayRow->addStretch(1);
  grid->addLayout(dayRow, 2, 0, 1, 4);

  immediately_ = makeBox("startImmediateJobButton", QStringLiteral("Start the Backup &immediately"));
  grid->addWidget(immediately_, 3, 0, 1, 3);
  outer->addWidget(schedule);

  auto* notices = new QGroupBox(this);
  auto* ngrid = new QGridLayout(notices);
  email_ = makeBox("emailNotificationButton", QStringLiteral("E-mai&l notification"));
  locks_[kEmailLock] = makeLock("emailLock");
  auto* emailLabel = new QLabel(QStringLiteral("Add&resses:"), notices);
  emails_ = new QLineEdit(notices);
  emails_->setObjectName(QStringLiteral("emailField"));
  emails_->setAccessibleName(QStringLiteral("E-mail addresses"));
  emailLabel->setBuddy(emails_);
  // QLineEdit has no signal for gaining the focus, so the form watches the field's events and
  // reports that moment from eventFilter().
  emails_->installEventFilter(this);
  ngrid->addWidget(email_, 0, 0);
  ngrid->addWidget(locks_[kEmailLock], 0, 3);
  guides_[kEmailGuide] = makeGuide("emailGuide");
  ngrid->addWidget(guides_[kEmailGuide], 0, 4);
  ngrid->addWidget(emailLabel, 1, 0);
  ngrid->addWidget(emails_, 1, 1, 1, 2);

  notifyGroup_ = new QButtonGroup(this);
  auto* afterEvery = new QRadioButton(QStringLiteral("After every &job"), notices);
  afterEvery->setObjectName(QStringLiteral("notifyAfterEveryJob"));
  afterEvery->setAccessibleName(QStringLiteral("After every job"));
  auto* onFailure = new QRadioButton(QStringLiteral("&Only on failure"), notices);
  onFailure->setObjectName(QStringLiteral("notifyOnFailure"));
  onFailure->setAccessibleName(QStringLiteral("Only on failure"));
  // The ids 0 and 1 are the notify tags that state() reports and setNotifyTag() accepts. The group
  // is exclusive by default, so checking one button clears the other.
  notifyGroup_->addButton(afterEvery, 0);
  notifyGroup_->addButton(onFailure, 1);
  // Starts with a choice made; in an exclusive group a click cannot clear the checked button, so
  // one of the two stays selected.
  afterEvery->setChecked(true);
  notifyHelp_ = makeHelp("notifyHelp", {});
  auto* notifyRow = new QHBoxLayout;
  notifyRow->addWidget(afterEvery);
  notifyRow->addWidget(onFailure);
  notifyRow->addWidget(notifyHelp_);
  notifyRow->addStretch(1);
  ngrid->addLayout(notifyRow, 2, 0, 1, 3);

  desktop_ = makeBox("desktopNotificationButton", QStringLiteral("Show desktop &notification"));
  help_[3] = makeHelp("desktopHelp", {});
  locks_[kDesktopLock] = makeLock("desktopLock");
  ngrid->addWidget(desktop_, 3, 0, 1, 2);
  ngrid->addWidget(help_[3], 3, 2);
  ngrid->addWidget(locks_[kDesktopLock], 3, 3);
  missed_ = makeBox("missedJobButton",
                    QStringLiteral("Start the missed scheduled backup/restore when &computer is turned on"));
  locks_[kMissedLock] = makeLock("missedLock");
  ngrid->addWidget(missed_, 4, 0, 1, 3);
  ngrid->addWidget(locks_[kMissedLock], 4, 3);

  cutoff_ = makeBox("cutoffButton", QStringLiteral("&Stop at cut-off time"));
  cutoffTime_ = new QTimeEdit(notices);
  cutoffTime_->setObjectName(QStringLiteral("cutoffPicker"));
  cutoffTime_->setAccessibleName(QStringLiteral("Cut-off time"));
  cutoffTime_->setDisplayFormat(widgets::LocaleTimes::timeFormat(true));
  cutoffTime_->setMaximumWidth(120);
  // Typed like the start time (a field a person cannot type into only looks broken).
  TypedTimeField::install(cutoffTime_);
  cutoffHelp_ = makeHelp("cutoffHelp", QStringLiteral("A running scheduled backup stops at this time."));
  locks_[kCutoffLock] = makeLock("cutoffLock");
  ngrid->addWidget(cutoff_, 5, 0);
  ngrid->addWidget(cutoffTime_, 5, 1);
  ngrid->addWidget(cutoffHelp_, 5, 2);
  ngrid->addWidget(locks_[kCutoffLock], 5, 3);
  guides_[kCutoffGuide] = makeGuide("cutoffGuide");
  ngrid->addWidget(guides_[kCutoffGuide], 5, 4);
  outer->addWidget(notices);

  auto* buttons = new QHBoxLayout;
  helpPage_ = new QPushButton(QStringLiteral("Hel&p"), this);
  helpPage_->setObjectName(QStringLiteral("helpPageButton"));
  helpPage_->setAccessibleName(QStringLiteral("Help"));
  manage_ = new QPushButton(QStringLiteral("Mana&ge scheduled jobs"), this);
  manage_->setObjectName(QStringLiteral("manageScheduledJobsButton"));
  manage_->setAccessibleName(QStringLiteral("Manage scheduled jobs"));
  manage_->setStyleSheet(QStringLiteral("color: rgb(19, 90, 172);"));
  save_ = new QPushButton(QStringLiteral("Sa&ve"), this);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setAccessibleName(QStringLiteral("Save"));
  // The style sheet fixes the background, so the disabled state needs a rule of its own; otherwise
  // a disabled button would keep the same blue.
  save_->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: rgb(19, 90, 172); "
                                      "padding: 4px 16px; border-radius: 3px; }"
                                      "QPushButton:disabled { background-color: rgb(150, 170, 200); }"));
  buttons->addWidget(helpPage_);
  buttons->addWidget(manage_);
  buttons->addStretch(1);
  buttons->addWidget(save_);
  outer->addLayout(buttons);
  outer->addStretch(1);

  // Has to come after all the controls above exist, because it writes to the labels, the
  // start-immediately box, the four help buttons and the notify help button.
  setRestoreTexts(false);
  resetSchedulerUI();

  // These connections rely on signals that Qt raises for user input: activated rather than
  // currentIndexChanged, clicked rather than toggled, textEdited rather than textChanged. With the
  // latter of each pair, setters such as setDayChecked() or setEmail() would call the delegate
  // back while it fills the form. Choosing the current menu item again still raises activated.
  connect(type_, QOverload<int>::of(&QComboBox::activated), this, [this] { delegate_.backupSetSelection(); });
  connect(dayGroup_, &QButtonGroup::idClicked, this, [this] { delegate_.getSelectedDays(); });
  connect(daily_, &QCheckBox::clicked, this, [this] { delegate_.setDailyJob(); });
  connect(immediately_, &QCheckBox::clicked, this, [this] { delegate_.immidiatelyRunSchedule(); });
  // editingFinished comes on Return and again when the focus leaves. If the field was set to 09:00
  // and the user types 09:30 and presses Return, the change is reported once; leaving the field
  // then finds 09:30 already remembered and stops.
  connect(startTime_, &QTimeEdit::editingFinished, this, [this] {
    if (startTime_->time() == startTimeReported_) return;
    // Remembered before the call, so that if the delegate's work takes the focus away, for
    // instance by opening a dialog, the signal this raises does not report the same time again.
    startTimeReported_ = startTime_->time();
    delegate_.editSchedule();
  });
  connect(emails_, &QLineEdit::textEdited, this, [this] { delegate_.emailTextChanged(); });
  connect(email_, &QCheckBox::clicked, this, [this] { delegate_.sendEmailNotificationButtonStateToggle(); });
  connect(notifyGroup_, &QButtonGroup::idClicked, this, [this] { delegate_.notifyMe(); });
  connect(desktop_, &QCheckBox::clicked, this, [this] { delegate_.editNotifyMeOnDesktop(); });
  connect(missed_, &QCheckBox::clicked, this, [this] { delegate_.editStartMissedScheduleJob(); });
  connect(cutoff_, &QCheckBox::clicked, this, [this] { delegate_.enableCutoffTime(); });
  // The same guard as for the start time, with its own remembered value.
  connect(cutoffTime_, &QTimeEdit::editingFinished, this, [this] {
    if (cutoffTime_->time() == cutoffTimeReported_) return;
    cutoffTimeReported_ = cutoffTime_->time();
    delegate_.editCutOffTime();
  });
  connect(save_, &QPushButton::clicked, this, [this] { delegate_.saveClicked(); });
  connect(helpPage_, &QPushButton::clicked, this, [this] { delegate_.onlineHelp(); });
  connect(manage_, &QPushButton::clicked, this, [this] { delegate_.viewManageScheduleJobs(); });
  connect(back_, &QPushButton::clicked, this, [this] { delegate_.backToLocalBackupTab(); });
}

bool SchedulerForm::eventFilter(QObject* watched, QEvent* event) {
  // Only observes: the event is passed on, so the field still takes the focus as usual.
  if (watched == emails_ && event->type() == QEvent::FocusIn) delegate_.emailTextBegan();
  return QWidget::eventFilter(watched, event);
}

// Blocks every signal of the control while `change` runs, for all listeners and not just this
// form. The blocker restores the previous state when it goes out of scope, even if `change`
// throws.
void SchedulerForm::silently(QObject* control, const std::function<void()>& change) {
  const QSignalBlocker blocker(control);
  change();
}

// Both times are placed on the same date. A start at 22:00 with a cut-off at 06:00 therefore
// yields a cut-off value earlier than the start value, and whoever uses the state has to allow for
// that.
ScheduleFormState SchedulerForm::state(Time today) const {
  ScheduleFormState s;
  s.typeTag = selectedTag();
  s.daily = daily_->isChecked();
  s.startImmediately = immediately_->isChecked();
  s.days = checkedDays();
  s.startTime = atPickerTime(today, startTime_->time());
  s.emailOn = email_->isChecked();
  // The text goes out as typed, in UTF-8; it is neither trimmed, split nor checked here.
  s.emails = emails_->text().toStdString();
  // checkedId() is -1 when nothing is checked, which also becomes 0.
  s.notifyTag = notifyGroup_->checkedId() == 1 ? 1 : 0;
  s.desktopOn = desktop_->isChecked();
  s.missedOn = missed_->isChecked();
  s.cutoffOn = cutoff_->isChecked();
  s.cutoffTime = atPickerTime(today, cutoffTime_->time());
  return s;
}

int SchedulerForm::selectedTag() const { return type_->currentData().toInt(); }

void SchedulerForm::selectTag(int tag) {
  const int index = type_->findData(tag);
  // A tag that is not in the menu selects the first item, because index -1 would leave the menu
  // with no selection. Hidden items are not skipped.
  silently(type_, [&] { type_->setCurrentIndex(index < 0 ? 0 : index); });
}

void SchedulerForm::setTypeMenuShown(bool shown) {
  type_->setVisible(shown);
  typeLabel_->setVisible(shown);
}

void SchedulerForm::setBackButtonShown(bool shown) { back_->setVisible(shown); }

int SchedulerForm::typeItemCount() const { return type_->count(); }

void SchedulerForm::setTypeItemHidden(int index, bool hidden) {
  // Removes the row from the drop-down list only. The selection does not move, so hiding the
  // current item leaves it selected until selectTag() or the user picks another.
  if (auto* list = qobject_cast<QListView*>(type_->view())) list->setRowHidden(index, hidden);
  // A hidden item is not chosen by the keys or the wheel either.
  if (auto* model = qobject_cast<QStandardItemModel*>(type_->model()))
    if (QStandardItem* item = model->item(index)) item->setEnabled(!hidden);
}

bool SchedulerForm::typeItemHidden(int index) const {
  const auto* list = qobject_cast<const QListView*>(type_->view());
  // Answers from the drop-down list, not from the item's enabled flag.
  return list && list->isRowHidden(index);
}

// Clears the e-mail settings, the desktop, missed-job and daily boxes and the days. The type, both
// times, the start-immediately and cut-off boxes and the notify choice keep their values, so a
// caller that wants those reset has to set them too.
void SchedulerForm::resetSchedulerUI() {
  setEmail(false, "");
  setEmailControlsEnabled(false);
  desktop_->setChecked(false);
  missed_->setChecked(false);
  daily_->setChecked(false);
  resetAllDays(false);
}

void SchedulerForm::resetAllDays(bool checked) {
  for (auto* cell : days_) cell->setChecked(checked);
}

// The days come in ascending order, with 0 for Sunday: Monday and Friday checked give {1, 5}, and
// no day checked gives an empty vector.
std::vector<int> SchedulerForm::checkedDays() const {
  std::vector<int> checked;
  for (int day = 0; day < 7; ++day)
    if (days_[static_cast<std::size_t>(day)]->isChecked()) checked.push_back(day);
  return checked;
}

// Takes a number of days, not a day index: with {1, 5} checked the caller passes 2 and gets the
// week-day title. Counts outside 0 to 7 leave the box and its title as they are. Both titles keep
// D as the shortcut.
void SchedulerForm::setDailyJobTitle(int checked) {
  if (checked >= 1 && checked <= 6) {
    daily_->setChecked(true);
    daily_->setText(QStringLiteral("Week-&Day(s)"));
  } else if (checked == 7) {
    daily_->setChecked(true);
    daily_->setText(QStringLiteral("&Daily schedule"));
  } else if (checked == 0) {
    daily_->setText(QStringLiteral("&Daily schedule"));
    daily_->setChecked(false);
  }
  // text() returns a copy, so removing the & here does not touch the visible title.
  daily_->setAccessibleName(daily_->text().remove(QLatin1Char('&')));
}

void SchedulerForm::setDailyChecked(bool on) { daily_->setChecked(on); }

void SchedulerForm::setDayChecked(int day, bool on) {
  // An index outside 0 to 6 is ignored.
  if (day >= 0 && day < 7) days_[static_cast<std::size_t>(day)]->setChecked(on);
}

void SchedulerForm::setStartImmediately(bool on) { immediately_->setChecked(on); }

void SchedulerForm::setStartTime(Time t) {
  silently(startTime_, [&] { startTime_->setTime(localTimeOf(t)); });
  // Takes the new time as already reported; without this, merely leaving the field would report it
  // as a user's change. It is read back from the field because that is the value the later
  // comparison uses.
  startTimeReported_ = startTime_->time();
}

void SchedulerForm::setStartTimeEnabled(bool enabled) { startTime_->setEnabled(enabled); }

void SchedulerForm::setCutoffTime(Time t) {
  silently(cutoffTime_, [&] { cutoffTime_->setTime(localTimeOf(t)); });
  cutoffTimeReported_ = cutoffTime_->time();
}

void SchedulerForm::setCutoffTimeEnabled(bool enabled) { cutoffTime_->setEnabled(enabled); }

// Sets values only. Checking the box does not enable the address field and the notify buttons;
// that takes a separate setEmailControlsEnabled() call, as resetSchedulerUI() makes.
void SchedulerForm::setEmail(bool on, const std::string& addresses) {
  email_->setChecked(on);
  emails_->setText(QString::fromStdString(addresses));
}

// Covers what depends on the e-mail box but not the box itself, so the user can still turn it on
// while the rest is disabled.
void SchedulerForm::setEmailControlsEnabled(bool enabled) {
  emails_->setEnabled(enabled);
  for (auto* button : notifyGroup_->buttons()) button->setEnabled(enabled);
  notifyHelp_->setEnabled(enabled);
}

std::string SchedulerForm::emailText() const { return emails_->text().toStdString(); }

void SchedulerForm::setEmailText(const std::string& text) { emails_->setText(QString::fromStdString(text)); }

void SchedulerForm::setNotifyTag(int tag) {
  // Any tag other than 1 selects button 0, matching what state() reports.
  if (auto* button = notifyGroup_->button(tag == 1 ? 1 : 0)) button->setChecked(true);
}

// The cut-off lock icon and guide are not included; they follow applyLocks(), setGuideShown() and
// the hide methods.
void SchedulerForm::setCutoffControlsShown(bool shown) {
  cutoff_->setVisible(shown);
  cutoffTime_->setVisible(shown);
  cutoffHelp_->setVisible(shown);
}

void SchedulerForm::setRestoreTexts(bool restore) {
  // Fills %1 in the four tool tips below, as in "To run your restore jobs daily, select this
  // option."
  const QString job = restore ? QStringLiteral("restore") : QStringLiteral("backup");
  typeField_->setText(restore ? QStringLiteral("Schedule restore") : QStringLiteral("Schedule backup"));
  startTimeLabel_->setText(restore ? QStringLiteral("Restore Start &Time") : QStringLiteral("Backup Start &Time"));
  immediately_->setText(restore ? QStringLiteral("Start the Restore &immediately")
                                : QStringLiteral("Start the Backup &immediately"));
  immediately_->setAccessibleName(immediately_->text().remove(QLatin1Char('&')));
  help_[0]->setToolTip(QStringLiteral("Set the time at which your scheduled %1 should start.").arg(job));
  help_[1]->setToolTip(QStringLiteral("To run your %1 jobs daily, select this option.").arg(job));
  help_[2]->setToolTip(QStringLiteral("Select the days of the week on which you wish to run your %1 jobs.").arg(job));
  help_[3]->setToolTip(QStringLiteral("Select this option to receive %1 notification on your desktop.").arg(job));
  // setNotifyHelpShown() sets the same flag, so whichever of the two is called last decides.
  notifyHelp_->setVisible(!restore);
}

// Sets enabled states from the locks alone and so overrides earlier calls such as
// setStartTimeEnabled(false) or setCutoffTimeEnabled(false) when the control is not locked. Calls
// that narrow the state further belong after this one.
void SchedulerForm::applyLocks(const std::array<bool, kLockCount>& locks) {
  const bool timeLocked = locks[kStartTimeLock];
  startTimeLabel_->setEnabled(!timeLocked);
  startTime_->setEnabled(!timeLocked);
  const bool frequency = !locks[kFrequencyLock];
  daily_->setEnabled(frequency);
  // The frequency lock covers the daily box, the seven days and the start-immediately box
  // together, but not the start time.
  for (auto* cell : days_) cell->setEnabled(frequency);
  immediately_->setEnabled(frequency);
  cutoff_->setEnabled(!locks[kCutoffLock]);
  cutoffTime_->setEnabled(!locks[kCutoffLock]);
  email_->setEnabled(!locks[kEmailLock]);
  // There are three cases: locked disables the dependent controls, unlocked with the box checked
  // enables them, and unlocked with the box unchecked leaves them as they were. Since the box's
  // current value decides, setEmail() should run before this.
  if (locks[kEmailLock])
    setEmailControlsEnabled(false);
  else if (email_->isChecked())
    setEmailControlsEnabled(true);
  desktop_->setEnabled(!locks[kDesktopLock]);
  missed_->setEnabled(!locks[kMissedLock]);
  for (int i = 0; i < kLockCount; ++i) locks_[static_cast<std::size_t>(i)]->setVisible(locks[static_cast<std::size_t>(i)]);
}

// The guide is used directly as an array index; kGuideCount is the array's size and not a valid
// argument.
void SchedulerForm::setGuideShown(Guide guide, bool shown) { guides_[guide]->setVisible(shown); }

void SchedulerForm::hideGuides() {
  for (auto* guide : guides_) guide->hide();
}

// Hides the icons only. Controls disabled by applyLocks() stay disabled until setAllEnabled() or
// another applyLocks() enables them.
void SchedulerForm::hideLocks() {
  for (auto* lock : locks_) lock->hide();
}

void SchedulerForm::setAllEnabled() {
  // The search is recursive, so it reaches the controls inside both group boxes. It also undoes
  // the disabling done by locks and by setEmailControlsEnabled(false), which must be applied again
  // afterwards if they are still to hold. Visibility does not change, so lock icons on show
  // remain.
  for (auto* child : findChildren<QWidget*>()) child->setEnabled(true);
  startTimeLabel_->setEnabled(true);
}

}  // namespace velmor::app
