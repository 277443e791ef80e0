// The settings tab's widgets over real files: the save's messages, the filters of typed text, the locks
// on the controls, the Now button, and pictures of the views under a private X server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/foundation/AccountSettingChange.h"
#include "app/prefs/GeneralSettingsView.h"
#include "platform/Bundle.h"
#include "platform/LockedPlist.h"
#include "tests/app/prefs/PrefsScreensFixture.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace velmor::app {
namespace {

using platform::PlistDict;

// Looks the widget up at any depth by object name and class; asking for QWidget accepts every
// control of that name. A miss is recorded as a failure and returns null.
template <typename T>
T* control(QWidget* root, const char* name) {
  T* found = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST(SettingsScreensTest, TheSaveButtonSendsSettingsTwiceShowsTheSavedNoticeForASecondAndTellsTheMonitorOnce) {
  prefstest::Screens fixture;
  if (fixture.busAddress().empty()) GTEST_SKIP() << "no dbus-daemon";
  platform::DistributedNotificationCenter monitor(platform::DistributedNotificationCenter::Bus::session,
                                                  fixture.busAddress());
  // The wait below sleeps without running Qt's events, so the notice has to be counted from
  // another thread, hence the atomic.
  std::atomic<int> reloads{0};
  ASSERT_NE(monitor.observe("com.velmor.ReloadPreferences", [&](const auto&) { ++reloads; }), 0u);
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  control<QCheckBox>(page, "showHiddenCheckbox")->click();
  EXPECT_TRUE(screens.settings().isDirtyWindow());
  page->saveButton->click();
  EXPECT_FALSE(screens.settings().isDirtyWindow());
  // The button's save announces "Settings" twice, while savePreferences() called directly
  // announces it once and shows no notice, as the second half checks.
  EXPECT_EQ(fixture.host.channels, (std::vector<std::string>{"Settings", "Settings"}));
  EXPECT_FALSE(page->saveButton->isEnabled()) << "held for a second";
  EXPECT_EQ(fixture.host.savedNotices, std::vector<bool>{true});
  for (int i = 0; i < 500 && reloads.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(reloads.load(), 1);
  // qWait runs the event loop, which the delayed release of the button needs; a plain sleep would
  // hold it back. The 100 ms over the second are margin.
  QTest::qWait(1100);
  EXPECT_TRUE(page->saveButton->isEnabled());
  EXPECT_EQ(fixture.host.savedNotices, (std::vector<bool>{true, false}));

  fixture.host.channels.clear();
  screens.settings().savePreferences();
  EXPECT_EQ(fixture.host.channels, (std::vector<std::string>{"Settings"}));
  EXPECT_EQ(fixture.host.savedNotices.size(), 2u) << "the tab list's own save shows no notice";
  const auto entry = platform::LockedPlist::read(fixture.path("AppDefaultSettings.plist"))->at(fixture.host.account);
  // The key ends in a space both here and in the file, and has to keep it.
  EXPECT_TRUE(entry.asDict()->at("ShowHiddenFilesKey ").boolValue());
  // The bandwidth limits went to the daemon, and the exclusion lists were written, by the same save.
  EXPECT_FALSE(fixture.host.sentOfType(AccountSettingChange::kType).empty());
  EXPECT_TRUE(entry.asDict()->count("Partial File Exclusion"));
}

TEST(SettingsScreensTest, TheViewsGoWithTheirScreensSoAWindowLeftBehindCallsIntoNothing) {
  // A QPointer turns null when its object is destroyed, so it can still be tested after the block,
  // where a plain pointer would dangle.
  QPointer<QWidget> page, bandwidth, exclusions, advanced;
  QPointer<QLineEdit> name;
  {
    prefstest::Screens fixture;
    PrefsScreens& screens = fixture.make();
    GeneralSettingsView* view = screens.settings().view();
    page = view;
    bandwidth = screens.network().view();
    exclusions = screens.exclude().view();
    advanced = screens.advance().view();
    name = view->mpcNameText;
    // Showing the window and focusing the field can leave activation and focus events queued when
    // the screens go, which is the situation the wait at the end lets play out.
    view->window()->show();
    view->mpcNameText->setFocus();
  }
  EXPECT_TRUE(page.isNull());
  EXPECT_TRUE(name.isNull());
  EXPECT_TRUE(bandwidth.isNull());
  EXPECT_TRUE(exclusions.isNull());
  EXPECT_TRUE(advanced.isNull());
  // The window's late activation and focus events find no field whose check calls into the screens gone.
  QTest::qWait(100);
}

// Another program (the monitor's preferences, the web console through the daemon) changes the stored lists
// while the application runs: entering the Settings tab shows them as the file holds them, and its Save
// keeps them; only edits of the person's own that wait to be saved keep the rows as they are.
TEST(SettingsScreensTest, EnteringTheTabShowsTheExclusionsTheFileHoldsNowAndTheSaveKeepsThem) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  const std::string file = fixture.path("AppDefaultSettings.plist");
  // Reads the file anew at each call, so it sees what was really stored; -1 stands for a missing
  // file, list or path.
  auto fixedState = [&](const char* path) {
    const auto root = platform::LockedPlist::read(file);
    const platform::PlistValue* entry = root ? root->at(fixture.host.account).find("Default Exclusion") : nullptr;
    const platform::PlistValue* state = entry ? entry->find(path) : nullptr;
    return state ? state->intValue(-1) : -1;
  };
  // Gives the row's state in the running model, or -1 when the path has no row, so it can be set
  // against fixedState for the same path.
  auto shownState = [&](const char* path) {
    for (const ExclusionRow& row : screens.exclude().model().fullPathRows())
      if (row.name == path) return row.state;
    return -1;
  };
  // Plays the other program: the nested dictionaries are copied, one entry is set to 0 and the
  // copies are put back from the inside out, so the rest of the file is kept. The screens are not
  // told. An ASSERT ends only this lambda, which is why callers wrap it in
  // ASSERT_NO_FATAL_FAILURE.
  auto turnOffBehind = [&](const char* path) {
    auto root = platform::LockedPlist::read(file);
    ASSERT_TRUE(root);
    PlistDict entry = *root->at(fixture.host.account).asDict();
    PlistDict fixed = *entry.at("Default Exclusion").asDict();
    fixed[path] = platform::PlistValue(std::int64_t{0});
    entry["Default Exclusion"] = platform::PlistValue(fixed);
    (*root)[fixture.host.account] = platform::PlistValue(entry);
    fixture.write(file, *root);
  };
  ASSERT_EQ(shownState("/var"), 1);
  ASSERT_NO_FATAL_FAILURE(turnOffBehind("/var"));
  screens.settings().loadPrefrences(true);  // the tab is entered
  EXPECT_EQ(shownState("/var"), 0);
  // The save writes the model's rows. Had the tab kept its older row, /var would go back from 0 to
  // 1 in the file.
  page->saveButton->click();
  EXPECT_EQ(fixedState("/var"), 0) << "the save wrote the older row back";

  screens.exclude().model().addPaths({"/srv"});
  ASSERT_NO_FATAL_FAILURE(turnOffBehind("/etc"));
  screens.settings().loadPrefrences(true);
  // /srv is not in the file yet, so a reload that replaced the rows would drop it and give -1.
  EXPECT_EQ(shownState("/srv"), 1) << "the person's own edit waits to be saved";
}

TEST(SettingsScreensTest, TypedTextIsFilteredWithoutTouchingTheClipboard) {
  prefstest::Screens fixture;
  fixture.host.dedupServer = true;
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  QApplication::clipboard()->setText(QStringLiteral("kept"));

  page->verifyDays->clear();
  page->verifyDays->setFocus();
  QTest::keyClicks(page->verifyDays, QStringLiteral("45"));
  // The number that is too large is replaced by 30; merely refusing the second key would have left
  // 4.
  EXPECT_EQ(page->verifyDays->text(), QStringLiteral("30"));

  fixture.host.dedupServer = false;
  page->mpcNameText->setText(QStringLiteral("Studio"));
  screens.settings().computerName().beginEditing("Studio");
  // Moves the cursor to the end without a selection, so typed keys are appended and do not replace
  // the name.
  page->mpcNameText->end(false);
  // "#" is dropped and the "2" after it is taken, so the filter refuses the one character and does
  // not block the field.
  QTest::keyClicks(page->mpcNameText, QStringLiteral("#"));
  EXPECT_EQ(page->mpcNameText->text(), QStringLiteral("Studio"));
  QTest::keyClicks(page->mpcNameText, QStringLiteral("2"));
  EXPECT_EQ(page->mpcNameText->text(), QStringLiteral("Studio2"));
  // A filter that put text back through the clipboard would have replaced the "kept" set at the
  // start.
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST(SettingsScreensTest, ANameThatIsNotOneFolderNameIsRefusedAtTheSave) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  page->mpcNameText->setValidator(nullptr);  // as if pasted past the typing check
  page->mpcNameText->setText(QStringLiteral(".."));
  page->saveButton->click();
  EXPECT_EQ(fixture.host.alerts, (std::vector<std::string>{"This computer name cannot be used."}));
  // The machine's name is stored instead, by the daemon.
  std::vector<std::string> names;
  // Several kinds of setting travel under the same message type, so each message is decoded and
  // only the names of computerFolder changes are collected.
  for (const auto& message : fixture.host.sentOfType(AccountSettingChange::kType)) {
    std::string why;
    const auto change = AccountSettingChange::fromData(message["data"], why);
    ASSERT_TRUE(change) << why;
    if (change->setting == AccountSettingChange::Setting::computerFolder)
      names.push_back(change->values.at("MultipleMacFolderName").stringValue());
  }
  // Without this the loop below would pass when no name was sent at all.
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) EXPECT_NE(name, "..");
}

TEST(SettingsScreensTest, EveryLockDisablesItsControlsAndShowsItsIcon) {
  prefstest::Screens fixture;
  fixture.host.dedupServer = true;
  // The locks are set before make(), so the screens are built locked; the false passed to make()
  // gives a machine without a battery.
  fixture.lockEverything();
  PrefsScreens& screens = fixture.make({}, false);
  GeneralSettingsView* page = screens.settings().view();
  for (const char* name : {"cdpCheckbox", "backupFailDaysField", "wakeFromSleepCheckbox", "powerOffCheckbox",
                           "softwareUpdateCheckbox", "notifyFailureStepper", "verifyNowButton",
                           "notifySpecialFailureCheckbox", "multiChunkUploadCheckbox", "monitorStartupCheckbox",
                           "monochromeIconCheckbox", "showHiddenCheckbox", "batteryCheckbox",
                           "mEnableAutopauseCheckbox", "bandwidthThrottingSlider", "bandwidthSaveButton"})
    EXPECT_FALSE(control<QWidget>(page, name)->isEnabled()) << name;
  // This test does not show the page, so isVisible() would say nothing about a single widget.
  // isHidden() tells whether the widget itself was hidden.
  EXPECT_FALSE(control<QWidget>(page, "verifyNowLock")->isHidden());
  EXPECT_FALSE(control<QWidget>(page, "bandwidthLock")->isHidden());
  EXPECT_TRUE(control<QWidget>(page, "batteryStepper")->isHidden()) << "no battery: its controls stay hidden";
  screens.exclude().changePathView(1);
  EXPECT_TRUE(screens.exclude().model().partialLocked());
  EXPECT_FALSE(control<QWidget>(page, "addPartialButton")->isEnabled());
  EXPECT_FALSE(control<QWidget>(page, "excludeSaveButton")->isEnabled());

  // resetUI() has to undo both halves of a lock, the disabled control and the icon.
  screens.settings().resetUI();
  EXPECT_TRUE(control<QWidget>(page, "wakeFromSleepCheckbox")->isEnabled());
  EXPECT_TRUE(control<QWidget>(page, "verifyNowLock")->isHidden());
}

TEST(SettingsScreensTest, TheNowButtonAsksWhileABackupRunsAndStartsTheEnumerationOnYes) {
  prefstest::Screens fixture;
  fixture.host.dedupServer = true;
  fixture.host.backupRunning = true;
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  // The answers are used in order: the 0 leaves the enumeration unstarted, the 1 starts it.
  fixture.host.answers = {0, 1};
  page->verifyNow->click();
  EXPECT_TRUE(fixture.host.enumerations.empty());
  page->verifyNow->click();
  // One enumeration with an empty list of names, unlike the {"ExcludeSettings"} that comes with
  // the exclusion view's own save.
  EXPECT_EQ(fixture.host.enumerations, (std::vector<std::vector<std::string>>{{}}));
  EXPECT_EQ(fixture.host.questions.size(), 2u);
}

TEST(SettingsScreensTest, TheBandwidthSliderAndTheSwitchFollowTheStoredValues) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  QWidget* page = screens.settings().view();
  auto* slider = control<QSlider>(page, "bandwidthThrottingSlider");
  auto* idle = control<QSlider>(page, "mBandwidthThrottlingIdleSlider");
  EXPECT_EQ(slider->value(), 100);
  EXPECT_TRUE(idle->isHidden());
  slider->setValue(60);
  EXPECT_TRUE(screens.settings().isDirtyWindow());
  screens.settings().savePreferences();
  const auto changes = fixture.host.sentOfType(AccountSettingChange::kType);
  // Other settings can be sent under the same type, so only messages whose setting is "bandwidth"
  // count. value() with a default keeps a message without that field from throwing.
  EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                          [](const nlohmann::json& m) { return m["data"].value("setting", "") == "bandwidth"; }),
            1);
  control<QCheckBox>(page, "mEnableAutopauseCheckbox")->click();
  EXPECT_FALSE(idle->isHidden());
  // With the second slider showing, the first one switches from the 60 just saved to the
  // separately stored in-use limit, 25.
  EXPECT_EQ(slider->value(), 25) << "the stored in-use value";
}

