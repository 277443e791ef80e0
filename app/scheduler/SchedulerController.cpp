/*
 * Keeps the schedule editor's form, the account's schedule list and the daemon in step. User edits
 * reach the list through updateSchedulerDetails(); saveSchedularChanges() then checks the
 * addresses and the trust rule, and saveSchedulerDetails() writes the notification settings, sends
 * the cut-off and has the list saved. list() is the single way to the list and rebuilds it when
 * the signed-in account changes, while form() builds the page on first use. A five-second timer
 * runs displayNextSchedule(), which works from the stored schedules and not from unsaved edits.
 * host_ is never null: without a host, calls go to noHost_.
 */
#include "app/scheduler/SchedulerController.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "app/scheduler/SchedulerPanel.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/HelpPages.h"
#include "common/foundation/ScheduleDates.h"
#include "common/foundation/User.h"
#include "common/widgets/LocaleTimes.h"
#include "common/widgets/LoopWait.h"
#include "platform/DispatchQueue.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace scheduler_controller_detail {

// Goes by the effective user id, so the name is that of the account whose rights the program runs
// with. An id without a passwd entry gives "". The name is copied into the returned string because
// getpwuid() reuses its buffer.
std::string programUser() {
  if (const passwd* entry = ::getpwuid(::geteuid())) return entry->pw_name;
  return {};
}

// A resource path, formatted with the account where it takes one; "" when the resource has none.
std::string resourcePath(const std::string& key, const std::string& account = {}) {
  // A lookup that gives the key itself back counts as a missing resource; without this test the
  // key's name would be used as a path.
  std::string value = DKLocalizedString(key);
  if (value.empty() || value == key) return {};
  // A value such as "/data/%@/lock" becomes "/data/anna/lock" for the account "anna". With no
  // account the result is "", so that no path is built with the name left out; callers take "" as
  // "no such file".
  if (value.find("%@") != std::string::npos) {
    if (account.empty()) return {};
    value = platform::format(value, account);
  }
  return platform::Paths::standardize(value);
}

// The default for Options::account. It reads the shared user afresh at each call, so a new sign-in
// shows at the next account() without anything being told. The parent-account flag is not set
// here; account() adds what the host knows of it.
ScheduleAccount sharedAccount() {
  const User& user = User::sharedUser();
  ScheduleAccount account;
  account.userName = user.userName();
  account.loggedUserName = user.loggedUserName();
  account.isStorageService = user.isZTSUser();
  account.storageServer = user.zTSServerIP();
  account.webServer = user.webServerIP();
  account.consoleUser = programUser();
  account.isSubAccount = user.mIsSubAccount();
  account.planType = user.mAccountPlanType();
  account.unlimitedAccess = user.mUnlimtedAccess();
  return account;
}

// The default for Options::files. The lock file and the notification paths can depend on the
// account's name, so the result holds for the given account only and is asked for again rather
// than kept. A field is "" when its resource is missing or needs a name that is empty.
SchedulerController::Files resourceFiles(const ScheduleAccount& account) {
  SchedulerController::Files files;
  const std::string& name = account.userName;
  files.archive = resourcePath("SchedulerSettingsFile");
  files.statusFile = resourcePath("SchedulerStatusInfoPath");
  files.lastOperationStatus = resourcePath("lastOperationStatus");
  files.lockFile = resourcePath("lockDetailsPath", name);
  files.monitorMarker = resourcePath("MonitorManageSchedulesMarkerPath");
  files.archiveSetAside = resourcePath("TempSchedulerSettingsFile");
  files.appPreferences = resourcePath("ApplicationPreferenceFile");
  files.monitorPreferences = resourcePath("MonitorPreferenceFile");
  const auto& table = VDSupportFileManager::vdFileManager();
  // These values go in by position, as do those of notifications below: their order has to match
  // the order in which the path structures take them.
  files.references = {table.pathForApplicationFile(19), table.pathForApplicationFile(20),
                      table.pathForApplicationFile(21), table.pathForApplicationFile(83)};
  files.notifications = {resourcePath("NotificationDetailsFilePath", name),
                         resourcePath("NotificationDetailsRootFilePath", name), resourcePath("AppDefaultSettings")};
  return files;
}

