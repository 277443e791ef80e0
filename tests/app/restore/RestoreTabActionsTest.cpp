// The Restore tab's deletes and renames against the storage-utility stand-in: the checks before a delete,
// the items moved to the account's trash and out of the tree, the deleted paths handed to the daemon at
// every end, one outcome per delete, the session log; a rename moving its node and everything below it,
// the kept selection following, pending renames cleared at every end, refused names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/restore/DeletedPathsForDaemon.h"
#include "app/restore/RemoteDeleteActions.h"
#include "app/restore/RemoteRenameActions.h"
#include "app/restore/RemoteTree.h"
#include "app/restore/RestoreTab.h"
#include "platform/Clock.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "platform/PropertyList.h"
#include "tests/app/remote/DeviceDatabaseFixture.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::app::DeletedPathsForDaemon;
using velmor::app::RemoteDeleteActions;
using velmor::app::RemoteRenameActions;
using velmor::app::RemoteTree;
using velmor::app::RestoreTab;

// A file that cannot be opened reads as an empty string, so a check for a missing line also holds
// when no log was written.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A tree of the given paths below the root (folders before their contents), every node loaded.
void grow(RemoteTree& tree, const std::vector<std::pair<std::string, bool>>& paths) {
  tree.setRootNodeWithPath();
  std::map<std::string, std::vector<std::pair<std::string, bool>>> byFolder;
  for (const auto& [path, isFile] : paths) {
    const auto slash = path.rfind('/');
    // Files each path under its parent: "A/B/x" goes to "A/B", and "A" to the empty string, which
    // stands for the root.
    byFolder[slash == std::string::npos ? std::string() : path.substr(0, slash)].emplace_back(path, isFile);
  }
  // Top-down: a folder's children are registered once the folder is.
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    const std::string folder = folders.back();
    folders.pop_back();
    // The assertion returns from this helper only, not from the test that called it. It fails when
    // a path names a parent that the list does not give as a folder.
    auto* parent = tree.nodeForPath(folder);
    ASSERT_NE(parent, nullptr) << folder;
    std::vector<std::unique_ptr<velmor::app::RemoteTreeNode>> children;
    for (const auto& [path, isFile] : byFolder[folder]) {
      auto node = tree.makeNode(*parent, path);
      node->isAFile = isFile;
      children.push_back(std::move(node));
      if (!isFile) folders.push_back(path);
    }
    // Children are attached before the next folder is taken from the stack, so a folder pushed
    // above can be looked up by the time its turn comes.
    tree.setChildren(*parent, std::move(children));
  }
}

// Returns those candidates that the tree can find, in the order given. Listing old names beside
// new ones checks in one comparison what has appeared and what has gone.
std::vector<std::string> keys(const RemoteTree& tree, const std::vector<std::string>& candidates) {
  std::vector<std::string> present;
  for (const auto& path : candidates)
    if (tree.nodeForPath(path)) present.push_back(path);
  return present;
}

TEST(DeletedPathsForDaemonTest, PathsForTheTreeAndTheDaemonsFiles) {
  // For a dedup account the first folder is the device and is cut off: "/D/Users/me/f" becomes
  // "Users/me/f". Otherwise only the leading slash goes.
  EXPECT_EQ(DeletedPathsForDaemon::treePath("/D/Users/me/f", true), "Users/me/f");
  EXPECT_EQ(DeletedPathsForDaemon::treePath("/C1/Users/me/f", false), "C1/Users/me/f");

  DeletedPathsForDaemon dedup(true);
  dedup.add("/D/Users/me/f");
  dedup.add("/D/Users/me/g");
  dedup.add("/D/bad\nline");  // would add a line of its own
  dedup.add("/D");            // the device folder names no item
  dedup.addTreePath("/Users/me/h");  // the search view's paths are the tree's, without the device
  dedup.addTreePath("/");
  // The dedup file has one path per line, with the leading slash, without the device and with no
  // line break at the end. The three unusable paths left no empty line.
  EXPECT_EQ(dedup.fileText(), "/Users/me/f\n/Users/me/g\n/Users/me/h");

  // The other kind of account gets a property list: the first folder is the key, and its value is
  // an array of what follows, so "/C2/a" is stored as "/a" under C2.
  DeletedPathsForDaemon other(false);
  other.add("/C1/Users/me/f");
  other.add("/C2/a");
  const auto parsed = platform::PropertyList::parse(other.fileText());
  ASSERT_TRUE(parsed && parsed->asDict());
  const auto& dict = *parsed->asDict();
  ASSERT_EQ(dict.size(), 2u);
  EXPECT_EQ(*dict.at("C1").asArray()->at(0).asString(), "/Users/me/f");
  EXPECT_EQ(*dict.at("C2").asArray()->at(0).asString(), "/a");

  testsupport::TempDir dir;
  const std::string file = dir.file("acct/RestoreDeletedFilesList.txt");
  // With nothing to hand on there is no message and no file either, so the daemon is not sent to
  // an empty list.
  EXPECT_FALSE(DeletedPathsForDaemon(true).hand(file, "ann", "acct"));
  EXPECT_FALSE(std::filesystem::exists(file));
  const auto message = dedup.hand(file, "ann", "acct");
  ASSERT_TRUE(message);
  // The second argument of hand() goes out as Profile and the third as UserName; two different
  // names are used so that a swap would show.
  EXPECT_EQ(*message, (nlohmann::json{{"type", "DeleteFilesFromDB"},
                                      {"data", {{"Profile", "ann"}, {"UserName", "acct"}, {"Location", "Online"}}}}));
  struct stat facts {};
  ASSERT_EQ(::stat(file.c_str(), &facts), 0);
  // The list holds a person's file names, so its owner alone may read or write it.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  EXPECT_EQ(readText(file), dedup.fileText());
}

