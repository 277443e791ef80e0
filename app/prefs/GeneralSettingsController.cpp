/*
 * Connects the general tab's widgets to the settings models and to the network, exclusion and
 * advanced parts shown inside it. loadPrefrences reads the files into shown_, fills the widgets
 * from it and applies the administrator locks last; saving reads the widgets back over shown_ and
 * passes the result to each part. The filling_ flag separates changes made by code from those of
 * the person, so that only the latter mark the tab as dirty. Most methods also work before the
 * view exists and then use the values held in shown_ and name_. The widgets belong to the main
 * thread; the computer name commands go to a background queue.
 */
#include "app/prefs/GeneralSettingsController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/prefs/AdminLocks.h"
#include "app/prefs/AdvanceSettingsController.h"
#include "app/prefs/ExcludeSettingsController.h"
#include "app/prefs/GeneralSettingsView.h"
#include "app/prefs/NetworkSettingsController.h"
#include "app/prefs/PrefsTexts.h"
#include "app/prefs/PrefsWidgets.h"
#include "app/prefs/TextFilterValidator.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/HelpPages.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {
namespace {

constexpr int kSaveButtonTag = 10001;

// The order must match the items of the frequency list, since readForm uses the list's index to
// pick from here and showForm searches here for the index to select. Both count on four entries.
const CdpFrequency kFrequencies[] = {CdpFrequency::realTime, CdpFrequency::tenMinutes, CdpFrequency::thirtyMinutes,
                                     CdpFrequency::sixtyMinutes};

}  // namespace

// The paths are taken for the account signed in at this moment; refreshFiles renews them at each
// load and save. Without a clock in the parts the real one is used.
GeneralSettingsController::GeneralSettingsController(PrefsHost& host, Parts parts)
    : host_(host),
      parts_(std::move(parts)),
      general_(GeneralSettings::Files::fromResource(host.accountUserName()), host,
               parts_.clock ? parts_.clock : platform::Clock::real()),
      name_(ComputerNickName::Files::fromResource(host.accountUserName()), host, parts_.account),
      language_(parts_.languageFile, host, parts_.languagePreferences, parts_.relaunch) {
  // The name model shows its name through this callback. It may be called while there is no view,
  // and then does nothing.
  name_.setShowName([this](const ComputerNickName::Shown& shown) {
    if (!view_) return;
    view_->mpcNameText->setText(QString::fromStdString(shown.text));
    view_->mpcNameText->setToolTip(QString::fromStdString(shown.toolTip));
    view_->mpcNameText->clearFocus();
  });
  const std::string load = DKLocalizedString("LoadPreferences");
  // An empty text, or the key itself coming back, means no notification name is configured, and
  // nothing is observed. The handler runs on the main queue because loading touches widgets.
  if (!load.empty() && load != "LoadPreferences")
    loadObserver_ = platform::DistributedNotificationCenter::defaultCenter().observe(
        load, [this](const auto&) { loadPrefrences(false); }, platform::DispatchQueue::main());
}

GeneralSettingsController::~GeneralSettingsController() {
  // The observer goes first, so no later notification starts a load on a controller that is being
  // taken apart.
  if (loadObserver_) platform::DistributedNotificationCenter::defaultCenter().removeObserver(loadObserver_);
  delete cdpPanel_.data();
  // The page's validators and connections call into this controller: it goes with it, wherever it stands.
  delete view_.data();
}

// The signed-in account can change while the controller lives, so both models get their paths
// again before they read or write. Without this a save could go to the previous account's files.
void GeneralSettingsController::refreshFiles() {
  const std::string account = host_.accountUserName();
  general_.setFiles(GeneralSettings::Files::fromResource(account));
  name_.setFiles(ComputerNickName::Files::fromResource(account));
}

// The page is built on first use and the same one is returned afterwards. The parts' views are
// placed first, then the controls are connected, and the load comes last to fill the finished
// page.
GeneralSettingsView* GeneralSettingsController::view() {
  if (view_) return view_;
  view_ = new GeneralSettingsView();
  if (parts_.network) view_->setBandwidthView(parts_.network->view());
  // While the backup screen's exclusion window shows the exclusion view, the view stays there.
  if (parts_.exclude && !host_.isExcludeWindowVisible()) {
    view_->setExcludeView(parts_.exclude->view());
    parts_.exclude->changePathView(0);
  }
  if (parts_.advance) view_->setAdvanceView(parts_.advance->view());
  view_->verifyDays->setValidator(new TextFilterValidator(
      [this](const std::string& text) {
        // Item 0 of the unit list is days, where the filter caps the number at 30. The unit is
        // looked up on each call, so a changed unit counts from the next edit.
        return GeneralSettings::filterDays(text, view_->verifyUnit->currentIndex() == 0);
      },
      view_->verifyDays));
  view_->mpcNameText->setValidator(
      new TextFilterValidator([this](const std::string& text) { return name_.textDidChange(text); }, view_->mpcNameText));
  connectControls();
  loadPrefrences(false);
  return view_;
}

