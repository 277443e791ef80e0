// The tree trash: when the trash is listed, how the selection follows the listings into its two files,
// the folder refresh, put back and empty trash with their outcomes, the restore's refusals, and the page
// drawn by a real X server over the storage-utility stand-in's trash.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <filesystem>

#include "app/restore/TrashDeduplicationViewController.h"
#include "app/shell/RestoreUtilityListing.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "platform/Clock.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WidgetScreenshot.h"
#include "tests/support/XvfbSession.h"

namespace {

using velmor::app::RemoteTreeBuilder;
using velmor::app::RestoreSetStore;
using velmor::app::TrashDeduplicationViewController;
using velmor::app::TrashPutBack;
using Outcome = velmor::app::TrashViewWidget::Outcome;
using Entry = velmor::app::RemoteEntryRecord;

// Builds a listing record the way the tree receives it, as named text fields. It carries no
// VersionInfo, unlike the file record below, whose "1" means a single version.
Entry trashFolder(const std::string& name) { return {{"FileName", name}, {"FileType", "D"}, {"FileSize", "0"}}; }
Entry trashFile(const std::string& name, const std::string& size = "5") {
  return {{"FileName", name}, {"FileType", "F"}, {"FileSize", size}, {"VersionInfo", "1"}};
}

// Put back without a server: it notes the paths it was asked for and calls done before returning.
// A test can therefore read the outcome on the line after performPutBackOperation(), with no
// waiting.
class ScriptedTreePutBack : public TrashPutBack {
 public:
  ScriptedTreePutBack(std::vector<std::vector<std::string>>& asked, Result result) : asked_(asked), result_(std::move(result)) {}
  void moveFilesToOriginalLocation(const std::vector<std::string>& paths, Done done) override {
    asked_.push_back(paths);
    done(result_);
  }

 private:
  // A reference, because the controller gets a new object from the hook and the record has to
  // outlast it: the fixture's vector collects the requests of all of them.
  std::vector<std::vector<std::string>>& asked_;
  Result result_;
};

// Builds the controller with every outside effect replaced by a hook that records into a field or
// answers from one. Tests set fields such as account, answerYes or nextPutBack before a call and
// read the counters after it. Listings do not answer by themselves: a test plays the reply with
// answer(), so it can also look at the state between request and reply.
class TrashDeduplicationViewTest : public ::testing::Test {
 protected:
  TrashDeduplicationViewTest() {
    TrashDeduplicationViewController::Hooks hooks;
    hooks.files = [this] { return velmor::app::RestoreSetFiles{dir.file("trash/set"), dir.file("trash/list")}; };
    // Read anew at each call, so a test can change the account fields after the controller is
    // built and the next question sees the change.
    hooks.account = [this] { return account; };
    hooks.listFolder = [this](const std::string& path, const std::string& device) {
      // The root the answer goes to is already there when the listing starts.
      rootReadyAtListing.push_back(view && view->tree().root() != nullptr);
      listed.push_back(path);
      listedDevice = device;
    };
    hooks.cancelListings = [this] { ++cancels; };
    hooks.restoreTabRestoreRuns = [this] { return restoreTabRuns; };
    // The comma expression counts the call and then reports that the restore did start.
    hooks.startRestore = [this] { return ++restores, true; };
    // The run is left open: the callback is only kept, so a test can check what happens while the
    // trash is being emptied and then choose how it ends.
    hooks.emptyTrash = [this](const std::string&, TrashDeduplicationViewController::EmptyDone done) {
      ++emptyRuns;
      emptyDone = std::move(done);
    };
    // nextPutBack is copied when the hook runs, so it has to be set before
    // performPutBackOperation() is called.
    hooks.putBack = [this]() -> std::unique_ptr<TrashPutBack> {
      return std::make_unique<ScriptedTreePutBack>(putBackAsked, nextPutBack);
    };
    hooks.started = [this](Outcome::Operation, const std::vector<std::string>& paths) { startedWith.push_back(paths); };
    hooks.ended = [this](const Outcome& outcome) { outcomes.push_back(outcome); };
    hooks.alert = [this](const std::string& text) { alerts.push_back(text); };
    hooks.machineAdopted = [this] { ++signOuts; };
    hooks.confirm = [this](const std::string&) { return answerYes; };
    // Hands out the request and clears it in one step, so a second question gets false until a
    // test sets the flag again.
    hooks.takeRefreshGuideRequest = [this] { return std::exchange(guideAsked, false); };
    hooks.trace = [this](const std::string& line) { traces.push_back(line); };
    hooks.clock = clock;
    hooks.listVersions = [this](const std::string& path, const std::string& device) {
      versionsAsked.emplace_back(path, device);
    };
    hooks.reIndexing = [this] { return reIndexing; };
    hooks.restoreVersion = [this](const velmor::app::VersionViewController& versions) {
      // With no version to restore, a null json is recorded instead, so the vector's size still
      // counts the calls.
      versionRestores.push_back(versions.startFileVersionRestore().value_or(nlohmann::json()));
      return true;
    };
    view = std::make_unique<TrashDeduplicationViewController>(hooks);
  }

