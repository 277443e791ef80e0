// The left-hand list of the main window (Backup, Restore, Scheduler, Settings) and the tab view holding the
// seven screens: choosing a row switches the screen, keeps the search field's placeholder in step (the
// placeholder decides between an account search and a local-disk search), asks about unsaved settings or
// schedules, refuses the Scheduler on a plan without online backups, and shows the small progress boxes of a
// backup and a restore running behind another screen. The screens are reached through TabListScreens, not
// owned. Questions go through the alert panel unless a test installs its own asker. GUI thread only.
#pragma once

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRect>
#include <QStackedWidget>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/quota/QuotaBar.h"
#include "app/shell/SavedNotice.h"
#include "app/shell/TabListScreens.h"
#include "common/foundation/VelmorScheduleItem.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

class QMainWindow;

namespace velmor::widgets {
class VDSplitView;
class VDGroundView;
}

namespace velmor::app {

class VDTabViewController : public QWidget {
  Q_OBJECT

 public:
  enum Row { kBackupRow = 0, kRestoreRow = 1, kSchedulerRow = 2, kSettingsRow = 3 };
  // The tab view's items, in order.
  enum TabItem {
    kBackupItem = 0,
    kRestoreItem,
    kSchedulerItem,
    kSettingsItem,
    kSearchItem,
    kTrashItem,
    kLocalBackupItem
  };
  static constexpr int kTabItemCount = 7;
  static constexpr int kListColumnWidth = 280;
  // Room between the logo in the header band and the version line under it.
  static constexpr int kVersionLineGap = 6;

  // Asks a modal question: message and button titles (first the default); answers 1, 0 or -1.
  using Asker = std::function<int(const std::string& message, const std::vector<std::string>& buttons)>;

  explicit VDTabViewController(TabListScreens& screens, QWidget* parent = nullptr);

  // Builds the rows, gives each tab item its screen, makes this the window's content and shows it.
  void setControllers(const std::array<QWidget*, kTabItemCount>& views, QMainWindow* window);
  void setAsker(Asker asker) { asker_ = std::move(asker); }

  // --- Navigation ---
  void displayBackupView();
  void displayRestoreView();
  void displaySchedulerView();
  void displaySettingView();
  void displayLocalBackupView();
  void displaySearchViewForMenu();
  void displayTrashViewForMenu();
  void displaySearchViewDuringRestore();
  void displayTrashViewDuringRestore();
  void displayRemoteView();
  void displaySearchView();
  void displayTrashView();
  // The search field's action.
  void search();
  // The list's selection changed to the current row.
  void tableViewSelectionChanged();

  // --- Mini boxes, scheduler mini panel, logo and login ---
  // The actions of the backup and restore mini boxes: their screen comes to the front with its progress.
  void showBackupProgress();
  void showRestoreProgress();
  // With a sender (a click on the panel): a disabled schedule offers "Enable all scheduled jobs", a running
  // scheduled job asks the monitor for its progress. Then the schedule editor shows the item of the mini
  // text.
  void showSchedulerScreen(bool withSender);
  // The schedule item of the user (its "<user>: <console user>" form too) at that time; none without a time.
  static std::optional<VelmorScheduleItem> GetScheduleItemForDateAndTime(std::optional<VelmorScheduleItem::Time> time,
                                                                         std::string_view forUser);
  QWidget* enableAllScheduledJobsPopup() const { return mEnableAllPopup_; }
  void hideEnableAllScheduleJobsWindow();
  // The monitor's log window: asked of a running monitor, else left as a marker the monitor finds at start.
  void viewLogsFromMonitor();
  // The product's partner page: "https://<PartnerWebHost>/<ApplicationURLShortName>/index.html", the
  // lower-cased application name when the short name has no value of its own.
  static std::string partnerPageAddress();
  void clickLogo();
  // The logo: the large one on the main screen, the small one elsewhere.
  void setLogoForMainScreen(bool main);
  const std::string& logoImageName() const { return logoImageName_; }
  void ClickOnLoginPopup();

