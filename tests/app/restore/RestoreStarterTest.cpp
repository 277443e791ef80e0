/*
 * Checks what happens between pressing Restore and the request going out. A start is refused while
 * a restore runs or when nothing is ticked; otherwise the selection is stored, the trusted-device
 * check is asked, and its answer decides between sending now, waiting for a code and giving up.
 * The fixture supplies the check and the windows as hooks that count or record, and a recording
 * sender keeps the requests. Later tests cover the session log, restores of snapshots and folder
 * versions, and restores of search and trash results.
 */
#include "app/restore/RestoreStarter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::app::RemoteTree;
using velmor::app::RestoreRequestBuilder;
using velmor::app::RestoreSetFiles;
using velmor::app::RestoreStarter;
using velmor::app::RestoreTabState;

using RecordingSender = testsupport::RecordingCoreOperationSender;

class RestoreStarterTest : public ::testing::Test {
 protected:
  RestoreStarterTest() {
    files = {dir.file("set.plist"), dir.file("list.plist")};
    tree.setRootNodeWithPath();
    std::vector<std::unique_ptr<velmor::app::RemoteTreeNode>> top;
    auto a = tree.makeNode(*tree.root(), "a.txt");
    a->isAFile = true;
    a->mSize = 3;
    a->fileVersion = "5";
    top.push_back(std::move(a));
    tree.setChildren(*tree.root(), std::move(top));
    // The hooks read and write the fixture through this, so a test can change trust between two
    // presses without building them again.
    hooks.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    hooks.checkForTrustedIP = [this] { return trust; };
    hooks.sendTrustedOTPToEmail = [this] { ++codeWindows; };
    hooks.resetRestoreControls = [this] { ++resets; };
  }
  // Makes a new starter for each press, so nothing kept in one starter reaches the next press.
  // State, tree and builder are the fixture's and do carry over.
  bool press() {
    RestoreStarter starter(state, tree, builder, hooks);
    return starter.RstoreFileFromServer(0, files, sources);
  }
  // Toggles, so a second call for the same path would untick it. The path must be in the tree.
  void check(const std::string& path) { tree.toggleCheckboxStateforNode(*tree.nodeForPath(path)); }

  testsupport::TempDir dir;
  RestoreSetFiles files;
  RemoteTree tree;
  RestoreTabState state;
  RecordingSender sender;
  RestoreRequestBuilder builder{state, &sender};
  RestoreRequestBuilder::Sources sources;
  RestoreStarter::Hooks hooks;
  std::vector<std::string> alerts;
  // 1 sends at once, 2 opens the code window and waits, 0 is a failed check.
  int trust = 1;
  int codeWindows = 0;
  int resets = 0;
};

TEST_F(RestoreStarterTest, NothingSelectedOrAFailedStoreSendsNothing) {
  EXPECT_FALSE(press());
  EXPECT_EQ(alerts, (std::vector<std::string>{RestoreRequestBuilder::kNothingSelected}));

  check("a.txt");
  // A folder under the list file's name makes the write fail even for root, which permission bits
  // would not.
  std::filesystem::create_directories(files.listFile);  // the list cannot be written
  alerts.clear();
  EXPECT_FALSE(press());
  EXPECT_EQ(alerts, (std::vector<std::string>{RestoreRequestBuilder::kStoreFailed}));
  EXPECT_TRUE(sender.sent.empty());

  // The item is still ticked and the list still cannot be written, yet the only alert is the one
  // for a running restore, so that check comes before the store.
  state.isRestoreRunning = true;
  alerts.clear();
  EXPECT_FALSE(press());
  EXPECT_EQ(alerts, (std::vector<std::string>{RestoreRequestBuilder::kAlreadyRunning}));
}