  // Plays the reply to a listing of root, where an empty root is the whole trash. It needs no
  // matching request, so a test has to ask for the listing itself first.
  void answer(const std::string& root, std::vector<Entry> entries) { view->listingFinished({root, std::move(entries)}); }
  // Gives the box state of a path: 1 checked, 0 unchecked, -1 partly checked. The -9 for a path
  // missing from the tree matches none of these, so a lost node cannot pass for an unchecked one.
  int stateOf(const std::string& path) {
    const auto* node = view->tree().nodeForPath(path);
    return node ? node->checkState : -9;
  }
  // Writes a selection straight to the two files, as if left there earlier, without touching the
  // tree; the view takes it up with its next whole listing. An empty type leaves out both FileType
  // and fileSize, which gives a record with nothing but a name.
  void storeSelection(const std::vector<std::pair<std::string, std::string>>& entries) {
    platform::PlistArray list;
    for (const auto& [name, type] : entries) {
      platform::PlistDict entry{{"FileName", name}};
      if (!type.empty()) {
        entry["FileType"] = type;
        entry["fileSize"] = "9";
      }
      list.emplace_back(std::move(entry));
    }
    ASSERT_EQ(RestoreSetStore::writeSet({dir.file("trash/set"), dir.file("trash/list")}, list, {}),
              RestoreSetStore::Stored::Written);
  }
  std::vector<std::string> stored() const { return RestoreSetStore::restoreFiles(dir.file("trash/list")); }