TEST(SettingsScreensTest, TheBandwidthViewsOwnSaveStoresClosesItsWindowAndShowsTheNoticeForASecond) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  QWidget* view = screens.network().view();
  auto* save = control<QPushButton>(view, "bandwidthSaveButton");
  EXPECT_TRUE(save->isHidden()) << "the settings tab saves the view with its own button";
  control<QSlider>(view, "bandwidthThrottingSlider")->setValue(60);
  // click() works on a hidden button, as it only needs the button to be enabled.
  save->click();
  const auto sent = fixture.host.sentOfType(AccountSettingChange::kType);
  // This save sends the bandwidth change alone, so the first message is the one to decode; the
  // settings tab's save has to be filtered by setting instead.
  ASSERT_EQ(sent.size(), 1u);
  std::string why;
  const auto change = AccountSettingChange::fromData(sent[0]["data"], why);
  ASSERT_TRUE(change) << why;
  EXPECT_EQ(change->values.at("BandwidthThrottleKey").intValue(), 60);
  EXPECT_EQ(fixture.host.bandwidthWindowCloses, 1);
  EXPECT_FALSE(save->isEnabled());
  EXPECT_EQ(fixture.host.savedNotices, std::vector<bool>{true});
  QTest::qWait(1100);
  EXPECT_TRUE(save->isEnabled());
  EXPECT_EQ(fixture.host.savedNotices, (std::vector<bool>{true, false}));
}