// Copies from to a new file at to (never over one, never through a link); nothing when to exists.
void copyIfMissing(const std::string& from, const std::string& to) {
  // The source is read before the target is created, so an unreadable source leaves no empty
  // target behind.
  const auto bytes = platform::SecureFile::readAll(from, platform::SecureFile::kListFileBytes);
  if (!bytes) return;
  // O_EXCL together with O_CREAT makes the existence test and the creation one step: a file that
  // appears in between is not overwritten. Mode 0600 keeps the copy to its owner.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* data = bytes->data();
  std::size_t left = bytes->size();
  // write() may take less than it was given: of 5000 bytes it might take 4096, and the next round
  // then offers the remaining 904 from the moved pointer.
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// Line ends and spaces at the end are cut, so a state file holding "1" and a newline reads as "1"
// and can be compared directly. Spaces at the start stay. An empty path, an unreadable file and an
// empty file all give "".
std::string readText(const std::string& path) {
  if (path.empty()) return {};
  auto text = platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
  if (!text) return {};
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
  return *text;
}

}  // namespace scheduler_controller_detail

using namespace scheduler_controller_detail;

SchedulerController::SchedulerController() : SchedulerController(Options{}) {}

// options_ is declared before nextRun_ and so is ready when nextRun_ takes its clock from it. The
// body's defaults come too late for that, hence the separate fallback to the real clock here.
// After the body, each function option it tests is set, and the other methods call them without a
// check.
SchedulerController::SchedulerController(Options options)
    : options_(std::move(options)), nextRun_(options_.clock ? options_.clock : platform::Clock::real()) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.account) options_.account = sharedAccount;
  if (!options_.files) options_.files = resourceFiles;
  if (!options_.text) options_.text = [](const std::string& key) { return DKLocalizedString(key); };
  if (!options_.post)
    options_.post = [](const std::string& name, const platform::PlistDict& info) {
      platform::DistributedNotificationCenter::defaultCenter().post(name, info);
    };
  // The default observer drops the notification's content and runs the callback on the main queue,
  // as the editor may be used on the main thread only.
  if (!options_.observe)
    options_.observe = [](const std::string& name, std::function<void()> callback) {
      platform::DistributedNotificationCenter::defaultCenter().observe(
          name, [callback](const auto&) { callback(); }, platform::DispatchQueue::main());
    };
  if (!options_.openUrl)
    options_.openUrl = [](const std::string& address) {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    };
  if (!options_.waitWhile) options_.waitWhile = widgets::loopWait();
}

// The timers go first because their handlers capture this. page_ is a QPointer and is null when
// its window has already deleted the page; a page with a parent is left to that parent. The form
// is a child of the page and goes with it.
SchedulerController::~SchedulerController() {
  displayTimer_.reset();
  savedNoticeTimer_.reset();
  guideTimer_.reset();
  if (page_ && !page_->parent()) delete page_.data();
}

// Either source is enough to make the account a parent account. The rest of the class asks here
// rather than at options_.account, or the host's answer would be missed.
ScheduleAccount SchedulerController::account() const {
  ScheduleAccount current = options_.account();
  current.isParentAccount = current.isParentAccount || host_->isParentAccount();
  return current;
}
SchedulerController::Files SchedulerController::files() const { return options_.files(account()); }
std::string SchedulerController::text(const std::string& key) const { return options_.text(key); }

// Builds the list at first use and again when ownerKey() differs from the key it was built for.
// During a wait for the daemon the old list stays even if the account has changed; listAccount_ is
// then left alone too, so the first call after the wait sees the difference and rebuilds.
// References taken from here should not be kept across an account change.
ScheduleList& SchedulerController::list() {
  const ScheduleAccount current = account();
  const std::string key = current.ownerKey();
  // A change waiting for the daemon's answer keeps its list until it is answered (its wait is on the stack).
  const bool waiting = changes_ && changes_->waiting();
  if (!list_ || (listAccount_ != key && !waiting)) {
    const Files f = options_.files(current);
    // The list was built on *changes_, so it has to go before changes_ is replaced.
    list_.reset();
    // The lambda looks at host_ when a message is sent, so a host set after the list was built is
    // still the one used.
    changes_ = std::make_unique<ScheduleChangeClient>(ScheduleChangeClient::Options{
        f.archive, current.consoleUser, [this](const nlohmann::json& message) { return host_->sendData(message, 0); },
        options_.waitWhile, options_.answerTimeout});
    list_ = std::make_unique<ScheduleList>(f.archive, f.references, options_.account, nextRun_, *changes_);
    listAccount_ = key;
    list_->reload();
  }
  return *list_;
}