// Each connection has the view as its context object, so Qt drops them all when the view is
// destroyed.
void GeneralSettingsController::connectControls() {
  GeneralSettingsView* v = view_;
  for (QCheckBox* box : {v->showHidden, v->multiChunkUpload, v->powerOff, v->wakeFromSleep, v->monitorStartup,
                         v->monochromeIcon, v->softwareUpdate, v->notifySpecialFailure, v->battery})
    QObject::connect(box, &QCheckBox::toggled, v, [this] { markDirty(); });
  // Toggling the alert while the days field is disabled does not mark the tab as changed.
  QObject::connect(v->scheduleFailAlert, &QCheckBox::toggled, v, [this] {
    if (view_->backupFailDays->isEnabled()) markDirty();
  });
  for (QSpinBox* box : {v->backupFailDays, v->batteryPercent}) QObject::connect(box, &QSpinBox::valueChanged, v, [this] { markDirty(); });
  for (QSpinBox* box : {v->notifyFailure, v->notifySpecialFailureValue})
    QObject::connect(box, &QSpinBox::valueChanged, v, [this, box](int value) {
      // While the form is being filled, the percentage is left as stored and the tool tips wait
      // for showForm's single call.
      if (filling_) return;
      markDirty();
      // Stepping to 11 sets the box back to 10. That fires this handler once more, now with 10,
      // which is left alone, so the nesting ends there.
      if (GeneralSettings::stepPercent(value) != value) box->setValue(GeneralSettings::stepPercent(value));
      showToolTips();
    });
  // Filling the form must not run the plan check, show an alert or open the help panel, so only a
  // toggle by the person gets through.
  QObject::connect(v->cdp, &QCheckBox::toggled, v, [this](bool on) {
    if (!filling_) cdpCheckboxSelected(on);
  });
  QObject::connect(v->cdpFrequency, &QComboBox::currentIndexChanged, v, [this] {
    if (view_->cdp->isEnabled()) markDirty();
  });
  // textEdited fires for typing only, so setText from code does not count as an edit. timeChanged
  // on the next line fires for both and relies on filling_.
  QObject::connect(v->verifyDays, &QLineEdit::textEdited, v, [this] { markDirty(); });
  QObject::connect(v->verifyTime, &QTimeEdit::timeChanged, v, [this] { markDirty(); });
  QObject::connect(v->mpcNameText, &QLineEdit::textEdited, v, [this] { markDirty(); });
  QObject::connect(v->verifyNow, &QPushButton::clicked, v, [this] { nowAction(); });
  QObject::connect(v->cdpHelp, &QPushButton::clicked, v, [this] { onlineHelp(); });
  QObject::connect(v->saveButton, &QPushButton::clicked, v, [this] { saveSettings(true); });
  // activated is sent for the person's choice only, so setting the index below does not start a
  // second round. selectLanguage returns the index to show, which need not be the chosen one.
  QObject::connect(v->languagePopup, &QComboBox::activated, v, [this](int index) {
    const auto& names = AppLanguage::languages();
    if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return;
    view_->languagePopup->setCurrentIndex(language_.selectLanguage(names[static_cast<std::size_t>(index)].name, index));
  });
}

// Every edit signal ends up here. Setting a widget from code without filling_ would make the tab
// ask about changes nobody made.
void GeneralSettingsController::markDirty() {
  if (!filling_) setIsDirtyWindow(true);
}

