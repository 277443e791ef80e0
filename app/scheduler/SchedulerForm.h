// The scheduler tab's form: the type menu, the start time, the daily box and the seven day cells, the
// start-immediately box, the notification and cut-off controls, the lock icons and help buttons, the help
// page, manage and Save buttons. It shows and reports a ScheduleFormState; what a change means for the
// schedules is the controller's, which it hears through Delegate. Every control has an object name, an
// accessible name and a mnemonic (the "?" help buttons only a tool tip). GUI thread only.
#pragma once

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTime>
#include <QWidget>
#include <array>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "common/foundation/ScheduleFormState.h"

namespace velmor::app {

class SchedulerForm : public QWidget {
  Q_OBJECT

 public:
  using Time = std::chrono::system_clock::time_point;

  // The controls' actions; each is a user's change of that control (programmatic changes are silent).
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void backupSetSelection() {}
    virtual void getSelectedDays() {}
    virtual void setDailyJob() {}
    virtual void immidiatelyRunSchedule() {}
    virtual void editSchedule() {}
    virtual void emailTextBegan() {}
    virtual void emailTextChanged() {}
    virtual void sendEmailNotificationButtonStateToggle() {}
    virtual void notifyMe() {}
    virtual void editNotifyMeOnDesktop() {}
    virtual void editStartMissedScheduleJob() {}
    virtual void enableCutoffTime() {}
    virtual void editCutOffTime() {}
    virtual void saveClicked() {}
    virtual void onlineHelp() {}
    virtual void viewManageScheduleJobs() {}
    virtual void backToLocalBackupTab() {}
  };

  // The six lock icons.
  enum Lock { kStartTimeLock, kFrequencyLock, kCutoffLock, kEmailLock, kDesktopLock, kMissedLock, kLockCount };
  static constexpr const char* kLockToolTip =
      "This option has been locked by Administrator. Contact your Administrator to unlock it.";

  explicit SchedulerForm(Delegate& delegate, QWidget* parent = nullptr);

  // --- The form's state ---
  // `today` gives the pickers' dates.
  ScheduleFormState state(Time today) const;
  int selectedTag() const;
  void selectTag(int tag);
  void setTypeMenuShown(bool shown);
  // The type menu's items; an item left out of its list (by index) can no longer be chosen.
  int typeItemCount() const;
  void setTypeItemHidden(int index, bool hidden);
  bool typeItemHidden(int index) const;
  void setBackButtonShown(bool shown);

  // --- Days and frequency ---
  void resetSchedulerUI();
  void resetAllDays(bool checked);
  std::vector<int> checkedDays() const;
  // 1 to 6 days: on, "Week-Day(s)"; 7: on, "Daily schedule"; 0: "Daily schedule", off.
  void setDailyJobTitle(int checked);
  void setDailyChecked(bool on);
  bool dailyChecked() const { return daily_->isChecked(); }
  void setDayChecked(int day, bool on);
  void setStartImmediately(bool on);
  bool startImmediately() const { return immediately_->isChecked(); }
  void setStartTime(Time t);
  void setStartTimeEnabled(bool enabled);
  void setCutoffTime(Time t);
  void setCutoffTimeEnabled(bool enabled);

  // --- Notification and cut-off controls ---
  void setEmail(bool on, const std::string& addresses);
  void setEmailControlsEnabled(bool enabled);
  std::string emailText() const;
  void setEmailText(const std::string& text);
  bool emailChecked() const { return email_->isChecked(); }
  void setNotifyTag(int tag);
  void setDesktop(bool on) { desktop_->setChecked(on); }
  void setMissed(bool on) { missed_->setChecked(on); }
  void setCutoff(bool on) { cutoff_->setChecked(on); }
  bool cutoffChecked() const { return cutoff_->isChecked(); }
  void setCutoffControlsShown(bool shown);
  void setNotifyHelpToolTip(const QString& tip) { notifyHelp_->setToolTip(tip); }
  void setNotifyHelpShown(bool shown) { notifyHelp_->setVisible(shown); }

  // --- Texts of the mode ---
  void setRestoreTexts(bool restore);

  // --- The visual guide: pointers beside the start time, the days, the cut-off and the e-mail controls ---
  enum Guide { kStartTimeGuide, kDaysGuide, kCutoffGuide, kEmailGuide, kGuideCount };
  void setGuideShown(Guide guide, bool shown);
  bool guideShown(Guide guide) const { return !guides_[guide]->isHidden(); }
  void hideGuides();

  // --- Locks ---
  // Each lock disables its controls and shows its icon; an unlocked control is enabled.
  void applyLocks(const std::array<bool, kLockCount>& locks);
  bool lockShown(Lock lock) const { return !locks_[lock]->isHidden(); }
  void hideLocks();
  void setAllEnabled();

  // The controls, for the controller's reading and the tests' driving.
  QComboBox* typePopUp() const { return type_; }
  QCheckBox* dailyBox() const { return daily_; }
  QCheckBox* dayCell(int day) const { return days_[static_cast<std::size_t>(day)]; }
  QCheckBox* immediatelyBox() const { return immediately_; }
  QTimeEdit* startTimePicker() const { return startTime_; }
  QCheckBox* emailBox() const { return email_; }
  QLineEdit* emailField() const { return emails_; }
  QCheckBox* desktopBox() const { return desktop_; }
  QCheckBox* missedBox() const { return missed_; }
  QCheckBox* cutoffBox() const { return cutoff_; }
  QTimeEdit* cutoffPicker() const { return cutoffTime_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* manageButton() const { return manage_; }
  QLabel* typeField() const { return typeField_; }
  QLabel* startTimeLabel() const { return startTimeLabel_; }

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QCheckBox* makeBox(const char* name, const QString& text);
  QPushButton* makeHelp(const char* name, const QString& tip);
  QLabel* makeLock(const char* name);
  QLabel* makeGuide(const char* name);
  void silently(QObject* control, const std::function<void()>& change);

  Delegate& delegate_;
  QLabel* typeLabel_;
  QComboBox* type_;
  QPushButton* back_;
  QLabel* typeField_;
  QLabel* startTimeLabel_;
  QTimeEdit* startTime_;
  QCheckBox* daily_;
  std::array<QCheckBox*, 7> days_{};
  QButtonGroup* dayGroup_;
  QCheckBox* immediately_;
  QCheckBox* email_;
  QLineEdit* emails_;
  QButtonGroup* notifyGroup_;
  QPushButton* notifyHelp_;
  QCheckBox* desktop_;
  QCheckBox* missed_;
  QCheckBox* cutoff_;
  QTimeEdit* cutoffTime_;
  // The times the two fields held when last set or last reported: a field that loses the focus without a
  // change of its time reports nothing, so leaving it after a save leaves nothing unsaved.
  QTime startTimeReported_;
  QTime cutoffTimeReported_;
  QPushButton* cutoffHelp_;
  std::array<QPushButton*, 4> help_{};
  std::array<QLabel*, kLockCount> locks_{};
  std::array<QLabel*, kGuideCount> guides_{};
  QPushButton* helpPage_;
  QPushButton* manage_;
  QPushButton* save_;
};

}  // namespace velmor::app
