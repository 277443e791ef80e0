/*
 * Carries the archive cleanup's requests to the Backup tab's host, the main controller, the tab,
 * the old database and the cleanup windows, and runs its deletes. startDelete chooses one of two
 * delete controllers by account kind and gives it a report object, which passes events to the
 * cleanup only while the host still holds that object. When a delete ends, its controller is set
 * aside before the cleanup is told, so isDeleting already answers false for it. Calls whose
 * optional receiver is null do nothing or return an empty or false answer. List work goes through
 * a serial queue, which the destructor waits for.
 */
#include "app/shell/ArchiveCleanupShellHost.h"

#include <chrono>
#include <filesystem>

#include "app/backup/ArchiveCleanup.h"
#include "app/backup/BackupTabScreen.h"
#include "app/backup/BackupViewController.h"
#include "app/login/LoginViewController.h"
#include "app/remote/VelmorDBManager.h"
#include "app/scheduler/SchedulerController.h"
#include "app/shell/BackupTabShellHost.h"
#include "app/shell/VDMainController.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/LocaleDates.h"
#include "common/logging/ApplicationOperationLogs.h"
#include "common/logging/OnlineLogController.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

constexpr int kSettingsFileId = 112;

// The file names of the lists in the account's folder. The daemon writes the first three; the cleanup
// merges them with the old database's into the rest.
const std::map<std::string, std::string>& listNames() {
  // Built on the first call and only read afterwards. C++ makes the initialisation of a local
  // static thread-safe, which matters because list paths are also asked for from the cleanup's
  // queue.
  static const std::map<std::string, std::string> names = {
      {"ArchiveCleanupFileList", "ArchiveCleanupFileList.txt"},
      {"ArchiveCleanupNewDBDeletedFileList", "ArchiveCleanupDeletedFileList.txt"},
      {"ArchiveCleanupNewDbThumbnailList", "ArchiveCleanupThumbnailList.txt"},
  };
  return names;
}

}  // namespace

// The windows are created here but owned through Qt's parent. windows_ is a QPointer, so it turns
// null by itself when the parent destroys them, and the window methods further down test it for
// that reason.
ArchiveCleanupShellHost::ArchiveCleanupShellHost(VDMainController& controller, BackupViewController& tab,
                                                 BackupTabShellHost& tabHost, Alert alert, OpCodeNotifier notify,
                                                 QWidget* parent)
    : controller_(controller),
      tab_(tab),
      tabHost_(tabHost),
      alert_(std::move(alert)),
      notify_(std::move(notify)),
      windows_(new ArchiveCleanupWindows(parent)),
      queue_(platform::DispatchQueue::serial("archiveCleanupQueue")) {}

// The delete controller's reports, handed to the cleanup while this delete is the host's current one.
class ArchiveCleanupShellHost::DeleteReports : public ZTSDeleteControllerDelegate {
 public:
  // archiveCleanup changes only the answer of deleteScreen; the reports are forwarded the same way
  // for either value.
  DeleteReports(ArchiveCleanupShellHost& host, bool archiveCleanup) : host_(host), archiveCleanup_(archiveCleanup) {}