void GeneralSettingsController::loadPrefrences(bool /*fromButton*/) {
  refreshFiles();
  const GeneralSettings::Layout layout = general_.layout();
  // shown_ is kept even without a view, because a later save starts from it.
  shown_ = general_.load();
  if (view_) {
    view_->showGroups(layout.cdp, layout.startBackupTimer, layout.verification, parts_.hasBattery);
    showForm(shown_);
  }
  if (parts_.advance) parts_.advance->loadTimeMachineBackupSet();
  if (parts_.exclude) {
    // The lists as the file holds them now (the monitor's preferences or the web console may have changed
    // them since they were read), unless the person's own edits of them wait to be saved: a later save
    // would otherwise write the older rows back.
    if (parts_.exclude->model().isExcludeSettingChanged()) {
      parts_.exclude->loadTableViews();
    } else {
      // Read only: the lists were seeded when the view was made.
      parts_.exclude->loadExcludePreference();
      parts_.exclude->loadPartialExcludePreference();
    }
  }
  // The locks come after everything else: showForm enables the frequency list by its value alone,
  // and the lock facts read the continuous-backup box that showForm has just set.
  name_.mpcNamefromFile();
  lockDetails();
}

// Starts from shown_, so a form field that no widget covers keeps its loaded value. Without a view
// the loaded form is returned unchanged.
GeneralSettingsForm GeneralSettingsController::readForm() const {
  if (!view_) return shown_;
  const GeneralSettingsView* v = view_;
  GeneralSettingsForm form = shown_;
  form.showHiddenFiles = v->showHidden->isChecked();
  form.uploadMultipleFileChunks = v->multiChunkUpload->isChecked();
  form.powerAfterScheduledJob = v->powerOff->isChecked();
  form.sleepWakeup = v->wakeFromSleep->isChecked();
  form.scheduleBackupFailAlert = v->scheduleFailAlert->isChecked();
  form.backupFailDays = v->backupFailDays->value();
  form.monochromeMenuIcon = v->monochromeIcon->isChecked();
  form.launchOnStartup = v->monitorStartup->isChecked();
  form.autoUpdate = v->softwareUpdate->isChecked();
  form.notifyFailureValue = v->notifyFailure->value();
  form.notifySpecialFailureState = v->notifySpecialFailure->isChecked();
  form.notifySpecialFailureValue = v->notifySpecialFailureValue->value();
  form.batteryButtonStatus = v->battery->isChecked();
  form.batteryPercent = v->batteryPercent->value();
  form.cdpEnabled = v->cdp->isChecked();
  const int frequency = v->cdpFrequency->currentIndex();
  // A list with nothing selected has index -1 and counts as real time, as does any index past the
  // four known entries.
  form.cdpFrequency = frequency >= 0 && frequency < 4 ? kFrequencies[frequency] : CdpFrequency::realTime;
  form.verifyDays = GeneralSettings::filterDays(v->verifyDays->text().toStdString(), v->verifyUnit->currentIndex() == 0);
  form.verifyUnit = "Days";
  const QTime time = v->verifyTime->time();
  form.verifyHour = time.hour();
  form.verifyMinute = time.minute();
  form.verifySecond = time.second();
  return form;
}

// filling_ is up from the first widget to the last, since most setters below send the same signals
// as an edit by the person.
void GeneralSettingsController::showForm(const GeneralSettingsForm& form) {
  if (!view_) return;
  filling_ = true;
  GeneralSettingsView* v = view_;
  v->showHidden->setChecked(form.showHiddenFiles);
  v->multiChunkUpload->setChecked(form.uploadMultipleFileChunks);
  v->powerOff->setChecked(form.powerAfterScheduledJob);
  v->wakeFromSleep->setChecked(form.sleepWakeup);
  v->scheduleFailAlert->setChecked(form.scheduleBackupFailAlert);
  v->backupFailDays->setValue(form.backupFailDays);
  v->monochromeIcon->setChecked(form.monochromeMenuIcon);
  v->monitorStartup->setChecked(form.launchOnStartup);
  v->softwareUpdate->setChecked(form.autoUpdate);
  v->notifyFailure->setValue(form.notifyFailureValue);
  v->notifySpecialFailure->setChecked(form.notifySpecialFailureState);
  v->notifySpecialFailureValue->setValue(form.notifySpecialFailureValue);
  v->battery->setChecked(form.batteryButtonStatus);
  v->batteryPercent->setValue(form.batteryPercent);
  v->cdp->setChecked(form.cdpEnabled);
  for (int i = 0; i < 4; ++i)
    if (kFrequencies[i] == form.cdpFrequency) v->cdpFrequency->setCurrentIndex(i);
  v->cdpFrequency->setEnabled(form.cdpEnabled);
  v->verifyDays->setText(QString::fromStdString(form.verifyDays));
  v->verifyTime->setTime(QTime(form.verifyHour, form.verifyMinute, form.verifySecond));
  // The start-backup timer is shown but not stored: read-only.
  v->startBackupTimer->setEnabled(false);
  v->startBackupTimerMinutes->setEnabled(false);
  showToolTips();
  filling_ = false;
}

