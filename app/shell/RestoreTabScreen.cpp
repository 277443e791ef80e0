/*
 * Builds the Restore page and connects three listings, the trust check and the progress pane to
 * one tab that is made on demand. Until ensureTab succeeds the page shows a placeholder, so the
 * listing callbacks and message handlers allow for a missing tab. A change of source ends in
 * refresh, which fills the tab's state from the shell and the screen's own fields and then has the
 * tab list its files; answers come back through the callbacks set in the constructor. Restore
 * messages go to the tab's presenter. dropTab silences the listings and frees the pane before it
 * deletes the tab.
 */
#include "app/shell/RestoreTabScreen.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <algorithm>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>
#include <QWidget>

#include "app/backup/DisconnectMarker.h"
#include "app/remote/DeviceDatabaseQuery.h"
#include "app/restore/TrustedDeviceTransport.h"
#include "app/restore/RestoreTabModes.h"
#include "app/shell/ScreenPlaceholderPage.h"
#include "common/apphelpers/FieldCipher.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/BandwidthPreference.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/User.h"
#include "platform/DispatchQueue.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/VolumeMonitor.h"

namespace velmor::app {

RestoreTabScreen::RestoreTabScreen(Shell shell) : shell_(std::move(shell)) {
  setRestoresetView(&restoreSetPane_);
  // These lambdas read tab_ when they run, not here: no tab exists yet, and one may be dropped
  // later while the listings live on. With no tab an answer is discarded.
  RestoreUtilityListing::Options listing;
  listing.executable = shell_.utility;
  listing.proxyFile = shell_.proxyFile;
  listing.restoreDeviceId = [this] { return tab_ ? tab_->state().mRestoreDeviceId : std::string(); };
  // nullopt keeps "not a snapshot, or no tab" apart from a snapshot whose date text is empty.
  listing.snapshotEndDate = [this]() -> std::optional<std::string> {
    if (!tab_ || tab_->state().mode() != RestoreSourceMode::Snapshot) return std::nullopt;
    return tab_->state().endDate;
  };
  listing.finished = [this](const RemoteTreeBuilder::Answer& answer) {
    if (tab_) tab_->listing().listingFinished(answer);
  };
  listing.failed = [this](const std::string& text, const std::string& root) {
    if (tab_) tab_->listing().listingFailed(text, root);
  };
  utility_ = RestoreUtilityListing::create(std::move(listing));

  RestoreOlderListing::Options older;
  older.isW2Account = shell_.isW2Account;
  older.finished = [this](const RemoteTreeBuilder::Answer& answer) {
    if (tab_) tab_->listing().listingFinished(answer);
  };
  older.failed = [this](const std::string& text, const std::string& root) {
    if (tab_) tab_->listing().listingFailed(text, root);
  };
  older_ = RestoreOlderListing::create(std::move(older));

  RestoreVersionListing::Options versions;
  versions.executable = shell_.utility;
  versions.proxyFile = shell_.proxyFile;
  versions.restoreDeviceId = [this] { return tab_ ? tab_->state().mRestoreDeviceId : std::string(); };
  versions.finished = [this](const std::vector<VersionViewController::VersionRecord>& records) {
    if (tab_) tab_->versionsListed(records);
  };
  versions.failed = [this](const std::string& text) {
    if (shell_.trace) shell_.trace("The versions could not be listed: " + text);
    if (tab_) tab_->versionsFailed();
  };
  versions_ = RestoreVersionListing::create(std::move(versions));

  RestoreTrustGate::Options trust;
  trust.transport = TrustedDeviceTransport::make(shell_.accountServiceHost, shell_.proxyFile.value_or(""));
  trust.fieldKey = !shell_.fieldKey.empty() ? shell_.fieldKey : FieldCipher::keyFromSettings();
  trust.account = shell_.account;
  trust.clock = shell_.clock;
  trust.trace = shell_.trace;
  trust.setBusy = [this](bool busy) {
    if (tab_) tab_->widget().setEnabled(!busy);
  };
  trust.parentWindow = [this]() -> QWidget* { return page_ ? page_->window() : nullptr; };
  trust.accepted = [this] {
    // The window guards either a schedule save or a restore start, and a waiting scheduleSave_
    // tells which. Its partner is cleared first, and exchange empties the slot before save() runs,
    // so the save cannot run twice, and a save that starts another check can store new callbacks
    // without losing them.
    scheduleDrop_ = nullptr;
    if (auto save = std::exchange(scheduleSave_, nullptr)) return save();
    if (tab_) tab_->sendAfterTrust();
  };
  trust.abandoned = [this] {
    // The mirror of accepted: the waiting save is forgotten, then the drop runs once. With no drop
    // waiting it was a restore start, and the tab's controls are reset.
    scheduleSave_ = nullptr;
    if (auto drop = std::exchange(scheduleDrop_, nullptr)) return drop();
    if (tab_) tab_->resetRestoreControls();
  };
  trust_ = std::make_unique<RestoreTrustGate>(std::move(trust));
  progress_ = std::make_unique<RestoreProgressPane>([this] {
    if (tab_) tab_->stopRestore();
  });
  progress_->setBandwidth(bandwidth());
  progress_->setPause([this](bool pause) {
    if (tab_) tab_->pauseRestore(pause);
  });
}

bool RestoreTabScreen::accountDisconnected() const {
  const std::string form = velmor::DKLocalizedString("DisconnectFilePath");
  // A lookup that yields nothing or the key itself counts as no path configured, and without a
  // user name the path cannot be filled in; these cases read as still connected.
  if (!tab_ || form.empty() || form == "DisconnectFilePath" || tab_->state().userName.empty()) return false;
  return DisconnectMarker::holdsOne(platform::Paths::standardize(platform::format(form, tab_->state().userName)));
}

// The account's limit as the backup pane shows it, from the daemon's preference file, which the daemon
// alone writes: a move of the slider asks it to.
RestoreProgressPane::Bandwidth RestoreTabScreen::bandwidth() {
  const auto file = [](const char* key) {
    const std::string value = velmor::DKLocalizedString(key);
    return value.empty() || value == key ? std::string() : platform::Paths::standardize(value);
  };
  // Asked at each use, so the limit read or changed belongs to the account signed in at that time.
  const auto account = [this] { return shell_.account ? shell_.account().userName : std::string(); };
  RestoreProgressPane::Bandwidth b;
  b.current = [file, account] {
    struct stat info {};
    const std::string idleMarker = file("SystemIdleStateFilePath");
    // The marker's existence is the signal: stat succeeding means idle. A missing file or an unset
    // path means not idle.
    const bool idle = !idleMarker.empty() && ::stat(idleMarker.c_str(), &info) == 0;
    // Read from the file on each call. Value and key come from the same read and the same idle
    // flag, so a later move of the slider changes the limit that was shown.
    const auto limits = BandwidthPreference::read(file("DeamonPreferencePath"), account());
    return std::pair<long, std::string>(limits.currentValue(idle), limits.currentKey(idle));
  };
  b.change = [this, account](const std::string& key, long percent) {
    const std::string user = account();
    if (user.empty() || !shell_.sendData) return;
    shell_.sendData(BandwidthPreference::currentLimitChange(key.c_str(), static_cast<int>(percent),
                                                            shell_.consoleUser ? shell_.consoleUser() : std::string(),
                                                            user)
                        .message());
  };
  return b;
}

// The listings' callbacks hold this, so they are cancelled while the members they use still exist.
RestoreTabScreen::~RestoreTabScreen() { dropTab(); }

QWidget* RestoreTabScreen::makePage() {
  page_ = new QWidget;
  auto* layout = new QVBoxLayout(page_);
  layout->setContentsMargins(0, 0, 0, 0);
  placeholder_ = new ScreenPlaceholderPage("Restore", page_);
  layout->addWidget(placeholder_, 1);
  return page_;
}

void RestoreTabScreen::dropTab() {
  // Listings first: their answers go to the tab, and runs still under way must not answer once it
  // is going.
  utility_->cancelAll();
  older_->cancelAll();
  versions_->cancel();
  // The progress panel is the screen's: it leaves the tab's pane area before the tab goes.
  progress_->hidePane();
  // The pane keeps a plain pointer to the tab's widget, which the reset below deletes.
  progress_->setTab(nullptr);
  // The tab owns its widget; deleting it takes the widget out of the page.
  tab_.reset();
}

RestoreSetFiles RestoreTabScreen::restoreSetFilesOf(RestoreSourceMode mode) const {
  if (shell_.restoreSetFiles) return shell_.restoreSetFiles(mode);
  return RestoreSetStore::filesForMode(mode, VDSupportFileManager::vdFileManager());
}

// Two kinds of option are mixed here. Those given as values, such as profile, sender and
// reIndexMarkerFile, are fixed when the tab is made and change only with a new tab; the lambdas
// ask again at each call. remoteDetailsFolder is called without a test, so ensureTab's check of it
// has to come first.
RestoreTab::Options RestoreTabScreen::tabOptions() {
  RestoreTab::Options o;
  o.restoreSetFiles = [this](RestoreSourceMode mode) { return restoreSetFilesOf(mode); };
  const std::string home = shell_.homeFolder ? shell_.homeFolder() : platform::Paths::homeDirectory();
  std::string defaultLocation = velmor::DKLocalizedString("DefaultRestoreLocation");
  // The "~" is replaced with the home folder the shell names, which may differ from the process's
  // own: "~/A" with home "/h" becomes "/h/A".
  if (defaultLocation.rfind("~/", 0) == 0)
    defaultLocation = platform::Paths::join(home, defaultLocation.substr(2));
  o.destination.restorePathFile = platform::Paths::join(shell_.remoteDetailsFolder(), "RestorePath");
  o.destination.defaultLocation = platform::Paths::standardize(defaultLocation);
  o.destination.homeFolder = home;
  o.destination.volumesRoot = platform::Paths::volumesRoot();
  o.destination.mountedVolumes = [] {
    std::vector<std::string> points;
    for (const auto& volume : platform::VolumeMonitor().mountedVolumes()) points.push_back(volume.mountPoint);
    return points;
  };
  o.sender = shell_.sender ? shell_.sender : mainController_;
  o.clock = shell_.clock;
  o.shouldRunCLUCommand = [] { return app::DKUtility::shouldRunCLUCommand(); };
  o.startOtherListing = [this](RemoteTreeBuilder::ListingSource source, const std::string& path, bool local) {
    if (source == RemoteTreeBuilder::ListingSource::StorageUtility) {
      utility_->start(path, local);
    } else {
      older_->start(path);
    }
  };
  o.cancelOtherListings = [utility = utility_, older = older_] {
    utility->cancelAll();
    older->cancelAll();
  };
  o.alert = [this](const std::string& text, const std::string&) {
    if (shell_.alert) shell_.alert(text);
  };
  o.trace = shell_.trace;
  o.summary = [this](const std::string& text) { showSummary(text); };
  o.progressPane = progress_.get();
  o.starterEnded = [this](RestoreProgressView::Starter starter, RestoreProgressView::Ending ending,
                           const std::string& errorText) {
    if (resultsRestoreEnded_) resultsRestoreEnded_(starter, ending, errorText);
  };
  o.backupOrRestoreActive = shell_.backupOrRestoreActive;
  o.putAwayProgress = [this] { progress_->putAway(); };
  o.backupOrRestoreIsActive = shell_.backupOrRestoreIsActive;
  o.displayNextSchedule = shell_.displayNextSchedule;
  o.displayRefreshGuide = shell_.displayRefreshGuide;
  o.accountDisconnected = [this] { return accountDisconnected(); };
  // The shell's mark sits on the screen, and the tab's copy lags behind until a refresh. A switch
  // is due only while the two differ, so a repeated call does nothing.
  o.showRestoreView = [this] {
    // The shell marked the restore as one of the local device: the tab shows the device.
    if (tab_ && mIsLocalDiskRestore() && !tab_->state().mIsLocalDiskRestore) isOnlineRestoreTab(false);
  };
  o.checkForTrustedIP = [this] { return trust_->checkForTrustedIP(); };
  o.trustFailureReason = [this] { return trust_->failureReason(); };
  o.sendTrustedOTPToEmail = [this] {
    // The window now guards a restore start.
    scheduleSave_ = nullptr;
    // If the two stayed set, an accepted check would save an old schedule and the restore would
    // not start.
    scheduleDrop_ = nullptr;
    trust_->sendTrustedOTPToEmail(false);
  };
  o.listVersions = [versions = versions_](const std::string& path) { versions->start(path); };
  o.trustWindowVisible = [this] { return trust_->windowVisible(); };
  o.bringTrustWindowToFront = [this] { trust_->bringWindowToFront(); };
  o.utilityPath = shell_.utility;
  o.confirm = shell_.confirm;
  o.sendData = shell_.sendData;
  o.logReport = shell_.logReport;
  o.deleteInProgress = shell_.deleteInProgress;
  o.sessionLogsFolder = shell_.sessionLogsFolder;
  o.deletedListPath = shell_.deletedListPath;
  o.profile = shell_.consoleUser ? shell_.consoleUser() : std::string();
  o.versionLine = shell_.versionLine;
  o.recordStart = shell_.recordStart;
  o.recordEnd = shell_.recordEnd;
  o.uploadSessionLog = shell_.uploadSessionLog;
  o.recordMessage = shell_.recordMessage;
  o.accountCancelled = shell_.accountCancelled;
  o.shareAccount = shell_.shareAccount;
  o.share = shell_.share;
  o.proxyFile = shell_.proxyFile;
  o.isW2Account = shell_.isW2Account;
  o.driveMounted = [] {
    const std::string drive = VDSupportFileManager::vdFileManager().destinationDrive();
    std::error_code error;
    return !drive.empty() && std::filesystem::is_directory(drive, error);
  };
  o.deviceCheck = [this] { checkForDevicesAndSHowAdoptWindowIsLoginTime(false); };
  o.encryptionCheck = shell_.encryptionCheck;
  o.signInListed = [this] { signInListed(); };
  o.pathListFile = [] {
    const std::string folder =
        platform::Paths::parent(VDSupportFileManager::vdFileManager().pathForApplicationFile(71));
    return folder.empty() ? std::string() : platform::Paths::join(folder, "dbpaths.xml");
  };
  o.deviceInformationFile = [] { return VDSupportFileManager::vdFileManager().pathForApplicationFile(116); };
  o.folderName = [] {
    const std::string mpc = User::sharedUser().mMPCName();
    // Drops one leading slash: "/ABC" gives "ABC", and "ABC" stays as it is.
    return !mpc.empty() && mpc.front() == '/' ? mpc.substr(1) : mpc;
  };
  o.removeFromDeviceIndex = shell_.removeFromDeviceIndex;
  o.deviceSpaceChanged = shell_.deviceSpaceChanged;
  o.machineAdopted = shell_.machineAdopted;
  o.searchFolder = shell_.searchFolder;
  o.viewTrashFolder = shell_.viewTrashFolder;
  o.showTrashPage = shell_.showTrashPage;
  o.scheduledBackupRuns = shell_.scheduledBackupRuns;
  o.reIndexFlags = shell_.reIndexFlags;
  o.reIndexMarkerFile = VDSupportFileManager::vdFileManager().pathForApplicationFile(111);
  o.deviceFolder = [] { return platform::Paths::parent(VDSupportFileManager::vdFileManager().pathForApplicationFile(71)); };
  o.databaseFolder = [](const std::string& deviceId) { return DeviceDatabaseQuery::deviceDatabaseFolder(deviceId); };
  o.mpcName = [] { return User::sharedUser().mMPCName(); };
  o.recreateDBFile = VDSupportFileManager::vdFileManager().pathForApplicationFile(118);
  // Copies the tab's computer back to the screen. refresh prefers the screen's value over the
  // tab's, so without this the next refresh would return to the computer chosen before.
  o.computerChanged = [this] {
    if (!tab_) return;
    setMRestoreDeviceId(tab_->state().mRestoreDeviceId);
    setMRestoreNickName(tab_->state().mRestoreNickName);
  };
  return o;
}

void RestoreTabScreen::showSummary(const std::string& text) {
  // One panel serves successive summaries: while it is open, a new text replaces the old one and
  // the panel comes forward.
  if (!summary_) {
    summary_ = new RestoreSummaryPanel(page_ ? page_->window() : nullptr);
    summary_->setAttribute(Qt::WA_DeleteOnClose);
    summary_->resize(460, 320);
    QObject::connect(summary_, &RestoreSummaryPanel::locateClicked, summary_, [this] {
      if (tab_) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(tab_->widget().restoreDestination())));
    });
    QObject::connect(summary_, &RestoreSummaryPanel::viewLogClicked, summary_, [this] {
      if (shell_.viewLogs) shell_.viewLogs();
    });
  }
  summary_->setSummary(text);
  summary_->show();
  summary_->raise();
}