  void deleteDidStart(ZTSDeleteController&) override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteDidStart();
  }
  void deleteDidReceiveData(const std::string& path) override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteDidReceivePath(path);
  }
  void deleteDidReceiveErrors(const std::string& path) override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteDidReceiveErrors(path);
  }
  void deleteDidRetry() override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteDidRetry();
  }
  void deleteFilesForRenamedmpc(const std::string& path) override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteFilesForRenamedmpc(path);
  }
  void deleteFilesFromCleanupTablesForFilePath(const std::string& path) override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteFilesFromCleanupTablesForFilePath(path);
  }
  // The three endings go through ended() instead of live(), because they must also release the
  // host's current delete. Progress reports leave it in place.
  void deleteDidFinishSuccessfully(ZTSDeleteController&) override {
    if (ArchiveCleanup* cleanup = ended()) cleanup->deleteDidFinishSuccessfully();
  }
  void deleteDidFailWithError(const std::string& error, ZTSDeleteController&) override {
    if (ArchiveCleanup* cleanup = ended()) cleanup->deleteDidFailWithError(error);
  }
  void deleteDidCancel(ZTSDeleteController&) override {
    if (ArchiveCleanup* cleanup = ended()) cleanup->deleteDidCancel();
  }
  DeleteScreen deleteScreen() const override { return archiveCleanup_ ? DeleteScreen::backupView : DeleteScreen::other; }

 private:
  // Compares identity, not mere presence: once startDelete has installed another report object, or
  // the end has cleared it, a late report from the earlier controller gets null here and is
  // dropped. Null also comes back when the tab has no cleanup.
  ArchiveCleanup* live() const { return host_.reports_.get() == this ? host_.tab_.archiveCleanup() : nullptr; }
  // The end: the controller is retired before the cleanup hears of it, so a new delete may start from there.
  ArchiveCleanup* ended() {
    // The cleanup must be fetched before reports_ is reset, since live() returns null from then
    // on.
    ArchiveCleanup* cleanup = live();
    if (!cleanup) return nullptr;
    // The controller is moved, not destroyed, because it is still executing the call that reported
    // the end. The move leaves deletion_ null, so isDeleting no longer counts this delete.
    host_.retiredDeletion_ = std::move(host_.deletion_);
    host_.reports_.reset();  // last: this object stays alive through the controller's own reference
    return cleanup;
  }

  ArchiveCleanupShellHost& host_;
  const bool archiveCleanup_;
};

// The delete script's reports for an older account, handed to the cleanup while this delete is the host's
// current one. The script names what it deleted by remote path; a path it did not confirm ends the job
// as a failure.
class ArchiveCleanupShellHost::OlderDeleteReports : public RSyncDeleteControllerDelegate {
 public:
  explicit OlderDeleteReports(ArchiveCleanupShellHost& host) : host_(host) {}

  void deleteDidStart(RSyncDeleteController&) override {
    if (ArchiveCleanup* cleanup = live()) cleanup->deleteDidStart();
  }
  // Turns the script's records into a plain list of paths. A record without "FilePath" is skipped:
  // three records of which one lacks the key give two paths. If none has it, the cleanup still
  // receives the call, with an empty list.
  void deleteDidReceiveData(const std::vector<std::map<std::string, std::string>>& items) override {
    ArchiveCleanup* cleanup = live();
    if (!cleanup) return;
    std::vector<std::string> paths;
    for (const auto& item : items)
      if (const auto path = item.find("FilePath"); path != item.end()) paths.push_back(path->second);
    cleanup->deleteDidReceiveRecords(paths);
  }
  void deleteDidFinishSuccessfully(RSyncDeleteController&) override {
    if (ArchiveCleanup* cleanup = ended()) cleanup->deleteDidFinishSuccessfully();
  }
  void deleteDidFailWithError(const std::string& error, RSyncDeleteController&) override {
    if (ArchiveCleanup* cleanup = ended()) cleanup->deleteDidFailWithError(error);
  }
  bool isW2Account() const override { return host_.controller_.isW2Account(); }

 private:
  // The same identity test as in DeleteReports, made against the older account's report object.
  ArchiveCleanup* live() const { return host_.olderReports_.get() == this ? host_.tab_.archiveCleanup() : nullptr; }
  ArchiveCleanup* ended() {
    ArchiveCleanup* cleanup = live();
    if (!cleanup) return nullptr;
    // As with the other controller, the reporting object must outlive its own callback, so it is
    // parked in retiredOlderDeletion_ and stays there until the next older-account delete starts.
    host_.retiredOlderDeletion_ = std::move(host_.olderDeletion_);
    host_.olderReports_.reset();  // last: this object stays alive through the controller's own reference
    return cleanup;
  }

  ArchiveCleanupShellHost& host_;
};

// The report objects are let go before their controllers, so a report made while a controller is
// being torn down no longer matches in live() and does not reach the cleanup.
ArchiveCleanupShellHost::~ArchiveCleanupShellHost() {
  reports_.reset();
  deletion_.reset();
  olderReports_.reset();
  olderDeletion_.reset();
  // List work still queued refers to the cleanup and to this host.
  queue_->sync([] {});
  // If the parent has already destroyed the windows, the QPointer holds null and this delete does
  // nothing; otherwise they are freed here, and Qt removes them from the parent.
  delete windows_.data();
}

