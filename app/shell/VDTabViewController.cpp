/*
 * Drives the main window's content: a list of four rows on the left chooses among the stacked
 * pages on the right, and the search field, mini progress box and scheduler button lead to the
 * same pages. Row changes meet in tableViewSelectionChanged(), which selectRow() runs at once
 * through the list's signal; it asks about unsaved edits, picks page and placeholder and calls the
 * screens. Methods that want another page therefore call showTabItem() after selectRow(). The
 * placeholder, mLastSelectedIndex_ and isSearch_ are shared state that later steps read back.
 * setControllers() must fill list and stack before rows and pages can be chosen.
 */
#include "app/shell/VDTabViewController.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QMouseEvent>
#include <QMainWindow>
#include <QMetaObject>
#include <QPalette>
#include <QVBoxLayout>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "common/apphelpers/AppLocalizedString.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/widgets/AlertPaneWindowController.h"
#include "common/widgets/BundleImage.h"
#include "common/widgets/DKUtilityDrawing.h"
#include "common/widgets/LocaleTimes.h"
#include "common/widgets/VDSplitView.h"
#include "common/widgets/WindowLook.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace detail_tablist {

// These keys are state as well as text: search() and displaySearchView() compare the localized
// placeholder now in the field with them to tell a trash search or a local one from an account
// search. The three texts must therefore stay different from each other.
constexpr const char* kAccountSearch = "Search your account";
constexpr const char* kLocalSearch = "Search your local disk";
constexpr const char* kTrashSearch = "Search in Trash";

QString tabText(std::string_view key) { return QString::fromStdString(DKLocalizedString(key)); }

// The number of a percentage text once "%" signs and blanks are gone.
double percentValue(std::string_view text) {
  // "45 %" becomes "45" and gives 45; an empty text or one without a number gives 0, since
  // strtod() then converts nothing. The percentage setters hide their label below 1, so such texts
  // show no figure.
  std::string digits;
  for (const char c : text)
    if (c != '%' && !std::isspace(static_cast<unsigned char>(c))) digits += c;
  return std::strtod(digits.c_str(), nullptr);
}

QWidget* miniProgressBox(QWidget* parent, const char* title, QLabel*& percentage) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(4, 2, 4, 2);
  row->addWidget(new QLabel(tabText(title), box));
  percentage = new QLabel(box);
  row->addStretch();
  row->addWidget(percentage);
  box->hide();
  return box;
}

}  // namespace detail_tablist

using detail_tablist::tabText;