// Made anew at each call, so the paths follow the account signed in at that moment.
ScheduleNotificationFiles SchedulerController::notificationFiles() {
  return ScheduleNotificationFiles(files().notifications);
}

// Builds the page once and then returns the same one; should its window delete it, page_ turns
// null and the next call builds another. page_ is set before the rest, so a call to form() from
// within the set-up finds a page and does not start a second one.
QWidget* SchedulerController::view() {
  if (!page_) {
    page_ = new QWidget;
    page_->setObjectName(QStringLiteral("schedulerPage"));
    auto* layout = new QVBoxLayout(page_.data());
    form_ = new SchedulerForm(*this, page_.data());
    layout->addWidget(form_);
    // Set-up: the start time and the cut-off show now; the online type; the form loaded.
    form_->setStartTime(nextRun_.now());
    form_->setCutoffTime(nextRun_.now());
    form_->missedBox()->setText(
        QStringLiteral("Start the missed scheduled backup/restore when &computer is turned on"));
    isRestoreTab_ = false;
    startImmediateJobButtonchanged_ = false;
    isRestoreScheduleJobcreated_ = false;
    // The monitor starts with this program's preferences unless it has its own.
    const Files f = files();
    // Both paths must be known. copyIfMissing() keeps a preference file the monitor already has.
    if (!f.appPreferences.empty() && !f.monitorPreferences.empty())
      copyIfMissing(f.appPreferences, f.monitorPreferences);
    QSettings().sync();
    hideBackButton();
  }
  return page_.data();
}

SchedulerForm& SchedulerController::form() {
  view();
  return *form_;
}

// Adds to the controls' values what only the controller knows: the restore mode and the remembered
// type title. An account that is not a storage-service one is forced to the online type, so a
// local or network-drive choice left in the menu does not get into its schedule.
ScheduleFormState SchedulerController::formState() {
  ScheduleFormState state = form().state(nextRun_.now());
  state.restoreMode = isRestoreTab_;
  state.typeTitle = typeTitle_;
  if (!account().isStorageService) state.typeTag = ScheduleFormState::kOnline;
  return state;
}

void SchedulerController::message(const std::string& text) { host_->ask(text, {"OK"}); }

// A repeating timer uses its delay as its interval too: five seconds with repeating fires at 5,
// 10, 15 and so on, while one second without it fires once. Handler and time are in place before
// resume() lets the timer run. The caller has to keep the returned pointer for as long as the
// timer is wanted.
std::unique_ptr<platform::DispatchTimer> SchedulerController::makeTimer(std::chrono::steady_clock::duration after,
                                                                        std::function<void()> handler,
                                                                        bool repeating) {
  auto timer = std::make_unique<platform::DispatchTimer>(platform::DispatchQueue::main(), options_.clock);
  timer->setEventHandler(std::move(handler));
  timer->setTimer(after, repeating ? after : platform::DispatchTimer::Duration::zero());
  timer->resume();
  return timer;
}

// --- Items ---

SchedulerController::Items SchedulerController::velmorSchedulerDetailsForAllUsers() {
  return ScheduleArchive::items(list().reload());
}

SchedulerController::Items SchedulerController::velmorSchedulerDetailsForUser(const std::string& key) {
  return list().itemsForUser(key);
}

SchedulerController::Items SchedulerController::velmorSchedulerDetailsForCurrentUser() {
  return list().currentUserItems();
}

SchedulerController::Items SchedulerController::velmorSchedulerDetailsForRSyncUser(const std::string& key) {
  return list().itemsForAccountName(key);
}