  testsupport::TempDir dir;
  testsupport::MainQueuePump pump;
  // Moves only when a test advances it, so the ten-second guide is tested without ten seconds of
  // waiting.
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  velmor::app::RestoreTabState account;
  std::vector<std::string> traces;
  std::unique_ptr<TrashDeduplicationViewController> view;
  std::vector<std::string> listed;
  std::vector<bool> rootReadyAtListing;
  std::string listedDevice;
  int cancels = 0;
  bool restoreTabRuns = false;
  int restores = 0;
  int emptyRuns = 0;
  TrashDeduplicationViewController::EmptyDone emptyDone;
  std::vector<std::vector<std::string>> putBackAsked;
  TrashPutBack::Result nextPutBack;
  std::vector<std::vector<std::string>> startedWith;
  std::vector<Outcome> outcomes;
  std::vector<std::string> alerts;
  bool answerYes = true;
  bool guideAsked = false;
  int signOuts = 0;
  std::vector<std::pair<std::string, std::string>> versionsAsked;
  bool reIndexing = false;
  std::vector<nlohmann::json> versionRestores;
};

// Three listings are expected in all: the first display, the changed device id and the display
// after resetUIComponents(). Displaying again, or setting the id it already has, must not add one.
TEST_F(TrashDeduplicationViewTest, TheTrashIsListedOnTheFirstDisplayAndAgainForAnotherComputerOrSignIn) {
  view->setMRestoreDeviceId("5c0bPC14b5z");
  view->displayTrashDedupView();
  view->displayTrashDedupView();
  EXPECT_EQ(listed, (std::vector<std::string>{""}));
  EXPECT_EQ(listedDevice, "5c0bPC14b5z");
  view->setMRestoreDeviceId("5c0bPC14b5z");
  view->displayTrashDedupView();
  EXPECT_EQ(listed.size(), 1u);

  view->setMRestoreDeviceId("5c0bPC24b5z");
  view->displayTrashDedupView();
  EXPECT_EQ(listedDevice, "5c0bPC24b5z");
  view->resetUIComponents();
  view->displayTrashDedupView();
  EXPECT_EQ(listed.size(), 3u);
  EXPECT_EQ(rootReadyAtListing, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(cancels, 3);  // each whole listing stops the ones under way

  // A guide the Restore tab asked for is shown once.
  guideAsked = true;
  view->show();
  view->displayTrashDedupView();
  EXPECT_TRUE(view->isRefreshGuideShown());
  view->displayRefreshGuide(false);
  view->displayTrashDedupView();
  EXPECT_FALSE(view->isRefreshGuideShown());
}

TEST_F(TrashDeduplicationViewTest, TheRefreshGuideHidesItselfTenSecondsAfterItWasLastShown) {
  view->show();
  view->displayRefreshGuide(true);
  clock->advance(std::chrono::seconds(6));
  // Shown again: its ten seconds start again.
  view->displayRefreshGuide(true);
  clock->advance(std::chrono::seconds(6));
  // Twelve seconds have passed since the first showing but only six since the second. A timer left
  // over from the first would have hidden the guide at ten.
  EXPECT_TRUE(view->isRefreshGuideShown());
  clock->advance(std::chrono::seconds(4));
  // The hide arrives through the main queue, so the queue has to be pumped after the clock has
  // moved. The trace count of 1 then shows that two showings led to a single hide.
  ASSERT_TRUE(pump.runUntil([&] { return !view->isRefreshGuideShown(); }));
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "------Hide trashRefreshGuide after 10 Sec-----"), 1);
  // Hidden by hand first: no later hide comes.
  view->displayRefreshGuide(true);
  view->displayRefreshGuide(false);
  clock->advance(std::chrono::seconds(11));
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "------Hide trashRefreshGuide after 10 Sec-----"), 1);
}

// Follows one selection through partial listings. The set file has to stay correct while some
// folders are loaded and others are not, so a record may be dropped only when its own folder's
// listing shows that the item is gone.
TEST_F(TrashDeduplicationViewTest, TheSelectionFollowsTheListingsIntoItsFiles) {
  storeSelection({{"Docs/a.txt", "File"}, {"Docs/gone.txt", "File"}, {"Far/unloaded.bin", "File"}, {"Far/bare", ""}});
  view->refresh();
  answer("", {trashFolder("/Docs"), trashFolder("/Far"), trashFolder("/Other")});
  // Docs and Far are partly checked although nothing below them is loaded: the stored paths alone
  // are enough to mark them. The listing names them with a leading slash, while the tree is asked
  // without one.
  EXPECT_EQ(stateOf("Docs"), -1);
  EXPECT_EQ(stateOf("Far"), -1);
  EXPECT_EQ(stateOf("Other"), 0);

  // gone.txt is no longer in its folder: it leaves the selection; what was never loaded keeps its record.
  answer("Docs", {trashFile("Docs/a.txt"), trashFile("Docs/b.txt")});
  EXPECT_EQ(stateOf("Docs/a.txt"), 1);
  EXPECT_EQ(stateOf("Docs/b.txt"), 0);
  EXPECT_EQ(stored(), (std::vector<std::string>{"Docs/a.txt", "Far/bare", "Far/unloaded.bin"}));
  const auto list = RestoreSetStore::readList(dir.file("trash/list"));
  // Indexes 1 and 2 follow the order checked just above. The record of the unloaded file must keep
  // its type and size, and the bare record must not gain a type when the file is rewritten.
  const auto& unloaded = *list[2].asDict();
  EXPECT_EQ(unloaded.at("FileType").stringValue(), "File");
  EXPECT_EQ(unloaded.at("fileSize").stringValue(), "9");
  EXPECT_EQ(list[1].asDict()->count("FileType"), 0u);

  // A checked folder's items come checked, and the folder stands for them.
  view->toggleCheckBox("Other");
  answer("Other", {trashFile("Other/x")});
  EXPECT_EQ(stateOf("Other/x"), 1);
  // Unticks the last selected item in Docs. The folder drops out of the set completely, which is
  // why it comes back with state 0 after the next whole listing.
  view->toggleCheckBox("Docs/a.txt");
  EXPECT_EQ(stored(), (std::vector<std::string>{"Other", "Far/bare", "Far/unloaded.bin"}));

  // A whole listing again takes the selection back from the file.
  view->refresh();
  answer("", {trashFolder("/Docs"), trashFolder("/Far"), trashFolder("/Other")});
  EXPECT_EQ(stateOf("Other"), 1);
  EXPECT_EQ(stateOf("Far"), -1);
  EXPECT_EQ(stateOf("Docs"), 0);
}