TEST(RemoteTreeEditsTest, ARenameMovesOnlyTheBeginningOfPathsAndTheKeptSelectionFollows) {
  RemoteTree tree;
  // The tree repeats A/B deeper down and has a sibling A/Bx, so a rename that replaced text
  // anywhere, or matched the letters without the slash, would be caught.
  grow(tree, {{"A", false}, {"A/B", false}, {"A/B/x", true}, {"A/B/y", false}, {"A/B/y/A", false},
              {"A/B/y/A/B", false}, {"A/B/y/A/B/z", true}, {"A/Bx", true}});
  tree.mBackupSet() = {"A/B/y/A/B/z", "A/Bx", "A/B"};
  EXPECT_EQ(tree.renameNodeWithPath("A/B", "A/C"), "A/C");
  // "A/C/y/A/C/z" is what replacing both places would give; it must be absent, while "A/C/y/A/B/z"
  // must be found.
  EXPECT_EQ(keys(tree, {"A/C", "A/C/x", "A/C/y/A/B/z", "A/Bx", "A/B", "A/B/x", "A/C/y/A/C/z"}),
            (std::vector<std::string>{"A/C", "A/C/x", "A/C/y/A/B/z", "A/Bx"}));
  EXPECT_EQ(tree.nodeForPath("A/C")->relativePath, "C");
  EXPECT_EQ(tree.nodeForPath("A/C/y/A/B/z")->fullPath, "A/C/y/A/B/z");
  // The kept selection is a set of path strings apart from the nodes, so it has to be rewritten
  // along with them. The result is the renamed folder, the file below it, and A/Bx unchanged.
  EXPECT_EQ(tree.mBackupSet(), (std::set<std::string>{"A/C/y/A/B/z", "A/Bx", "A/C"}));
  // An empty result means no node had the path, and nothing was changed.
  EXPECT_EQ(tree.renameNodeWithPath("nowhere", "x"), "");

  // A delete takes the node, its branch and the kept paths below it, and nothing beside it.
  EXPECT_TRUE(tree.deleteNodeFromTreeWithPath("A/C"));
  EXPECT_EQ(keys(tree, {"A", "A/C", "A/C/x", "A/C/y/A/B/z", "A/Bx"}), (std::vector<std::string>{"A", "A/Bx"}));
  EXPECT_EQ(tree.mBackupSet(), (std::set<std::string>{"A/Bx"}));
  // The parent's own child list has to shrink too, beyond the path lookup no longer finding the
  // node. A/Bx is the one left.
  EXPECT_EQ(tree.root()->children.front()->children.size(), 1u);
  EXPECT_FALSE(tree.deleteNodeFromTreeWithPath("A/C"));
}

// Connects the delete and rename actions to fields of the fixture. The hooks record what the
// actions report, and the fixture's tree takes the changes; the storage utility is the test
// program, working on files the rig stores.
class RestoreTabActionsTest : public ::testing::Test {
 protected:
  // The lambdas look at deviceMode, restoreSet and answerYes when called, so a test may change
  // those after building the hooks. The account kind is a plain value and is fixed here.
  RemoteDeleteActions::Hooks deleteHooks(bool storageService = true) {
    RemoteDeleteActions::Hooks hooks;
    hooks.utilityPath = testsupport::StandInUtility::program();
    hooks.storageServiceAccount = storageService;
    hooks.localDeviceMode = [this] { return deviceMode; };
    hooks.userName = "ann";
    hooks.profile = "ann";
    hooks.versionLine = "Velmor Version: 1.0";
    hooks.sessionLogsFolder = logs.path();
    hooks.dedupListPath = logs.file("lists/deleted.txt");
    hooks.productionListPath = logs.file("lists/deleted.plist");
    hooks.restoreFiles = [this] { return restoreSet; };
    hooks.confirm = [this](const std::string& question) {
      questions.push_back(question);
      return answerYes;
    };
    hooks.alert = [this](const std::string& text) { alerts.push_back(text); };
    hooks.status = [this](const std::string& text) { status = text; };
    hooks.spinning = [this](bool on) { spinning = on; };
    hooks.busy = [this](bool on) { busy = on; };
    // The actions do not hold the tree; a deleted item leaves it only through this hook.
    hooks.removeNode = [this](const std::string& path) { tree.deleteNodeFromTreeWithPath(path); };
    hooks.sendData = [this](const nlohmann::json& message) { sent.push_back(message); };
    hooks.logReport = [this](const nlohmann::json& details) { reports.push_back(details["operationStatus"]); };
    hooks.ended = [this](RemoteDeleteActions::Outcome outcome) { outcomes.push_back(outcome); };
    hooks.recordStart = [this](const std::string& name) { records.push_back("start " + name); };
    hooks.recordEnd = [this](const std::string& name, bool success, long total, const std::string& log) {
      // Builds lines such as "end Delete ok 2 <log path>", so one string comparison covers name,
      // result, total and log.
      records.push_back("end " + name + (success ? " ok " : " failed ") + std::to_string(total) + " " + log);
    };
    hooks.uploadSessionLog = [this](const std::string& name, bool success) {
      uploads.push_back(name + (success ? " ok" : " failed"));
    };
    // Fixed times give the log a known name and let the tests compare its text exactly. They also
    // give two runs of one test the same log file.
    hooks.sessionTime = [] { return std::string("Dec 18, 2026 at 1:00:00 am"); };
    hooks.fileTime = [] { return std::string("12-18-2026-01-00-00"); };
    return hooks;
  }
  RemoteRenameActions::Hooks renameHooks() {
    RemoteRenameActions::Hooks hooks;
    hooks.utilityPath = testsupport::StandInUtility::program();
    hooks.versionLine = "Velmor Version: 1.0";
    hooks.sessionLogsFolder = logs.path();
    hooks.status = [this](const std::string& text) { status = text; };
    hooks.spinning = [this](bool on) {
      spinning = on;
      // Counts the stops alone, to show that overlapping renames end the spinner once.
      if (!on) ++spinnerStops;
    };
    hooks.saveSelection = [this] { ++saves; };
    hooks.recordStart = [this](const std::string& name) { records.push_back("start " + name); };
    hooks.recordEnd = [this](const std::string& name, bool success, long total, const std::string& log) {
      records.push_back("end " + name + (success ? " ok " : " failed ") + std::to_string(total) + " " + log);
    };
    hooks.uploadSessionLog = [this](const std::string& name, bool success) {
      uploads.push_back(name + (success ? " ok" : " failed"));
    };
    hooks.logReport = [this](const nlohmann::json& details) { reports.push_back(details["operationStatus"]); };
    hooks.sessionTime = [] { return std::string("T"); };
    hooks.fileTime = [] { return std::string("rename-log"); };
    return hooks;
  }
  // Runs the event loop until the condition holds, since the utility answers through it. A timeout
  // marks the test failed but returns from this helper only.
  void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(rig.pump.runUntil(done)); }

  remote_test::RemoteTestRig rig;
  testsupport::TempDir logs;
  RemoteTree tree;
  bool deviceMode = false;
  bool answerYes = true;
  std::vector<std::string> restoreSet;
  std::vector<std::string> questions, alerts, reports, records, uploads;
  // Starts as a word the actions never write, so an empty status at the end shows that it was
  // cleared.
  std::string status = "unset";
  bool spinning = false, busy = false;
  int spinnerStops = 0, saves = 0;
  std::vector<nlohmann::json> sent;
  std::vector<RemoteDeleteActions::Outcome> outcomes;
};