TEST(SettingsScreensTest, TheExclusionViewsOwnSaveWritesTellsTheConsoleAndTheDaemonAndHoldsForASecond) {
  prefstest::Screens fixture;
  fixture.host.dedupUser = true;
  PrefsScreens& screens = fixture.make();
  QWidget* view = screens.exclude().view();
  auto* save = control<QPushButton>(view, "excludeSaveButton");
  EXPECT_TRUE(save->isHidden()) << "the settings tab saves the view with its own button";
  control<QCheckBox>(view, "excludeHiddenCheckbox")->setChecked(false);
  save->click();
  const auto entry = platform::LockedPlist::read(fixture.path("AppDefaultSettings.plist"))->at(fixture.host.account);
  // The fallback is true, so a value that cannot be read as a boolean fails the check instead of
  // passing for the expected false.
  EXPECT_FALSE(entry.asDict()->at("enableExcludeHiddenFilesKey").boolValue(true));
  EXPECT_EQ(fixture.host.channels, std::vector<std::string>{"Settings"});
  EXPECT_EQ(fixture.host.enumerations, (std::vector<std::vector<std::string>>{{"ExcludeSettings"}}));
  EXPECT_EQ(fixture.host.sentOfType("ExcludeChanged").size(), 1u);
  EXPECT_FALSE(save->isEnabled());
  QTest::qWait(1100);
  EXPECT_TRUE(save->isEnabled());
}

