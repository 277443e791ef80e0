// The restore screen the shell drives, over the Restore tab: the tab is made when the signed-in account is
// known (its first set-up or refresh), in the page the window shows from the start; the refresh and the
// daemon's restore progress reach it, its storage-utility listings run through RestoreUtilityListing and
// its online restores first pass the account web service's trusted-device check (RestoreTrustGate).
// The shell's other restore calls keep the interface's own behaviour. Main thread only.
#pragma once

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "app/restore/RemoteViewController.h"
#include "app/restore/RestoreTab.h"
#include "app/restore/RestoreSummaryPanel.h"
#include "app/restore/RestoreTrustGate.h"
#include "app/shell/RestoreProgressPane.h"
#include "app/shell/RestoreOlderListing.h"
#include "app/shell/RestoreUtilityListing.h"
#include "app/shell/RestoreVersionListing.h"

class QWidget;

namespace velmor::app {

class RestoreTabScreen : public RemoteViewController {
 public:
  // What the tab takes from the shell.
  struct Shell {
    // The request sender; the one given with setMainController when null. Kept alive by the shell.
    CoreOperationSender* sender = nullptr;
    std::shared_ptr<platform::Clock> clock;
    std::function<void(const std::string& text)> alert;
    // The tab was made (at the account's first set-up or refresh): room to follow its signals.
    std::function<void(RestoreTab& tab)> tabMade;
    std::function<void(const std::string& line)> trace;
    // The folder of the account's console files ("RestorePath"); empty before the sign-in.
    std::function<std::string()> remoteDetailsFolder;
    std::function<std::string()> homeFolder;
    std::function<std::string()> profileName;
    // Copies the signed-in account's facts into the tab's state before a listing.
    std::function<void(RestoreTabState& state)> accountFacts;
    // The storage utility's program and the proxy settings file.
    std::string utility;
    std::optional<std::string> proxyFile;
    // Whether the account is on the older web hosts, whose listings and folder sizes take the long scripts.
    std::function<bool()> isW2Account;
    // The restore-set files of a mode; the application's file table when empty.
    std::function<RestoreSetFiles(RestoreSourceMode)> restoreSetFiles;
    // The trusted-device check before an online restore: the account web service ("https://..."), the
    // signed-in account's name and password, and the key of the sealed fields (the machine's setting when
    // empty).
    std::string accountServiceHost;
    std::function<TrustedDeviceCheck::Account()> account;
    std::string fieldKey;
    // The summary's View Log button; none leaves it closing the summary only.
    std::function<void()> viewLogs;
    // The tab's deletes and renames: a Yes/No question, the daemon link, the console's log of sub- and
    // parent accounts, the session logs' folder, the daemon's deletion list of the account (dedup or not)
    // and the console user.
    std::function<bool(const std::string& question)> confirm;
    std::function<void(const nlohmann::json& message)> sendData;
    std::function<void(const nlohmann::json& details)> logReport;
    std::string sessionLogsFolder;
    std::function<std::string(bool dedup)> deletedListPath;
    std::function<std::string()> consoleUser;
    std::string versionLine;
    std::function<void(const std::string& name)> recordStart;
    std::function<void(const std::string& name, bool success, long total, const std::string& log)> recordEnd;
    // The operation's record staged for the upload to the account, with the upload's name of it.
    std::function<void(const std::string& opType, bool success)> uploadSessionLog;
    std::function<void(const std::string& line, bool interactive)> recordMessage;
    std::function<void()> accountCancelled;
    // The share link's account and token request; no account: nothing is shared.
    std::function<ShareLinkRequest::Account()> shareAccount;
    ShareLinkRequest::Options share;
    // The folder sizes' and item information's steps for the account's codes: the encryption-key check.
    std::function<void()> encryptionCheck;
    // The main controller's post-login set-up, run again when the sign-in's listing ended well (it stores a
    // key entered after the daemon refused the stored one).
    std::function<void()> onSuccessfulLogin;
    // The re-index: whether a scheduled backup of the account runs (one of a kind re-indexing lets run does
    // not count), and the main controller's re-index and active flags.
    std::function<bool()> scheduledBackupRuns;
    std::function<void(bool running)> reIndexFlags;
    // A device delete: the device index's removal of a deleted path and the device's used space shown
    // again; the service no longer knowing this computer signs the person out.
    std::function<void(const std::string& path)> removeFromDeviceIndex;
    std::function<void()> deviceSpaceChanged;
    std::function<void()> machineAdopted;
    // The tree menu's search of a folder and its trash, in the search and trash views.
    std::function<void(const std::string& key, const std::string& root, bool local, const std::string& shown)>
        searchFolder;
    std::function<void(const std::string& root)> viewTrashFolder;
    std::function<void()> showTrashPage;
    // A running restore: the shell's backup-or-restore-active flag, the schedule editor's line of the running
    // job, and the tab list's refresh guide after an older-route restore that restored files.
    std::function<void(bool active)> backupOrRestoreActive;
    std::function<bool()> backupOrRestoreIsActive;
    // "Schedule restore": whether the account has a restore schedule on this computer, and the schedule
    // editor opened on it.
    std::function<bool()> hasRestoreSchedule;
    std::function<void()> showRestoreSchedule;
    // The end of a file-version restore of the signed-in profile: whether the person asks to see the
    // restored file (the "View" of a View/Cancel panel).
    std::function<bool(const std::string& text)> askToView;
    std::function<void()> displayNextSchedule;
    std::function<void()> displayRefreshGuide;
    // A delete from the tab runs (the shell's backup-or-delete flag).
    std::function<void(bool running)> deleteInProgress;
    // The source chosen in the tab: the main window's search field searches the local disk (or the account).
    std::function<void(bool local)> searchesLocalDisk;
  };

