/*
 * Exercises the commands of the local backup screen: starting, pausing, resuming and stopping.
 * backupNow runs a chain of checks, shows a panel where one is needed, and sends a start request
 * through the host only when nothing stands in the way. The tests script the host before the call
 * and then read its recorded panels, requests and calls beside the shared screen state. Sending a
 * request does not by itself mark the screen as running or at rest; that waits for the daemon's
 * messages.
 */
#include "app/backup/LocalBackupOperations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tests/app/backup/RecordingLocalBackupHost.h"

namespace velmor::app {
namespace {

using nlohmann::json;
using test::RecordingLocalBackupHost;

// One row of the check table: arrange spoils a host that would otherwise pass, and the other
// fields say what backupNow must then do. A panel and a sent request can go together, as when a
// question is answered with Yes.
struct CheckCase {
  const char* name;
  std::function<void(RecordingLocalBackupHost&)> arrange;
  const char* panel;  // the one panel shown, "" for none
  bool sent;          // the start request went out
};

// Backup Now's checks in their order: the first that fails shows its panel and nothing is sent.
TEST(LocalBackupOperationsTest, BackupNowRunsItsChecksInOrder) {
  const char* ejected = "Selected destination volume has been ejected. Please choose another destination volume.";
  const char* pickDrive = "Please select destination drive.";
  const char* question = "You have selected 'USB' volume for local backup. Would you like to proceed?";
  // Most rows break one condition. The row with neither a destination file nor a writable volume
  // breaks two, and its text shows that the missing file is handled before the general permission
  // check. A remembered "../x" or "USB/inner" counts as no destination at all, so it asks for a
  // drive and does not report an ejected one. An empty set on a locked screen stops without a
  // word.
  const std::vector<CheckCase> cases = {
      {"all checks pass", [](auto&) {}, "", true},
      {"re-index running", [](auto& h) { h.reIndexing = true; },
       "Unable to proceed as database re-indexing is underway.", false},
      {"empty set, unlocked", [](auto& h) { h.setList.clear(); }, "Please select file(s)/folder(s) for local backup.",
       false},
      {"empty set, locked", [](auto& h) { h.setList.clear(), h.locked = true; }, "", false},
      {"named volume not mounted", [](auto& h) { h.mounted.clear(); }, ejected, false},
      {"no destination", [](auto& h) { h.remember(""); }, pickDrive, false},
      {"nothing remembered and nothing chosen",
       [](auto& h) { std::remove(h.applicationFilePath(24).c_str()); }, pickDrive, false},
      {"a remembered name that climbs out of the volumes root", [](auto& h) { h.remember("../x"); }, pickDrive,
       false},
      {"a remembered path", [](auto& h) { h.remember("USB/inner"); }, pickDrive, false},
      {"no destination file, pop-up volume writable", [](auto& h) { h.driveFile = false; },
       "Please select destination volume.", false},
      {"no destination file, pop-up volume not writable",
       [](auto& h) { h.driveFile = false, h.unwritable.insert("/media/USB"); },
       "You do not have sufficient access rights for this volume. Please select another volume for local backup.",
       false},
      {"destination not writable", [](auto& h) { h.unwritable.insert("/media/USB"); },
       "Selected destination volume doesn't have proper permission. Please choose another destination volume.",
       false},
      {"USB ext4 asks, no note", [](auto& h) { h.usb.insert("/media/USB"); }, question, true},
      {"USB ext4 answered No", [](auto& h) { h.usb.insert("/media/USB"), h.panelAnswers = {0}; }, question, false},
      {"non-USB FAT is not asked about", [](auto& h) { h.fat.insert("/media/USB"); }, "", true},
      {"start-up volume holding \"/\" in the set",
       [](auto& h) { h.startupName = "USB", h.setFile = std::vector<std::string>{"/"}; },
       "You cannot select 'USB' volume as your portable backup location.Reason: The selected volume is part of your "
       "backup set.",
       false},
      {"start-up volume holding itself in the set",
       [](auto& h) { h.startupName = "USB", h.setFile = std::vector<std::string>{"/media/USB"}; },
       "You cannot select 'USB' volume as your portable backup location.Reason: The selected volume is part of your "
       "backup set.",
       false},
      {"start-up volume with home folders only",
       [](auto& h) { h.startupName = "USB", h.setFile = std::vector<std::string>{"/home/ann"}; }, "", true},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host for each row keeps scripted answers, mounts and marks from leaking into the
    // next one.
    RecordingLocalBackupHost host;
    c.arrange(host);
    LocalBackupScreenState state;
    LocalBackupDestinations destinations(state, host);
    LocalBackupOperations operations(state, host, destinations);
    EXPECT_EQ(operations.backupNow(), c.sent);
    // The return value and the record must agree: true goes with exactly one request, false with
    // none.
    EXPECT_EQ(host.requests.size(), c.sent ? 1u : 0u);
    if (*c.panel) {
      // Exactly one panel is allowed, so a failed check must end the chain before a later one can
      // speak.
      ASSERT_EQ(host.panels.size(), 1u);
      EXPECT_EQ(host.panels[0].message, c.panel);
    } else {
      EXPECT_TRUE(host.panels.empty());
    }
  }
}

// With nothing remembered for the account (the shared state file missing), the destination the person
// chose in the tab is the one the request names; a remembered one wins over it.
TEST(LocalBackupOperationsTest, TheTabsChoiceStandsWhenNoDestinationIsRemembered) {
  for (bool remembered : {false, true}) {
    SCOPED_TRACE(remembered);
    RecordingLocalBackupHost host;
    // Card has to be mounted, or the start would be refused as an ejected destination before any
    // request is built.
    host.mounted.insert("/media/Card");
    if (!remembered) std::remove(host.applicationFilePath(24).c_str());
    LocalBackupScreenState state;
    state.mLocalVolume = "Card";
    LocalBackupDestinations destinations(state, host);
    ASSERT_TRUE(LocalBackupOperations(state, host, destinations).backupNow());
    ASSERT_EQ(host.requests.size(), 1u);
    // The host remembers USB unless the file is removed, so the same tab choice of Card gives
    // "/media/USB" in one pass and "/media/Card" in the other.
    EXPECT_EQ(host.requests[0]["operationData"]["localBackupDestination"],
              remembered ? "/media/USB" : "/media/Card");
  }
}

TEST(LocalBackupOperationsTest, APermissionRefusalHasItsOwnTitleAndImage) {
  RecordingLocalBackupHost host;
  // Without the destination file the pop-up's volume is judged instead, and being unwritable it
  // gets the access rights panel whose title and image are checked here.
  host.driveFile = false;
  host.unwritable.insert("/media/USB");
  LocalBackupScreenState state;
  LocalBackupDestinations destinations(state, host);
  LocalBackupOperations(state, host, destinations).backupNow();
  ASSERT_EQ(host.panels.size(), 1u);
  EXPECT_EQ(host.panels[0].title, "Permission denied!");
  EXPECT_EQ(host.panels[0].image, "alert_icon_small.png");
}

TEST(LocalBackupOperationsTest, OnlyTrueFATDrivesOnUSBGetTheFourGigabyteNote) {
  RecordingLocalBackupHost host;
  // Both marks are needed for the note: USB alone brings the plain question, and FAT alone brings
  // no panel.
  host.usb.insert("/media/USB");
  host.fat.insert("/media/USB");
  LocalBackupScreenState state;
  LocalBackupDestinations destinations(state, host);
  LocalBackupOperations(state, host, destinations).backupNow();
  // The note belongs to the question's own text, so the person still answers a single panel.
  ASSERT_EQ(host.panels.size(), 1u);
  EXPECT_EQ(host.panels[0].message,
            "You have selected 'USB' volume for local backup. Would you like to proceed?\n\nNote: This is a FAT32 "
            "format drive, so it can backup files only up to 4 GB in size.");
  EXPECT_EQ(host.panels[0].defaultTitle, "Yes");
  EXPECT_EQ(host.panels[0].alternateTitle, "No");
}

TEST(LocalBackupOperationsTest, ARunningOnlineBackupOffersToScheduleAndNeverSends) {
  // Answer 1 accepts the offer and 0 declines it; neither may send a start request while the
  // online backup runs.
  for (int answer : {1, 0}) {
    RecordingLocalBackupHost host;
    host.onlineRunning = true;
    host.panelAnswers = {answer};
    LocalBackupScreenState state;
    LocalBackupDestinations destinations(state, host);
    LocalBackupOperations(state, host, destinations).backupNow();
    ASSERT_EQ(host.panels.size(), 1u);
    EXPECT_EQ(host.panels[0].message, "Backup is in progress. Would you like to schedule Local Backup?");
    EXPECT_TRUE(host.requests.empty());
    // The record can be empty after a refusal, and back() on an empty vector is undefined, so
    // emptiness is tested first.
    const bool scheduled = !host.calls.empty() && host.calls.back() == "scheduleLocalBackupNow";
    EXPECT_EQ(scheduled, answer == 1);
    // Accepting turns startImmediatelyOn off, while declining leaves it on.
    EXPECT_EQ(state.startImmediatelyOn, answer != 1);
  }
}

TEST(LocalBackupOperationsTest, AStartSendsTheRequestWithIntegerKeysAndLeavesTheScreenToTheDaemon) {
  RecordingLocalBackupHost host;
  // These starting values differ from what a start must leave, so each reset is visible: the count
  // goes from 12 to 0, the interactive flag from false to true, and the ejection mark is cleared.
  // A mark left over would make a later cancellation read as an ejected disk.
  host.diskEjected = true;
  LocalBackupScreenState state;
  state.mTotalFileCount = 12;
  state.mInteractiveOperation = false;
  LocalBackupDestinations destinations(state, host);
  ASSERT_TRUE(LocalBackupOperations(state, host, destinations).backupNow());
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0], json::parse(R"({"operationType": 1, "operationDetailedType": 8, "actionType": 0,
                                              "operationData": {"localBackupDestination": "/media/USB"}})"));
  // The JSON library treats 1 and 1.0 as equal, so the comparison above would accept a
  // floating-point value; the integer type needs its own check.
  EXPECT_TRUE(host.requests[0]["operationType"].is_number_integer());
  EXPECT_EQ(state.mCurrentDestinationDrive, "USB");
  EXPECT_EQ(state.mTotalFileCount, 0);
  EXPECT_TRUE(state.mInteractiveOperation);
  EXPECT_FALSE(host.diskEjected);
  EXPECT_EQ(host.miniPercentages, std::vector<std::string>{"0 %"});
  // The screen is running only once the daemon says so.
  EXPECT_FALSE(state.mBackupRunning);
  EXPECT_TRUE(state.backupNowEnabled);
}