VDTabViewController::VDTabViewController(TabListScreens& screens, QWidget* parent)
    : QWidget(parent), screens_(screens) {
  mLogoButton_ = new QPushButton(this);
  mLogoButton_->setFlat(true);
  mLogoButton_->setIcon(QIcon(widgets::bundleImage("main_logo")));
  mLogoButton_->setIconSize(QSize(145, 85));
  if (mLogoButton_->icon().isNull()) mLogoButton_->setText(tabText("ApplicationFullName"));
  // The logo fills the ground's header band at least, so the version line below it starts under the band's
  // lower border rather than on it.
  mLogoButton_->setMinimumHeight(
      static_cast<int>(widgets::WindowLook::groundBandRect(QRectF(0, 0, 1, 1)).bottom()) - QuotaBarLayout::kColumnMargin);
  mVersionLabel_ = new QLabel(QString::fromStdString(bundleVersionNumber()), this);
  mVersionLabel_->setAlignment(Qt::AlignCenter);
  mLoginButton_ = new QPushButton(tabText("Login"), this);
  mViewLogsButton_ = new QPushButton(tabText("View Logs"), this);
  mTabTable_ = new widgets::VDMainTableView(this);
  mTabTable_->setFixedHeight(180);
  mTabTable_->setIconSize(QSize(32, 32));
  mTabTable_->setFrameShape(QFrame::NoFrame);
  mTabTable_->setStyleSheet(
      QStringLiteral("QListWidget { background: transparent; font-size: 14px; }"
                     "QListWidget::item { padding: 10px 6px; }"
                     "QListWidget::item:selected { background: transparent; color: palette(text); }"));
  mBackupMiniProgressBox_ = detail_tablist::miniProgressBox(this, "Backup", mBackupMiniPercentage_);
  mRestoreMiniProgressBox_ = detail_tablist::miniProgressBox(this, "Restore", mRestoreMiniPercentage_);
  mRestoreMiniProgressBox_->setCursor(Qt::PointingHandCursor);
  // The box is a plain widget without a click signal, so eventFilter() of this object catches the
  // mouse release on it.
  mRestoreMiniProgressBox_->installEventFilter(this);
  mSchedulerMiniHeading_ = new QLabel(this);
  mSchedulerMiniText_ = new QLabel(this);
  mSchedulerScreenButton_ = new QPushButton(tabText("Scheduler"), this);
  for (auto*& header : mTabHeaderButtons_) header = new QPushButton(this), header->hide();
  mSaveChangesNotifyBox_ = new SavedNotice(this);
  mVisualHelpButton_ = new QPushButton(tabText("Visual Help?"), this);
  mVisualHelpButton_->setCheckable(true);
  QFont bold = mVisualHelpButton_->font();
  bold.setBold(true);
  mVisualHelpButton_->setFont(bold);
  mVisualHelpButton_->hide();
  mGuideImage_ = new QLabel(this);
  mGuideImage_->hide();
  mBackupUnderWayLabel_ = new QLabel(tabText("Backup is underway…"), this);
  mBackupUnderWayLabel_->setToolTip(mBackupUnderWayLabel_->text());
  mBackupUnderWayLabel_->hide();
  // The quota area at the column's foot holds the upgrade button.
  mQuotaBar_ = new QuotaBar(this);
  mUpgradeButton_ = mQuotaBar_->mUpgradeButton();
  mSearchField_ = new QLineEdit(this);
  mSearchField_->setClearButtonEnabled(true);
  mTabView_ = new QStackedWidget(this);

  auto* left = new QVBoxLayout;
  left->setContentsMargins(QuotaBarLayout::kColumnMargin, QuotaBarLayout::kColumnMargin,
                           QuotaBarLayout::kColumnMargin, QuotaBarLayout::kColumnMargin);
  left->addWidget(mLogoButton_);
  left->addSpacing(kVersionLineGap);
  left->addWidget(mVersionLabel_);
  left->addWidget(mTabTable_);
  left->addWidget(mBackupMiniProgressBox_);
  left->addWidget(mRestoreMiniProgressBox_);
  left->addWidget(mBackupUnderWayLabel_);
  left->addStretch();
  left->addWidget(mSchedulerMiniHeading_);
  left->addWidget(mSchedulerMiniText_);
  left->addWidget(mSchedulerScreenButton_);
  left->addWidget(mVisualHelpButton_);
  left->addWidget(mViewLogsButton_);
  left->addWidget(mQuotaBar_);
  auto* top = new QHBoxLayout;
  top->addWidget(mTabHeaderButtons_[0]);
  top->addWidget(mTabHeaderButtons_[1]);
  top->addStretch();
  top->addWidget(mSaveChangesNotifyBox_);
  top->addWidget(mSearchField_);
  top->addWidget(mLoginButton_);
  auto* right = new QVBoxLayout;
  right->addLayout(top);
  right->addWidget(mTabView_, 1);
  // The list column and the screens share the main split view, whose divider stays where it is.
  mMainSplitView_ = new widgets::VDSplitView(Qt::Horizontal, this);
  // The ground behind the list marks the chosen row and drags the window; the screens' side has its band.
  mainBGView_ = new widgets::VDGroundView(mMainSplitView_);
  auto* leftColumn = mainBGView_;
  leftColumn->setLayout(left);
  auto* rightColumn = new widgets::VDTabView(mMainSplitView_);
  rightColumn->setLayout(right);
  mMainSplitView_->addWidget(leftColumn);
  mMainSplitView_->addWidget(rightColumn);
  mMainSplitView_->setStretchFactor(0, 0);
  mMainSplitView_->setStretchFactor(1, 1);
  mMainSplitView_->setSizes({kListColumnWidth, 1000});
  mMainSplitView_->setShouldDrag(false);
  auto* whole = new QHBoxLayout(this);
  whole->setContentsMargins(0, 0, 0, 0);
  whole->addWidget(mMainSplitView_);

  connect(mSearchField_, &QLineEdit::returnPressed, this, &VDTabViewController::search);
  connect(mSchedulerScreenButton_, &QPushButton::clicked, this, [this] { showSchedulerScreen(true); });
  connect(mLogoButton_, &QPushButton::clicked, this, &VDTabViewController::clickLogo);
  connect(mViewLogsButton_, &QPushButton::clicked, this, &VDTabViewController::viewLogsFromMonitor);
  // toggled also fires when code changes the check mark, which is why hideVisualHelp() blocks the
  // button's signals while it clears it.
  connect(mVisualHelpButton_, &QPushButton::toggled, this, &VDTabViewController::displayVisualHelp);
  // Reacts to a row change whether it comes from a click or from setCurrentRow(). It runs before
  // setCurrentRow() returns, so code after selectRow() finds the new row's page and placeholder in
  // place and may replace them.
  connect(mTabTable_, &QListWidget::currentRowChanged, this, [this](int row) {
    mainBGView_->setItemSelected(row);
    tableViewSelectionChanged();
  });
}

// Can be called again: list, stack and both name arrays are emptied first. The views must come in
// the order of the page numbers, as showTabItem() finds a page by its place in the stack.
void VDTabViewController::setControllers(const std::array<QWidget*, kTabItemCount>& views,
                                         QMainWindow* window) {
  mDataArray_.clear();
  mImageArray_.clear();
  mTabTable_->clear();
  // The order fixes the row numbers that kBackupRow, kRestoreRow, kSchedulerRow and kSettingsRow
  // are compared with; a row added or moved here needs those constants, and the pages of the same
  // numbers, changed to match.
  for (const auto& [name, image] : {std::pair{"Backup", "tab_backup"},
                                    {"Restore", "tab_restore"},
                                    {"Scheduler", "tab_scheduler"},
                                    {"Settings", "tab_settings"}}) {
    mDataArray_.push_back(DKLocalizedString(std::string_view(name)));
    mImageArray_.push_back(DKLocalizedString(std::string_view(image)));
    auto* item =
        new QListWidgetItem(QIcon(widgets::bundleImage(image)), QString::fromStdString(mDataArray_.back()));
    mTabTable_->addItem(item);
  }
  // The hidden mark sits on the list item and went with the old items, so it is worked out again
  // for the new ones.
  applyRowVisibility();
  while (mTabView_->count() > 0) mTabView_->removeWidget(mTabView_->widget(0));
  // A null view gets an empty page in its place; skipping it would shift the later pages by one.
  // Pages taken out above are not deleted by removeWidget(), so a view may be handed in again.
  for (QWidget* view : views) mTabView_->addWidget(view ? view : new QWidget);
  {
    // With the signals blocked the first row is marked without running tableViewSelectionChanged()
    // and its calls into the screens; the page and placeholder are therefore set by hand below.
    const QSignalBlocker quiet(mTabTable_);
    mTabTable_->setCurrentRow(kBackupRow);
  }
  showTabItem(kBackupItem);
  setPlaceholder(detail_tablist::kAccountSearch);
  if (window) {
    window->setCentralWidget(this);
    QPalette background = window->palette();
    background.setColor(QPalette::Window, QColor::fromRgbF(0.97f, 0.99f, 0.99f, 1));
    window->setPalette(background);
    window->show();
  }
}