bool SchedulerController::checkForWrongScheduleYear() {
  return list().correctYear2020(files().archiveSetAside, options_.clock->systemNow(), [this](const std::string& line) {
    if (host_) host_->trace(line);
  });
}

// Takes the form into the list without saving it. Schedule type 1 is the restore.
void SchedulerController::updateSchedulerDetails() {
  const ScheduleFormState state = formState();
  // Set until a save lands: a later edit of the new restore schedule does not pass its trust check by.
  if (state.restoreMode && (state.daily || state.startImmediately)) {
    bool hasRestore = false;
    // Looked at before applyForm(), while the list is still without this edit; afterwards a
    // restore schedule just made could not be told from one that was there before.
    for (const auto& item : velmorSchedulerDetailsForCurrentUser()) hasRestore = hasRestore || item.scheduleType() == 1;
    if (!hasRestore) isRestoreScheduleJobcreated_ = true;
  }
  list().applyForm(state);
}

void SchedulerController::removeSchduleJobsForUser(const std::string& userKey, int type) {
  list().removeOfType(userKey, type, form().selectedTag());
}

// Without a type given, the mode of the editor decides between restore and backup, and the form's
// selected tag goes along.
void SchedulerController::removeSchduleJobsForUser(const std::string& userKey) {
  list().removeForUser(userKey, isRestoreTab_, form().selectedTag());
}

// --- The save ---

void SchedulerController::saveChanges() { saveSchedularChanges(true); }

// The Save button is off from here on, which keeps a second click out while the daemon's answer is
// awaited. A refused address or a failed save turns it on again at once; after a save that landed,
// dismissSaveChanges() does so when the notice goes.
bool SchedulerController::saveSchedularChanges(bool shouldCheckTrustIP) {
  const bool trustDue = shouldCheckTrustIP && isRestoreTab_ && isRestoreScheduleJobcreated_;
  form().saveButton()->setEnabled(false);
  // The text goes back into the field before the verdict is looked at, so a refused entry is also
  // shown as the check left it.
  std::string addresses = form().emailText();
  const bool valid = ScheduleNotificationFiles::emailsAreValid(addresses, form().emailChecked());
  form().setEmailText(addresses);
  if (!valid) {
    message("Please enter valid email address");
    form().saveButton()->setEnabled(true);
    return false;
  }
  list().applyEmailChoice(formState());
  if (trustDue) {
    // Only 1 lets the save go on. 0 ends it and gives the button back; another value returns with
    // the button still off, until dismissSaveChanges() is called.
    const int trusted = host_->checkForTrustedIPBeforeScheduleRestore();
    if (trusted == 0) dismissSaveChanges();
    if (trusted != 1) return false;
  }
  isRestoreScheduleJobcreated_ = false;
  if (!saveSchedulerDetails()) {
    message(saveFailedText(list().failureReason()));
    form().saveButton()->setEnabled(true);
    return false;
  }
  // Only a save that landed counts as saved.
  isDirtyWindow_ = false;
  // Cleared before displayNextSchedule(), which hands this flag to the panel's computation.
  startImmediateJobButtonchanged_ = false;
  registerAlerts();
  // The tab list shows the saved run now, not at the panel's next refresh.
  displayNextSchedule();
  host_->setSaveChangesBoxHidden(false);
  // Replacing the timer drops one still pending from an earlier save, so the notice stays a full
  // second after the latest save.
  savedNoticeTimer_ = makeTimer(std::chrono::seconds(1), [this] { dismissSaveChanges(); }, false);
  return true;
}

// With the reason "Disk full." the text is "The schedule could not be saved. Disk full."; without
// a reason it is the first sentence alone.
std::string SchedulerController::saveFailedText(const std::string& reason) {
  return reason.empty() ? std::string(kSaveFailed) : std::string(kSaveFailed) + " " + reason;
}

// form_ is tested instead of calling form(), which would build the page just to reload it.
void SchedulerController::dropUnsavedChanges() {
  list().discardUnsaved();
  isDirtyWindow_ = false;
  if (form_) reloadForm();
}

