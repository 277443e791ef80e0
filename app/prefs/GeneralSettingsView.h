// The settings tab's widgets, built in code: the groups of the general settings, continuous backup, the
// verification, and the boxes that hold the bandwidth, exclusion and advanced views, stacked 15 points
// apart in a scroll area, with the Save button. The controls carry the names the administrator's locks
// use. Holds no rules: GeneralSettingsController fills and reads it. GUI thread only.
#pragma once

#include <QScrollArea>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;
class QTimeEdit;
class QVBoxLayout;

namespace velmor::app {

class GeneralSettingsView : public QScrollArea {
  Q_OBJECT

 public:
  static constexpr int kGroupSpacing = 15;

  explicit GeneralSettingsView(QWidget* parent = nullptr);

  // The boxes that hold the other views.
  void setBandwidthView(QWidget* view);
  void setExcludeView(QWidget* view);
  void setAdvanceView(QWidget* view);
  // Shows the groups for the account kind and sizes the document.
  void showGroups(bool cdp, bool startBackupTimer, bool verification, bool battery);

  QGroupBox *mpcContainerBox, *settingsContainerBox, *cdpContainerBox, *verifyBackupSetContinerBox,
      *bandwidthThrottleContanierBox, *viewExcludedFilesContaninerBox, *advanceContainerBox;
  QLineEdit* mpcNameText;
  QCheckBox *showHidden, *multiChunkUpload, *powerOff, *wakeFromSleep, *monitorStartup, *monochromeIcon,
      *softwareUpdate, *scheduleFailAlert, *notifySpecialFailure, *battery;
  QSpinBox *backupFailDays, *notifyFailure, *notifySpecialFailureValue, *batteryPercent;
  QLabel *notifyFailureLabel, *batteryLabel;
  // The buttons that show the failure and battery settings' explanations.
  QToolButton *notifyFailureInfo, *notifySpecialFailureInfo, *batteryInfo;
  QCheckBox* cdp;
  QComboBox* cdpFrequency;
  QLabel* cdpHeader;
  QPushButton* cdpHelp;
  QCheckBox* startBackupTimer;
  QSpinBox* startBackupTimerMinutes;
  QLineEdit* verifyDays;
  QComboBox* verifyUnit;
  QLabel* verifyAt;
  QTimeEdit* verifyTime;
  QPushButton* verifyNow;
  QComboBox* languagePopup;
  QPushButton* saveButton;

 private:
  QWidget* document_;
  QVBoxLayout* stack_;
};

}  // namespace velmor::app