void VDTabViewController::setMShowLocalBackupTab(bool shown) {
  mShowLocalBackupTab_ = shown;
  applyRowVisibility();
}

void VDTabViewController::applyRowVisibility() {
  // A local-backup set-up of an rsync account has no settings row.
  const bool threeRows = mShowLocalBackupTab_ && !screens_.isStorageServiceAccount();
  // Hiding instead of removing keeps the row numbers as they are. The count check covers a call to
  // setMShowLocalBackupTab() before setControllers() has filled the list; the mark is then applied
  // once the rows exist.
  if (mTabTable_->count() > kSettingsRow) mTabTable_->item(kSettingsRow)->setHidden(threeRows);
}

int VDTabViewController::selectedRow() const { return mTabTable_->currentRow(); }

// Does nothing for the row already selected, so no question is asked and no page changes; callers
// that need a certain page call showTabItem() afterwards in either case.
void VDTabViewController::selectRow(int row) {
  if (mTabTable_->currentRow() == row) return;
  mTabTable_->setCurrentRow(row);
}

void VDTabViewController::showTabItem(int item) {
  if (item >= 0 && item < mTabView_->count()) mTabView_->setCurrentIndex(item);
}

void VDTabViewController::setPlaceholder(std::string_view key) {
  setMLocalizablePlaceHolder(DKLocalizedString(key));
}

void VDTabViewController::setMLocalizablePlaceHolder(std::string_view placeholder) {
  mLocalizablePlaceHolder_ = placeholder;
  mSearchField_->setPlaceholderText(QString::fromStdString(mLocalizablePlaceHolder_));
}

void VDTabViewController::hideVisualHelpButton() { mVisualHelpButton_->hide(); }

// The callers take the answer 1 as the first button, so {"Yes", "No"} saves on 1. An asker_ set
// from outside replaces the panel and gets the message and titles as untranslated keys. The panel
// gets them localized, with nothing for a missing title: two buttons leave title(2) empty.
int VDTabViewController::ask(const std::string& message, const std::vector<std::string>& buttons) {
  if (asker_) return asker_(message, buttons);
  auto title = [&](std::size_t i) {
    return i < buttons.size() ? std::optional<QString>(tabText(buttons[i])) : std::nullopt;
  };
  widgets::AlertPaneWindowController panel(title(0), title(1), title(2));
  return panel.displayMessage(tabText(message), tabText("ApplicationFullName"), true);
}