// A device's items are deleted from the device: its stored files go, the tree and the device index follow,
// and neither the account's store nor the daemon hears of it.
TEST_F(RestoreTabActionsTest, DeviceDeletesWorkOnTheDeviceAlone) {
  // The two places in the first entry come out as the drive and the user name set below, which
  // gives media/Disk/Velmor/Ann/LDBNEW, where the test makes its database.
  testsupport::TestResource resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"},
                                                         {"DeleteFolderRefFilePath", rig.standIn.dir().file("spool")},
                                                         {"EncKeyPath", rig.standIn.dir().file("keys/%@/key")},
                                                         {"RootUserFolder", rig.standIn.dir().file("keys/%@")}});
  auto& files = velmor::app::VDSupportFileManager::vdFileManager();
  files.setVelmorUserName("Ann");
  files.setDestinationDrive(rig.standIn.dir().file("media/Disk"));
  const std::string device = rig.standIn.dir().file("media/Disk/Velmor/Ann");
  remote_test::makeDeviceDatabase(device + "/LDBNEW/", "Ann");
  for (const char* file : {"MacBook/fid7/enc-report.pdf", "MacBook/fid7/enc-a_b.txt", "MacBook/fid7/enc-axb.txt",
                           "iMac/fid9/enc-photo.jpg"})
    rig.standIn.dir().write(std::string("media/Disk/Velmor/Ann/") + file, "x");
  // The same path exists in the account's online store with other content, so a delete that went
  // to the wrong side would be noticed.
  rig.storeFile("/MacBook/Docs/report.pdf", "kept online");
  grow(tree, {{"MacBook", false}, {"MacBook/Docs", false}, {"MacBook/Docs/report.pdf", true},
              {"MacBook/Docs/a_b.txt", true}, {"iMac", false}, {"iMac/Pics", false}});

  deviceMode = true;
  std::vector<std::string> unindexed;
  auto hooks = deleteHooks();
  // Each pair is a path and whether it is a folder. One path has a leading slash and the other has
  // none, and both forms have to reach the right node.
  hooks.localEntries = [] {
    return std::vector<std::pair<std::string, bool>>{{"/MacBook/Docs/report.pdf", false}, {"iMac/Pics", true}};
  };
  hooks.localDestination = device;
  hooks.removeFromDeviceIndex = [&](const std::string& path) { unindexed.push_back(path); };
  {
    RemoteDeleteActions actions(hooks);
    ASSERT_TRUE(actions.deleteFileFromServer());
    waitFor([&] { return !actions.isRunning(); });
    EXPECT_EQ(outcomes, std::vector<RemoteDeleteActions::Outcome>{RemoteDeleteActions::Outcome::Done});
    // On the device a file lies under a folder id, not under its tree path:
    // MacBook/Docs/report.pdf is MacBook/fid7/enc-report.pdf. The delete has to find that id
    // through the device's database.
    EXPECT_FALSE(std::filesystem::exists(device + "/MacBook/fid7/enc-report.pdf"));
    EXPECT_FALSE(std::filesystem::exists(device + "/iMac/fid9/enc-photo.jpg"));
    EXPECT_TRUE(std::filesystem::exists(device + "/MacBook/fid7/enc-a_b.txt"));
    EXPECT_EQ(keys(tree, {"MacBook/Docs/report.pdf", "MacBook/Docs/a_b.txt", "iMac/Pics"}),
              std::vector<std::string>{"MacBook/Docs/a_b.txt"});
    // The index wants a folder with a slash at both ends and a file with the leading one only. The
    // folder comes first, although it was given second.
    EXPECT_EQ(unindexed, (std::vector<std::string>{"/iMac/Pics/", "/MacBook/Docs/report.pdf"}));
    EXPECT_TRUE(readText(actions.sessionLogPath()).find("Local Delete Operation") != std::string::npos);
    EXPECT_EQ(uploads, (std::vector<std::string>{"Local Delete ok"}));  // which the upload keeps local
  }
  // The row's delete of a device item goes to the device too.
  {
    RemoteDeleteActions actions(hooks);
    // Takes one tree path and does not look at localEntries, which still names the two items
    // deleted before.
    ASSERT_TRUE(actions.delteFile("MacBook/Docs/a_b.txt"));
    waitFor([&] { return !actions.isRunning(); });
    EXPECT_FALSE(std::filesystem::exists(device + "/MacBook/fid7/enc-a_b.txt"));
    EXPECT_EQ(tree.nodeForPath("MacBook/Docs/a_b.txt"), nullptr);
  }
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/MacBook/Docs/report.pdf")));
  EXPECT_TRUE(sent.empty());
  // The list for the daemon is not written either, so a device delete cannot take online items out
  // of its records.
  EXPECT_FALSE(std::filesystem::exists(logs.file("lists/deleted.plist")));
  EXPECT_EQ(reports, (std::vector<std::string>{"Success", "Success"}));
  EXPECT_EQ(records.front(), "start Local Delete");
  // The file manager is not the fixture's and outlives this test, so its drive is cleared again
  // before the folder behind it goes.
  files.setDestinationDrive("");
}