// The texts name the numbers now in the boxes, so this runs again whenever one of the percentages
// may have changed.
void GeneralSettingsController::showToolTips() {
  if (!view_) return;
  const QString failure = QString::fromStdString(GeneralSettings::failureToolTip(view_->notifyFailure->value()));
  view_->notifyFailure->setToolTip(failure);
  view_->notifyFailureLabel->setToolTip(failure);
  view_->notifyFailureInfo->setToolTip(failure);
  const QString missing =
      QString::fromStdString(GeneralSettings::specialFailureToolTip(view_->notifySpecialFailureValue->value()));
  view_->notifySpecialFailure->setToolTip(missing);
  view_->notifySpecialFailureInfo->setToolTip(missing);
  const QString battery = QString::fromStdString(GeneralSettings::batteryToolTip(view_->batteryPercent->value()));
  view_->battery->setToolTip(battery);
  view_->batteryInfo->setToolTip(battery);
}

// The result can be dropped here because storePreferences has already told the host about a failed
// write.
void GeneralSettingsController::savePreferences() { storePreferences(); }

// Without an account nothing is written and the result is true, so saveSettings does not treat it
// as a failed save. Otherwise the result joins the general settings and the exclusion lists; the
// other parts do not report into it.
bool GeneralSettingsController::storePreferences() {
  const std::string account = host_.accountUserName();
  if (account.empty()) return true;
  // The paths must be renewed before the form is saved, so that the write goes to the account
  // signed in now.
  refreshFiles();
  shown_ = readForm();
  bool written = general_.save(shown_);
  showToolTips();  // the explanations name the values just saved
  if (parts_.advance) parts_.advance->saveTimeMachineBackupSet();
  // On a dedup server the name travels by command from saveSettings instead. A refused name is
  // skipped here without a message, since this path also serves saves the person did not ask for
  // by button.
  if (!host_.isDedupServer() && view_) {
    name_.setFieldText(view_->mpcNameText->text().toStdString());
    if (!ComputerNickName::refusal(name_.fieldText())) name_.saveMPCName();
  }
  if (parts_.network) parts_.network->savePreferences();
  // &= still calls the exclusion save when the general one failed, so one unwritable file does not
  // hold back the other.
  if (parts_.exclude) written &= parts_.exclude->saveExcludeSettings();
  // Sent after all parts have stored their values, since receivers may read the files as soon as
  // the message arrives.
  general_.announceSaved();
  if (!written) host_.settingNotSaved(PrefsTexts::text("The settings file could not be written."));
  return written;
}