// Runs after the list has moved on, so the row being left is known from previousSelection_ alone.
// First come the questions about unsaved edits, then the page and placeholder of the new row, then
// the progress views, and last what the restore, scheduler or settings row itself needs. The
// answer to a question cannot keep the person on the old row.
void VDTabViewController::tableViewSelectionChanged() {
  using namespace detail_tablist;
  const int leaving = previousSelection_;
  // When a refused scheduler row is undone below, the row being left is that one; without this
  // guard its unsaved changes would be asked about for a screen the person did not get.
  if (!reselecting_) {
    if (leaving == kSettingsRow && screens_.settingsHaveUnsavedChanges()) {
      if (ask("Do you want to save the changes?", {"Yes", "No"}) == 1) screens_.saveSettings();
      screens_.dropSettingsChanges();
    }
    if (leaving == kSettingsRow) screens_.removeContinuousProtectionHelp();
    if (leaving == kSchedulerRow && screens_.scheduleHasUnsavedChanges()) {
      // A save the daemon did not make (the person is told why) leaves the edits unsaved: asked again.
      bool saved = true;
      if (ask("Do you want to save the changes?", {"Yes", "No"}) == 1)
        saved = screens_.saveSchedule();
      else
        screens_.dropScheduleImmediateStart();
      if (saved) screens_.dropScheduleChangeMark();
    }
  }
  const int row = selectedRow();
  // Noted before the early return: with no row selected it becomes -1, and the next selection then
  // finds no row being left.
  previousSelection_ = row;
  if (row < 0 || row >= mTabTable_->count()) return;
  if (row != kSchedulerRow) hideEnableAllScheduleJobsWindow();
  // The rows share their numbers with the pages of the same name, so the row serves as the page;
  // the backup row may switch to the local page below.
  showTabItem(row);
  // The restore row must keep the field's text: search() selects that row and displaySearchView()
  // reads the field afterwards, so clearing it here would lose what was typed.
  if (row != kRestoreRow && row != kSettingsRow) {
    setPlaceholder(kAccountSearch);
    mSearchField_->clear();
  }
  switch (row) {
    case kBackupRow: {
      screens_.scheduleLeaveRestoreMode();
      hideVisualHelpButton();
      const bool local = screens_.backupModeIsLocal();
      showTabItem(local ? kLocalBackupItem : kBackupItem);
      setPlaceholder(local ? kLocalSearch : kAccountSearch);
      mSearchField_->clear();
      break;
    }
    default:
      break;
  }
  displayMiniProgressOnSelectionChange(row);
  if (row == kRestoreRow) {
    screens_.scheduleLeaveRestoreMode();
    hideVisualHelpButton();
    // Each guide mark is used up by one visit; a later visit shows the guide only after the mark
    // has been set again.
    if (mDisplayRefreshGuide_) screens_.showRestoreRefreshGuide(), mDisplayRefreshGuide_ = false;
    if (mRegularGuideDisplay_) screens_.showRestoreRegularGuide(), mRegularGuideDisplay_ = false;
    const bool local = screens_.restoreBrowsesLocalDisk();
    // mLastSelectedIndex_ is the row a search or another page was opened from. Example: a search
    // typed on the backup row in online mode, with the restore screen browsing the local disk,
    // makes local and isSearch_ true; the first three tests fail and the fourth sets the account
    // placeholder. The same search from the scheduler row takes the second test. The choice
    // matters beyond the label, because displaySearchView() derives the search path from it.
    if (local && mLastSelectedIndex_ == kRestoreRow) {
      setPlaceholder(kLocalSearch);
    } else if (isSearch_ && mLastSelectedIndex_ != kBackupRow) {
      setPlaceholder(kAccountSearch);
      isSearch_ = false;
    } else if (!local) {
      setPlaceholder(mLastSelectedIndex_ == kSettingsRow ? kLocalSearch : kAccountSearch);
      if (restoreRefresh_ && screens_.isStorageServiceAccount()) {
        restoreRefresh_ = false;
        screens_.refreshRestoreScreen();
      }
    } else if (mLastSelectedIndex_ == kBackupRow && isSearch_ && !screens_.backupModeIsLocal()) {
      setPlaceholder(kAccountSearch);
      isSearch_ = false;
    } else {
      setPlaceholder(kLocalSearch);
    }
    screens_.reloadRemoteView();
    // Cleared whichever branch was taken, so the next plain visit to the row is not treated as a
    // search.
    isSearch_ = false;
  } else if (row == kSchedulerRow) {
    // Tested after the row and page have changed, so a refusal has to undo both. Selecting the
    // earlier row runs this method again inside the call and brings back that row's page and
    // placeholder; with no earlier row the list stays where it is.
    if (refusedByPlan()) {
      // Back to the row the user came from (the refused row was never really entered).
      if (leaving != kSchedulerRow && leaving >= 0) {
        reselecting_ = true;
        selectRow(leaving);
        reselecting_ = false;
      }
      return;
    }
    screens_.showScheduleBackupType(screens_.isStorageServiceAccount());
    hideVisualHelpButton();
    screens_.prepareScheduleScreen(mFirstLoginSchedulerGuideDisplay_);
    mFirstLoginSchedulerGuideDisplay_ = false;
    setPlaceholder(kAccountSearch);
  } else if (row == kSettingsRow) {
    screens_.loadSettings();
    setPlaceholder(kAccountSearch);
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(std::string_view("Settings tab shown"),
                                                                  true);
  }
}

// Refuses when both hold: no unlimited access, and an online backup type on the schedule. The
// message is shown from here, so callers just stop on true; asking twice in one step would show it
// twice.
bool VDTabViewController::refusedByPlan() {
  if (screens_.hasUnlimitedAccess() || !screens_.scheduleBackupTypeIsOnline()) return false;
  ask("Your current plan does not allow data backup for this computer. Contact Dunmeer support for details.",
      {"OK"});
  return true;
}

// Splits the progress display between the backup page and the column's mini box. With an online
// backup running, the backup row gets the full view; on another row the mini box is shown until
// the progress button has been used, and is left alone while the container shows the local type. A
// running local backup is tested in a block of its own, so both can apply in one call.
void VDTabViewController::displayMiniProgressOnSelectionChange(int row) {
  if (screens_.localBackupRuns()) {
    screens_.showLocalBackupProgressBar();
    if (row != kBackupRow && screens_.localProgressButtonUsed()) {
      screens_.showLocalBackupProgress();
      if (screens_.containerShowsLocalType()) setBackupMiniProgressHidden(true);
    }
  }
  if (screens_.backupRuns()) {
    if (row == kBackupRow) {
      screens_.showBackupProgress(true);
    } else if (!screens_.containerShowsLocalType()) {
      screens_.showBackupProgress(false);
      if (!screens_.backupProgressButtonUsed()) {
        setBackupMiniProgressHidden(false);
        screens_.hideBackupProgressView();
      }
    }
  }
  if (screens_.restoreRuns()) screens_.hideRestoreProgressView();
}