TEST_F(RestoreTabActionsTest, DeletesAreRefusedBeforeTheQuestionWhereTheyCannotBeMade) {
  rig.storeFile("/Docs/a.txt", "a");
  {
    RemoteDeleteActions actions(deleteHooks());
    // With nothing in the set, the status line says so, and there is neither a question nor an
    // alert.
    EXPECT_FALSE(actions.deleteFileFromServer());
    EXPECT_EQ(status, RemoteDeleteActions::kNoItems);
  }
  {
    // An older account refuses the whole set for one snapshot item.
    restoreSet = {"Docs/a.txt", "Docs/BackUp_nightly.2"};
    // The second item is the snapshot. The ordinary Docs/a.txt is not deleted on its own; the
    // whole set is turned down, with an alert instead of a status text.
    RemoteDeleteActions actions(deleteHooks(false));
    EXPECT_FALSE(actions.deleteFileFromServer());
    EXPECT_EQ(alerts, (std::vector<std::string>{RemoteDeleteActions::kSnapshotRefusal}));
  }
  {
    // A device with nothing of it selected: the account's set is not the device's.
    deviceMode = true;
    restoreSet = {"Docs/a.txt"};
    status.clear();
    RemoteDeleteActions actions(deleteHooks());
    EXPECT_FALSE(actions.deleteFileFromServer());
    // In device mode the selection comes from localEntries, which is not set here, so the filled
    // restoreSet must not be used in its place.
    EXPECT_EQ(status, RemoteDeleteActions::kNoItems);
    deviceMode = false;
  }
  EXPECT_TRUE(questions.empty());
  {
    answerYes = false;
    RemoteDeleteActions actions(deleteHooks());
    EXPECT_FALSE(actions.deleteFileFromServer());
    EXPECT_FALSE(actions.delteFile(""));  // no row clicked: no question either
    // The one question is from the first call, answered with no. The empty path returned before
    // asking.
    EXPECT_EQ(questions.size(), 1u);
  }
  // No call of the utility was recorded, so the refusals came before any program was started.
  EXPECT_FALSE(rig.standIn.call(0) || rig.standIn.call(1));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/a.txt")));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(reports.empty());
}

TEST_F(RestoreTabActionsTest, ADeleteMovesTheItemsToTheTrashTakesTheirNodesAndTellsTheDaemon) {
  rig.storeFile("/Docs/a.txt", "a");
  // In the source four backslashes make two in the name. Store, tree and set keep both, while the
  // session log shows one.
  rig.storeFile("/Docs/b\\\\c.txt", "b");
  rig.storeFile("/Docs/keep.txt", "k");
  grow(tree, {{"Docs", false}, {"Docs/a.txt", true}, {"Docs/b\\\\c.txt", true}, {"Docs/keep.txt", true}});
  restoreSet = {"Docs/a.txt", "Docs/b\\\\c.txt"};
  RemoteDeleteActions actions(deleteHooks());
  ASSERT_TRUE(actions.deleteFileFromServer());
  // Both flags are already up when the call returns, before the event loop has run, so the buttons
  // cannot be used in between.
  EXPECT_TRUE(busy);
  EXPECT_TRUE(spinning);
  waitFor([&] { return !outcomes.empty(); });

  EXPECT_EQ(outcomes, (std::vector<RemoteDeleteActions::Outcome>{RemoteDeleteActions::Outcome::Done}));
  EXPECT_FALSE(busy);
  EXPECT_FALSE(spinning);
  EXPECT_EQ(status, "");
  // The online delete is a move: the file turns up in the account's trash and is gone from its old
  // place.
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.trashed("ann", "/Docs/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/a.txt")));
  EXPECT_EQ(keys(tree, {"Docs", "Docs/a.txt", "Docs/b\\\\c.txt", "Docs/keep.txt"}),
            (std::vector<std::string>{"Docs", "Docs/keep.txt"}));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["type"], "DeleteFilesFromDB");
  EXPECT_EQ(sent[0]["data"]["Location"], "Online");
  const auto list = platform::PropertyList::parse(readText(logs.file("lists/deleted.plist")));
  ASSERT_TRUE(list && list->asDict());
  // The account is not a dedup one here, so the first folder, Docs, serves as the key and holds
  // both files.
  ASSERT_EQ(list->asDict()->at("Docs").asArray()->size(), 2u);
  EXPECT_EQ(reports, (std::vector<std::string>{"Success"}));
  // The total counts the items, 2, and the start is recorded before the end under the same name.
  EXPECT_EQ(records, (std::vector<std::string>{"start Delete", "end Delete ok 2 " + actions.sessionLogPath()}));
  EXPECT_EQ(uploads, (std::vector<std::string>{"Delete ok"}));
  const std::string when = "Dec 18, 2026 at 1:00:00 am";
  const std::string upper = "DEC 18, 2026 AT 1:00:00 AM";
  const std::string log = readText(actions.sessionLogPath());
  EXPECT_EQ(actions.sessionLogPath(), logs.file("Delete/12-18-2026-01-00-00"));
  // The content lists each item with a pair of backslashes made one.
  const std::string head = "Velmor Version: 1.0 \nDelete Operation \nUsername: ann \nStart Time: " + when +
                           " \n\nDelete Content:\nDocs/a.txt\nDocs/b\\c.txt\n \n";
  // The beginning and the end of the log are compared exactly, and the item lines between them by
  // search.
  EXPECT_EQ(log.substr(0, head.size()), head);
  // The time is in capitals in the item lines only; the start and end times stay as the hook gave
  // them.
  EXPECT_NE(log.find("Deleted [" + upper + "] File: Docs/a.txt \n"), std::string::npos);
  const std::string tail = "\nEnd Time: " + when + " \n\nDeleted successfully \n" + std::string(50, '-') + "\n \n";
  // Without this check a log shorter than the tail would make the subtraction wrap round, and
  // substr would throw.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