  // --- Progress and state ---
  void setBackupMiniProgressHidden(bool hidden);
  void setRestoreMiniProgressHidden(bool hidden);
  // The label hides when the number left after removing "%" and blanks is below 1.
  void setBackupMiniPercentage(std::string_view text);
  void setRestoreMiniPercentage(std::string_view text);
  void displayMiniProgressOnSelectionChange(int row);
  void setSearchInProgress(bool running) { mIsSearchProgress_ = running; }
  bool isSearchInProgress() const { return mIsSearchProgress_; }
  void setTrashSearchInProgress(bool running) { mIsTrashSearchProgress_ = running; }
  void setMIsTrashTreeViewRestoreProgress(bool running) { mIsTrashTreeViewRestoreProgress_ = running; }
  bool mIsTrashTreeViewRestoreProgress() const { return mIsTrashTreeViewRestoreProgress_; }
  bool isBackuporRestoreIsInProgress() const;
  void setControlsStatus(bool enabled);
  // The text under the scheduler panel's heading and the time of the item it shows (none for other texts).
  void setNextScheduleString(std::string_view text, std::optional<VelmorScheduleItem::Time> time = std::nullopt);
  // The tool tip names the item's user; without an item it is empty.
  void setSchedulerMiniHeadingString(std::string_view heading,
                                     const std::optional<std::string>& inItemUserName);
  void displayTabHeaderButtons(bool show);
  // "Changes saved" shown or hidden; a refusal shown stays until its close button is pressed.
  void setSaveChangesBoxHidden(bool hidden);
  // A note for the person in the saved notice's place, until closed (a schedule made for them): one line,
  // more in its tool tip.
  void showNote(const std::string& text, const std::string& more = {});
  // The same place says the daemon did not store a saved setting, and why (the reason, one sentence).
  void showSaveRefused(const std::string& reason);
  void saveChangesClose();
  void hideViewLogsButton();
  // Records the screens' frames as their defaults (the quota bar lays out from them).
  void holdAllDefaultFrames();
  const std::vector<QRect>& defaultFrames() const { return defaultFrames_; }
  // --- Visual help ---
  // Nothing while a backup or restore runs; switched off it hides the help, on it asks the chosen row's
  // screen to show its guide.
  void displayVisualHelp(bool switchedOn);
  void hideVisualHelp();
  bool isDisplayingVisualHelp() const { return mVisualHelpButton_->isChecked(); }
  void displayGuide();
  // Recorded only while a backup or a local backup runs.
  void setDisplayRefreshGuide(bool shown);
  bool displayRefreshGuide() const { return mDisplayRefreshGuide_; }
  // The local backup screen's help, once, hidden again after 10 seconds of the tab list's clock.
  void showVisualHelpOfLocal();
  void hideLocalBackupVisualHelp();
  void setClock(std::shared_ptr<platform::Clock> clock) { clock_ = std::move(clock); }

  // The localized text in Helvetica of 15 points (shown in black).
  std::pair<QString, QFont> changedFontAttributes(std::string_view text) const;
  // "Version %@" with the bundle's version.
  std::string bundleVersionNumber() const;

  // --- Accessors ---
  QListWidget* getTabTableView() const { return mTabTable_; }
  widgets::VDSplitView* mainSplitView() const { return mMainSplitView_; }
  std::vector<std::string> getTableViewDataSource() const { return mDataArray_; }
  QStackedWidget* mTabView() const { return mTabView_; }
  QLineEdit* mSearchField() const { return mSearchField_; }
  QPushButton* loginButton() const { return mLoginButton_; }
  QWidget* mBackupMiniProgressBox() const { return mBackupMiniProgressBox_; }
  QWidget* restoreMiniProgressBox() const { return mRestoreMiniProgressBox_; }
  QLabel* backupMiniPercentage() const { return mBackupMiniPercentage_; }
  QLabel* restoreMiniPercentage() const { return mRestoreMiniPercentage_; }
  QLabel* schedulerMiniText() const { return mSchedulerMiniText_; }
  QLabel* schedulerMiniHeading() const { return mSchedulerMiniHeading_; }
  QPushButton* schedulerScreenButton() const { return mSchedulerScreenButton_; }
  QPushButton* upgradeButton() const { return mUpgradeButton_; }
  QuotaBar* quotaBar() const { return mQuotaBar_; }
  QPushButton* visualHelpButton() const { return mVisualHelpButton_; }
  QPushButton* viewLogsButton() const { return mViewLogsButton_; }
  QWidget* mSaveChangesNotifyBox() const { return mSaveChangesNotifyBox_; }
  QPushButton* mSaveChangesCloseButton() const { return mSaveChangesNotifyBox_->closeButton(); }
  QLabel* versionLabel() const { return mVersionLabel_; }
  int mLastSelectedIndex() const { return mLastSelectedIndex_; }
  void setMLastSelectedIndex(int row) { mLastSelectedIndex_ = row; }
  int previousSelection() const { return previousSelection_; }
  const std::string& mLocalizablePlaceHolder() const { return mLocalizablePlaceHolder_; }
  void setMLocalizablePlaceHolder(std::string_view placeholder);
  bool mShowLocalBackupTab() const { return mShowLocalBackupTab_; }
  void setMShowLocalBackupTab(bool shown);
  bool isSearch() const { return isSearch_; }
  bool restoreRefresh() const { return restoreRefresh_; }
  void setRestoreRefresh(bool refresh) { restoreRefresh_ = refresh; }
  bool mFirstLoginSchedulerGuideDisplay() const { return mFirstLoginSchedulerGuideDisplay_; }
  void setMFirstLoginSchedulerGuideDisplay(bool shown) { mFirstLoginSchedulerGuideDisplay_ = shown; }
  bool mFirstLoginRefresh() const { return mFirstLoginRefresh_; }
  void setMFirstLoginRefresh(bool refresh) { mFirstLoginRefresh_ = refresh; }
  bool mShouldShowLocalVisualHelp() const { return mShouldShowLocalVisualHelp_; }
  void setMShouldShowLocalVisualHelp(bool shown) { mShouldShowLocalVisualHelp_ = shown; }
  // Both pending restore guides.
  void setDisplayGuide(bool shown) { mDisplayRefreshGuide_ = mRegularGuideDisplay_ = shown; }