TEST(SettingsScreensTest, TheExplanationButtonsCarryTheirSettingsTextsAndFollowTheValues) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  control<QSpinBox>(page, "notifyFailureStepper")->setValue(7);
  control<QSpinBox>(page, "batteryStepper")->setValue(30);
  screens.settings().savePreferences();  // the battery text follows the stored value
  struct Case {
    const char* button;
    const char* contains;
  };
  // The two spaces before 7% belong to the text. The 7 and the 30 are the values set above, so
  // these tips have to be built from the settings and cannot be fixed texts.
  for (const Case& c : {Case{"notifyFailureInfoButton", "number of files failed for backup is more than  7%"},
                        Case{"notifySpecialFailureInfoButton", "number of files missing"},
                        Case{"batteryInfoButton", "when battery is 30 percent"},
                        Case{"bandwidthProxyHelpButton", "set Velmor to work if your computer connect through a proxy"}}) {
    const std::string tip = control<QWidget>(page, c.button)->toolTip().toStdString();
    EXPECT_NE(tip.find(c.contains), std::string::npos) << c.button << ": " << tip;
  }

  prefstest::Screens noBattery;
  // Set before the screens exist: with that window open, the settings page must leave the
  // exclusion view where it is.
  noBattery.host.excludeWindowVisible = true;
  PrefsScreens& other = noBattery.make({}, false);
  EXPECT_TRUE(control<QWidget>(other.settings().view(), "batteryInfoButton")->isHidden());
  EXPECT_FALSE(other.settings().view()->isAncestorOf(other.exclude().view()))
      << "the backup screen's exclusion window keeps the exclusion view";
}