// The names are chosen so that a*b, read as a wildcard, would also match axb. Refreshing a*b must
// treat the star as a plain character: axb/f stays in the tree and only a*b/g is taken out until
// the answer comes.
TEST_F(TrashDeduplicationViewTest, AFolderRefreshListsThatFolderAloneAgain) {
  view->refresh();
  answer("", {trashFolder("/a*b"), trashFolder("/axb")});
  view->refreshTrashPath("axb");  // not listed yet: opening it lists it
  EXPECT_EQ(listed.back(), "axb");
  answer("axb", {trashFile("axb/f")});
  view->expandFolder("a*b");
  answer("a*b", {trashFile("a*b/g")});
  // Checked before the refresh so that its state has to survive the node being removed and created
  // again.
  view->toggleCheckBox("a*b/g");

  view->refreshTrashPath("a*b");
  EXPECT_EQ(listed.back(), "a*b");
  EXPECT_NE(view->tree().nodeForPath("axb/f"), nullptr);
  EXPECT_EQ(view->tree().nodeForPath("a*b/g"), nullptr);
  answer("a*b", {trashFile("a*b/g")});
  EXPECT_EQ(stateOf("a*b/g"), 1);  // the checked item comes back checked

  // A failed listing leaves the folder empty, not loading.
  view->refreshTrashPath("axb");
  view->listingFailed("unable to connect", "axb");
  ASSERT_NE(view->tree().nodeForPath("axb"), nullptr);
  EXPECT_TRUE(view->tree().nodeForPath("axb")->children.empty());
}

// Goes through a declined question, a second call during a run, then a failed, a successful and a
// cancelled end. The set files and the tree may change only on success; after a failure the
// selection must still be there for another try.
TEST_F(TrashDeduplicationViewTest, EmptyTrashRunsOnceAndOnlyASuccessEmptiesTheSet) {
  storeSelection({{"Docs/a.txt", "File"}});
  answerYes = false;
  view->performEmptyTrash();
  EXPECT_EQ(emptyRuns, 0);
  answerYes = true;
  view->performEmptyTrash();
  view->performEmptyTrash();  // ignored while the first runs
  EXPECT_EQ(emptyRuns, 1);
  EXPECT_EQ(view->operationName(), "Deleting...");

  // Taken before the run ends, so the checks below can tell a failure, which lists nothing, from a
  // success, which lists the whole trash once more.
  const std::size_t listings = listed.size();
  emptyDone(TrashDeduplicationViewController::EmptyEnd::Failed, "server: unable to connect");
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].kind, Outcome::Kind::Failed);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(listed.size(), listings);
  EXPECT_FALSE(view->isEmptyTrashInProgress());

  view->performEmptyTrash();
  emptyDone(TrashDeduplicationViewController::EmptyEnd::Done, "");
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].kind, Outcome::Kind::Done);
  EXPECT_FALSE(std::filesystem::exists(dir.file("trash/list")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("trash/set")));
  EXPECT_EQ(listed.size(), listings + 1);
  EXPECT_EQ(listed.back(), "");
  EXPECT_EQ(view->operationName(), "");

  view->performEmptyTrash();
  emptyDone(TrashDeduplicationViewController::EmptyEnd::Cancelled, "");
  EXPECT_NE(outcomes[2].kind, Outcome::Kind::Done);
  // Three runs were started: the failed, the successful and the cancelled one. The declined
  // question and the call ignored during the first run are not among them.
  EXPECT_EQ(startedWith.size(), 3u);
}