void VDTabViewController::search() {
  // Both are set before the row changes because tableViewSelectionChanged() reads them while
  // selectRow() runs: they tell it that a search brought the person there, and from which row.
  isSearch_ = true;
  mLastSelectedIndex_ = selectedRow();
  if (screens_.isReIndexInProgress() && !screens_.restoreSourceOnFirstChoice()) {
    ask("Unable to proceed as database re-indexing is underway.", {"OK"});
    return;
  }
  if (mSearchField_->text().isEmpty()) return;
  // Decided before the row changes: choosing the row sets a placeholder of its own.
  const bool trash = mLocalizablePlaceHolder_ == DKLocalizedString(detail_tablist::kTrashSearch);
  selectRow(kRestoreRow);
  if (trash)
    displayTrashView();
  else
    displaySearchView();
}

void VDTabViewController::displaySearchView() {
  hideVisualHelpButton();
  mLastSelectedIndex_ = selectedRow();
  showTabItem(kSearchItem);
  const std::string text = mSearchField_->text().toStdString();
  // A storage-service account gets the text as typed, with an empty path for a local search and
  // "/" for an account search. The others get a pattern: "report" is sent as "*report*" with the
  // path "/".
  if (screens_.isStorageServiceAccount())
    screens_.displaySearchView(
        text, mLocalizablePlaceHolder_ == DKLocalizedString(detail_tablist::kLocalSearch) ? "" : "/");
  else
    screens_.displaySearchView(platform::format("*%@*", text), "/");
}

void VDTabViewController::displayTrashView() {
  setPlaceholder(detail_tablist::kTrashSearch);
  mLastSelectedIndex_ = selectedRow();
  selectRow(kRestoreRow);
  showTabItem(kTrashItem);
  const std::string text = mSearchField_->text().toStdString();
  screens_.displayTrashView(text.empty() ? "*" : text, "/");
  hideVisualHelpButton();
}

void VDTabViewController::displayBackupView() {
  selectRow(kBackupRow);
  // The row may have been selected already, with the other backup mode's page in front.
  showTabItem(screens_.backupModeIsLocal() ? kLocalBackupItem : kBackupItem);
  hideVisualHelpButton();
}

void VDTabViewController::displayRestoreView() {
  selectRow(kRestoreRow);
  // The row may have been selected already, with the search or the trash page in front.
  showTabItem(kRestoreItem);
  hideVisualHelpButton();
}

void VDTabViewController::displaySchedulerView() { selectRow(kSchedulerRow); }

void VDTabViewController::displaySettingView() { selectRow(kSettingsRow); }

// The row's own handling runs in selectRow(), before the mode is switched, and may put the online
// page in front; the local page is therefore set after chooseLocalBackupMode().
void VDTabViewController::displayLocalBackupView() {
  selectRow(kBackupRow);
  screens_.chooseLocalBackupMode();
  showTabItem(kLocalBackupItem);
  hideVisualHelpButton();
}

// Brings the page up without touching the list's row or starting a search. The row is noted first,
// as it is the one displayRemoteView() selects.
void VDTabViewController::displaySearchViewForMenu() {
  mLastSelectedIndex_ = selectedRow();
  showTabItem(kSearchItem);
  hideVisualHelpButton();
}

void VDTabViewController::displayTrashViewForMenu() {
  setPlaceholder(detail_tablist::kTrashSearch);
  mLastSelectedIndex_ = selectedRow();
  showTabItem(kTrashItem);
  hideVisualHelpButton();
}

void VDTabViewController::displaySearchViewDuringRestore() {
  selectRow(kRestoreRow);
  showTabItem(kSearchItem);
  hideVisualHelpButton();
}

void VDTabViewController::displayTrashViewDuringRestore() {
  selectRow(kRestoreRow);
  showTabItem(kTrashItem);
  hideVisualHelpButton();
}

// Goes back to the row noted in mLastSelectedIndex_. If that changes the row, its handling sets a
// placeholder of its own over this one; if the row is selected already, the one chosen here
// stands.
void VDTabViewController::displayRemoteView() {
  setPlaceholder(screens_.restoreDestinationIsOnlineAccount() ? detail_tablist::kAccountSearch
                                                              : detail_tablist::kLocalSearch);
  mSearchField_->clear();
  screens_.rebuildRestoreDestinationControls();
  selectRow(mLastSelectedIndex_);
  hideVisualHelpButton();
}

void VDTabViewController::setBackupMiniProgressHidden(bool hidden) {
  mBackupMiniProgressBox_->setHidden(hidden);
}

void VDTabViewController::setRestoreMiniProgressHidden(bool hidden) {
  mRestoreMiniProgressBox_->setHidden(hidden);
}

void VDTabViewController::setBackupMiniPercentage(std::string_view text) {
  mBackupMiniPercentage_->setText(QString::fromStdString(std::string(text)));
  mBackupMiniPercentage_->setHidden(detail_tablist::percentValue(text) < 1);
}

void VDTabViewController::setRestoreMiniPercentage(std::string_view text) {
  mRestoreMiniPercentage_->setText(QString::fromStdString(std::string(text)));
  mRestoreMiniPercentage_->setHidden(detail_tablist::percentValue(text) < 1);
}

bool VDTabViewController::isBackuporRestoreIsInProgress() const {
  return screens_.backupRuns() || screens_.restoreRuns() || screens_.localBackupRuns();
}