TEST_F(RestoreTabActionsTest, EveryEndHandsOnWhatWasDeletedAndOnlyDeletionsAreSuccess) {
  using Outcome = RemoteDeleteActions::Outcome;
  // One scripted ending of a delete and what must follow from it. handedOn is how many deleted
  // paths the daemon gets, 0 meaning no message at all, and failureLine is whether the log has the
  // error text.
  struct Case {
    const char* script;
    std::vector<std::string> items;
    bool cancel;
    Outcome outcome;
    std::size_t handedOn;
    const char* status;
    bool failureLine;
    bool recorded;  // an index entry, as a failure
    bool signedOut = false;
    bool replaced = false;     // signed out as a computer replaced by another
    bool keyChecked = false;   // the encryption-key check
  };
  // The cases separate two things that are easily run together: what was deleted must be handed on
  // whatever the end, and success is reported only for a complete run. So the first case fails and
  // still hands on 2.
  const std::vector<Case> cases = {
      // Two deleted, then the run fails: those two still leave the daemon's records.
      {"error-text disk quota exceeded", {"Docs/a.txt", "Docs/b.txt"}, false, Outcome::Failed, 2,
       RemoteDeleteActions::kFailed, true, true},
      // An account error shows the failure and writes no failure line; an unknown computer signs out.
      {"error Invalid device id", {"Docs/a.txt"}, false, Outcome::Failed, 0, RemoteDeleteActions::kFailed, false, false,
       false, true},
      {"error failed to get the device information", {"Docs/a.txt"}, false, Outcome::Failed, 0,
       RemoteDeleteActions::kFailed, false, false, false, true},
      // A failed key verification: the key check follows.
      {"error-text encryption verification failed", {"Docs/a.txt"}, false, Outcome::Failed, 0,
       RemoteDeleteActions::kFailed, true, true, false, false, true},
      // A cancelled account signs the person out and logs nothing.
      {"error account has been cancelled", {"Docs/a.txt"}, false, Outcome::Failed, 0, RemoteDeleteActions::kFailed,
       false, false, true},
      // A cancel is no success.
      {"slow 2000", {"Docs/a.txt"}, true, Outcome::Cancelled, 0, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    // Stored anew for every case, because the first one moves two of the files to the trash.
    for (const char* name : {"/Docs/a.txt", "/Docs/b.txt", "/Docs/c.txt"}) rig.storeFile(name, "x");
    rig.standIn.setScript(c.script);
    outcomes.clear();
    sent.clear();
    reports.clear();
    records.clear();
    uploads.clear();
    restoreSet = c.items;
    auto hooks = deleteHooks();
    bool signedOut = false, replaced = false, keyChecked = false;
    hooks.accountCancelled = [&] { signedOut = true; };
    hooks.machineAdopted = [&] { replaced = true; };
    hooks.encryptionCheck = [&] { keyChecked = true; };
    RemoteDeleteActions actions(hooks);
    ASSERT_TRUE(actions.deleteFileFromServer());
    // Cancels before the event loop has run; the slow script keeps the run from finishing first.
    if (c.cancel) actions.cancel();
    waitFor([&] { return !outcomes.empty(); });
    EXPECT_EQ(outcomes.front(), c.outcome);
    EXPECT_FALSE(busy);
    EXPECT_FALSE(spinning);
    EXPECT_EQ(status, c.status);
    // Every one of these ends makes a single Failure report, the cancel included.
    EXPECT_EQ(reports, (std::vector<std::string>{"Failure"}));
    std::vector<std::string> expected{"start Delete"};
    // The total is what was asked for, not what was done: the first case gives "failed 2", and the
    // failed key check gives "failed 1" though nothing was deleted. After an account error there
    // is a start without an end.
    if (c.recorded) expected.push_back("end Delete failed " + std::to_string(c.items.size()) + " " + actions.sessionLogPath());
    EXPECT_EQ(records, expected);
    // A logged failure is staged for the upload; a cancel and an account error are not.
    EXPECT_EQ(uploads, c.recorded && !c.cancel ? std::vector<std::string>{"Delete failed"} : std::vector<std::string>{});
    // Compared in every case, also where the expected value is false, so a hook called for the
    // wrong error is caught.
    EXPECT_EQ(signedOut, c.signedOut);
    EXPECT_EQ(replaced, c.replaced);
    EXPECT_EQ(keyChecked, c.keyChecked);
    // One message covers the whole run, however many paths it hands on.
    EXPECT_EQ(sent.size(), c.handedOn ? 1u : 0u);
    if (c.handedOn) {
      const auto list = platform::PropertyList::parse(readText(logs.file("lists/deleted.plist")));
      ASSERT_TRUE(list && list->asDict());
      EXPECT_EQ(list->asDict()->at("Docs").asArray()->size(), c.handedOn);
      std::filesystem::remove(logs.file("lists/deleted.plist"));
    }
    // The comparison goes both ways: the line must be there when expected and missing otherwise.
    EXPECT_EQ(readText(actions.sessionLogPath()).find("Delete operation failed with error") != std::string::npos,
              c.failureLine);
    // The log has the same name in every case, so text of one case could satisfy the next if the
    // folder stayed. The lists and the trash are cleared for the same reason.
    std::filesystem::remove_all(logs.file("Delete"));
    std::filesystem::remove_all(logs.file("lists"));
    std::filesystem::remove_all(rig.standIn.server() + "/.trash");
  }
}

TEST_F(RestoreTabActionsTest, RefusedNamesStartNothing) {
  grow(tree, {{"Docs", false}, {"Docs/a.txt", true}});
  RemoteRenameActions actions(tree, renameHooks());
  using Commit = RemoteRenameActions::Commit;
  // The length 3 is needed for the name with a zero byte; without it the string would end at "b",
  // a good name. An empty name and the present one count as Unchanged, not Refused, since there is
  // nothing to tell the person.
  const std::vector<std::pair<std::string, Commit>> cases = {
      {"b/c", Commit::Refused},       {"b\rc", Commit::Refused}, {"b\nc", Commit::Refused},
      {std::string("b\0c", 3), Commit::Refused}, {"..", Commit::Refused}, {".", Commit::Refused},
      {"b:c", Commit::Refused},       {"b\x7f", Commit::Refused}, {"", Commit::Unchanged},
      {"a.txt", Commit::Unchanged},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(actions.commitName("Docs/a.txt", name), expected) << name;
  // A path the tree does not have is treated like an unchanged name.
  EXPECT_EQ(actions.commitName("Docs/none.txt", "b.txt"), Commit::Unchanged);
  EXPECT_FALSE(actions.isRenaming());
  // Nothing was started for any of them, so the server could not have seen a bad name.
  EXPECT_FALSE(rig.standIn.call(0) || rig.standIn.call(1));
  EXPECT_NE(tree.nodeForPath("Docs/a.txt"), nullptr);
}

TEST_F(RestoreTabActionsTest, RenamesMoveTheirNodesAndTheSpinnerStopsAfterTheLast) {
  rig.storeFile("/Docs/a.txt", "a");
  rig.storeFile("/Docs/B/x.txt", "x");
  // Begins with the same letters as the folder B but is not inside it, so it must stay when B
  // becomes C.
  rig.storeFile("/Docs/Bx.txt", "y");
  grow(tree, {{"Docs", false}, {"Docs/a.txt", true}, {"Docs/B", false}, {"Docs/B/x.txt", true}, {"Docs/Bx.txt", true}});
  tree.mBackupSet() = {"Docs/B/x.txt"};
  RemoteRenameActions actions(tree, renameHooks());
  // Both renames are started before the event loop runs, so they overlap and the spinner has to
  // cover the two.
  ASSERT_EQ(actions.commitName("Docs/a.txt", "n.txt"), RemoteRenameActions::Commit::Started);
  ASSERT_EQ(actions.commitName("Docs/B", "C"), RemoteRenameActions::Commit::Started);
  EXPECT_TRUE(spinning);
  EXPECT_EQ(actions.pendingItems().size(), 2u);
  waitFor([&] { return !actions.isRenaming(); });

  // The first rename to end leaves the other pending, so only the second may stop the spinner.
  EXPECT_EQ(spinnerStops, 1);
  EXPECT_FALSE(spinning);
  EXPECT_TRUE(actions.pendingItems().empty());
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/n.txt")));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/C/x.txt")));
  EXPECT_EQ(keys(tree, {"Docs/a.txt", "Docs/n.txt", "Docs/B", "Docs/C", "Docs/C/x.txt", "Docs/Bx.txt"}),
            (std::vector<std::string>{"Docs/n.txt", "Docs/C", "Docs/C/x.txt", "Docs/Bx.txt"}));
  // The kept selection below the folder follows it and is stored again; the file's rename held none.
  EXPECT_EQ(tree.mBackupSet(), (std::set<std::string>{"Docs/C/x.txt"}));
  // Saved for the folder's rename only, because that one changed a kept path, Docs/B/x.txt to
  // Docs/C/x.txt.
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(reports, (std::vector<std::string>{"Success", "Success"}));  // one outcome per run
  // Two starts, then two ends, each with a total of 1; both ends name the same log, which the
  // renames share.
  EXPECT_EQ(records, (std::vector<std::string>{"start Rename", "start Rename", "end Rename ok 1 " + actions.sessionLogPath(),
                                               "end Rename ok 1 " + actions.sessionLogPath()}));
  EXPECT_EQ(uploads, (std::vector<std::string>{"Rename ok"}));  // once, after the last
  EXPECT_NE(readText(actions.sessionLogPath()).find("Renamed from [/Docs/B] to [/Docs/C]"), std::string::npos);
}