// Only a failure naming the lost device information signs out for an adopted computer, and the run's
// failure is still reported.
TEST_F(TrashDeduplicationViewTest, AnEmptyTrashFailingForTheDeviceSignsOut) {
  using End = TrashDeduplicationViewController::EmptyEnd;
  struct Case {
    End end;
    std::string reason;
    int signOuts;
  };
  // The first two rows differ in capitals, prefix and trailing colon, so the text has to be found
  // anywhere in the reason and in either case. The cancelled row carries the same words and still
  // must not sign out: the kind of end counts as well as the text.
  const Case cases[] = {
      {End::Failed, "Error: Failed to get the device information", 1},
      {End::Failed, "failed to get the device information:", 1},
      {End::Failed, "server: unable to connect", 0},
      {End::Cancelled, "failed to get the device information", 0},
      {End::Done, "", 0},
  };
  // All cases run on one view, so each must leave it ready for the next run. The counters are
  // cleared here because the expected values are per case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    signOuts = 0;
    outcomes.clear();
    view->performEmptyTrash();
    ASSERT_TRUE(emptyDone);
    emptyDone(c.end, c.reason);
    EXPECT_EQ(signOuts, c.signOuts);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind == Outcome::Kind::Failed, c.end == End::Failed);
    EXPECT_FALSE(view->isEmptyTrashInProgress());
  }
}

// Two of three files are selected and at most one is reported as moved. Only the reported item may
// leave the tree and the set; b.txt, asked for but not reported, stays selected.
TEST_F(TrashDeduplicationViewTest, PutBackTakesTheMovedItemsOutOfTreeAndSet) {
  struct Case {
    const char* name;
    bool dedup;
    TrashPutBack::Result result;
    Outcome::Kind kind;
    bool nodeGone;
  } cases[] = {
      {"a dedup computer's folder is dropped", true, {false, {"/PC1/Docs/a.txt"}, ""}, Outcome::Kind::Done, true},
      {"the new database form as reported", false, {false, {"/Docs/a.txt"}, ""}, Outcome::Kind::Done, true},
      {"nothing moved is no success", false, {false, {}, ""}, Outcome::Kind::NothingDone, false},
      {"a failure", false, {true, {}, "putback: server: denied"}, Outcome::Kind::Failed, false},
  };
  for (const auto& c : cases) {
    account.isDedup = c.dedup;
    account.isNewDBZTSUser = !c.dedup;
    outcomes.clear();
    // Selection and tree are built anew for each case, because a successful case takes a.txt out
    // of both. c.txt is listed but not selected, so it must not be counted among the two asked
    // for.
    storeSelection({{"Docs/a.txt", "File"}, {"Docs/b.txt", "File"}});
    view->refresh();
    answer("", {trashFolder("/Docs")});
    answer("Docs", {trashFile("Docs/a.txt"), trashFile("Docs/b.txt"), trashFile("Docs/c.txt")});
    nextPutBack = c.result;
    view->performPutBackOperation();
    ASSERT_EQ(outcomes.size(), 1u) << c.name;
    EXPECT_EQ(outcomes[0].kind, c.kind) << c.name;
    // Counts what was requested, not what was moved, so it stays 2 even when nothing or only one
    // item came back.
    EXPECT_EQ(outcomes[0].asked, 2u) << c.name;
    EXPECT_EQ(view->tree().nodeForPath("Docs/a.txt") == nullptr, c.nodeGone) << c.name;
    const std::vector<std::string> left =
        c.nodeGone ? std::vector<std::string>{"Docs/b.txt"} : std::vector<std::string>{"Docs/a.txt", "Docs/b.txt"};
    EXPECT_EQ(stored(), left) << c.name;
    EXPECT_EQ(view->operationName(), "") << c.name;
  }
  EXPECT_EQ(putBackAsked.front(), (std::vector<std::string>{"Docs/a.txt", "Docs/b.txt"}));

  // With the set emptied on disk, the view has to answer with an alert before it asks for a put
  // back; the unchanged request count shows that it did.
  RestoreSetStore::saveEmptyDataToDisk({dir.file("trash/set"), dir.file("trash/list")});
  const std::size_t asked = putBackAsked.size();
  view->performPutBackOperation();
  EXPECT_EQ(putBackAsked.size(), asked);
  EXPECT_EQ(alerts.back(), TrashDeduplicationViewController::kNothingToPutBack);
}