// Makes the tab on first need and returns true at once when it exists. False means that the page
// or the details folder is not there yet; initializers, refresh and isOnlineRestoreTab then do
// nothing, and a later call tries again.
bool RestoreTabScreen::ensureTab() {
  if (tab_) return true;
  if (!page_ || !shell_.remoteDetailsFolder || shell_.remoteDetailsFolder().empty()) return false;
  tab_ = std::make_unique<RestoreTab>(tabOptions());
  if (shell_.profileName) tab_->presenter().setLoggedInProfileName(shell_.profileName());
  delete placeholder_;
  placeholder_ = nullptr;
  page_->layout()->addWidget(&tab_->widget());
  progress_->setTab(&tab_->widget());
  // Called before the connections below are made, so a source change made inside tabMade does not
  // reach sourceChosen. The tab's widget is the context of both connections, so they end with it.
  if (shell_.tabMade) shell_.tabMade(*tab_);
  QObject::connect(&tab_->widget(), &RestoreTabWidget::sourceChanged, &tab_->widget(),
                   [this](int index) { sourceChosen(index); });
  QObject::connect(&tab_->widget(), &RestoreTabWidget::scheduleClicked, &tab_->widget(), [this] { restoreSchedule(); });
  return true;
}

void RestoreTabScreen::restoreSchedule() {
  using Step = RestoreSetStore::ScheduleStep;
  const Step step = RestoreSetStore::restoreSchedule(tab_->widget().restoreSetTable()->count() == 0,
                                                     shell_.hasRestoreSchedule && shell_.hasRestoreSchedule());
  if (step == Step::NothingSelected) {
    if (shell_.alert) shell_.alert(RestoreSetStore::kNothingSelectedMessage);
    return;
  }
  // A missing confirm function counts as a no, so the schedule view opens only when no question is
  // due or after a yes.
  if (step == Step::AskFirst && !(shell_.confirm && shell_.confirm(RestoreSetStore::kScheduleQuestion))) return;
  if (shell_.showRestoreSchedule) shell_.showRestoreSchedule();
}