// Disabling also hides both mini boxes, while enabling does not bring them back;
// displayMiniProgressOnSelectionChange() shows the backup one again at a row change if it is due.
void VDTabViewController::setControlsStatus(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{mTabTable_, mSearchField_, mBackupMiniPercentage_,
                                                          mRestoreMiniPercentage_, mSchedulerMiniText_,
                                                          mSchedulerScreenButton_, mUpgradeButton_})
    control->setEnabled(enabled);
  if (!enabled) {
    setBackupMiniProgressHidden(true);
    setRestoreMiniProgressHidden(true);
  }
  mUpgradeButton_->setToolTip(enabled ? tabText("Upgrade to a higher storage plan") : QString());
}

// With a time, the text is ignored for display. The time itself is kept because
// showSchedulerScreen() looks up the schedule entry by it; a call without one clears it, and that
// lookup then finds nothing.
void VDTabViewController::setNextScheduleString(std::string_view text, std::optional<VelmorScheduleItem::Time> time) {
  // The next run in the desktop's own date and clock, as every window shows times.
  const std::string shown = time ? widgets::LocaleTimes::dateTime(*time) : std::string(text);
  mSchedulerMiniText_->setText(QString::fromStdString(shown));
  mSchedulerMiniTime_ = time;
}

void VDTabViewController::setSchedulerMiniHeadingString(std::string_view heading,
                                                        const std::optional<std::string>& inItemUserName) {
  mSchedulerMiniHeading_->setText(QString::fromStdString(std::string(heading)));
  if (!inItemUserName) {
    mSchedulerMiniHeading_->setToolTip(QString());
    return;
  }
  const auto startsWith = [&](std::string_view prefix) { return heading.substr(0, prefix.size()) == prefix; };
  const char* format = nullptr;
  // The exact headings must be tested before their prefixes: "Scheduled backup..." also starts
  // with "Scheduled backup" and would otherwise read as running. So "Scheduled backup..." gives
  // the paused text, "Scheduled backup is in progress..." the running one, and a heading that
  // matches none clears the tooltip.
  if (heading == "Scheduled backup...")
    format = "Scheduled backup is paused for the account '%@'.";
  else if (startsWith("Scheduled backup"))
    format = "Scheduled backup is in progress for the account '%@'.";
  else if (heading == "Scheduled restore...")
    format = "Scheduled restore is paused for the account '%@'.";
  else if (startsWith("Scheduled restore"))
    format = "Scheduled restore is in progress for the account '%@'.";
  mSchedulerMiniHeading_->setToolTip(
      format ? QString::fromStdString(platform::format(DKLocalizedString(format), *inItemUserName))
             : QString());
}

void VDTabViewController::displayTabHeaderButtons(bool show) {
  for (QPushButton* button : {mSchedulerScreenButton_, mTabHeaderButtons_[0], mTabHeaderButtons_[1]}) {
    button->setEnabled(show);
    // A header button given neither a title nor an image would show as a blank box that does nothing.
    button->setVisible(show && (!button->text().isEmpty() || !button->icon().isNull()));
  }
}

void VDTabViewController::setSaveChangesBoxHidden(bool hidden) {
  if (!hidden)
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(std::string_view("Told the person: Changes saved"),
                                                                  true);
  mSaveChangesNotifyBox_->setSavedShown(!hidden);
}

void VDTabViewController::showNote(const std::string& text, const std::string& more) {
  DKBackupProgressLogger::progressLogger().logAppInterfaceTrace("Told the person: " + text + " " + more, true);
  mSaveChangesNotifyBox_->showNote(text, more);
}

void VDTabViewController::showSaveRefused(const std::string& reason) { mSaveChangesNotifyBox_->showRefused(reason); }

void VDTabViewController::saveChangesClose() { mSaveChangesNotifyBox_->dismiss(); }

void VDTabViewController::hideViewLogsButton() { mViewLogsButton_->hide(); }

// An online backup comes first when a local one runs as well. The button is marked used before the
// row changes, so that displayMiniProgressOnSelectionChange() does not bring the mini box back on
// a later row change.
void VDTabViewController::showBackupProgress() {
  screens_.saveComputerName();
  if (screens_.backupRuns()) {
    screens_.markBackupProgressButtonUsed();
    selectRow(kBackupRow);
    screens_.frontBackupMode(false);
    showTabItem(kBackupItem);
    screens_.showBackupProgress(true);
    setBackupMiniProgressHidden(true);
    screens_.settleContainerForProgress();
  } else if (screens_.localBackupRuns()) {
    screens_.markLocalProgressButtonUsed();
    selectRow(kBackupRow);
    screens_.frontBackupMode(true);
    setPlaceholder(detail_tablist::kLocalSearch);
    // A storage-service account that is not a private cloud shows its local backups on the backup screen.
    if (!screens_.isStorageServiceAccount() || screens_.isPrivateCloud()) showTabItem(kLocalBackupItem);
    screens_.showLocalBackupProgress();
    setBackupMiniProgressHidden(true);
    screens_.settleContainerForProgress();
  }
}

bool VDTabViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched != mRestoreMiniProgressBox_ || event->type() != QEvent::MouseButtonRelease ||
      static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
    return QWidget::eventFilter(watched, event);
  showRestoreProgress();
  return true;
}