TEST_F(RestoreStarterTest, TrustedSendsNowUntrustedWaitsForTheCodeAFailedCheckResets) {
  check("a.txt");
  ASSERT_TRUE(press());
  ASSERT_EQ(sender.sent.size(), 1u);
  EXPECT_EQ(sender.sent.back()["operationDetailedType"], 2);

  trust = 2;
  // One starter has to serve both steps here: the kind chosen by the press is kept until the code
  // is accepted, and press() would drop its starter on return.
  RestoreStarter starter(state, tree, builder, hooks);
  // Waiting for the code also counts as started, though nothing has been sent yet.
  EXPECT_TRUE(starter.RstoreFileFromServer(0, files, sources));
  EXPECT_EQ(codeWindows, 1);
  EXPECT_EQ(sender.sent.size(), 1u);
  EXPECT_TRUE(starter.sendAfterTrust(sources));  // a good code sends the kept kind
  EXPECT_EQ(sender.sent.size(), 2u);

  trust = 0;
  EXPECT_FALSE(press());
  // rfind with position 0 tests for a prefix only, because a reason follows the fixed text.
  EXPECT_EQ(alerts.back().rfind(RestoreRequestBuilder::kTrustCheckFailed, 0), 0u);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(sender.sent.size(), 2u);

  hooks.trustWindowVisible = [] { return true; };
  EXPECT_FALSE(press());
  EXPECT_EQ(sender.sent.size(), 2u);
}

// A failed check is told with its reason, and the day's logs keep a failed Restore whose session log
// names the reason and what was to be restored.
TEST_F(RestoreStarterTest, AFailedCheckSaysWhyAndLeavesAFailedRestoreInTheLogs) {
  const std::string reason = "The account service answered with HTTP status 500.";
  trust = 0;
  hooks.trustFailureReason = [&] { return reason; };
  hooks.sessionLogsFolder = dir.file("SessionLogs");
  // Fixed times make the log's path known beforehand: SessionLogs, then Restore, then this name.
  hooks.fileTime = [] { return std::string("12-29-2026-10-00-00"); };
  hooks.sessionTime = [] { return std::string("12/29/2026 10:00:00 AM"); };
  hooks.versionLine = "Velmor version: 1.0";
  std::vector<std::string> started;
  struct End {
    std::string name;
    bool success;
    long total;
    std::string log;
  };
  std::vector<End> ended;
  hooks.recordStart = [&](const std::string& name) { started.push_back(name); };
  hooks.recordEnd = [&](const std::string& name, bool success, long total, const std::string& log) {
    ended.push_back({name, success, total, log});
  };
  state.userName = "ann@example.com";
  sources.restoreDestination = "/home/ann/Restored";
  check("a.txt");

  EXPECT_FALSE(press());
  // The fixed text comes first, then a blank line, then the reason as given.
  EXPECT_EQ(alerts, (std::vector<std::string>{std::string(RestoreRequestBuilder::kTrustCheckFailed) + "\n\n" + reason}));
  EXPECT_TRUE(sender.sent.empty());
  EXPECT_EQ(started, std::vector<std::string>{"Restore"});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].name, "Restore");
  EXPECT_FALSE(ended[0].success);
  // The total is the number of items asked for, here the one ticked file, although none was
  // restored.
  EXPECT_EQ(ended[0].total, 1);
  EXPECT_EQ(ended[0].log, dir.file("SessionLogs/Restore/12-29-2026-10-00-00"));
  const std::string log = testsupport::TempDir::read(ended[0].log);
  for (const std::string& line : {std::string("Username: ann@example.com"), std::string("'/home/ann/Restored'"),
                                  std::string("a.txt"), "Reason: " + reason, std::string("Restore operation failed.")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // Without a reason from the check the person still reads one.
  hooks.trustFailureReason = nullptr;
  alerts.clear();
  EXPECT_FALSE(press());
  ASSERT_EQ(alerts.size(), 1u);
  // The blank line alone would add two characters; more than ten shows that words of explanation
  // follow it.
  EXPECT_GT(alerts[0].size(), std::string(RestoreRequestBuilder::kTrustCheckFailed).size() + 10);
}

TEST_F(RestoreStarterTest, ASnapshotRestoreCarriesItsOwnList) {
  state.isDedup = true;
  state.isSnapShotForDedup = true;
  check("a.txt");
  sources.snapShotEndDate = "1";
  ASSERT_TRUE(press());
  // The two dedup flags turn the plain 2 into 5, and the list of items travels in the message
  // itself. The file's size and version are strings in it, as in the stored list.
  EXPECT_EQ(sender.sent.back()["operationDetailedType"], 5);
  EXPECT_EQ(sender.sent.back()["operationData"]["restoreSetSize"],
            json::parse(R"([{"FileName":"a.txt","FileType":"File","fileSize":"3","fileVersion":"5"}])"));
}

// A start makes the session logs' "Restore" folder; a folder-version restore names its log in it. A refused
// start makes nothing.
TEST_F(RestoreStarterTest, AStartMakesTheRestoreSessionLogFolder) {
  hooks.sessionLogsFolder = dir.file("logs");
  hooks.fileTime = [] { return std::string("12-18-2026-06-10-00"); };
  hooks.confirm = [](const std::string&) { return true; };
  EXPECT_FALSE(press());  // nothing selected
  EXPECT_FALSE(std::filesystem::exists(dir.file("logs")));

  check("a.txt");
  ASSERT_TRUE(press());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("logs/Restore")));
  // A plain restore makes the folder but names no log file; only the folder-version restore below
  // sets this path.
  EXPECT_EQ(state.mRestoreSessionFilePath, "");

  RestoreStarter starter(state, tree, builder, hooks);
  ASSERT_TRUE(starter.restoreFolderVersion(1, "Docs", files, sources));
  EXPECT_EQ(state.mRestoreSessionFilePath, dir.file("logs/Restore/12-18-2026-06-10-00"));
  // The version goes out as the number it was given as, not as a string.
  EXPECT_EQ(sender.sent.back()["operationData"]["versionForRestore"], 1);

  // A folder that cannot be made names no log and stops nothing.
  state.mRestoreSessionFilePath.clear();
  // With a plain file in the place of the folder, creating logs/Restore must fail.
  std::filesystem::remove_all(dir.file("logs"));
  dir.write("logs", "a file where the folder goes");
  RestoreStarter blocked(state, tree, builder, hooks);
  EXPECT_TRUE(blocked.restoreFolderVersion(2, "Docs", files, sources));
  EXPECT_EQ(state.mRestoreSessionFilePath, "");
}