void RestoreTabScreen::initializers() {
  if (!ensureTab()) return;
  if (shell_.accountFacts) shell_.accountFacts(tab_->state());
  // Tested after accountFacts, which may just have set isDedup. A dedup account gets its facts
  // here but no listing; that waits for a later refresh.
  if (!tab_->state().isDedup) refresh("");
}

// The order matters: the account facts come first because the source menu and the computer step
// read isDedup, and the computer is settled before tab_->refresh() lists, since the listings take
// their device id from the tab's state.
void RestoreTabScreen::refresh(const std::string& reason) {
  if (!ensureTab()) return;
  RestoreTabState& state = tab_->state();
  if (shell_.accountFacts) shell_.accountFacts(state);
  state.mIsLocalDiskRestore = mIsLocalDiskRestore();
  // The screen's computer wins; where it has none, the tab keeps its own. Id and name are chosen
  // separately.
  tab_->setComputer(mRestoreDeviceId().empty() ? state.mRestoreDeviceId : mRestoreDeviceId(),
                    mRestoreNickName().empty() ? state.mRestoreNickName : mRestoreNickName());
  applySourceMenu();
  // The listing the sign-in starts finishes the sign-in when it ends well.
  if (reason == "authList" || reason == "loginTime") state.shouldCallSuccessfulLogin = true;
  if (state.isDedup) readComputers(reason == "loginTime");
  tab_->refresh();
}

