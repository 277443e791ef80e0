/*
 * Builds the whole settings page in the constructor, then lets its owner plug in three further
 * views and show or hide groups by account kind. Controls are created as children of their group
 * box, lined up by row(), and stacked in that box's layout; the boxes go into one document widget
 * that the scroll area takes over at the end. No control's change signal is connected here: values
 * go in and out through the public pointers. The plug-in calls rely on layouts the constructor
 * gave the boxes, and showGroups() finds one label by its object name.
 */
#include "app/prefs/GeneralSettingsView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/prefs/GeneralSettings.h"
#include "app/prefs/PrefsTexts.h"
#include "app/prefs/PrefsWidgets.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/widgets/LocaleTimes.h"
#include "common/widgets/TypedTimeField.h"

namespace velmor::app {
namespace {

// The range also acts as a clamp: a new QSpinBox holds 0, so with a minimum of 1 it starts at 1,
// and a later setValue(0) shows 1 as well. Whoever fills the box and reads it back gets the
// clamped number.
QSpinBox* spin(const char* name, int minimum, int maximum, QWidget* parent) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setRange(minimum, maximum);
  box->setFixedWidth(64);
  return box;
}

// A row of widgets with the lock icon at its end.
QHBoxLayout* row(std::initializer_list<QWidget*> widgets, const char* lockName, QWidget* parent) {
  // The line has no parent yet; the addLayout() call that receives it takes ownership. The widgets
  // already belong to their group box, so the layout only positions them.
  auto* line = new QHBoxLayout();
  for (QWidget* widget : widgets) line->addWidget(widget);
  // A null lockName gives a row without an icon, as the start timer's row does.
  if (lockName) line->addWidget(PrefsWidgets::lockIcon(lockName, parent));
  // The stretch takes up the spare width, keeping the controls together at the left.
  line->addStretch();
  return line;
}

}  // namespace