// For the home folder "/home/u" and the account "acc" this is "/home/u/.local/share/velmor/acc".
// With no account name the result ends in a slash, so listFilePath checks the name before using
// it.
std::string ArchiveCleanupShellHost::listFolder() const {
  return platform::Paths::homeDirectory() + "/.local/share/velmor/" + accountUserName();
}

bool ArchiveCleanupShellHost::isStorageServiceAccount() const { return tabHost_.isStorageServiceAccount(); }
bool ArchiveCleanupShellHost::isDedupServer() const { return tabHost_.isDedupServer(); }
std::string ArchiveCleanupShellHost::accountUserName() const { return tabHost_.accountUserName(); }
std::string ArchiveCleanupShellHost::consoleUserName() const { return tabHost_.consoleUserName(); }
// Taken from the main controller's state, unlike the neighbouring account facts, which come from
// the tab's host.
std::string ArchiveCleanupShellHost::profileNameBeforeLockingScreen() const {
  return controller_.state().LoggedInprofileName;
}
std::string ArchiveCleanupShellHost::mpcName() const { return tabHost_.mpcName(); }

// Maps a list key to its file. "ArchiveCleanupNewDBDeletedFileList" is in the table and gives
// "ArchiveCleanupDeletedFileList.txt"; "ArchiveCleanupOldDBTotalFileList" is not, so it gives its
// own name with ".txt" added. Without a signed-in account the answer is an empty path, which
// callers have to expect.
std::string ArchiveCleanupShellHost::listFilePath(const std::string& key) const {
  if (accountUserName().empty()) return {};
  const auto named = listNames().find(key);
  return listFolder() + "/" + (named != listNames().end() ? named->second : key + ".txt");
}

// Only an absolute path is passed on. An empty or relative answer from the file manager becomes an
// empty string, so no caller opens a file relative to the working directory.
std::string ArchiveCleanupShellHost::settingsFilePath() const {
  const std::string path = VDSupportFileManager::vdFileManager().pathForApplicationFile(kSettingsFileId);
  return !path.empty() && path.front() == '/' ? path : std::string();
}

std::string ArchiveCleanupShellHost::lockDetailsFilePath() const {
  // The console's locks are kept per account, as the daemon and the settings screens name the file.
  const std::string form = DKLocalizedString("lockDetailsPath");
  // A text equal to its own key is taken to mean that no path form is defined. The account name is
  // needed too, as it is filled into the form below.
  if (form == "lockDetailsPath" || accountUserName().empty()) return {};
  return platform::format(form, accountUserName());
}

std::string ArchiveCleanupShellHost::sessionLogsFolder() const { return tabHost_.sessionLogsFolder(); }
std::string ArchiveCleanupShellHost::rootUserFolder() const {
  return platform::Paths::homeDirectory() + "/.local/share/velmor";
}
std::string ArchiveCleanupShellHost::applicationName() const { return DKLocalizedString("ApplicationName"); }
std::string ArchiveCleanupShellHost::applicationVersion() const { return DKLocalizedString("CFBundleVersion"); }
std::string ArchiveCleanupShellHost::logTime() const { return tabHost_.logTime(); }

// Maps each path of the backup set to whether it is a folder. The error_code overload does not
// throw, so a path that is missing or cannot be examined is recorded as false, like a plain file.
// A tab without a backup set gives an empty map.
std::map<std::string, bool> ArchiveCleanupShellHost::onlineBackupSetContents() const {
  std::map<std::string, bool> contents;
  std::error_code ignored;
  for (const std::string& path : tab_.backupSet().value_or(std::vector<std::string>{}))
    contents[path] = std::filesystem::is_directory(path, ignored);
  return contents;
}

bool ArchiveCleanupShellHost::backupRunning() const { return tab_.mBackupRunning(); }
bool ArchiveCleanupShellHost::networkDriveBackupRunning() const { return tab_.isNetworkDriveBackup(); }