void RestoreTabScreen::signInListed() {
  // After the answer is handled: the refresh replaces the listing that answered. The flag goes once that
  // refresh started, so its listing is the utility's as well and its end finishes nothing more.
  // The tab is the screen's own: while it lives, so does the screen.
  platform::DispatchQueue::main()->async([this, tab = QPointer<RestoreTab>(tab_.get())] {
    // A deleted tab nulls the QPointer, and that test comes first because tab_ may be read only
    // while the screen lives. A tab made since then fails the second test. If two calls were
    // queued, the first clears the flag and the second stops at the third test.
    if (!tab || tab != tab_.get() || !tab_->state().shouldCallSuccessfulLogin) return;  // gone, or finished
    if (shell_.onSuccessfulLogin) shell_.onSuccessfulLogin();
    tab_->setNickNameMenu();
    // The empty reason does not arm the flag again, as "loginTime" would.
    refresh("");
    tab_->state().shouldCallSuccessfulLogin = false;
    if (shell_.trace) shell_.trace("File Listing finished successfully with login");
  });
}

void RestoreTabScreen::readComputers(bool loginTime) {
  RestoreTabState& state = tab_->state();
  std::vector<ComputerMenu::Computer> online;
  const auto device = ComputerMenu::deviceInformation(VDSupportFileManager::vdFileManager().pathForApplicationFile(116));
  if (device && !device->deviceId.empty()) {
    const std::string mpc = User::sharedUser().mMPCName();
    online.push_back({device->deviceId, !mpc.empty() && mpc.front() == '/' ? mpc.substr(1) : mpc});
  }
  // Known computers follow unless their id is listed already, so the entry from the device file
  // wins: with A from the file and A and B known, the list becomes A, B.
  for (const auto& known : tab_->onlineDeviceArray())
    if (std::none_of(online.begin(), online.end(), [&](const auto& entry) { return entry.id == known.id; }))
      online.push_back(known);
  tab_->setOnlineComputers(std::move(online));
  // The chosen computer may be in neither source; it is added so that the menu can go on offering
  // it.
  if (!mRestoreDeviceId().empty()) tab_->addOnlineComputer({mRestoreDeviceId(), mRestoreNickName()});
  tab_->getNickName();
  tab_->setNickNameMenu(loginTime);
  // The menu steps above may settle on another computer, so the screen takes over what the state
  // holds now; otherwise the next refresh would put the old one back.
  setMRestoreDeviceId(state.mRestoreDeviceId);
  setMRestoreNickName(state.mRestoreNickName);
}