// Arrives while a save is waiting further down the stack, and is what lets that wait end. Before
// the first list() there is no client and the answer is dropped.
void SchedulerController::scheduleChangeAnswered(const nlohmann::json& data) {
  if (changes_) changes_->answered(data);
}

// Nothing is sent for an empty set of values or while no account is signed in, so callers need not
// test for either.
void SchedulerController::sendCutoff(platform::PlistDict values) {
  const ScheduleAccount current = account();
  if (values.empty() || current.userName.empty()) return;
  host_->sendData(AccountSettingChange::cutoff(current.consoleUser, current.userName, std::move(values)).message(), 0);
}

void SchedulerController::dismissSaveChanges() {
  if (form_) form_->saveButton()->setEnabled(true);
  host_->setSaveChangesBoxHidden(true);
}

// Returns whether the schedules were saved, and nothing else. Trouble with the notification file
// or the cut-off is only traced and does not stop the save, so true does not mean that these two
// were stored. The form is read once at the start for both of them. The list must already hold the
// edits, as the form is not applied to it here.
bool SchedulerController::saveSchedulerDetails() {
  const ScheduleFormState state = formState();
  const ScheduleNotificationFiles notifications = notificationFiles();
  if (!notifications.writeNotificationDetails(state))
    host_->trace("Schedule notification settings not written: " + notifications.paths().notification);
  // The cut-off file is root's: the daemon stores the change.
  if (const auto cutoff = notifications.cutoffChange(state); !cutoff)
    host_->trace("Schedule cut-off settings not sent: no cut-off file is configured");
  else
    sendCutoff(*cutoff);
  // The schedules themselves decide whether the save landed.
  if (!list().save()) {
    host_->trace(saveFailedText(list().failureReason()) + " (" + files().archive + ")");
    return false;
  }
  // The kind follows the remembered type title, not the tag in state. A title that is neither the
  // local nor the network-drive one, an empty one included, goes out as "online".
  std::string kind = "online";
  if (typeTitle_ == ScheduleFormState::kLocalTitle) kind = "local";
  if (typeTitle_ == ScheduleFormState::kNetworkDriveTitle) kind = "NetworkDrive";
  const ScheduleAccount current = account();
  // Sent only after the save succeeded, so a schedule that was not stored is not announced.
  host_->sendData(ClientLinkMessage::make("RemoteManage", {{"Profile", current.consoleUser},
                                                           {"UserName", current.userName},
                                                           {"ChannelType", "Scheduler"},
                                                           {"BackupType", kind}}),
                  0);
  return true;
}

// Concerns sub-accounts and parent accounts only. In each entry AlertOperation is true while the
// sentence in AlertString holds: with the desktop box unchecked, "not selected" goes out with
// true, and with the box checked it goes out with false. The two option alerts are added only for
// tag 0 and only if that option was changed.
void SchedulerController::registerAlerts() {
  const ScheduleAccount current = account();
  if (!current.isSubAccount && !current.isParentAccount) return;
  const int tag = form().selectedTag();
  nlohmann::json alerts = nlohmann::json::array();
  if (notifyMeChanged_ && tag == 0)
    alerts.push_back({{"AlertString", "Show desktop notification option is not selected"},
                      {"AlertOperation", !form().desktopBox()->isChecked()}});
  if (startMissedJobChanged_ && tag == 0)
    alerts.push_back({{"AlertString", "Start the missed backup when computer is turned on option is not selected"},
                      {"AlertOperation", !form().missedBox()->isChecked()}});
  const bool hasItems = !velmorSchedulerDetailsForCurrentUser().empty();
  const std::string statusPath = files().lastOperationStatus;
  // With an error_code, exists() reports trouble as false instead of throwing.
  std::error_code ec;
  const char* noSchedules = "There are no scheduled jobs";
  if (!statusPath.empty() && std::filesystem::exists(statusPath, ec)) {
    const auto status = platform::PropertyList::readDictionary(statusPath);
    const platform::PlistValue* codes = status ? nullptr : nullptr;
    if (status) {
      if (const auto it = status->find("AlertsArray"); it != status->end()) codes = &it->second;
    }
    // Code 203 in the file is weighed against the list. 203 with schedules present sends false, no
    // 203 and no schedules sends true, and the other two pairings already agree and send nothing.
    // A file that cannot be read or has no such array adds no entry either.
    if (codes && codes->asArray()) {
      bool has203 = false;
      for (const auto& code : *codes->asArray()) has203 = has203 || code.intValue() == 203;
      if (has203 && hasItems) alerts.push_back({{"AlertString", noSchedules}, {"AlertOperation", false}});
      if (!has203 && !hasItems) alerts.push_back({{"AlertString", noSchedules}, {"AlertOperation", true}});
    }
  } else if (!hasItems) {
    alerts.push_back({{"AlertString", noSchedules}, {"AlertOperation", true}});
  }
  if (alerts.empty()) return;
  host_->sendData(ClientLinkMessage::make("RegisterAlerts", {{"ProfileName", current.consoleUser},
                                                             {"UserName", current.userName},
                                                             {"Data", alerts}}),
                  3);
}