  explicit RestoreTabScreen(Shell shell);
  ~RestoreTabScreen() override;

  // The page of the tab list; the window owns it.
  QWidget* makePage();
  RestoreTab* tab() const { return tab_.get(); }
  RestoreUtilityListing& utilityListing() { return *utility_; }
  RestoreOlderListing& olderListing() { return *older_; }
  RestoreVersionListing& versionListing() { return *versions_; }
  RestoreTrustGate& trustGate() { return *trust_; }
  RestoreProgressPane& progressPane() { return *progress_; }
  // The summary of the last restore while it is shown.
  RestoreSummaryPanel* summaryPanel() const { return summary_; }
  // Drops the tab before the window (and with it the page) goes.
  void dropTab();
  // Where the end of a restore started from the search or a trash view goes.
  void setResultsRestoreEnded(
      std::function<void(RestoreProgressView::Starter, RestoreProgressView::Ending, const std::string&)> ended) {
    resultsRestoreEnded_ = std::move(ended);
  }
  // The running restore's pane put away by the person (it comes back with the next restore).
  void putAwayProgress() { progress_->putAway(); }
  // Where the progress pane of a restore started from another view goes (null: out of every view).
  void setResultsProgress(std::function<void(RestoreProgressView::Starter, QWidget* pane)> showIn) {
    progress_->setElsewhere(
        [this] { return tab_ ? tab_->presenter().starter() : RestoreProgressView::Starter::RestoreTab; },
        std::move(showIn));
  }

  void refresh(const std::string& reason) override;
  // Makes the tab; an account that is not on a dedup server has its root listed at once.
  void initializers() override;
  void setRestoreDestinationUI() override { ensureTab(); }
  // The source menu is made again (its local device follows the destination drive).
  void addDestinationsToPopupButton() override {
    if (tab_) applySourceMenu();
  }
  // The web console chose the restore destination (the daemon stored it): the tab shows it at once.
  void setRestoreDestination(const std::string& /*path*/) override {
    if (tab_) tab_->showStoredDestination();
  }
  void didReceiveOperationProgress(const nlohmann::json& message) override;
  // A file-version restore: its start and figures as any restore's, its end by its own rule.
  void didReceiveOperationProgressForVersion(const nlohmann::json& message) override;
  // The older route's file-version restore: its start, its end, and its two quiet ends.
  void willStartVersionRestoreforPath(const std::optional<std::string>& path, const std::optional<std::string>& version,
                                      const nlohmann::json& destination) override;
  void didFinishVersionRestoreforPath(const std::optional<std::string>& path, const std::optional<std::string>& version,
                                      const nlohmann::json& destination, const nlohmann::json& shouldNotifyProfile,
                                      const std::optional<nlohmann::json>& andOperationDic) override;
  void didDownloadLatestVersionForFile(const std::optional<std::string>& file,
                                       const std::optional<std::string>& versionNumber) override;
  void versionRestoreDidCancel(const std::optional<std::string>& path) override;
  void didreceiveProgressMessage(const nlohmann::json& pair) override;
  bool onlineRestoreTabMeant() const override {
    return tab_ && tab_->state().isOnlineRestoreRunning && !tab_->state().isSnapShotRestoreRunning;
  }
  void isOnlineRestoreTab(bool online) override;
  void displayRefreshGuide(bool show) override {
    if (tab_) tab_->widget().displayRefreshGuide(show, tab_->state().isDedup && tab_->state().isSnapShotForDedup);
  }
  void stopReIndexing() override {
    if (tab_) tab_->stopReIndexing();
  }
  void removeVersionView() override {
    if (tab_) tab_->removeVersionView();
  }
  void backButtonAction(bool reload) override {
    if (tab_) tab_->snapshotView().backButtonAction(reload);
  }
  // The daemon link's set-up of a restore this window did not start (another client's, a scheduled one, or
  // one already running when the link came back): the tab's own state, which its progress reads.
  void setMOtherClient(bool value) override {
    setFlag(&RestoreTabState::mOtherClient, &RemoteViewController::setMOtherClient, value);
  }
  void setIsInteractive(bool value) override {
    setFlag(&RestoreTabState::isInteractive, &RemoteViewController::setIsInteractive, value);
  }
  void setIsOnlineRestoreRunning(bool value) override {
    setFlag(&RestoreTabState::isOnlineRestoreRunning, &RemoteViewController::setIsOnlineRestoreRunning, value);
  }
  void setIsRestoreRunning(bool value) override {
    setFlag(&RestoreTabState::isRestoreRunning, &RemoteViewController::setIsRestoreRunning, value);
  }
  void setIsTrashTreeViewRestoreRunning(bool value) override {
    setFlag(&RestoreTabState::isTrashTreeViewRestoreRunning, &RemoteViewController::setIsTrashTreeViewRestoreRunning,
            value);
  }
  bool mOtherClient() const override { return tab_ ? tab_->state().mOtherClient : RemoteViewController::mOtherClient(); }
  bool isInteractive() const override {
    return tab_ ? tab_->state().isInteractive : RemoteViewController::isInteractive();
  }
  bool isOnlineRestoreRunning() const override {
    return tab_ ? tab_->state().isOnlineRestoreRunning : RemoteViewController::isOnlineRestoreRunning();
  }
  bool isRestoreRunning() const override {
    return tab_ ? tab_->state().isRestoreRunning : RemoteViewController::isRestoreRunning();
  }
  bool isTrashTreeViewRestoreRunning() const override {
    return tab_ ? tab_->state().isTrashTreeViewRestoreRunning : RemoteViewController::isTrashTreeViewRestoreRunning();
  }
  bool isSnapShotRestoreRunning() const override { return tab_ && tab_->state().isSnapShotRestoreRunning; }
  bool isSnapShotForDedup() const override {
    return tab_ && tab_->state().isDedup && tab_->state().isSnapShotForDedup;
  }
  // The link to the daemon was lost while a restore ran: the tab is at rest until the restore's next
  // message, after the link is back, takes it up again.
  void resetView() override;
  int checkForTrustedIPBeforeScheduleRestore(std::function<void()> saveWithoutCheck,
                                             std::function<void()> dropChanges) override;
  // The computer check after the service did not know the computer shown (a listing, a restore or the
  // daemon said so): the person is told, and a dedup account's computers are read again, the tree listed
  // again when that changes the computer shown.
  void checkForDevicesAndSHowAdoptWindowIsLoginTime(bool loginTime) override;
  static constexpr const char* kUnknownComputer =
      "The account did not recognize this computer's device, so the operation could not go on.";
  static constexpr const char* kUnknownComputerRead =
      "The account did not recognize the computer shown, so the operation could not go on. The account's "
      "computers have been read again: choose the computer and try again.";