TEST(SettingsScreensTest, AControlReachedFromTheKeyboardComesIntoSight) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  auto* view = qobject_cast<QScrollArea*>(screens.settings().view());
  ASSERT_NE(view, nullptr);
  // Lower than the page's contents, so the slider lies out of sight at scroll position 0 and has
  // to be brought in.
  view->resize(600, 300);
  view->show();
  view->activateWindow();
  // Qt gives the keyboard focus only within an active window, so the focus steps below depend on
  // this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(view));
  QApplication::processEvents();  // the layout settles, as it has long before a person presses a key
  ASSERT_EQ(view->verticalScrollBar()->value(), 0);
  auto* slider = control<QSlider>(view, "bandwidthThrottingSlider");
  slider->setFocus(Qt::ShortcutFocusReason);
  QApplication::processEvents();
  EXPECT_GT(view->verticalScrollBar()->value(), 0);
  // A moved scroll bar alone does not show that it moved far enough, so the slider's rectangle is
  // mapped into the viewport and must lie in it whole.
  const QRect shown(slider->mapTo(view->viewport(), QPoint(0, 0)), slider->size());
  EXPECT_TRUE(view->viewport()->rect().contains(shown)) << shown.y();
}

// The Save at the page's foot, pressed from the keyboard: the page stays where it is while the button is
// held, and the focus comes back to it.
TEST(SettingsScreensTest, TheSaveKeepsThePagesPlace) {
  prefstest::Screens fixture;
  PrefsScreens& screens = fixture.make();
  GeneralSettingsView* page = screens.settings().view();
  page->resize(600, 300);
  page->show();
  page->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page));
  QApplication::processEvents();
  page->saveButton->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const int place = page->verticalScrollBar()->value();
  // At 0, a page that jumped to its top could not be told from one that stayed.
  ASSERT_GT(place, 0);
  // The save disables the button while it has the focus, and Qt then moves the focus on to another
  // control. Scrolling to that control would shift the page, which the check of the place guards
  // against.
  QTest::keyClick(page->saveButton, Qt::Key_Space);
  QApplication::processEvents();
  EXPECT_FALSE(page->saveButton->isEnabled()) << "held for a second";
  EXPECT_EQ(page->verticalScrollBar()->value(), place);
  QTest::qWait(1100);
  // The button lost the focus while it was disabled, so the focus has to be given back once it is
  // enabled again.
  EXPECT_TRUE(page->saveButton->hasFocus());
  EXPECT_EQ(page->verticalScrollBar()->value(), place);
}