bool ArchiveCleanupShellHost::scheduledOnlineBackupRunning() const {
  SchedulerController* scheduler = controller_.schedulerController();
  // The cheap checks come first: without a scheduler, without a running schedule, or with an
  // operation type other than 0, the current user's schedule is not looked up.
  if (!scheduler || !scheduler->isScheduleBackupInProgress() || scheduler->scheduleOperationType() != 0) return false;
  const auto mine = scheduler->getRunningScheduleOfCurrentUser();
  // When no running schedule is found for the current user, the run still counts as an online
  // backup. With a schedule found, type 0 gives true and type 1 gives false.
  return !mine || mine->backupType() == 0;
}

// The state is written before changed() is called, so whatever reacts to that call reads the new
// value.
void ArchiveCleanupShellHost::setMappedDriveBackupEnabled(bool enabled) {
  tab_.state().mappedDriveBackupNowEnabled = enabled;
  tab_.changed();
}

void ArchiveCleanupShellHost::setDisableUI(bool disabled) { tab_.setDisableUI(disabled); }

void ArchiveCleanupShellHost::sendData(const nlohmann::json& message, int tag) { tabHost_.sendData(message, tag); }

void ArchiveCleanupShellHost::notifyDaemonWithOpCode(const std::string& opCode,
                                                     const std::optional<std::vector<std::string>>& backupSet) {
  if (notify_) notify_(opCode, backupSet);
}

void ArchiveCleanupShellHost::updateDetailsServer(const std::string& channel) {
  tabHost_.updateDetailsServer(channel);
}

void ArchiveCleanupShellHost::setBackupOrDeleteInProgress(bool running) {
  controller_.setBackupOrDeleteInProgress(running);
}

void ArchiveCleanupShellHost::signOutForCancelledAccount() {
  if (LoginViewController* login = controller_.loginController()) login->performLogOutOnAccountCancel(std::nullopt);
}

void ArchiveCleanupShellHost::signOutForAdoptedMachine() { controller_.signOutForAdoptedComputer(); }

void ArchiveCleanupShellHost::showEncryptionAlert() { tabHost_.showEncryptionAlert(); }

void ArchiveCleanupShellHost::trace(const std::string& line) { tabHost_.trace(line); }

// A missing manager and a query without a result both give an empty list, so the caller cannot
// tell them apart.
std::vector<std::string> ArchiveCleanupShellHost::oldDatabaseEntries(const std::string& pathLike) {
  VelmorDBManager* manager = controller_.dbManager();
  if (!manager) return {};
  return manager->getAllEntriesFromMainDBForRsyncWithPathLike(pathLike).value_or(std::vector<std::string>{});
}

// Has the old database write its matches straight to three files. A failure is only traced and
// nothing is returned, so the caller does not learn of it here.
void ArchiveCleanupShellHost::writeOldDatabaseLists(const std::string& pathLike) {
  VelmorDBManager* manager = controller_.dbManager();
  if (!manager) return;
  // The order of the paths matters, because the struct is filled by position: total, deleted,
  // thumbnails. None of these keys is in listNames, so each file is named after its key, and a
  // change of spelling here, even "Db" to "DB", names a different file.
  const VDDatabaseWrapper::CleanupLists lists{listFilePath("ArchiveCleanupOldDBTotalFileList"),
                                              listFilePath("ArchiveCleanupOldDBDeletedFileList"),
                                              listFilePath("ArchiveCleanupOldDbThumbnailList")};
  if (!manager->getAllEntriesFromMainDBWithPathLike(pathLike, lists))
    trace("The old file database gave no cleanup lists for " + pathLike);
}

void ArchiveCleanupShellHost::addFileToDelete(const std::string& path) {
  if (VelmorDBManager* manager = controller_.dbManager()) manager->addFileToDelete(path);
}