// document_ starts without a parent and belongs to the view only once setWidget() has run at the
// end of the constructor.
GeneralSettingsView::GeneralSettingsView(QWidget* parent) : QScrollArea(parent), document_(new QWidget()) {
  using W = PrefsWidgets;
  setObjectName(QStringLiteral("settingsView"));
  // Lets the document follow the viewport's width; without it the page would keep its own size
  // when the window is resized.
  setWidgetResizable(true);
  document_->setObjectName(QStringLiteral("settingsDocument"));
  stack_ = new QVBoxLayout(document_);
  stack_->setSpacing(kGroupSpacing);
  // A control reached by its mnemonic or by Tab comes into sight.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    // The signal reports focus changes of the whole application, and now is null when focus leaves
    // it. Hence both tests: only a widget inside the document may scroll this page.
    if (now && document_->isAncestorOf(now)) ensureWidgetVisible(now);
  });

  mpcContainerBox = W::group("Computer name", "mpcContainerBox", document_);
  {
    auto* layout = new QVBoxLayout(mpcContainerBox);
    layout->addWidget(W::label("Backup location on your Dunmeer account", "backupLocationLabel", mpcContainerBox));
    mpcNameText = new QLineEdit(mpcContainerBox);
    mpcNameText->setObjectName(QStringLiteral("mpcNameText"));
    mpcNameText->setMaximumWidth(360);
    layout->addWidget(mpcNameText);
  }

  settingsContainerBox = W::group("General", "settingsContainerBox", document_);
  {
    auto* layout = new QVBoxLayout(settingsContainerBox);
    QWidget* box = settingsContainerBox;
    showHidden = W::checkBox("Show hidden files", "showHiddenCheckbox", box);
    multiChunkUpload = W::checkBox("Upload multiple file chunks", "multiChunkUploadCheckbox", box);
    powerOff = W::checkBox("Power off the computer after a scheduled job", "powerOffCheckbox", box);
    wakeFromSleep = W::checkBox("Wake the computer from sleep for scheduled jobs", "wakeFromSleepCheckbox", box);
    // The text needs the localized application name in place of %@, so the finished string goes
    // straight to QCheckBox and the object name is set by hand.
    monitorStartup = new QCheckBox(
        QString::fromStdString(PrefsTexts::format("Start the %@ tray icon on system startup",
                                                  {DKLocalizedString("ApplicationFullName")})),
        box);
    monitorStartup->setObjectName(QStringLiteral("monitorStartupCheckbox"));
    monochromeIcon = W::checkBox("Use a monochrome tray icon", "monochromeIconCheckbox", box);
    softwareUpdate = W::checkBox("Notify me of software updates", "softwareUpdateCheckbox", box);
    layout->addLayout(row({showHidden}, "showHiddenLock", box));
    layout->addLayout(row({multiChunkUpload}, "multiChunkUploadLock", box));
    layout->addLayout(row({powerOff}, "pwrOffLock", box));
    layout->addLayout(row({wakeFromSleep}, "wakeUpLock", box));
    layout->addLayout(row({monitorStartup}, "monitorSystemStartLock", box));
    layout->addLayout(row({monochromeIcon}, "blackAndWhiteIconLock", box));
    layout->addLayout(row({softwareUpdate}, "notifyUpdateLock", box));

    scheduleFailAlert = W::checkBox("Alert me when no scheduled backup succeeded for", "backupFailLabel", box);
    // At least one day: a stored 0 would appear as 1.
    backupFailDays = spin("backupFailDaysField", 1, 999, box);
    layout->addLayout(row({scheduleFailAlert, backupFailDays, W::label("days", "backupFailDaysLabel", box)},
                          "daysAlertSchLock", box));
    notifyFailureLabel = W::label("Report a backup as failed when more files than this failed:", "notifyFailureLabel", box);
    // Unlike the day count and the battery level, the failure percentages may be 0, the strictest
    // setting of "more files than this".
    notifyFailure = spin("notifyFailureStepper", 0, 100, box);
    notifyFailureInfo = W::infoButton("notifyFailureInfoButton", box);
    layout->addLayout(row({notifyFailureLabel, notifyFailure, W::label("%", "notifyFailurePercentLabel", box),
                           notifyFailureInfo},
                          "notifyFailureLock", box));
    notifySpecialFailure = W::checkBox("Report a backup as failed when more files than this are missing:",
                                       "notifySpecialFailureCheckbox", box);
    notifySpecialFailureValue = spin("notifySpecialFailureStepper", 0, 100, box);
    notifySpecialFailureInfo = W::infoButton("notifySpecialFailureInfoButton", box);
    layout->addLayout(row({notifySpecialFailure, notifySpecialFailureValue,
                           W::label("%", "notifySpecialFailurePercentLabel", box), notifySpecialFailureInfo},
                          "notifySpecialFailureLock", box));
    battery = W::checkBox("Stop scheduled backups when the battery is below", "batteryCheckbox", box);
    batteryPercent = spin("batteryStepper", 1, 100, box);
    batteryLabel = W::label("%", "batteryPercentLabel", box);
    batteryInfo = W::infoButton("batteryInfoButton", box);
    layout->addLayout(row({battery, batteryPercent, batteryLabel, batteryInfo}, "batteryLowLock", box));
    // The popup is a child of the box but sits in no layout. Showing it would also take a row for
    // it, or it would lie over the other controls at the box's top left corner.
    languagePopup = new QComboBox(box);
    languagePopup->setObjectName(QStringLiteral("languagePopup"));
    for (const char* name : {"English", "French", "German", "Spanish"}) languagePopup->addItem(W::tr(name));
    languagePopup->setVisible(false);  // offered nowhere: the relaunch shows English
  }

  // The group has no title of its own because the heading is a label in the first row, where the
  // help button and the lock can stand beside it.
  cdpContainerBox = W::group("", "cdpContainerBox", document_);
  {
    auto* layout = new QVBoxLayout(cdpContainerBox);
    QWidget* box = cdpContainerBox;
    cdpHeader = W::label("Continuous backup", "cdpHeader", box);
    cdpHeader->setStyleSheet(QStringLiteral("font-weight: bold;"));
    cdpHelp = new QPushButton(QStringLiteral("?"), box);
    cdpHelp->setObjectName(QStringLiteral("cdpHelpButton"));
    cdpHelp->setFixedWidth(26);
    layout->addLayout(row({cdpHeader, cdpHelp}, "cdpDedupLock", box));
    cdp = W::checkBox("Back up changed files &continuously", "cdpCheckbox", box);
    cdpFrequency = new QComboBox(box);
    cdpFrequency->setObjectName(QStringLiteral("cdpFrequencyPopup"));
    // Items are added in the enum's order, so an item's index equals its enumerator's value:
    // thirtyMinutes is 2 and is the third item. Changing the order here or in CdpFrequency breaks
    // that match.
    for (auto frequency : {CdpFrequency::realTime, CdpFrequency::tenMinutes, CdpFrequency::thirtyMinutes,
                           CdpFrequency::sixtyMinutes})
      cdpFrequency->addItem(W::tr(GeneralSettings::frequencyTitle(frequency)));
    QLabel* every = W::label("e&very", "cdpFrequencyLabel", box);
    // A QLabel treats & as a shortcut mark only when it has a buddy. With it, the label's mnemonic
    // moves the focus to the frequency popup; without it, the & would be shown as text.
    every->setBuddy(cdpFrequency);
    layout->addLayout(row({cdp, every, cdpFrequency}, "cdpLock", box));
    startBackupTimer = W::checkBox("Start the backup after", "startBackupTimerCheckbox", box);
    startBackupTimerMinutes = spin("startBackupTimerStepper", 15, 60, box);
    // The step applies to the arrows only. From 15 they go 20, 25 and so on up to 60, but a typed
    // 17 is accepted and the next step up gives 22.
    startBackupTimerMinutes->setSingleStep(5);
    startBackupTimerMinutes->setValue(15);
    // The "minutes" label has no member pointer; showGroups() looks it up by the object name given
    // here, so the two names must change together.
    layout->addLayout(row({startBackupTimer, startBackupTimerMinutes,
                           W::label("minutes", "startBackupTimerMinutesLabel", box)},
                          nullptr, box));
    startBackupTimer->setObjectName(QStringLiteral("startBackupTimerCheckbox"));
  }

  verifyBackupSetContinerBox = W::group("Backup set verification", "verifyBackupSetContinerBox", document_);
  {
    auto* layout = new QVBoxLayout(verifyBackupSetContinerBox);
    QWidget* box = verifyBackupSetContinerBox;
    verifyDays = new QLineEdit(box);
    verifyDays->setObjectName(QStringLiteral("verifyDaysField"));
    verifyDays->setFixedWidth(48);
    verifyUnit = new QComboBox(box);
    verifyUnit->setObjectName(QStringLiteral("verifyUnitPopup"));
    verifyUnit->addItem(W::tr("Days"));
    verifyAt = W::label("at", "verifyAtLabel", box);
    verifyTime = new QTimeEdit(box);
    verifyTime->setObjectName(QStringLiteral("verifyTimePicker"));
    verifyTime->setDisplayFormat(widgets::LocaleTimes::timeFormat(true));
    TypedTimeField::install(verifyTime);
    verifyNow = new QPushButton(W::tr("Now"), box);
    verifyNow->setObjectName(QStringLiteral("verifyNowButton"));
    layout->addLayout(row({W::label("Verify the backup set every", "verifyLabel", box), verifyDays, verifyUnit, verifyAt,
                           verifyTime, W::label("Or", "verifyOrLabel", box), verifyNow},
                          "verifyNowLock", box));
  }

  bandwidthThrottleContanierBox = W::group("Bandwidth", "bandwidthThrottleContanierBox", document_);
  // The layout installs itself on the box, which then owns it, so the pointer needn't be kept.
  // setBandwidthView() reaches it through layout(), which would be null without this line; the two
  // boxes below work the same way.
  new QVBoxLayout(bandwidthThrottleContanierBox);
  viewExcludedFilesContaninerBox = W::group("Exclusions", "viewExcludedFilesContaninerBox", document_);
  new QVBoxLayout(viewExcludedFilesContaninerBox);
  advanceContainerBox = W::group("Advanced", "advanceContainerBox", document_);
  new QVBoxLayout(advanceContainerBox);

  // This list alone sets the order of the groups from top to bottom, whatever order they were
  // created in.
  for (QGroupBox* box : {mpcContainerBox, settingsContainerBox, cdpContainerBox, verifyBackupSetContinerBox,
                         bandwidthThrottleContanierBox, viewExcludedFilesContaninerBox, advanceContainerBox})
    stack_->addWidget(box);
  saveButton = new QPushButton(W::tr("&Save"), document_);
  saveButton->setObjectName(QStringLiteral("saveButton"));
  saveButton->setFixedWidth(110);
  stack_->addWidget(saveButton, 0, Qt::AlignRight);
  // On a tall window the spare height goes below the Save button instead of spreading the groups
  // apart.
  stack_->addStretch();
  // Comes last because QScrollArea wants the widget's layout in place before it takes the widget;
  // from here on the scroll area owns the document.
  setWidget(document_);
}