// fromSender is true for the Save button. Only then are a refused name alerted, the name command
// sent and the saved notice shown; other callers store silently.
void GeneralSettingsController::saveSettings(bool fromSender) {
  // An empty name is replaced by the machine's name before the check, so clearing the field leads
  // back to that default.
  if (view_ && view_->mpcNameText->text().isEmpty())
    view_->mpcNameText->setText(QString::fromStdString(DKUtility::machineName()));
  const std::string typed = view_ ? view_->mpcNameText->text().toStdString() : name_.fieldText();
  if (const auto refused = ComputerNickName::refusal(typed)) {
    if (fromSender) host_.alert(*refused);
    // The refused name is neither stored nor sent: the stored one comes back.
    if (view_) view_->mpcNameText->setText(QString::fromStdString(name_.storedName()));
  }
  removeCdpHelpPanel();
  // Cleared before storing and set again below if the write failed, so a failed save leaves the
  // tab marked as changed.
  setIsDirtyWindow(false);
  const bool written = storePreferences();
  // The person's edits did not land: leaving the tab asks about them again.
  if (fromSender && !written) setIsDirtyWindow(true);
  // Read again, because a refused name has been replaced by the stored one since typed was taken.
  const std::string kept = view_ ? view_->mpcNameText->text().toStdString() : typed;
  if (fromSender && host_.isDedupServer() && !ComputerNickName::refusal(kept)) {
    name_.setFieldText(kept);
    // The server name is worked out here on the main thread, and the background task gets its own
    // copy of the text.
    const std::string server = name_.serverName(kept);
    platform::DispatchQueue::global()->async([this, server] { name_.updateMPCNameCLUCommand(true, server); });
  }
  host_.updateDetailsServer("Settings");
  if (!view_) return;
  view_->mpcNameText->clearFocus();
  // A save that did not land keeps the refusal shown instead of "Changes saved".
  if (fromSender && written) {
    view_->saveButton->setProperty("tag", kSaveButtonTag);
    // The held button would hand the focus to the next control, and the page would scroll to it: the page
    // itself holds the focus meanwhile, and the button has it back when it is enabled again.
    const bool focused = view_->saveButton->hasFocus();
    if (focused) view_->setFocus(Qt::OtherFocusReason);
    view_->saveButton->setEnabled(false);
    host_.setSavedNoticeShown(true);
    // The button is the timer's context object, so the callback is dropped if the button is
    // destroyed within the second. The view can outlast this controller only in principle, so
    // alive_ is tested before the controller's host is used, and page before the focus is handed
    // back. Focus returns only if the page still holds it; a field the person has moved to
    // meanwhile keeps it.
    QTimer::singleShot(1000, view_->saveButton,
                       [this, alive = std::weak_ptr<int>(alive_), button = view_->saveButton, focused,
                        page = QPointer<GeneralSettingsView>(view_)] {
                         button->setEnabled(true);
                         if (focused && page && page->hasFocus()) button->setFocus(Qt::OtherFocusReason);
                         if (!alive.expired()) host_.setSavedNoticeShown(false);
                       });
  }
}

// Applies the locks by widget name: which controls are enabled, which lock icons show and which
// labels are grey. A name without a widget on the page is skipped. When no locks can be read, the
// controls stay as they are; undoing earlier locks is the work of resetUI.
void GeneralSettingsController::lockDetails() {
  const auto locks = AdminLocks::read(general_.files().lockDetails);
  if (locks && view_) {
    const AdminLocks::Facts facts{host_.isDedupServer(), parts_.hasBattery, view_->cdp->isChecked()};
    const AdminLocks::View applied = AdminLocks::generalView(*locks, facts);
    for (const auto& [name, enabled] : applied.enabled)
      if (auto* control = view_->findChild<QWidget*>(QString::fromStdString(name))) control->setEnabled(enabled);
    for (const auto& [name, shown] : applied.iconShown)
      if (auto* icon = view_->findChild<QWidget*>(QString::fromStdString(name))) icon->setVisible(shown);
    for (const auto& [name, grey] : applied.greyed)
      if (auto* label = view_->findChild<QWidget*>(QString::fromStdString(name)))
        label->setStyleSheet(grey ? QStringLiteral("color: palette(mid);") : QString());
    // Repeated after the loop, because the timer fields are display only whatever the locks
    // enable.
    view_->startBackupTimer->setEnabled(false);
    view_->startBackupTimerMinutes->setEnabled(false);
  }
  // Runs even without a view or readable locks, as the network part looks after its own.
  if (parts_.network) parts_.network->lockbandWidth();
}

// Takes back everything lockDetails may have done: hides the icons, enables all controls and
// removes the grey style. This also enables the frequency list while continuous backup is off,
// until showForm next sets it.
void GeneralSettingsController::resetUI() {
  if (!view_) return;
  for (const char* name : {"cdpLock", "cdpDedupLock", "daysAlertSchLock", "wakeUpLock", "pwrOffLock",
                                  "notifyUpdateLock", "notifyFailureLock", "verifyNowLock", "notifySpecialFailureLock",
                                  "multiChunkUploadLock", "monitorSystemStartLock", "blackAndWhiteIconLock",
                                  "showHiddenLock", "batteryLowLock", "excludeLockIcon"})
    if (auto* icon = view_->findChild<QWidget*>(QString::fromLatin1(name))) icon->setVisible(false);
  for (QWidget* control : view_->findChildren<QWidget*>()) {
    control->setEnabled(true);
    if (qobject_cast<QLabel*>(control) || qobject_cast<QCheckBox*>(control)) control->setStyleSheet(QString());
  }
  // The loop has just enabled these two along with the rest, so they are disabled again.
  view_->startBackupTimer->setEnabled(false);
  view_->startBackupTimerMinutes->setEnabled(false);
}