// Starts one delete and returns; progress and the end reach the cleanup through the report object.
// The request is dropped when the tab has no cleanup, as nobody would receive the reports. For an
// older account, destination and archiveCleanup are not used.
void ArchiveCleanupShellHost::startDelete(const std::vector<std::string>& paths, const std::string& destination,
                                          bool archiveCleanup) {
  ArchiveCleanup* cleanup = tab_.archiveCleanup();
  if (!cleanup) return;
  // One delete at a time, whichever controller runs it. The test asks whether a controller is
  // running, not whether one exists, and a refused list is not stored here.
  if (isDeleting()) {
    trace("A delete of the archive cleanup already runs; the new list waits for the next run");
    return;
  }
  // The delete script is used only when both answers are false; either one being true leads to the
  // storage utility.
  if (!isStorageServiceAccount() && !isDedupServer()) {
    retiredOlderDeletion_.reset();
    olderDeletion_ = RSyncDeleteController::create();
    olderReports_ = std::make_shared<OlderDeleteReports>(*this);
    // The delegate is set, and olderReports_ already holds it, before the start, because the first
    // report may arrive inside startDelete and live() would reject an object the host does not
    // hold yet.
    olderDeletion_->setDelegate(olderReports_);
    // The controller may report its end at once (nothing it may send): hold it through the call.
    const std::shared_ptr<RSyncDeleteController> running = olderDeletion_;
    // The members alone would not keep the controller alive: an end reported during this call
    // moves it to retiredOlderDeletion_, and a new startDelete made from that report resets that
    // member. The local reference lasts until the call returns.
    running->startDelete(paths);
    return;
  }
  retiredDeletion_.reset();
  deletion_ = ZTSDeleteController::create();
  // From this assignment on, the previous report object no longer matches in live(), so only this
  // delete's reports count.
  reports_ = std::make_shared<DeleteReports>(*this, archiveCleanup);
  deletion_->setDelegate(reports_);
  // The utility's path and the destination are set before the start, since the run may begin
  // within that call.
  deletion_->setExecutorPath(DKLocalizedPath("ExecuterPathZTS"));
  deletion_->setDestinationPath(destination);
  // The controller may report its end at once (nothing to delete): hold it through the call.
  const std::shared_ptr<ZTSDeleteController> running = deletion_;
  running->startDelete(paths);
}

// Appends one line and its line end; 0600 limits access to the file's owner. An empty file name
// means there is no log to write, and a failed write is traced without stopping the cleanup.
void ArchiveCleanupShellHost::writeSessionLog(const std::string& line, const std::string& sessionFile,
                                              bool /*flush*/) {
  if (sessionFile.empty()) return;
  // Every line is written through at once, so the flag has nothing left to do.
  if (const auto status = platform::SecureFile::append(sessionFile, line + "\n", 0600); !status)
    trace("The archive cleanup's session log could not be written: " + status.message());
}

void ArchiveCleanupShellHost::logSyncInteractiveSession(const std::string& line) {
  tabHost_.logSyncInteractiveSession(line);
}

// The online log belongs to the main controller and may be absent; the start time, status or
// message is then dropped without notice.
void ArchiveCleanupShellHost::setOnlineLogStartTime(const std::string& time) {
  if (OnlineLogController* log = controller_.onlineLog()) log->setOperationStartTime(time);
}

std::string ArchiveCleanupShellHost::onlineLogStartTime() const { return tabHost_.onlineLogStartTime(); }

void ArchiveCleanupShellHost::setOnlineLogStatus(const std::string& status) {
  if (OnlineLogController* log = controller_.onlineLog()) log->setOperationStatus(status);
}

void ArchiveCleanupShellHost::appendOnlineLogMessage(const std::string& line) {
  if (OnlineLogController* log = controller_.onlineLog()) log->AppendOperationMessage(line);
}

// An empty operation file is passed as no value instead of an empty name, while the session path
// is passed exactly as given.
void ArchiveCleanupShellHost::setOnlineLogSessionFiles(const std::string& operationFile,
                                                       const std::string& sessionPath) {
  OnlineLogController* log = controller_.onlineLog();
  if (!log) return;
  log->SetOperationSessionFile(operationFile.empty() ? std::nullopt : std::optional<std::string>(operationFile));
  log->SetSessionPath(sessionPath);
}

void ArchiveCleanupShellHost::updateDesktopBackupReport(const std::string& operation) {
  if (ApplicationOperationLogs* logs = controller_.operationLogs()) logs->updateDesktopBackupReport(operation);
}

void ArchiveCleanupShellHost::updateFinalStatusSummary(const std::string& operation) {
  if (ApplicationOperationLogs* logs = controller_.operationLogs())
    logs->updateFinalStatusSummaryInDesktopBackupReport(operation);
}