void RestoreTabScreen::checkForDevicesAndSHowAdoptWindowIsLoginTime(bool loginTime) {
  if (!tab_) return;
  if (shell_.trace) shell_.trace("The account did not recognize the computer: its computers are checked");
  if (!tab_->state().isDedup) {
    if (shell_.alert) shell_.alert(kUnknownComputer);
    return;
  }
  if (shell_.alert) shell_.alert(kUnknownComputerRead);
  // Listed again only when the computer shown changed, so a computer the service still refuses is not
  // asked for again and again.
  const std::string before = tab_->state().mRestoreDeviceId;
  readComputers(loginTime);
  if (tab_->state().mRestoreDeviceId != before) tab_->refresh();
}

void RestoreTabScreen::applySourceMenu() {
  const RestoreTabState& state = tab_->state();
  const std::string drive = platform::Paths::lastComponent(VDSupportFileManager::vdFileManager().destinationDrive());
  const auto controls = RestoreTabModes::controls({state.isZTSUser, state.isDedup, false}, state, drive);
  RestoreTabWidget& widget = tab_->widget();
  widget.applyAccount(state, controls.sourceEntries, {});
  // Entry 1 is the local device. A menu with a single entry has none, so entry 0 is shown.
  widget.mDestination()->setCurrentIndex(state.mIsLocalDiskRestore && controls.sourceEntries.size() > 1 ? 1 : 0);
}