void SchedulerController::writeNotificationDetails() { notificationFiles().writeNotificationDetails(formState()); }

// --- Removals and conversions written at once ---

void SchedulerController::removeAllScheduleJobsOfUser(const std::string& user) {
  // The result is empty when the change could not be written, and then no job is stopped: jobs are
  // stopped only once their schedules are gone from the archive. Otherwise it holds the jobs to
  // stop, possibly none.
  const auto running = list().removeAllOfAccount(user);
  if (!running) host_->trace("Schedules not written: " + list().failureReason());
  if (running)
    for (const auto& item : *running) stopScheduleOperation(item);
  if (form_) reloadForm();
}

// Works across all profiles and, unlike removeAllScheduleJobsOfUser(), stops no running job.
void SchedulerController::removeAllSchJobFromAllProfileForAUserFromPlist(const std::string& user) {
  list().removeAllOfAccountFromAllProfiles(user);
  if (host_)
    host_->trace(platform::format(
        "Removed all scheduled jobs from drive for user:%@, beacuse this machine is adopted by other machine.", user));
  if (form_) reloadForm();
}

void SchedulerController::setNetworkDriveScheduleDuringOverInstallation() {
  // Backup type 2 is the network drive. An account that has such a schedule is left as it is, so
  // its own settings are not replaced by copies of the online ones.
  for (const auto& item : velmorSchedulerDetailsForCurrentUser())
    if (item.backupType() == 2) return;
  const ScheduleNotificationFiles notifications = notificationFiles();
  notifications.copyOnlineToNetworkDrive();
  if (!isRestoreTab_ && !notifications.paths().cutoff.empty()) sendCutoff(notifications.networkDriveCutoffFromOnline());
  list().addNetworkDriveCopies();
}

// Makes a daily online backup for an account without schedules; one that has some merely gets them
// shown. It can therefore be called at each sign-in.
void SchedulerController::createDefaultSchedule() {
  const auto items = velmorSchedulerDetailsForCurrentUser();
  if (!items.empty()) {
    setSchedulerUI(items);
    return;
  }
  const ScheduleAccount current = account();
  const Files f = files();
  const auto now = nextRun_.now();
  // The suggested evening on its own date; three hours from now should that have passed.
  auto start = nextRun_.recommendedCalendarDateForSchedule();
  // Should the suggestion be 20:00 and the time now 21:30, the start becomes 00:30 of the next
  // day. A start in the past would not do for a first run.
  if (start < now) start = ScheduleDates::addHours(now, 3);
  Item item = ScheduleList::newItem(current, now);
  // Type 0 is a backup, where 1 would be a restore; backup type 0 is the online one and matches
  // the reference file set below.
  item.setScheduleType(0);
  item.setBackupType(0);
  item.setProcessReferenceFile(f.references.onlineBackupSet);
  item.setScheduleTime(ScheduleDates::wholeSeconds(start));
  item.setFrequency(Item::kDaily);
  item.setSelectedDaysForSchedule(std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6});
  item.setDisplayDesktopNotification(true);
  item.setShouldStartMissedScheduleBackup(true);
  list().append(item);
  // These controls are set before saveSchedulerDetails(), because that reads the notification and
  // cut-off settings from the form and not from the item.
  form().setDesktop(true);
  form().setMissed(true);
  form().setCutoff(false);
  form().setCutoffTime(now);
  // Made at sign-in, not asked for: a failed write is traced, not put to the person in a modal question
  // that would hold the sign-in.
  if (!saveSchedulerDetails()) {
    if (host_) host_->trace("The default schedule could not be saved: " + f.archive);
  } else if (host_) {
    // Nobody asked for it: the person is told what runs when, and where to change it.
    const QTime at = QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(item.scheduleTime())).time();
    host_->showNote(platform::format(text(kDefaultScheduleNote),
                                     QLocale::system().toString(at, widgets::LocaleTimes::timeFormat(false)).toStdString()),
                    text(kDefaultScheduleNoteMore));
  }
  reloadForm();
}