// Each refusal is tested before the start that succeeds: first no selection, then a selection
// while the Restore tab is restoring. The count of 0 in between shows that a refusal starts
// nothing.
TEST_F(TrashDeduplicationViewTest, ARestoreNeedsASelectionAndNoOtherRestore) {
  view->restoreTrashSet();
  EXPECT_EQ(alerts, (std::vector<std::string>{TrashDeduplicationViewController::kNothingToRestore}));
  storeSelection({{"Docs/a.txt", "File"}});
  restoreTabRuns = true;
  view->restoreTrashSet();
  EXPECT_EQ(alerts.back(), TrashDeduplicationViewController::kAnotherRestore);
  EXPECT_EQ(restores, 0);
  restoreTabRuns = false;
  view->restoreTrashSet();
  EXPECT_EQ(restores, 1);
}

// Versions and restore set share one place, so showing one hides the other. Which of the two a
// restore acts on depends on whether a version row is chosen, not merely on the version pane being
// open.
TEST_F(TrashDeduplicationViewTest, AFilesVersionsStandInTheRestoreSetsPlaceAndAChosenOneIsRestored) {
  view->setMRestoreDeviceId("5c0bPC14b5z");
  view->refresh();
  // many.txt is written out by hand because trashFile() fixes VersionInfo at 1, and this test
  // needs a file with more than one version.
  answer("", {trashFolder("Docs"), trashFile("one.txt"), {{"FileName", "many.txt"}, {"FileType", "F"},
                                                            {"FileSize", "5"}, {"VersionInfo", "3"}}});
  // Only a storage-service account's file with more than one version offers its versions.
  struct Case {
    const char* path;
    bool zts;
    bool offered;
  } cases[] = {{"many.txt", true, true}, {"one.txt", true, false}, {"Docs", true, false}, {"many.txt", false, false}};
  for (const auto& c : cases) {
    account.isZTSUser = c.zts;
    ASSERT_NE(view->tree().nodeForPath(c.path), nullptr) << c.path;
    EXPECT_EQ(view->versionsOffered(*view->tree().nodeForPath(c.path)), c.offered) << c.path << " " << c.zts;
  }
  account.isZTSUser = true;
  reIndexing = true;
  // While the account is being re-indexed the request is refused with an alert, and no versions
  // are asked for.
  view->showVersionHistory("many.txt");
  EXPECT_EQ(alerts, (std::vector<std::string>{TrashDeduplicationViewController::kReIndexing}));
  EXPECT_TRUE(versionsAsked.empty());
  reIndexing = false;

  view->toggleCheckBox("one.txt");
  EXPECT_TRUE(view->restoreSetPaneShown());
  view->showVersionHistory("many.txt");
  // The tree calls the file many.txt, but the request and the label use the path with a leading
  // slash.
  EXPECT_EQ(versionsAsked, (std::vector<std::pair<std::string, std::string>>{{"/many.txt", "5c0bPC14b5z"}}));
  EXPECT_TRUE(view->versionPaneShown());
  EXPECT_FALSE(view->restoreSetPaneShown());
  EXPECT_EQ(view->versionView().fileLabel(), "Versions of file: /many.txt");
  view->versionsListed({{"3", "5 B", "01/02/2026 10:00:00", 5}, {"2", "4 B", "01/01/2026 10:00:00", 4}});
  EXPECT_EQ(view->versionPane().table()->rowCount(), 2);

  // No version chosen: the restore set is restored as usual.
  view->restoreTrashSet();
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(versionRestores.empty());
  // Reports the end of the restore just started, before the next one is asked for.
  view->trashRestoreEnded(true);
  // A chosen version is restored by itself, as a trashed file's version, and the pane makes room again.
  view->versionPane().table()->selectRow(1);
  view->restoreTrashSet();
  EXPECT_EQ(restores, 1);
  ASSERT_EQ(versionRestores.size(), 1u);
  EXPECT_EQ(versionRestores[0]["operationDetailedType"], 7);
  EXPECT_EQ(versionRestores[0]["operationData"]["versionForRestore"], 2);
  EXPECT_EQ(versionRestores[0]["operationData"]["versionRestoreFileName"], "/many.txt");
  EXPECT_FALSE(view->versionPaneShown());
  EXPECT_TRUE(view->restoreSetPaneShown());

  // A failed listing says so; closing the pane puts the restore set back.
  view->showVersionHistory("many.txt");
  view->versionsFailed();
  EXPECT_EQ(view->versionView().fileLabel(), velmor::app::VersionViewController::kListingFailed);
  view->removeVersionView();
  EXPECT_TRUE(view->restoreSetPaneShown());
}