// A restore of search or trash results, stored by its view, passes the same gate: an online one asks the
// trusted-device check and may wait for the code, a device search's is local and goes out at once.
TEST_F(RestoreStarterTest, ResultsRestoresPassTheGateOfTheirKind) {
  // One row per results view: what is started, how the check would answer, and what must then go
  // out.
  struct Case {
    const char* name;
    int kind;
    bool localSearch;
    int trust;
    int operationType;  // -1: nothing sent
    int detailedType;
    int codeWindows;
  };
  // The last row has a failing check and is sent all the same with 3/11, which shows that a local
  // restore does not depend on the answer. The third row sends nothing and opens one code window.
  const std::vector<Case> cases = {
      {"trash, trusted", RestoreRequestBuilder::kSearchTrash, false, 1, 2, 3, 0},
      {"search row, trusted", RestoreRequestBuilder::kSearchDownloadMenu, false, 1, 2, 4, 0},
      {"checked rows, not trusted", RestoreRequestBuilder::kSearchDownloadButton, false, 2, -1, 0, 1},
      {"device search, check failing", RestoreRequestBuilder::kSearchDownloadButton, true, 0, 3, 11, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sender.sent.clear();
    codeWindows = 0;
    alerts.clear();
    trust = c.trust;
    RestoreStarter starter(state, tree, builder, hooks);
    // Nothing is ticked in the tree, and unlike press() this does not refuse for it.
    EXPECT_TRUE(starter.startRestoreOperationWithType(c.kind, sources, c.localSearch));
    EXPECT_EQ(codeWindows, c.codeWindows);
    EXPECT_TRUE(alerts.empty());
    if (c.operationType < 0) {
      EXPECT_TRUE(sender.sent.empty());
      continue;
    }
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent.back()["operationType"], c.operationType);
    EXPECT_EQ(sender.sent.back()["operationDetailedType"], c.detailedType);
  }
}

}  // namespace
