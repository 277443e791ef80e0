// The Backup tab's container: which box shows the online or local pane and the mapped-drive section by the
// account's expand/collapse file and the running backups, the file's upkeep, the selector by account kind
// and the tab list's small progress box when the selector changes.
#include "app/backup/DedupBackupContainer.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;
using Layout = DedupBackupContainer::Layout;
using Pane = DedupBackupContainer::Pane;

// Each override hands back a plain field, so a test can change what the container is told between
// two calls. The two setters only record their last argument.
struct ContainerHost : DedupBackupContainerHost {
  std::string expandCollapseFilePath() const override { return file; }
  bool isDedupServer() const override { return dedupServer; }
  bool offersLocalChoice() const override { return localChoice; }
  bool onlineBackupRunning() const override { return onlineRunning; }
  bool networkDriveBackupRunning() const override { return networkRunning; }
  bool shownBackupIsNetworkDrive() const override { return shownNetwork; }
  bool onlineProgressBoxHidden() const override { return onlineBoxHidden; }
  bool mappedDriveProgressBoxHidden() const override { return mappedBoxHidden; }
  bool localBackupRunning() const override { return localRunning; }
  bool localProgressViewHidden() const override { return localViewHidden; }
  void setMiniProgressHidden(bool hidden) override { mini = hidden; }
  int scheduleTypeItemCount() const override { return scheduleItems; }
  void setScheduleNetworkDriveItemHidden(bool hidden) override { scheduleNetworkHidden = hidden; }

  std::string file;
  // The defaults describe a dedup account that may choose Local, with nothing running and every
  // progress view hidden. A case that sets just one running flag therefore already stands for a
  // run whose progress is off screen.
  bool dedupServer = true, localChoice = true;
  bool onlineRunning = false, networkRunning = false, shownNetwork = false, onlineBoxHidden = true,
       mappedBoxHidden = true, localRunning = false, localViewHidden = true;
  int scheduleItems = 3;
  // These stay nullopt until the container calls the setter. Comparing them with true or false
  // thus also proves that the call was made.
  std::optional<bool> mini, scheduleNetworkHidden;
};

Layout onlineOnly() { return Layout{}; }
// With the section on screen, the shorter online box takes the place of the full-height one, and
// exactly one of the section and its bar shows. For example, collapsed = true gives
// collapsedBarShown true and expandedSectionShown false.
Layout withSection(bool collapsed) {
  Layout layout;
  layout.fullHeightShown = false;
  layout.shorterOnlineShown = true;
  layout.shorterSizedForCollapsed = collapsed;
  layout.expandedSectionShown = !collapsed;
  layout.collapsedBarShown = collapsed;
  return layout;
}

class DedupBackupContainerTest : public ::testing::Test {
 protected:
  // This sets only the path and creates no file, so a test that never calls store() begins in the
  // first-use state.
  DedupBackupContainerTest() { host.file = dir.file("ExpendCollapse.plist"); }
  // A failed ASSERT leaves only this helper, not the calling test, which carries on and then fails
  // on its own checks.
  void store(const PlistDict& values) const {
    ASSERT_TRUE(platform::PropertyList::writeFile(host.file, PlistValue(values)));
  }
  // The result is nullopt when no dictionary can be read, so comparing it with an expected
  // dictionary also fails for a missing file.
  std::optional<PlistDict> stored() const { return platform::PropertyList::readDictionary(host.file); }

  testsupport::TempDir dir;
  ContainerHost host;
  // Members are built before the constructor body runs, so the container receives the host while
  // host.file is still empty. The tests rely on the path being asked for at call time. It must
  // stay declared after host, which it uses.
  DedupBackupContainer container{host};
};