// The answer fills a folder that is already open, and adding its children must not close it. The
// entry is named just b.txt here, without its folder, and still has to end up at Docs/b.txt.
TEST_F(TrashDeduplicationViewTest, AnOpenedFolderStaysOpenWhenItsListingAnswers) {
  view->refresh();
  answer("", {trashFolder("Docs"), trashFile("a.txt")});
  auto* model = qobject_cast<velmor::app::RemoteTreeModel*>(view->outline()->model());
  ASSERT_NE(model, nullptr);
  view->outline()->expand(model->indexForNode(view->tree().nodeForPath("Docs")));
  EXPECT_EQ(listed.back(), "Docs");
  answer("Docs", {trashFile("b.txt")});
  ASSERT_NE(view->tree().nodeForPath("Docs/b.txt"), nullptr);
  // The index is looked up again after the answer instead of being kept from before, since a plain
  // model index should not be held across changes to the model.
  EXPECT_TRUE(view->outline()->isExpanded(model->indexForNode(view->tree().nodeForPath("Docs"))));
}

TEST_F(TrashDeduplicationViewTest, ARestoresProgressStandsBesideTheTreeUntilItEndsOrABoxIsTicked) {
  view->refresh();
  answer("", {trashFile("a.txt"), trashFile("b.txt")});
  view->toggleCheckBox("a.txt");
  // The pane belongs to the caller. The view only borrows it as a child, so on closing it must set
  // the parent back to null and not delete it; the checks below test that both when a box is
  // ticked and when the restore ends.
  QWidget pane;
  view->showProgressView(&pane);
  EXPECT_EQ(pane.parentWidget() != nullptr, true);
  EXPECT_FALSE(view->restoreSetPaneShown());
  // The same pane again (every progress message shows it) changes nothing.
  view->showProgressView(&pane);
  EXPECT_TRUE(view->progressPaneShown());
  view->toggleCheckBox("b.txt");
  EXPECT_FALSE(view->progressPaneShown());
  EXPECT_EQ(pane.parentWidget(), nullptr);
  EXPECT_TRUE(view->restoreSetPaneShown());
  view->showProgressView(&pane);
  view->trashRestoreEnded(false);
  EXPECT_FALSE(view->progressPaneShown());
  EXPECT_EQ(pane.parentWidget(), nullptr);
  // With nothing selected the set file goes and so does its pane.
  view->toggleCheckBox("a.txt");
  view->toggleCheckBox("b.txt");
  EXPECT_FALSE(view->restoreSetPaneShown());
}