void RestoreTabScreen::sourceChosen(int index) {
  // Returning when the index matches the flag breaks a circle: refresh and this method set the
  // menu themselves, and such a change may come back here as a choice.
  if (!tab_ || (index == 1) == mIsLocalDiskRestore()) return;
  if (index == 1) {
    // The local device is listed only while its volume is there and the account may list it.
    const std::string drive = VDSupportFileManager::vdFileManager().destinationDrive();
    std::error_code error;
    const bool mounted = !drive.empty() && std::filesystem::is_directory(drive, error);
    if (!mounted || !tab_->state().isZTSUser) {
      // The screen's flag is still false here, so the menu's return to entry 0 ends at the check
      // above.
      tab_->widget().mDestination()->setCurrentIndex(0);
      if (shell_.alert) shell_.alert(RestoreRequestBuilder::kVolumeEjected);
      return;
    }
  }
  // Set before refresh, which copies the flag to the tab and picks the menu entry by it.
  setMIsLocalDiskRestore(index == 1);
  if (index == 1)
    tab_->state().localDeviceName = platform::Paths::lastComponent(VDSupportFileManager::vdFileManager().destinationDrive());
  if (shell_.searchesLocalDisk) shell_.searchesLocalDisk(index == 1);
  refresh("");
}

void RestoreTabScreen::isOnlineRestoreTab(bool online) {
  if (!ensureTab()) return;
  // The computer is emptied on the screen and in the tab, because refresh falls back on the tab's
  // when the screen has none and would bring the old one back.
  setMRestoreDeviceId({});
  setMRestoreNickName({});
  tab_->setComputer({}, {});
  const int index = online ? 0 : 1;
  if (tab_->widget().mDestination()->count() > index) tab_->widget().mDestination()->setCurrentIndex(index);
  // As a choice in the source menu: a switch of mode lists the tree, the same mode is listed again.
  if ((index == 1) != mIsLocalDiskRestore())
    sourceChosen(index);
  else
    refresh("");
}