 private:
  bool ensureTab();
  // A flag of the restore shown: the tab's state once the tab is made, the screen's own before.
  void setFlag(bool RestoreTabState::*flag, void (RemoteViewController::*ownSetter)(bool), bool value);
  void showSummary(const std::string& text);
  // A dedup account's computers read again (this machine's, then any the console named) and its menu made.
  void readComputers(bool loginTime);
  void signInListed();
  // Whether the account's disconnect marker holds "1".
  bool accountDisconnected() const;
  // The source menu's entries for the account and the destination drive, the shown source selected.
  void applySourceMenu();
  // The source menu's choice: the online account (0) or the local device (1).
  void sourceChosen(int index);
  // The tab's "Schedule restore": nothing selected is told; the editor opens on the restore schedule, asked
  // first when the account has none yet.
  void restoreSchedule();
  void versionRestoreEnded(const nlohmann::json& message);
  void finishVersionRestore(const std::optional<nlohmann::json>& operationData, const std::string& profile,
                            const std::string& destination);
  RestoreTab::Options tabOptions();
  // The stored restore set of a mode: the shell's files, else the application's file table.
  RestoreSetFiles restoreSetFilesOf(RestoreSourceMode mode) const;
  // The progress pane's bandwidth slider.
  RestoreProgressPane::Bandwidth bandwidth();

  // The restore-set pane read again from the stored set of the mode shown.
  class RestoreSetPane : public RestoresetViewController {
   public:
    explicit RestoreSetPane(RestoreTabScreen& screen) : screen_(screen) {}
    void updateRestoreSet() override;

   private:
    RestoreTabScreen& screen_;
  };

  Shell shell_;
  RestoreSetPane restoreSetPane_{*this};
  std::shared_ptr<RestoreUtilityListing> utility_;
  std::shared_ptr<RestoreOlderListing> older_;
  std::shared_ptr<RestoreVersionListing> versions_;
  std::unique_ptr<RestoreTrustGate> trust_;
  std::unique_ptr<RestoreProgressPane> progress_;
  QPointer<RestoreSummaryPanel> summary_;
  // What the code window's end does for a scheduled restore being saved; empty for a restore start.
  std::function<void()> scheduleSave_;
  std::function<void()> scheduleDrop_;
  std::function<void(RestoreProgressView::Starter, RestoreProgressView::Ending, const std::string&)>
      resultsRestoreEnded_;
  QWidget* page_ = nullptr;
  QWidget* placeholder_ = nullptr;
  std::unique_ptr<RestoreTab> tab_;
};

}  // namespace velmor::app