 protected:
  // A click on the restore box is its action (showRestoreProgress).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int selectedRow() const;
  void selectRow(int row);
  void showTabItem(int item);
  void setPlaceholder(std::string_view key);
  void hideVisualHelpButton();
  int ask(const std::string& message, const std::vector<std::string>& buttons);
  void applyRowVisibility();
  bool refusedByPlan();
  void toggleEnableAllPopup();

  TabListScreens& screens_;
  Asker asker_;
  widgets::VDSplitView* mMainSplitView_;
  QListWidget* mTabTable_;
  widgets::VDGroundView* mainBGView_;
  QStackedWidget* mTabView_;
  QLineEdit* mSearchField_;
  QPushButton* mLogoButton_;
  QPushButton* mLoginButton_;
  QPushButton* mViewLogsButton_;
  QWidget* mBackupMiniProgressBox_;
  QLabel* mBackupMiniPercentage_;
  QWidget* mRestoreMiniProgressBox_;
  QLabel* mRestoreMiniPercentage_;
  QLabel* mSchedulerMiniHeading_;
  QLabel* mSchedulerMiniText_;
  std::optional<VelmorScheduleItem::Time> mSchedulerMiniTime_;  // the time of the item the text shows
  QPushButton* mSchedulerScreenButton_;
  QPushButton* mTabHeaderButtons_[2];
  SavedNotice* mSaveChangesNotifyBox_;
  QPushButton* mVisualHelpButton_;
  QLabel* mBackupUnderWayLabel_;
  QLabel* mGuideImage_;
  QPushButton* mUpgradeButton_;
  QuotaBar* mQuotaBar_;
  QLabel* mVersionLabel_;
  std::vector<QRect> defaultFrames_;
  QWidget* mEnableAllPopup_ = nullptr;
  std::shared_ptr<platform::Clock> clock_ = platform::Clock::real();
  std::unique_ptr<platform::DispatchTimer> localHelpTimer_;
  std::string logoImageName_ = "main_logo";
  std::vector<std::string> mDataArray_;
  std::vector<std::string> mImageArray_;
  int mLastSelectedIndex_ = 0;
  int previousSelection_ = 0;
  std::string mLocalizablePlaceHolder_;
  bool isSearch_ = false;
  bool mIsSearchProgress_ = false;
  bool mIsTrashSearchProgress_ = false;
  bool mIsTrashTreeViewRestoreProgress_ = false;
  bool mDisplayRefreshGuide_ = false;
  bool mRegularGuideDisplay_ = false;
  bool mFirstLoginSchedulerGuideDisplay_ = false;
  bool mFirstLoginRefresh_ = true;
  bool mShouldShowLocalVisualHelp_ = false;
  bool restoreRefresh_ = false;
  bool mShowLocalBackupTab_ = false;
  // Set while the list is changed from here, so a refused choice does not ask again.
  bool reselecting_ = false;
};

}  // namespace velmor::app