TEST_F(RestoreTabActionsTest, FailedRenamesLeaveTheTreeAndClearTheirPendingEntry) {
  rig.storeFile("/Docs/a.txt", "a");
  // In the store but not in the tree, and gone.txt the other way round. The first makes the server
  // refuse the new name, the second makes it miss the old one.
  rig.storeFile("/Docs/taken.txt", "t");
  grow(tree, {{"Docs", false}, {"Docs/a.txt", true}, {"Docs/gone.txt", true}});
  struct Case {
    const char* script;
    const char* path;
    const char* name;
    const char* logged;
  };
  // The first two run without a script and fail on the files themselves. The last two are errors
  // the script makes, and each is logged in its own wording.
  const std::vector<Case> cases = {
      {"", "Docs/a.txt", "taken.txt", "failed. Reason: File exists."},
      {"", "Docs/gone.txt", "g.txt", "failed. Reason: No such file or directory."},
      {"vdzts-error unauthorized user", "Docs/a.txt", "b.txt", "Reason : Unexpected error."},
      {"error the service is busy\nexit 3", "Docs/a.txt", "b.txt", "Rename operation failed with error: the service is busy"},
  };
  for (const auto& c : cases) {
    // The first two scripts are empty, so the new name is added to tell the cases apart.
    SCOPED_TRACE(std::string(c.script) + c.name);
    rig.standIn.setScript(c.script);
    reports.clear();
    records.clear();
    uploads.clear();
    status.clear();
    RemoteRenameActions actions(tree, renameHooks());
    ASSERT_EQ(actions.commitName(c.path, c.name), RemoteRenameActions::Commit::Started);
    waitFor([&] { return !actions.isRenaming(); });
    EXPECT_FALSE(spinning);
    EXPECT_TRUE(actions.pendingItems().empty());
    EXPECT_EQ(status, RemoteRenameActions::kFailed);
    // The node keeps its old path until the server has agreed; a failure therefore has nothing to
    // undo in the tree.
    EXPECT_NE(tree.nodeForPath(c.path), nullptr);
    EXPECT_EQ(tree.nodeForPath(std::string("Docs/") + c.name), nullptr);
    EXPECT_EQ(reports, (std::vector<std::string>{"Failure"}));
    EXPECT_EQ(records, (std::vector<std::string>{"start Rename", "end Rename failed 1 " + actions.sessionLogPath()}));
    EXPECT_EQ(uploads, (std::vector<std::string>{"Rename failed"}));
    EXPECT_NE(readText(actions.sessionLogPath()).find(c.logged), std::string::npos) << readText(actions.sessionLogPath());
    // The next case writes a log of the same name, so this one must not be left for its search to
    // find.
    std::filesystem::remove_all(logs.file("Rename"));
  }
}

}  // namespace