// Sends the name outside a save, with false where the Save button passes true. Accounts not on a
// dedup server have nothing to send.
void GeneralSettingsController::updateMPCName() {
  if (!host_.isDedupServer()) return;
  const std::string server = name_.serverName(mpcNameText());
  platform::DispatchQueue::global()->async([this, server] { name_.updateMPCNameCLUCommand(false, server); });
}

void GeneralSettingsController::redrawGeneralView() {
  if (view_) view_->update();
}

// The tool tip wins when there is one, since the name model can put a text there that differs from
// the one in the field. The field's own text counts only when the tip is empty.
std::string GeneralSettingsController::mpcNameText() const {
  if (!view_) return name_.fieldText();
  const QString tip = view_->mpcNameText->toolTip();
  return (tip.isEmpty() ? view_->mpcNameText->text() : tip).toStdString();
}

void GeneralSettingsController::setMpcNameTextEnabled(bool enabled) {
  SettingsViewController::setMpcNameTextEnabled(enabled);
  if (view_) view_->mpcNameText->setEnabled(enabled);
}

// close alone would leave the deletion to the event loop because of WA_DeleteOnClose; the delete
// removes the panel at once. With no panel open both steps do nothing.
void GeneralSettingsController::removeCdpHelpPanel() {
  if (cdpPanel_) cdpPanel_->close();
  delete cdpPanel_.data();
}

void GeneralSettingsController::ChangeLocalizedLanguageTo(const std::string& languageName) {
  language_.ChangeLocalizedLanguageTo(languageName, view_ ? view_->languagePopup->currentIndex() : 0);
}

// Checks the plan when the box is turned on, then sets the frequency list to match and opens or
// removes the help panel.
void GeneralSettingsController::cdpCheckboxSelected(bool on) {
  markDirty();
  if (on) {
    if (const auto refused = general_.continuousBackupRefusal()) {
      host_.alert(*refused);
      if (view_) {
        // Unchecking the box sends toggled again; filling_ keeps that from running this method a
        // second time for the off state.
        filling_ = true;
        view_->cdp->setChecked(false);
        filling_ = false;
      }
      return;
    }
  }
  if (!view_) return;
  view_->cdpFrequency->setEnabled(on);
  if (!on) {
    removeCdpHelpPanel();
    return;
  }
  QWidget* window = view_->window();
  // Qt::Tool makes the panel a window of its own above the tab's window, so it is placed in screen
  // coordinates, while the parent still deletes it when it goes.
  auto* panel = new QWidget(window, Qt::Tool);
  panel->setObjectName(QStringLiteral("cdpPanel"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAttribute(Qt::WA_ShowWithoutActivating);  // the person goes on in the tab
  panel->setAutoFillBackground(true);
  QPalette colours = panel->palette();
  colours.setColor(QPalette::Window, QColor::fromRgbF(0.996f, 1.0f, 0.8588f, 1.0f));
  panel->setPalette(colours);
  auto* layout = new QVBoxLayout(panel);
  auto* text = PrefsWidgets::label(
      "Continuous backup backs up the files you change as you work, at the interval you choose.", nullptr, panel);
  text->setWordWrap(true);
  layout->addWidget(text);
  panel->resize(280, 90);
  const QPoint top = window->geometry().topLeft();
  const int groupBottom = view_->cdpContainerBox->mapTo(window, QPoint(0, view_->cdpContainerBox->height())).y();
  // Places the panel 250 pixels in from the window's left edge, just under the group. With the
  // window at (100, 80) and the group ending 300 below its top, the panel goes to (350, 380).
  panel->move(top.x() + 250, top.y() + groupBottom);
  panel->show();
  panel->raise();
  cdpPanel_ = panel;
}

// With no backup running the enumeration starts at once. Otherwise the person is asked, and any
// answer other than 1 leaves the running backup as it is.
void GeneralSettingsController::nowAction() {
  if (host_.isAnyBackupRinning() &&
      host_.ask(PrefsTexts::text("Backup is in progress. Click on 'Yes' if you wish to restart the ongoing backup, "
                                 "click 'No' otherwise."),
                {"Yes", "No"}) != 1)
    return;
  host_.startEnumerationForFiles({});
}

// The scheme is added here, so the resource must hold the bare host name.
void GeneralSettingsController::onlineHelp() {
  QDesktopServices::openUrl(
      QUrl(QString::fromStdString("https://" + DKLocalizedString("PartnerWebHost") + HelpPages::path("settings.htm"))));
}

}  // namespace velmor::app