int RestoreTabScreen::checkForTrustedIPBeforeScheduleRestore(std::function<void()> saveWithoutCheck,
                                                             std::function<void()> dropChanges) {
  // A window already open guards another start: it comes forward, and the editor keeps its changes
  // unsaved for a later save.
  if (trust_->windowVisible()) {
    trust_->bringWindowToFront();
    return TrustedDeviceCheck::kNotTrusted;
  }
  const int answer = trust_->checkForTrustedIP();
  if (answer == TrustedDeviceCheck::kFailure) {
    // The editor drops the schedule's changes: the person learns why it was not saved.
    if (shell_.trace)
      shell_.trace("The scheduled restore is not saved, the trusted-device check failed: " +
                   trust_->failureReason());
    if (shell_.alert)
      shell_.alert("The scheduled restore could not be saved. Try again.\n\n" + trust_->failureReason());
  }
  // Any other answer goes back with no window opened and no callbacks kept, so acting on it is up
  // to the caller.
  if (answer != TrustedDeviceCheck::kNotTrusted) return answer;
  if (tab_) tab_->state().authenticationType = 1;
  // Stored before the window opens, because accepted and abandoned look here to tell a schedule
  // save from a restore start.
  scheduleSave_ = std::move(saveWithoutCheck);
  scheduleDrop_ = std::move(dropChanges);
  trust_->sendTrustedOTPToEmail(false);
  return answer;
}

void RestoreTabScreen::setFlag(bool RestoreTabState::*flag, void (RemoteViewController::*ownSetter)(bool),
                               bool value) {
  // Before a tab exists the value goes to the screen's own setter; after that the tab's state
  // alone takes it.
  if (!tab_) return (this->*ownSetter)(value);
  tab_->state().*flag = value;
}

void RestoreTabScreen::resetView() {
  if (!tab_) return;
  // A running restore goes through the presenter's clean-up, with an empty failure text.
  if (tab_->state().isRestoreRunning) {
    tab_->presenter().resetViewPostBackup("");
    return;
  }
  // Nothing to put to rest: the Restore button follows the account's disconnect marker (a restore that
  // ended while the account was disconnected left it off).
  tab_->state().isInteractive = true;
  tab_->widget().mRestoreButton()->setEnabled(!accountDisconnected());
}

void RestoreTabScreen::RestoreSetPane::updateRestoreSet() {
  RestoreTab* tab = screen_.tab_.get();
  if (!tab) return;
  // The list is read again from the file that belongs to the mode shown now, so changes written
  // there by others appear in the table.
  const RestoreSetFiles files = screen_.restoreSetFilesOf(tab->state().mode());
  tab->widget().updateRestoreSet(RestoreSetStore::restoreFiles(files.listFile));
}

void RestoreTabScreen::didreceiveProgressMessage(const nlohmann::json& pair) {
  if (tab_) tab_->olderProgress().didreceiveProgressMessage(pair);
}

void RestoreTabScreen::didReceiveOperationProgress(const nlohmann::json& message) {
  if (!tab_) return RemoteViewController::didReceiveOperationProgress(message);
  tab_->presenter().didReceiveOperationProgress(message);
}