namespace {

// A listing record as the tab gets it: text fields only, with F for a file and D for a folder.
// Size and date are the same for all, as the tests do not look at them.
velmor::app::RemoteEntryRecord listedEntry(const std::string& name, bool isFile) {
  return {{"FileName", name}, {"FileSize", "10"}, {"FileModificationDate", "2026/01/02 03:04:05"},
          {"FileType", isFile ? "F" : "D"}};
}

// The tab as a person uses it: a ticked file deleted with the Delete button, and a name typed in a cell.
class RestoreTabEditsTest : public ::testing::Test {
 protected:
  RestoreTabEditsTest() {
    using velmor::app::RestoreSourceMode;
    RestoreTab::Options o;
    // Both source modes get the same pair of files, so a test can switch to the device and still
    // use the list it wrote.
    o.restoreSetFiles = [this](RestoreSourceMode) {
      return velmor::app::RestoreSetFiles{dir.file("Set.plist"), dir.file("List.plist")};
    };
    o.destination = {dir.file("RestorePath"), dir.file("home/Velmor Restore"), dir.file("home"), dir.file("media"),
                     [] { return std::vector<std::string>{}; }};
    o.sender = &sender;
    o.clock = std::make_shared<platform::ManualClock>();
    o.shouldRunCLUCommand = [] { return true; };
    // Only notes the path. No listing answers by itself, so a test has to deliver each one through
    // listingFinished.
    o.startOtherListing = [this](velmor::app::RemoteTreeBuilder::ListingSource, const std::string& path, bool) {
      listed.push_back(path);
    };
    o.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    o.utilityPath = testsupport::StandInUtility::program();
    o.confirm = [](const std::string&) { return true; };
    o.status = [this](const std::string& text) { status = text; };
    o.sendData = [this](const nlohmann::json& message) { sent.push_back(message); };
    o.logReport = [this](const nlohmann::json& details) { reports.push_back(details["operationStatus"]); };
    o.sessionLogsFolder = dir.file("logs");
    // The tests here leave the account a plain one, so the list to read back is deleted.plist.
    o.deletedListPath = [this](bool dedup) { return dir.file(dedup ? "deleted.txt" : "deleted.plist"); };
    // Setting the flag is only noted and does not change shellActive, so what the tab finds when
    // it asks stays in the test's hands.
    o.backupOrRestoreActive = [this](bool active) { activeFlags.push_back(active); };
    o.backupOrRestoreIsActive = [this] { return shellActive; };
    tab = std::make_unique<RestoreTab>(std::move(o));
    tab->state().userName = "ann";
  }

  remote_test::RemoteTestRig rig;
  testsupport::TempDir dir;
  testsupport::RecordingCoreOperationSender sender;
  std::unique_ptr<RestoreTab> tab;
  std::vector<std::string> alerts, reports, listed;
  std::string status;
  std::vector<nlohmann::json> sent;
  std::vector<bool> activeFlags;  // the shell's backup-or-restore flag as the tab set it
  bool shellActive = false;
};

// A device's delete holds the shell's backup-or-restore flag while its spinner runs, and lets it go at its
// end; one that finds the flag up (a backup runs) leaves it as it is. An online delete never touches it.
TEST_F(RestoreTabEditsTest, ADeviceActionHoldsTheShellsActiveFlagWhileItsSpinnerRuns) {
  // Four rounds; only a device delete that finds the flag down may touch it, and it must set it
  // once and clear it once.
  for (const bool device : {false, true}) {
    for (const bool alreadyUp : {false, true}) {
      SCOPED_TRACE(std::string(device ? "device" : "online") + (alreadyUp ? ", flag up" : ""));
      // The set to delete (each delete's end stores the tree's, which is empty).
      ASSERT_TRUE(platform::PropertyList::writeFile(
          dir.file("List.plist"), platform::PlistValue(platform::PlistArray{platform::PlistValue(
                                      platform::PlistDict{{"FileName", "/MacBook/a.txt"}, {"FileType", "File"}})})));
      activeFlags.clear();
      shellActive = alreadyUp;
      // Decides whether the delete goes to the device or online. The list file is the same in
      // both.
      tab->state().mIsLocalDiskRestore = device;
      ASSERT_TRUE(tab->deleteFileFromServer());
      // Checked before the event loop runs, so the spinner is known to have started with the call.
      EXPECT_TRUE(tab->widget().isSpinning());
      ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->deleteActions()->isRunning(); }));
      EXPECT_FALSE(tab->widget().isSpinning());
      // The outcome of the delete is not looked at, since the flag must be let go after a failed
      // one as well.
      EXPECT_EQ(activeFlags, device && !alreadyUp ? (std::vector<bool>{true, false}) : std::vector<bool>{});
    }
  }
}