TEST(LocalBackupOperationsTest, ThePauseButtonTogglesByItsImageAndStopsLeaveTheScreenRunning) {
  RecordingLocalBackupHost host;
  LocalBackupScreenState state;
  state.mBackupRunning = true;
  state.mLocalVolume = "USB";
  LocalBackupDestinations destinations(state, host);
  LocalBackupOperations operations(state, host, destinations);
  // The image decides the direction: while it is not the resume one the click pauses, and it then
  // becomes "VD_resume", so the next click resumes.
  operations.pauseLocalBackup();
  EXPECT_TRUE(state.isPaused);
  EXPECT_EQ(state.pauseImage, "VD_resume");
  EXPECT_EQ(state.pauseToolTip, "Resume");
  operations.pauseLocalBackup();
  EXPECT_FALSE(state.isPaused);
  EXPECT_EQ(state.pauseImage, "VD_pause.png");
  EXPECT_EQ(state.pauseToolTip, "Pause");
  operations.stopProcess();
  // Put back by hand to the resume image with the progress area shown, so that stopLocalBackup has
  // something to reset.
  state.pauseImage = "VD_resume";
  state.progressAreaShown = true;
  operations.stopLocalBackup();
  std::vector<int> actions;
  for (const json& request : host.requests) actions.push_back(request["actionType"].get<int>());
  // Pause sends 1, resume sends 2, and both ways of stopping send 3.
  EXPECT_EQ(actions, (std::vector<int>{1, 2, 3, 3}));
  EXPECT_EQ(state.statusText, "Stopping local backup operation...");
  EXPECT_EQ(state.pauseImage, "VD_pause.png");
  EXPECT_FALSE(state.progressAreaShown);
  // A stop is only a request. The running flag stays until the daemon reports the end, which keeps
  // the screen from offering a new start too early.
  EXPECT_TRUE(state.mBackupRunning);
  EXPECT_EQ(host.traces, (std::vector<std::string>{"Stop local backup process ann@example.com",
                                                   "StopLocalBackup local backup process ann@example.com"}));
}

}  // namespace
}  // namespace velmor::app