void ArchiveCleanupShellHost::uploadSessionLogs(const std::string& operation) {
  if (ApplicationOperationLogs* logs = controller_.operationLogs())
    logs->sessionLogsUploadWithOperationsDetails({{"opType", operation}});
}

// The day's index record of the run, which the log viewer lists.
void ArchiveCleanupShellHost::sendSessionSummary(const std::string& operation, long long total,
                                                 const std::string& file, const std::string& startTime,
                                                 const std::string& endTime) {
  ApplicationOperationLogs* logs = controller_.operationLogs();
  if (!logs) return;
  // The duration stays without a value when no start time is known, so it is not computed from an
  // empty date.
  std::optional<std::string> duration;
  if (!startTime.empty()) duration = velmor::DKUtility::getSessionDurationWithStartDate(startTime, endTime);
  logs->sendSessionLogInformationWithOperation(operation, static_cast<long>(total), 0,
                                               file.empty() ? std::nullopt : std::optional<std::string>(file),
                                               duration, false);
}

// The notice's end time is the moment of this call, in the user's locale and on a twelve-hour
// clock: 14:07:09 is written as 02:07:09 with the afternoon mark. The start time is passed on as
// the caller wrote it, and without a screen no notice is posted.
void ArchiveCleanupShellHost::postLogNotification(const std::string& operation, const std::string& object,
                                                  const std::string& status, const std::string& startTime) {
  BackupTabScreen* screen = tab_.screen();
  if (!screen) return;
  const std::string now = LocaleDates::formatDate(std::chrono::system_clock::now(), "MMM dd, yyyy hh:mm:ss a",
                                                  LocaleDates::userLocaleId());
  screen->postLogNotification(operation, object, status, startTime, now);
}

// Once the main window has destroyed the cleanup windows this answers false; the calls below that
// change them then do nothing.
bool ArchiveCleanupShellHost::isWindowVisible(Window window) const { return windows_ && windows_->isVisible(window); }

void ArchiveCleanupShellHost::showWindow(Window window) {
  if (windows_) windows_->show(window);
}

void ArchiveCleanupShellHost::bringToFront(Window window) {
  if (windows_) windows_->bringToFront(window);
}

void ArchiveCleanupShellHost::closeWindow(Window window) {
  if (windows_) windows_->close(window);
}

void ArchiveCleanupShellHost::setPreparing(Window window, bool shown) {
  if (windows_) windows_->setPreparing(window, shown);
}

void ArchiveCleanupShellHost::setDeleteListText(const std::string& text, bool clipped, const std::string& listFile) {
  if (windows_) windows_->setDeleteListText(text, clipped, listFile);
}

// Returns an empty text when the windows are gone, which looks the same as an empty list.
std::string ArchiveCleanupShellHost::deleteListText() const { return windows_ ? windows_->deleteListText() : ""; }

void ArchiveCleanupShellHost::setDeleteStage(DeleteStage stage) {
  if (windows_) windows_->setDeleteStage(stage);
}

void ArchiveCleanupShellHost::showSettings(bool automatic, long long days, long long periodicPercent,
                                           long long totalPercent, bool checkBoxEnabled, bool detailsEnabled,
                                           bool lockShown) {
  if (windows_)
    windows_->showSettings(automatic, days, periodicPercent, totalPercent, checkBoxEnabled, detailsEnabled, lockShown);
}

// The modal flag is not passed on; how the text is shown is left to the alert function given at
// construction.
void ArchiveCleanupShellHost::alert(const std::string& text, bool /*modal*/) {
  if (alert_) alert_(text);
}

// Returns at once. The queue is serial, so pieces of work run one after another in the order they
// were queued, and a later list step can rely on the files an earlier one wrote.
void ArchiveCleanupShellHost::onCleanupQueue(std::function<void()> work) { queue_->async(std::move(work)); }

// The way back from the cleanup queue: work that touches the windows or the tab belongs here,
// since Qt widgets may be used only on the GUI thread.
void ArchiveCleanupShellHost::onMainQueue(std::function<void()> work) {
  platform::DispatchQueue::main()->async(std::move(work));
}

}  // namespace velmor::app