TEST_F(RestoreTabEditsTest, TheDeleteButtonAndANameCellReachTheServerAndTheTree) {
  using velmor::app::RemoteTreeModel;
  rig.storeFile("/Docs/a.txt", "a");
  rig.storeFile("/Docs/b.txt", "b");
  rig.storeFile("/Old/o.txt", "o");
  tab->refresh();
  // The empty path answers for the root, so these two records become the top rows.
  tab->listing().listingFinished({"", {listedEntry("Docs", false), listedEntry("Old", false)}});
  RemoteTreeModel& model = tab->widget().model();
  ASSERT_EQ(model.rowCount(), 2);
  // Makes sure row 1 is Old, because the lines below go by row number.
  ASSERT_EQ(model.data(model.index(1, RemoteTreeModel::NameColumn), Qt::DisplayRole).toString(), "Old");

  // A folder being renamed does not open (nor is it listed) until the rename has answered.
  model.setData(model.index(1, RemoteTreeModel::NameColumn), "New", Qt::EditRole);
  ASSERT_TRUE(tab->renameActions().isRenaming());
  listed.clear();
  tab->widget().mOutlineView()->expand(model.index(1, 0));
  QCoreApplication::processEvents();
  EXPECT_FALSE(tab->widget().mOutlineView()->isExpanded(model.index(1, 0)));
  // The refused expand must not ask for a listing either, as it would be for a name that is about
  // to go.
  EXPECT_TRUE(listed.empty());
  ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->renameActions().isRenaming(); }));
  ASSERT_NE(tab->tree().nodeForPath("New"), nullptr);
  tab->widget().mOutlineView()->expand(model.index(1, 0));
  // The same row now opens and is listed under its new name.
  EXPECT_EQ(listed, (std::vector<std::string>{"New"}));
  // Drops the rename's own Success, so that the check after the delete sees one report.
  reports.clear();
  tab->widget().mOutlineView()->expand(model.index(0, 0));
  tab->listing().listingFinished({"Docs", {listedEntry("Docs/a.txt", true), listedEntry("Docs/b.txt", true)}});
  // A model index holds only until the model changes, so after the delete and each rename the row
  // is looked up again.
  const QModelIndex docs = model.index(0, 0);
  ASSERT_EQ(model.rowCount(docs), 2);
  model.setData(model.index(0, RemoteTreeModel::CheckColumn, docs), Qt::Checked, Qt::CheckStateRole);
  // Ticking the cell puts the file in the table of selected items, which is the set the Delete
  // button works on.
  ASSERT_EQ(tab->widget().restoreSetTable()->count(), 1);

  EXPECT_FALSE(tab->state().shouldDisplayDedupTrashRfreshGuide);
  tab->widget().mDeleteButton()->click();
  // Checked before the pointer is used in the wait below, which lasts until the run has ended.
  ASSERT_NE(tab->deleteActions(), nullptr);
  ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->deleteActions()->isRunning(); }));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.trashed("ann", "/Docs/a.txt")));
  EXPECT_TRUE(tab->state().shouldDisplayDedupTrashRfreshGuide);  // the tree trash points to its Refresh
  EXPECT_EQ(tab->tree().nodeForPath("Docs/a.txt"), nullptr);
  ASSERT_EQ(model.rowCount(model.index(0, 0)), 1);
  // The deleted file also has to leave the selection, or the next restore would ask for it.
  EXPECT_EQ(tab->widget().restoreSetTable()->count(), 0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["data"]["UserName"], "ann");
  EXPECT_EQ(reports, (std::vector<std::string>{"Success"}));

  // A refused name keeps the cell's text and starts nothing; a good one renames on the server.
  const QModelIndex name = model.index(0, RemoteTreeModel::NameColumn, model.index(0, 0));
  EXPECT_TRUE(model.flags(name) & Qt::ItemIsEditable);
  // The slash would make it a path into another folder.
  model.setData(name, "x/y.txt", Qt::EditRole);
  EXPECT_FALSE(tab->renameActions().isRenaming());
  model.setData(name, "c.txt", Qt::EditRole);
  EXPECT_TRUE(tab->renameActions().isRenaming());
  ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->renameActions().isRenaming(); }));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/c.txt")));
  // The cell shows the new name only after the server has answered, through the node that was
  // moved.
  EXPECT_EQ(model.data(model.index(0, RemoteTreeModel::NameColumn, model.index(0, 0)), Qt::DisplayRole).toString(),
            "c.txt");
  EXPECT_NE(tab->tree().nodeForPath("Docs/c.txt"), nullptr);

  // Rename opens the cell; a keystroke a name may not hold is not taken, and Return commits.
  QTreeView* outline = tab->widget().mOutlineView();
  tab->widget().show();
  tab->RenameFile(model.index(0, RemoteTreeModel::NameColumn, model.index(0, 0)));
  // The editor is a child of the outline view while the cell is open, so finding one proves that
  // RenameFile opened it.
  auto* editor = outline->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // Selecting all makes the typing replace the old name instead of adding to it.
  editor->selectAll();
  QTest::keyClicks(editor, "d:*|.txt");
  // Of the eight characters typed, the colon, the star and the bar are dropped, and d.txt is left.
  EXPECT_EQ(editor->text(), "d.txt");
  QTest::keyClick(editor, Qt::Key_Return);
  QCoreApplication::processEvents();  // the cell's commit is queued
  EXPECT_TRUE(tab->renameActions().isRenaming());
  ASSERT_TRUE(rig.pump.runUntil([&] { return !tab->renameActions().isRenaming(); }));
  EXPECT_TRUE(std::filesystem::exists(rig.standIn.stored("ann", "/Docs/d.txt")));
  EXPECT_NE(tab->tree().nodeForPath("Docs/d.txt"), nullptr);

  // The search view's delete of the same item: it leaves the tree, and the daemon hears of it.
  tab->deleteFileFromTreeView("/Docs/d.txt");
  // This call takes the node out of the tree; telling the daemon is the separate call below.
  EXPECT_EQ(tab->tree().nodeForPath("Docs/d.txt"), nullptr);
  tab->handDeletedPathsToDaemon({"/Docs/d.txt"});
  ASSERT_EQ(sent.size(), 2u);
  const auto list = platform::PropertyList::parse(readText(dir.file("deleted.plist")));
  ASSERT_TRUE(list && list->asDict());
  // The first delete wrote a.txt to the same file. Now d.txt stands first, so an old path is not
  // put ahead of the new list.
  EXPECT_EQ(*list->asDict()->at("Docs").asArray()->at(0).asString(), "/d.txt");
  tab->handDeletedPathsToDaemon({});
  // An empty list sends no message, so the count stays at two.
  EXPECT_EQ(sent.size(), 2u);
  // No alert in the whole run, not even for the refused name.
  EXPECT_TRUE(alerts.empty());
}

}  // namespace