// Adding the view makes it a child of the box, so it is deleted with this page unless it is taken
// out first. A second call adds another view below the first rather than replacing it.
void GeneralSettingsView::setBandwidthView(QWidget* view) { bandwidthThrottleContanierBox->layout()->addWidget(view); }
void GeneralSettingsView::setExcludeView(QWidget* view) { viewExcludedFilesContaninerBox->layout()->addWidget(view); }
void GeneralSettingsView::setAdvanceView(QWidget* view) { advanceContainerBox->layout()->addWidget(view); }

// The timer's controls lie inside the continuous backup box, so startTimerShown has no visible
// effect while cdpShown is false. The name, general, bandwidth, exclusion and advanced boxes are
// left as they are.
void GeneralSettingsView::showGroups(bool cdpShown, bool startTimerShown, bool verification, bool batteryShown) {
  cdpContainerBox->setVisible(cdpShown);
  // The casts give the list a single element type, which the loop needs to deduce it. The null
  // test is for the label, which findChild() may not find.
  for (QWidget* timer : {static_cast<QWidget*>(startBackupTimer), static_cast<QWidget*>(startBackupTimerMinutes),
                         document_->findChild<QWidget*>(QStringLiteral("startBackupTimerMinutesLabel"))})
    if (timer) timer->setVisible(startTimerShown);
  verifyBackupSetContinerBox->setVisible(verification);
  for (QWidget* control : {static_cast<QWidget*>(battery), static_cast<QWidget*>(batteryPercent),
                           static_cast<QWidget*>(batteryLabel), static_cast<QWidget*>(batteryInfo)})
    control->setVisible(batteryShown);
  // Runs after the visibility changes, since hidden widgets no longer count in the layout's size.
  document_->adjustSize();
}

}  // namespace velmor::app