void VDTabViewController::showRestoreProgress() {
  screens_.prepareRestoreProgressTab();
  int item = kRestoreItem;
  // A search comes before the trash marks. For both, the list's row stays as it is and the page
  // alone changes; a plain restore also selects the restore row.
  if (mIsSearchProgress_) {
    item = kSearchItem;
  } else if (mIsTrashSearchProgress_ || mIsTrashTreeViewRestoreProgress_) {
    item = kTrashItem;
  } else {
    selectRow(kRestoreRow);
    screens_.markRestoreGuideShown();
  }
  showTabItem(item);
  screens_.showRestoreProgress(item);
  setRestoreMiniProgressHidden(true);
}

// withSender is true for a click on the scheduler button, and then the status shown in the column
// decides an extra step: the enable popup for disabled jobs, or the progress notice for a running
// or paused one. Unless the plan refuses, the schedule page is opened afterwards as well.
void VDTabViewController::showSchedulerScreen(bool withSender) {
  screens_.scheduleLeaveRestoreMode();
  // Asked before the row changes, so a refusal leaves the list, the page and mLastSelectedIndex_
  // as they were.
  if (refusedByPlan()) return;
  const QString heading = mSchedulerMiniHeading_->text();
  if (withSender) {
    if (mSchedulerMiniText_->text() == tabText("Backup status : Disabled")) {
      toggleEnableAllPopup();
    } else if ((heading == "Scheduled backup is in progress..." ||
                heading == "Scheduled restore is in progress..." || heading == "Backup status : Paused") &&
               screens_.operationsAreInteractive()) {
      screens_.postShowSchedulerProgress();
    }
  }
  mLastSelectedIndex_ = selectedRow();
  const auto item =
      GetScheduleItemForDateAndTime(mSchedulerMiniTime_, velmor::DKUtility::currentConsoleUserName().value_or(""));
  if (selectedRow() != kSchedulerRow) selectRow(kSchedulerRow);
  showTabItem(kSchedulerItem);
  screens_.selectScheduleMenuItem(item && item->backupType() == 1);
  screens_.scheduleLeaveRestoreMode();
}

// Reads the schedule archive anew at each call that has a time and returns the first entry with
// exactly this time whose user is either forUser itself or its long form. No time, an archive that
// cannot be read, and no match all give nullopt.
std::optional<VelmorScheduleItem> VDTabViewController::GetScheduleItemForDateAndTime(
    std::optional<VelmorScheduleItem::Time> time, std::string_view forUser) {
  if (!time) return std::nullopt;
  const auto entries =
      ScheduleArchive::read(platform::Paths::standardize(DKLocalizedString("SchedulerSettingsFile")));
  if (!entries) return std::nullopt;
  std::string longForm(forUser);
  // For forUser "ann" and console user "bo" the long form is "ann: bo"; a name that already holds
  // ": " is taken as long and compared as it is.
  if (longForm.find(": ") == std::string::npos)
    longForm = platform::format("%@: %@", std::string(forUser),
                                velmor::DKUtility::currentConsoleUserName().value_or(""));
  for (const auto& item : ScheduleArchive::items(*entries)) {
    const std::string& user = item.velmorUserName();
    if ((user == forUser || user == longForm) && item.scheduleTime() == *time) return item;
  }
  return std::nullopt;
}

void VDTabViewController::toggleEnableAllPopup() {
  if (mEnableAllPopup_ && mEnableAllPopup_->isVisible()) {
    hideEnableAllScheduleJobsWindow();
    return;
  }
  if (!mEnableAllPopup_) {
    // Built at the first use and then reused; this object owns it. As a Qt::Popup it is a window
    // of its own that closes on a press outside, so the toggle tests whether it is visible, not
    // just whether it exists.
    mEnableAllPopup_ = new QWidget(this, Qt::Popup);
    auto* button = new QPushButton(tabText("Enable all scheduled jobs"), mEnableAllPopup_);
    button->setFlat(true);
    button->setFixedSize(210, 30);
    auto* column = new QVBoxLayout(mEnableAllPopup_);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this] {
      // The profile's own schedules state, which the monitor writes too and the daemon reads for this
      // profile's jobs: replaced whole, never left half-written. A key this program's resource lacks names
      // no file (not one in the working folder).
      const std::string path = DKLocalizedPath("SchedulerStatusInfoPath");
      const auto status = path.empty() ? platform::SecureFile::Status{ENOENT}
                                       : platform::SecureFile::writeAtomically(path, "1", 0600);
      if (!status.ok())
        DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
            platform::format("could not enable the scheduled jobs in %@: %@", path, status.message()), true);
      hideEnableAllScheduleJobsWindow();
    });
  }
  const QPoint below = mSchedulerScreenButton_->mapToGlobal(QPoint(0, mSchedulerScreenButton_->height()));
  mEnableAllPopup_->move(below);
  mEnableAllPopup_->show();
}

void VDTabViewController::hideEnableAllScheduleJobsWindow() {
  if (mEnableAllPopup_) mEnableAllPopup_->hide();
}

void VDTabViewController::viewLogsFromMonitor() {
  if (screens_.monitorRuns()) {
    screens_.postNotification(DKLocalizedString("ViewLogs"));
    return;
  }
  // The monitor looks for this marker in the user's own folder when it starts.
  const std::string marker = DKLocalizedPath("MonitorViewLogsMarkerPath");
  std::error_code ec;
  // An error from making the folder is not looked at here: the write below then fails and its
  // status is logged. The marker has to be in place before startMonitor(), and the monitor is
  // started even when it could not be written.
  if (!marker.empty()) std::filesystem::create_directories(std::filesystem::path(marker).parent_path(), ec);
  const auto status = marker.empty() ? platform::SecureFile::Status{ENOENT}
                                     : platform::SecureFile::writeAtomically(marker, "ViewLogs", 0600);
  if (!status.ok())
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
        platform::format("could not leave the log-window marker %@: %@", marker, status.message()), true);
  screens_.startMonitor();
}