void RestoreTabScreen::didReceiveOperationProgressForVersion(const nlohmann::json& message) {
  if (!tab_ || !message.is_object()) return;
  const auto type = message.find("progressType");
  // A missing or non-integer type becomes -1, which matches no branch, so the message is dropped
  // without an exception. Types 0, 1 and 2 go on as progress, and 6 ends the version restore.
  const long long progressType = type != message.end() && type->is_number_integer() ? type->get<long long>() : -1;
  if (progressType == 0 || progressType == 1 || progressType == 2)
    tab_->presenter().didReceiveOperationProgress(message);
  else if (progressType == 6)
    versionRestoreEnded(message);
}

void RestoreTabScreen::versionRestoreEnded(const nlohmann::json& message) {
  // Gives an empty text for a missing key or a value of another type, where get would throw.
  auto text = [](const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (shell_.trace) shell_.trace("received version restore completion");
  CoreOperationSender* sender = shell_.sender ? shell_.sender : mainController_;
  const auto detailed = message.find("operationDetailedType");
  const std::string job = detailed != message.end() && detailed->is_number_integer()
                              ? RestoreProgressPresenter::jobName(detailed->get<long long>())
                              : std::string();
  const auto data = message.find("operationData");
  const std::optional<nlohmann::json> operationData =
      data != message.end() && data->is_object() ? std::optional<nlohmann::json>(*data) : std::nullopt;
  finishVersionRestore(operationData, text(message, "profileName"),
                       operationData ? text(*operationData, "restoreLocation") : std::string());
  // finishVersionRestore has already removed "IntRestore", so only a job with another name is left
  // to remove here.
  if (sender && !job.empty() && job != "IntRestore") sender->removeJob(job);
}

void RestoreTabScreen::finishVersionRestore(const std::optional<nlohmann::json>& operationData,
                                            const std::string& profile, const std::string& destination) {
  if (!tab_) return;
  // Two paths lead here, the type 6 message and didFinishVersionRestoreforPath. Removing the job
  // at this point covers both.
  if (CoreOperationSender* sender = shell_.sender ? shell_.sender : mainController_) sender->removeJob("IntRestore");
  const auto end = VersionViewController::versionRestoreEnd(operationData, profile,
                                                            shell_.profileName ? shell_.profileName() : std::string());
  // The pane and the mini box go, the Restore button comes back (unless the account is disconnected).
  tab_->presenter().resetViewPostBackup(end.failureText);
  tab_->state().isTrashTreeViewRestoreRunning = false;
  // The question is put only when the ending asks for it, and the folder opens after a yes if a
  // destination was given. Without askToView nothing opens.
  if (end.showCompletionPanel && shell_.askToView && shell_.askToView(VersionViewController::kCompleted) &&
      !destination.empty())
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(destination)));
}

void RestoreTabScreen::willStartVersionRestoreforPath(const std::optional<std::string>&,
                                                      const std::optional<std::string>&, const nlohmann::json&) {
  // The counterpart is resetViewPostBackup, which the finish, download and cancel handlers below
  // call, so a start relies on one of them to follow.
  if (tab_) tab_->presenter().resetViewPreBackup();
}

void RestoreTabScreen::didFinishVersionRestoreforPath(const std::optional<std::string>&,
                                                      const std::optional<std::string>&,
                                                      const nlohmann::json& destination,
                                                      const nlohmann::json& shouldNotifyProfile,
                                                      const std::optional<nlohmann::json>& andOperationDic) {
  if (shell_.trace) shell_.trace("received version restore completion");
  // Profile and destination arrive as JSON values of any type; one that is not a string is passed
  // on as empty.
  finishVersionRestore(andOperationDic, shouldNotifyProfile.is_string() ? shouldNotifyProfile.get<std::string>() : "",
                       destination.is_string() ? destination.get<std::string>() : std::string());
}

void RestoreTabScreen::didDownloadLatestVersionForFile(const std::optional<std::string>&,
                                                       const std::optional<std::string>&) {
  if (!tab_) return;
  tab_->presenter().resetViewPostBackup("");
  tab_->state().isTrashTreeViewRestoreRunning = false;
}

void RestoreTabScreen::versionRestoreDidCancel(const std::optional<std::string>&) {
  if (!tab_) return;
  // The cancel text takes the place of a failure text, where a finished download passes an empty
  // one.
  tab_->presenter().resetViewPostBackup(VersionViewController::kCancelledByUser);
  tab_->state().isTrashTreeViewRestoreRunning = false;
}

}  // namespace velmor::app