// --- Running jobs ---

// Running jobs are the daemon's: these read what the archive holds.
bool SchedulerController::isScheduleBackupInProgress() const {
  // list() may have to build the list and so is not const; the cast lets this const query use it.
  // stored() is asked rather than the edited list, here and in the queries below, so unsaved edits
  // do not count.
  return RunningSchedules::isScheduleBackupInProgress(const_cast<SchedulerController*>(this)->list().stored());
}

bool SchedulerController::isScheduleBackupInProgressForUser(const std::string& user) {
  // Limited to this program's user: a job of the same account under another local user does not
  // count here, but does in the IrrespectiveOfProfile variant.
  return RunningSchedules::isScheduleBackupInProgressForUser(list().stored(), user, account().consoleUser);
}

bool SchedulerController::isScheduleBackupInProgressForUserIrrespectiveOfProfile(const std::string& user) {
  return RunningSchedules::isScheduleBackupInProgressForUserIrrespectiveOfProfile(list().stored(), user);
}

bool SchedulerController::isScheduleBackupInProgressForUserInProfile(const std::string& account,
                                                                     const std::string& profile) {
  return RunningSchedules::isScheduleBackupInProgressForUserInProfile(list().stored(), account, profile);
}

int SchedulerController::runningScheduleBackupType() {
  return RunningSchedules::runningScheduleBackupType(list().stored());
}

int SchedulerController::scheduleOperationType() { return RunningSchedules::scheduleOperationType(list().stored()); }

std::optional<SchedulerController::Item> SchedulerController::getRunningSchedule() {
  return RunningSchedules::getRunningSchedule(list().stored());
}

// Goes through the editor's items of the current user, not through stored() as
// getRunningSchedule() does. The first item in progress is returned as a copy, so it stays valid
// when the list changes.
std::optional<SchedulerController::Item> SchedulerController::getRunningScheduleOfCurrentUser() {
  for (const auto& item : velmorSchedulerDetailsForCurrentUser())
    if (item.status() == Item::kInProgress) return item;
  return std::nullopt;
}

void SchedulerController::stopScheduleOperation(const Item& item) {
  RunningSchedules::stopScheduleOperation(item, *host_, options_.post, text("ScheduleProgress"));
}

// The order is fixed: the schedule leaves the list, the caller's step runs on the list without it,
// and the job is stopped last. running is still read after the removal, so it must be a copy, such
// as getRunningScheduleOfCurrentUser() returns, and not a reference into the list. An empty
// between is skipped.
void SchedulerController::interrupt(const Item& running, const std::function<void()>& between) {
  removeSchduleJobsForUser(running.username(), static_cast<int>(running.scheduleType()));
  if (between) between();
  // The scheduler-state file is the daemon's: the stop request itself tells it.
  stopScheduleOperation(running);
}