// --- Pictures ---

void picture(QWidget& widget, const std::string& name, QSize size) {
  // Events are processed after show() so that the layout settles before the picture is taken. An
  // empty path from the helper means that no picture was saved.
  widget.resize(size);
  widget.show();
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(widget, name).empty()) << name;
}

TEST(SettingsScreenshots, TheTabsOfEachAccountKindAndTheirViews) {
  // Without a private display the test starts one and runs itself again inside it. In that second
  // run this condition is false and the pictures are drawn; the first run only judges the result
  // and returns.
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    const std::string path = testsupport::XvfbSession::screenshotPath("settings-storage-locked");
    // A picture left from an earlier run would satisfy the check below, so it is removed first.
    // The exit code alone would not show that a picture was made.
    std::filesystem::remove(path);
    ASSERT_EQ(display->rerunSelf("SettingsScreenshots.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    return;
  }
  {
    prefstest::Screens fixture;
    fixture.lockEverything();
    PrefsScreens& screens = fixture.make();
    picture(*screens.settings().view(), "settings-storage-locked", {760, 1500});
    screens.exclude().changePathView(1);
    picture(*screens.exclude().view()->window(), "settings-exclusions-partial-locked", {760, 1500});
  }
  {
    prefstest::Screens fixture;
    fixture.host.dedupServer = true;
    fixture.lockEverything();
    fixture.write(fixture.path("users/") + fixture.host.account + "/CDP.plist",
                  {{"Enabled", "1"}, {"Frequency", "10"}, {"Username", fixture.host.account}});
    PrefsScreens& screens = fixture.make({"/media/Alpha/Backups.backupdb", "/media/Beta/Backups.backupdb"});
    picture(*screens.settings().view(), "settings-dedup-locked", {760, 1600});
  }
  {
    prefstest::Screens fixture;
    PrefsScreens& screens = fixture.make({"/media/Alpha/Backups.backupdb", "/media/Beta/Backups.backupdb"});
    // The views on their own, before the settings tab takes them in.
    picture(*screens.exclude().view(), "exclusions-full-paths", {640, 300});
    screens.exclude().changePathView(1);
    picture(*screens.exclude().view(), "exclusions-partial-names", {640, 300});
    picture(*screens.network().view(), "bandwidth-one-limit", {640, 140});
    screens.network().showForm({true, 40, 80});
    picture(*screens.network().view(), "bandwidth-two-limits", {640, 140});
    picture(*screens.advance().view(), "advanced-with-folders", {640, 220});
  }
  {
    prefstest::Screens fixture;
    PrefsScreens& screens = fixture.make({});
    picture(*screens.advance().view(), "advanced-without-folders", {640, 220});
  }
#ifdef VELMOR_APP_CATALOGUES
  {
    prefstest::Screens fixture;
    const std::filesystem::path folder = platform::Bundle::main().resourceDirectory() + "/translations";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(VELMOR_APP_CATALOGUES) / "velmor_app_de.qm",
                               folder / "velmor_app_de.qm");
    // The catalogue has to be in the folder before install() looks for it, and the language chosen
    // before make() builds the texts.
    ASSERT_TRUE(AppLanguage::install("de"));
    PrefsScreens& screens = fixture.make();
    picture(*screens.settings().view(), "settings-storage-german", {760, 1500});
    // The chosen language outlives the fixture, so English is put back for whatever runs next.
    AppLanguage::install("en");
  }
#endif
}

}  // namespace
}  // namespace velmor::app