TEST_F(DedupBackupContainerTest, TheOnlineLayoutFollowsTheExpandCollapseFileAndTheNetworkDriveRun) {
  struct Case {
    const char* what;
    std::optional<PlistDict> file;  // nullopt: no file
    bool networkRunning;
    Layout expected;
  };
  // The key reads opposite to the layout: "IsExpanded" "YES" goes with the collapsed bar, while
  // "NO" or no key goes with the open section. The section itself needs either the set key at
  // "YES" or a running network-drive backup, which is why the last row shows it despite "NO".
  const Case cases[] = {
      {"first use", std::nullopt, false, onlineOnly()},
      {"no network-drive set", PlistDict{{"IsMappedDriveSelectedForBackup", "NO"}, {"IsExpanded", "NO"}}, false,
       onlineOnly()},
      {"no set key at all", PlistDict{{"IsExpanded", "NO"}}, false, onlineOnly()},
      {"set, collapsed", PlistDict{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "YES"}}, false,
       withSection(true)},
      {"set, expanded", PlistDict{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}, false,
       withSection(false)},
      {"set, no expanded key", PlistDict{{"IsMappedDriveSelectedForBackup", "YES"}}, false, withSection(false)},
      {"no set while a network-drive backup runs",
       PlistDict{{"IsMappedDriveSelectedForBackup", "NO"}, {"IsExpanded", "YES"}}, true, withSection(true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one path, so the previous row's file has to go first, or the first-use check
    // would read it. Removing a file that isn't there is no error.
    std::filesystem::remove(host.file);
    if (c.file) store(*c.file);
    host.networkRunning = c.networkRunning;
    // A new container for each row keeps one row's layout from passing as the next row's result.
    DedupBackupContainer fresh(host);
    fresh.setMainUI();
    EXPECT_EQ(fresh.layout(), c.expected);
    // The file is created on first use, holding only "IsExpanded" "YES"; otherwise it is left as it was.
    EXPECT_EQ(stored(), (c.file ? *c.file : PlistDict{{"IsExpanded", "YES"}}));
  }
}

TEST_F(DedupBackupContainerTest, ADamagedFileCountsAsEmptyAndIsNotReplaced) {
  // The file exists but can't be parsed, which must not be taken for first use: there a new file
  // would be written, here the text has to survive unchanged.
  dir.write("ExpendCollapse.plist", "not a property list");
  container.setMainUI();
  EXPECT_EQ(container.layout(), onlineOnly());
  EXPECT_EQ(testsupport::TempDir::read(host.file), "not a property list");
}

TEST_F(DedupBackupContainerTest, ExpandingFromTheBarWritesNoAndKeepsTheSetKey) {
  store({{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "YES"}});
  container.setMainUI();
  // The test has to start from the bar; from an already open section, the layout check after the
  // action would prove nothing.
  ASSERT_TRUE(container.layout().collapsedBarShown);
  container.expendCollapseBtnAction();
  EXPECT_EQ(container.layout(), withSection(false));
  EXPECT_EQ(stored(), (PlistDict{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));
  // Without a file, expanding creates one with the one key.
  std::filesystem::remove(host.file);
  // The section is already open at this second call, yet "NO" is written again: the action does
  // not flip the layout's state.
  container.expendCollapseBtnAction();
  EXPECT_EQ(stored(), (PlistDict{{"IsExpanded", "NO"}}));
}

TEST_F(DedupBackupContainerTest, WithLocalShownTheLayoutOnlyAdjustsTheScheduleEditor) {
  store({{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}});
  container.changeBackupType(1);
  // The stored file asks for the open section, but with Local selected the expected layout is the
  // default one with just these three fields changed. The section and its bar belong to Online.
  Layout local = onlineOnly();
  local.selectedTag = 1;
  local.fullHeightPane = Pane::local;
  local.archiveCleanupShown = false;
  EXPECT_EQ(container.layout(), local);
  host.dedupServer = false;
  container.setMainUI();
  EXPECT_EQ(container.layout(), local);
  // The hidden flag is the reverse of isDedupServer(): false hides the schedule's network-drive
  // item, true brings it back. The layout stays as it was.
  EXPECT_EQ(host.scheduleNetworkHidden, true);
  host.dedupServer = true;
  container.setMainUI();
  EXPECT_EQ(host.scheduleNetworkHidden, false);
  // Back on Online the dedup account's section returns as the file says (the hidden full-height box
  // still holds the local pane).
  container.changeBackupType(0);
  Layout online = withSection(false);
  online.fullHeightPane = Pane::local;
  EXPECT_EQ(container.layout(), online);
  // Tags other than 0 and 1 change nothing.
  container.changeBackupType(7);
  EXPECT_EQ(container.layout(), online);
}

TEST_F(DedupBackupContainerTest, AnotherAccountsSwitchLeavesTheMappedDriveBoxesAlone) {
  host.dedupServer = false;
  container.isNetworkDriveBanckupSetExpanded(true);  // as left by an earlier account
  // The snapshot is taken after the expanded call, so the later comparisons hold whatever boxes
  // that call left, without spelling them out. Switching may change only the pane and the cleanup
  // button for this account.
  const Layout before = container.layout();
  container.changeBackupType(1);
  EXPECT_FALSE(container.layout().archiveCleanupShown);
  EXPECT_EQ(container.layout().fullHeightPane, Pane::local);
  EXPECT_EQ(container.layout().collapsedBarShown, before.collapsedBarShown);
  EXPECT_EQ(container.layout().shorterOnlineShown, before.shorterOnlineShown);
  container.changeBackupType(0);
  EXPECT_TRUE(container.layout().archiveCleanupShown);
  EXPECT_EQ(container.layout().fullHeightPane, Pane::online);
  EXPECT_EQ(container.layout().collapsedBarShown, before.collapsedBarShown);
}

TEST_F(DedupBackupContainerTest, TheSelectorIsOfferedOnlyToAccountsWithALocalChoice) {
  // Starting on Local makes the checks below meaningful: withdrawing the selector has to bring the
  // tag back to 0 and the online pane into the box.
  container.changeBackupType(1);
  host.localChoice = false;
  container.loadBackupType();
  container.loadBackupType();  // a second sign-in does not grow the box again
  EXPECT_FALSE(container.layout().selectorShown);
  // The extra height is set, not added: two loads give 25, not 50, and the two resets below end at
  // 0, not -25.
  EXPECT_EQ(container.layout().fullHeightExtra, 25);
  EXPECT_EQ(container.layout().selectedTag, 0);
  EXPECT_EQ(container.layout().fullHeightPane, Pane::online);
  container.resetBackupViewFrame();
  container.resetBackupViewFrame();
  EXPECT_TRUE(container.layout().selectorShown);
  EXPECT_EQ(container.layout().fullHeightExtra, 0);

  host.localChoice = true;
  // While the account has a local choice, loading keeps the current selection instead of going
  // back to Online.
  container.changeBackupType(1);
  container.loadBackupType();
  EXPECT_TRUE(container.layout().selectorShown);
  EXPECT_EQ(container.layout().selectedTag, 1);
}

TEST_F(DedupBackupContainerTest, TheTabListsSmallProgressShowsARunWhoseProgressIsOffScreen) {
  struct Case {
    const char* what;
    int tag;
    std::function<void(ContainerHost&)> arrange;
    bool shown;
  };
  // The small box shows when a run's progress can't be seen on the selected tab. A run of the
  // other tab's kind always counts; a run of the tab's own kind counts only while its progress is
  // hidden. On Online, shownNetwork decides which box is asked: the mapped-drive one when true,
  // the online one otherwise.
  const std::vector<Case> cases = {
      {"Local, nothing runs", 1, [](ContainerHost&) {}, false},
      {"Local, an online backup runs", 1, [](ContainerHost& h) { h.onlineRunning = true; }, true},
      {"Local, a local backup with its progress folded", 1, [](ContainerHost& h) { h.localRunning = true; }, true},
      {"Local, a local backup with its progress shown", 1,
       [](ContainerHost& h) { h.localRunning = true, h.localViewHidden = false; }, false},
      {"Online, a local backup runs", 0, [](ContainerHost& h) { h.localRunning = true; }, true},
      {"Online, an online backup with its box hidden", 0, [](ContainerHost& h) { h.onlineRunning = true; }, true},
      {"Online, an online backup with its box shown", 0,
       [](ContainerHost& h) { h.onlineRunning = true, h.onlineBoxHidden = false; }, false},
      {"Online, a network-drive backup with its box hidden", 0,
       [](ContainerHost& h) { h.onlineRunning = true, h.shownNetwork = true; }, true},
      {"Online, a network-drive backup with its box shown", 0,
       [](ContainerHost& h) { h.onlineRunning = true, h.shownNetwork = true, h.mappedBoxHidden = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContainerHost fresh;
    // A fresh host has an empty path, and the Online layout depends on the file, so it borrows the
    // fixture's path inside the temporary folder.
    fresh.file = host.file;
    // The host has to be arranged before the switch, because the small box is set during
    // changeBackupType() and not followed afterwards here.
    c.arrange(fresh);
    DedupBackupContainer switched(fresh);
    switched.changeBackupType(c.tag);
    // The recorded value means hidden, hence the negation. If the container never called the
    // setter, nullopt would fail both kinds of row.
    EXPECT_EQ(fresh.mini, !c.shown);
  }
}

TEST_F(DedupBackupContainerTest, TheLocalPaneFromTheShellAndTheCleanupButtonsState) {
  store({{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "YES"}});
  container.setMainUI();
  // With an argument isOnlineTab() selects a tab, without one it reports the selection. Passing
  // false does the whole switch to Local, so the bar shown for the stored "YES" goes away.
  container.isOnlineTab(false);
  EXPECT_EQ(container.layout().selectedTag, 1);
  EXPECT_TRUE(container.layout().fullHeightShown);
  EXPECT_EQ(container.layout().fullHeightPane, Pane::local);
  EXPECT_FALSE(container.layout().collapsedBarShown);
  EXPECT_FALSE(container.isOnlineTab());
  // true only selects Online; no box changes.
  const Layout local = container.layout();
  container.isOnlineTab(true);
  Layout selected = local;
  selected.selectedTag = 0;
  EXPECT_EQ(container.layout(), selected);
  container.setControlsStatus(false);
  EXPECT_FALSE(container.layout().archiveCleanupEnabled);
}

}  // namespace
}  // namespace velmor::app