// Gathers the state, lets SchedulerPanel::compute() decide and then carries out the outcome. An
// unset field of the outcome means "leave that control as it is", and with acted false nothing is
// touched.
void SchedulerController::displayNextSchedule() {
  SchedulerPanel::Inputs in;
  // The panel shows what the archive holds, never a change that was not saved.
  const auto entries = list().stored();
  // The panel gets a pointer to the local entries, which therefore have to live until compute()
  // has returned.
  in.entries = &entries;
  in.account = account();
  in.typeTag = form().selectedTag();
  in.restoreMode = isRestoreTab_;
  in.status = readText(files().statusFile);
  in.startImmediateChanged = startImmediateJobButtonchanged_;
  in.lockFileExists = lockFileExists();
  in.backupScreenRunsScheduled = host_->runsScheduledOperation(SchedulerHost::Screen::backup) ||
                                 host_->runsScheduledOperation(SchedulerHost::Screen::localBackup);
  in.restoreScreenRunsScheduled = host_->runsScheduledOperation(SchedulerHost::Screen::restore);
  in.backupRuns = host_->backupRuns();
  const SchedulerPanel::Outcome out = SchedulerPanel::compute(in);
  if (!out.acted) return;
  if (out.backupLocationEnabled) host_->setBackupLocationButtonEnabled(*out.backupLocationEnabled);
  if (out.volumesEnabled) host_->setVolumesPopUpButtonEnabled(*out.volumesEnabled);
  if (out.heading) host_->setSchedulerMiniHeadingString(text(*out.heading), out.headingUser);
  if (out.headerButtons) host_->displayTabHeaderButtons(*out.headerButtons);
  // An empty text clears the line; it is not looked up as a key.
  if (out.nextText) host_->setNextScheduleString(out.nextText->empty() ? "" : text(*out.nextText), out.nextTime);
  if (out.startImmediately) form().setStartImmediately(*out.startImmediately);
  if (out.enableStartTimePicker) form().setStartTimeEnabled(true);
  if (out.loadForm) reloadForm();
}

void SchedulerController::startSchduleJobDisplayTimer() {
  // A timer already running is kept, so repeated sign-ins and disconnects neither add a second one
  // nor put off the next refresh. The first refresh comes after five seconds, not at once.
  if (displayTimer_) return;
  displayTimer_ = makeTimer(std::chrono::seconds(5), [this] { displayNextSchedule(); }, true);
}

void SchedulerController::stopSchduleJobDisplayTimer() {
  if (!displayTimer_) return;
  displayTimer_->cancel();
  // The pointer has to become null: displayTimerRuns() and the start method take a non-null one
  // for a running timer.
  displayTimer_.reset();
}

void SchedulerController::onLoginSuccessForUser(const std::string& /*user*/) {
  reloadForm();
  startSchduleJobDisplayTimer();
  // Sign-ins repeat within one run, but the observer is registered only once; otherwise each
  // notification would reload the tab once per sign-in.
  if (!observing_) {
    observing_ = true;
    options_.observe(text("updateSchedularUI"), [this] { UpdateSchedulerTab(); });
  }
}

void SchedulerController::UpdateSchedulerTab() {
  if (isRestoreTab_)
    setRestoreScheduleerUI();
  else
    setSchedulerUIOnSelectionChange();
}

void SchedulerController::setSchedulerUIOnSelectionChange() {
  // The locks come after the load, so that they apply to the controls as just filled in and the
  // load cannot undo them.
  reloadForm();
  lockSchedulerDetails();
}

// --- The monitor and the help page ---

void SchedulerController::viewManageScheduleJobs() {
  // A running monitor is asked by notification to show its window. One that is not running could
  // not hear it, so the request is left in the marker file.
  if (host_->monitorRuns()) {
    options_.post(text("ManageScheduledJobsNotification"), {});
    return;
  }
  const std::string marker = files().monitorMarker;
  if (!marker.empty()) {
    std::error_code ec;
    // An error here is not looked at, because the write that follows then fails and is traced. The
    // marker is written before the launch, so the monitor finds it when it starts; without a
    // marker the monitor is launched all the same.
    std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ec);
    const auto written = platform::SecureFile::writeAtomically(marker, "viewManageScheduleJobs", 0600);
    if (!written) host_->trace("Monitor marker not written: " + marker + ": " + written.message());
  }
  host_->launchMonitor();
}

// The page opened depends on the mode: the restore help in restore mode, the general scheduler
// help otherwise.
void SchedulerController::onlineHelp() {
  const std::string host = text("HelpWebHost");
  options_.openUrl("https://" + host +
                   HelpPages::path(isRestoreTab_ ? "schedule_restore.htm" : "scheduler.htm"));
}

}  // namespace velmor::app