std::string VDTabViewController::partnerPageAddress() {
  std::string name = DKLocalizedString("ApplicationURLShortName");
  // A key without a value comes back as the key itself, and that is the test here. The fallback is
  // the product's name in lower case: "My Tool" becomes "my tool".
  if (name == "ApplicationURLShortName") {
    name = DKLocalizedString("ApplicationName");
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return platform::format("https://%@/%@/index.html", DKLocalizedString("PartnerWebHost"), name);
}

void VDTabViewController::clickLogo() { screens_.openAddress(partnerPageAddress()); }

void VDTabViewController::setLogoForMainScreen(bool main) {
  logoImageName_ = main ? "main_logo" : "VDMiniLogo.png";
  mLogoButton_->setIcon(QIcon(widgets::bundleImage(logoImageName_)));
}

void VDTabViewController::ClickOnLoginPopup() {
  screens_.showSignOutWindow();
  screens_.saveComputerName();
}

void VDTabViewController::displayVisualHelp(bool switchedOn) {
  if (isBackuporRestoreIsInProgress()) return;
  if (!switchedOn) {
    hideVisualHelp();
    return;
  }
  switch (selectedRow()) {
    case kSchedulerRow:
      screens_.showScreenHelp(TabListScreens::HelpScreen::schedule);
      break;
    case kRestoreRow:
      DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(
          std::string_view("mRemoteGuideCalledOnce  displayVisualHelp  == NO"), false);
      screens_.showScreenHelp(TabListScreens::HelpScreen::restore);
      break;
    case kBackupRow:
      screens_.showScreenHelp(TabListScreens::HelpScreen::backup);
      break;
    default:
      break;
  }
  mGuideImage_->show();
}

void VDTabViewController::hideVisualHelp() {
  // Dropped first, so a ten-second hide still waiting from showVisualHelpOfLocal() does not come
  // later, when the local help may have been opened anew.
  localHelpTimer_.reset();
  {
    // Without the blocker, clearing the mark would emit toggled(false) and come back here through
    // displayVisualHelp().
    const QSignalBlocker quiet(mVisualHelpButton_);
    mVisualHelpButton_->setChecked(false);
  }
  setDisplayGuide(false);
  mGuideImage_->hide();
  switch (selectedRow()) {
    case kSettingsRow:
      screens_.hideScreenHelp(TabListScreens::HelpScreen::localBackup);
      break;
    case kRestoreRow:
      screens_.hideScreenHelp(TabListScreens::HelpScreen::restore);
      break;
    case kBackupRow:
      screens_.hideScreenHelp(TabListScreens::HelpScreen::backup);
      break;
    default:
      break;
  }
}

void VDTabViewController::displayGuide() { mGuideImage_->hide(); }

// The end of a backup sets it after the screen went back to rest: the screens' own marks tell.
void VDTabViewController::setDisplayRefreshGuide(bool shown) {
  // Ignored when no refresh guide is pending; once set, the mark is used up by the next selection
  // of the restore row.
  if (screens_.refreshGuidePending()) mDisplayRefreshGuide_ = shown;
}

void VDTabViewController::showVisualHelpOfLocal() {
  if (!mShouldShowLocalVisualHelp_) return;
  // Cleared at once, so the help appears one time for each setting of the flag, which the first
  // sign-in does.
  mShouldShowLocalVisualHelp_ = false;
  screens_.showScreenHelp(TabListScreens::HelpScreen::localBackup);
  // Posted onto this object's thread; a timer that outlives nothing, since it goes with the tab list.
  localHelpTimer_ = std::make_unique<platform::DispatchTimer>(
      [this](std::function<void()> block) {
        QMetaObject::invokeMethod(this, std::move(block), Qt::QueuedConnection);
      },
      clock_);
  localHelpTimer_->setEventHandler([this] { hideLocalBackupVisualHelp(); });
  localHelpTimer_->setTimer(std::chrono::seconds(10));
  localHelpTimer_->resume();
}

void VDTabViewController::hideLocalBackupVisualHelp() {
  screens_.hideScreenHelp(TabListScreens::HelpScreen::localBackup);
}

std::pair<QString, QFont> VDTabViewController::changedFontAttributes(std::string_view text) const {
  return {tabText(text), QFont(QStringLiteral("Helvetica"), 15)};
}

void VDTabViewController::holdAllDefaultFrames() {
  defaultFrames_.clear();
  for (int i = 0; i < mTabView_->count(); ++i) defaultFrames_.push_back(mTabView_->widget(i)->geometry());
}

std::string VDTabViewController::bundleVersionNumber() const {
  // A bundle without a version leaves the place of %@ empty; with 7.1 the English text reads
  // "Version 7.1".
  return platform::format(DKLocalizedString("Version %@"),
                          platform::Bundle::main().localizedValue("CFBundleVersion").value_or(""));
}

}  // namespace velmor::app