// The tree trash of a new-database account over the stand-in's trash, drawn by a real X server.
TEST(TrashDeduplicationViewScreenshot, TreeTrashPage) {
  const char* name = "tree-trash-page";
  if (!testsupport::XvfbSession::runningUnderXvfb()) {
    std::string whyNot;
    auto display = testsupport::XvfbSession::start(whyNot);
    if (!display) GTEST_SKIP() << whyNot;
    // A picture from an earlier run would satisfy the check for the file below, so it is removed
    // first.
    std::filesystem::remove(testsupport::XvfbSession::screenshotPath(name));
    ASSERT_EQ(display->rerunSelf("TrashDeduplicationViewScreenshot.*"), 0);
    EXPECT_TRUE(std::filesystem::exists(testsupport::XvfbSession::screenshotPath(name)));
    return;
  }
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  remote_test::RemoteTestRig rig;
  // The user object is shared by the whole process, so the flag is set back at the end of the
  // test.
  velmor::User::sharedUser().setIsNewDBZTSUser(true);
  testsupport::TestResource resource(platform::PlistDict{{"UserFolder", rig.standIn.dir().file("users/%@")}});
  velmor::app::VDSupportFileManager::vdFileManager().setVelmorUserName("ann");
  rig.standIn.dir().write("server/.trash/ann/home/Documents/draft-letter.odt", std::string(24576, 'd'));
  rig.standIn.dir().write("server/.trash/ann/home/Documents/notes.txt", std::string(900, 'n'));
  rig.standIn.dir().write("server/.trash/ann/home/Pictures/holiday-07.jpg", std::string(1843200, 'p'));

  // The listing's callbacks need the view, while the view's hooks need the listing. This pointer
  // breaks the circle: it is filled in once the view exists and before displayTrashDedupView()
  // starts the first listing.
  TrashDeduplicationViewController* shown = nullptr;
  int answers = 0;
  velmor::app::RestoreUtilityListing::Options options;
  options.executable = testsupport::StandInUtility::program();
  options.screen = velmor::app::ListingScreen::treeTrash;
  options.finished = [&](const RemoteTreeBuilder::Answer& answer) {
    ++answers;
    shown->listingFinished(answer);
  };
  options.failed = [&](const std::string& error, const std::string& root) {
    // Failures are counted as well, so a failed listing ends the wait at once and the check for
    // the expected node then reports it.
    ++answers;
    shown->listingFailed(error, root);
  };
  auto listing = velmor::app::RestoreUtilityListing::create(options);
  TrashDeduplicationViewController::Hooks hooks;
  const velmor::app::RestoreSetFiles files{rig.standIn.dir().file("trash/set"), rig.standIn.dir().file("trash/list")};
  hooks.files = [&] { return files; };
  hooks.account = [] {
    velmor::app::RestoreTabState state;
    state.isNewDBZTSUser = true;
    return state;
  };
  hooks.listFolder = [&](const std::string& path, const std::string&) { listing->start(path); };
  TrashDeduplicationViewController view(hooks);
  shown = &view;
  view.setRestoreDestination("/home/ann/Velmor Restore");
  view.resize(820, 360);
  view.show();
  view.displayTrashDedupView();
  ASSERT_TRUE(rig.pump.runUntil([&] { return answers == 1; }));
  ASSERT_NE(view.tree().nodeForPath("Documents"), nullptr);
  // The first row is Documents, whose content is not loaded yet; opening it asks for the second
  // listing that is awaited next.
  view.outline()->expand(view.outline()->model()->index(0, 0));
  ASSERT_TRUE(rig.pump.runUntil([&] { return answers == 2; }));
  ASSERT_NE(view.tree().nodeForPath("Documents/notes.txt"), nullptr);
  view.toggleCheckBox("Documents/notes.txt");
  EXPECT_EQ(RestoreSetStore::restoreFiles(files.listFile), (std::vector<std::string>{"Documents/notes.txt"}));
  // Makes sure the folder is open in the picture. The pending events are then handled so that
  // layout and painting are done before the picture is taken.
  view.outline()->expand(view.outline()->model()->index(0, 0));
  QApplication::processEvents();
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(view, name).empty());
  velmor::User::sharedUser().setIsNewDBZTSUser(false);
}

}  // namespace
