// End to end: the VelmorDaemon program backs a tree of the profile's account up to the storage-utility
// stand-in's server over the client link; with the same account record the application's remote
// operations then list the tree's top folder, find a file by name page by page, delete it to the trash,
// list the trash and delete it from there for good. Runs only as root (the daemon and a throwaway user).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "app/remote/VDRenameController.h"
#include "app/remote/ZTSDeleteController.h"
#include "app/remote/ZTSFolderSizeController.h"
#include "app/remote/ZTSGetInfoController.h"
#include "app/remote/ZTSListingController.h"
#include "app/remote/ZTSMoveToOriginalController.h"
#include "app/remote/ZTSQuotaController.h"
#include "app/remote/ZTSSearchController.h"
#include "app/remote/ZTSVersionHistoryController.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/User.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/StandInAccount.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace remote_test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using velmor::app::ListingScreen;
using velmor::app::RemoteEntryRecord;

// The recorders from here on share one convention: ended stays empty while the operation runs and
// gets a text when it is over, which is what the tests wait for. Results are stored before ended
// is set. A failure carries its message in the text, so a failed comparison shows the cause.
class EndListing : public velmor::app::ZTSListingControllerDelegate {
 public:
  void fileListingDidFinishSuccessfully(velmor::app::ZTSListingController& c) override {
    names = namesOf(c.fileList());
    ended = "success";
  }
  void fileListingDidFailWithError(const std::string& e, velmor::app::ZTSListingController&) override { ended = "failure: " + e; }
  // The controller asks its delegate which screen the listing is for, so screen has to be set
  // before the listing starts.
  ListingScreen listingScreen() const override { return screen; }
  static std::vector<std::string> namesOf(const std::vector<RemoteEntryRecord>& entries) {
    std::vector<std::string> out;
    // An entry without a name becomes "-", so it still counts and spoils the comparison instead of
    // throwing from at().
    for (const auto& e : entries) out.push_back(e.count("FileName") ? e.at("FileName") : "-");
    // Sorted so that the expected lists do not depend on the order in which the server names
    // entries.
    std::sort(out.begin(), out.end());
    return out;
  }
  ListingScreen screen = ListingScreen::restoreBrowser;
  std::vector<std::string> names;
  std::string ended;
};

class EndSearch : public velmor::app::ZTSSearchControllerDelegate {
 public:
  void searchDidReceiveData(const std::vector<RemoteEntryRecord>& e, velmor::app::ZTSSearchController&) override {
    // Appends, because hits come page by page and a later page must not replace an earlier one.
    entries.insert(entries.end(), e.begin(), e.end());
  }
  void searchDidFinishSuccessfully(velmor::app::ZTSSearchController&) override { ended = "success"; }
  void searchDidFailWithError(const std::string& e, velmor::app::ZTSSearchController&) override { ended = "failure: " + e; }
  std::vector<RemoteEntryRecord> entries;
  std::string ended;
};

class EndDelete : public velmor::app::ZTSDeleteControllerDelegate {
 public:
  // Collects the paths reported as deleted, so a test can tell a run that merely succeeded from
  // one that deleted what was asked.
  void deleteDidReceiveData(const std::string& path) override { deleted.push_back(path); }
  void deleteDidFinishSuccessfully(velmor::app::ZTSDeleteController&) override { ended = "success"; }
  void deleteDidFailWithError(const std::string& e, velmor::app::ZTSDeleteController&) override { ended = "failure: " + e; }
  std::vector<std::string> deleted;
  std::string ended;
};

// Differs from the other recorders: several callbacks may arrive for one rename, so they add to
// outcome, and ended is filled by the closing callback alone.
class EndRename : public velmor::app::VDRenameControllerDelegate {
 public:
  void renameDidReceiveData(const std::string& oldPath, const std::string& newPath) override {
    renamed.emplace_back(oldPath, newPath);
  }
  void renameDidReceiveErrors(const std::string& d, const std::string&, const std::string&,
                              velmor::app::VDRenameController&) override {
    // A refusal does not end the run. If success followed it, the result would read "refused:
    // ...;success", which is not equal to the "success" a test expects.
    outcome += "refused: " + d + ";";
  }
  void renameDidFinishSuccessfully(velmor::app::VDRenameController&) override { outcome += "success"; }
  void renameDidFailWithError(const std::string& e, velmor::app::VDRenameController&) override { outcome += "failure: " + e; }
  // Worded apart from the failure above, so the text tells which of the two overloads was called.
  void renameDidFailWithError(const std::string& e, velmor::app::VDRenameController&, const std::string&) override {
    outcome += "utility failure: " + e;
  }
  // A finish without any earlier report gives "-". The wait then ends and the comparison fails
  // with a readable value, where an empty text would run into the timeout.
  void renameDiDFinish(velmor::app::VDRenameController&) override { ended = outcome.empty() ? "-" : outcome; }
  std::vector<std::pair<std::string, std::string>> renamed;
  std::string outcome, ended;
};

class EndFolderSize : public velmor::app::FolderSizeCalculationDelegate {
 public:
  void FolderSizeCalculationDidFinishSuccessfully(velmor::app::ZTSFolderSizeController&,
                                                  const velmor::app::FolderSizeOutput& o) override {
    // Copied, since the reference is passed for the callback while the test reads the output after
    // the wait.
    output = o;
    ended = "success";
  }
  void FolderSizeCalculationDidFailWithError(const std::string& e, velmor::app::ZTSFolderSizeController&) override {
    ended = "failure: " + e;
  }
  velmor::app::FolderSizeOutput output;
  std::string ended;
};

class EndProperties : public velmor::app::ZTSGetInfoControllerDelegate {
 public:
  void didFetchProperties(const velmor::app::RemoteItemProperties& p, const std::string& path) override {
    properties = p;
    // The path goes into the result, so one comparison checks both the outcome and that the answer
    // is for the item asked about.
    ended = "success " + path;
  }
  void unableToFetchPropertiesforFile(const std::string& path, const std::string& e) override {
    ended = "failure " + path + ": " + e;
  }
  velmor::app::RemoteItemProperties properties;
  std::string ended;
};

class EndVersions : public velmor::app::ZTSVersionHistoryControllerDelegate {
 public:
  void ZTSVersionHistoryDidFinishSuccessfully(velmor::app::ZTSVersionHistoryController&,
                                              const std::vector<velmor::app::FileSystemNode>& o) override {
    versions = o;
    ended = "success";
  }
  void ZTSVersionHistoryDidFailWithError(const std::string& e, velmor::app::ZTSVersionHistoryController&) override {
    ended = "failure: " + e;
  }
  std::vector<velmor::app::FileSystemNode> versions;
  std::string ended;
};

class EndQuota : public velmor::app::ZTSQuotaControllerDelegate {
 public:
  void ZTSQuotaCalculationDidFinishSuccessfully(velmor::app::ZTSQuotaController&,
                                                const velmor::app::QuotaOutput& o) override {
    output = o;
    ended = "success";
  }
  void ZTSQuotaCalculationDidFailWithError(const std::optional<std::string>& e, velmor::app::ZTSQuotaController&) override {
    // The error may come without a text, and the placeholder keeps that case distinct from an
    // empty message.
    ended = "failure: " + e.value_or("(no text)");
  }
  velmor::app::QuotaOutput output;
  std::string ended;
};

class EndPutBack : public velmor::app::ZTSMoveToOriginalControllerDelegate {
 public:
  void MoveToOriginalFinishSuccessfully(velmor::app::ZTSMoveToOriginalController&,
                                        const velmor::app::PutBackOutput& o) override {
    // Keeps the paths and drops the keys they are filed under; moved follows the order of the
    // output's keys.
    for (const auto& [key, path] : o) moved.push_back(path);
    ended = "success";
  }
  void MoveToOriginalDidFailWithError(const std::string& e, velmor::app::ZTSMoveToOriginalController&) override {
    ended = "failure: " + e;
  }
  std::vector<std::string> moved;
  std::string ended;
};

class RemoteEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    // Written here, before a test calls start(), so the settings are in place when the daemon
    // comes up.
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    writeOnlineTreeAccount();
    // The two files are the whole backup set. Their contents matter: later checks count bytes, and
    // "alpha" and "bravo" have five each.
    ownedFile("tree/a.txt", "alpha");
    ownedFile("tree/sub/b.txt", "bravo");
  }

  // The environment variable and the shared user outlive the fixture, so both are put back for
  // later tests in this process. A destructor does this even when SetUp skipped or an assertion
  // left the test early.
  ~RemoteEndToEndTest() override {
    unsetenv("XDG_RUNTIME_DIR");
    velmor::User::sharedUser().setIsNewDBZTSUser(false);
  }

  // The application's side: the same account record, its own run folders and resource.
  void signInTheApplication() {
    // Changes this process's environment alone; the daemon, already started by then, is not
    // affected. It comes before the sign-in so that whatever the sign-in looks up finds the
    // application's own run folder.
    setenv("XDG_RUNTIME_DIR", appDir_.file("run").c_str(), 1);
    fs::create_directories(appDir_.file("run"));
    testsupport::signInStandInAccount("acct");
    // Filled here and not at construction, so these settings take effect from the sign-in on. The
    // paths lie in appDir_, which is declared earlier and therefore removed later than this
    // resource.
    appResource_.emplace(platform::PlistDict{{"SearchRefFilePath", appDir_.file("spool")},
                                             {"DeleteFolderRefFilePath", appDir_.file("spool")},
                                             {"UserFolder", appDir_.file("users/%@")}});
  }

  // Asks for a backup and reads the daemon's messages until the progress type that marks
  // completion, 6, dropping the others. It records a failure itself when the messages stop, so it
  // suits a request that is expected to be accepted.
  bool backUp(testsupport::DaemonClient& app) {
    Json request = {{"userName", "acct"},     {"profileName", profile_->name()}, {"operationStartType", 0},
                    {"serverType", 0},        {"actionType", 0},                 {"operationType", 0},
                    {"operationDetailedType", 0}};
    if (!app.sendMessage("clientCoreOperation", request)) return false;
    // The 60 seconds count for one message, not for the whole backup: every message that arrives
    // starts the wait anew.
    while (const auto message = app.read(60s))
      if ((*message)["type"] == "operationProgress" && (*message)["progressType"].get<int>() == 6) return true;
    ADD_FAILURE() << "no completion; trace:\n" << interactiveTrace();
    return false;
  }

  // A template because the recorders have no common base; it needs no more than a text member
  // called ended. A timeout leaves this helper and not the test, so steps that must not go on
  // assert the outcome afterwards or pump the queue themselves.
  template <typename Recorder>
  void waitFor(const std::shared_ptr<Recorder>& recorder) {
    ASSERT_TRUE(pump_.runUntil([&] { return !recorder->ended.empty(); }));
  }

  // Members are destroyed from the last to the first, so the resource and the pump go before the
  // folders they may still refer to.
  testsupport::StandInUtility standIn_;
  testsupport::TempDir appDir_;
  testsupport::MainQueuePump pump_;
  std::optional<testsupport::TestResource> appResource_;
};

TEST_F(RemoteEndToEndTest, WhatTheDaemonBackedUpIsListedFoundDeletedAndDeletedFromTheTrash) {
  const std::uint16_t port = start();
  // Port 0 means the daemon did not come up, and nothing below could work.
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  // Names the account and the profile on this connection before any operation is requested over
  // it.
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(backUp(app));
  // The account keeps the tree below this computer's folder.
  const std::string tree = "/TestMac" + home("tree");
  // Looks at the server's folder directly, so a backup that stored nothing fails here, with the
  // daemon's trace, and is not mistaken for a listing fault.
  ASSERT_TRUE(fs::exists(standIn_.stored("acct", tree + "/sub/b.txt"))) << interactiveTrace();

  signInTheApplication();
  const std::string utility = testsupport::StandInUtility::program();

  auto listed = std::make_shared<EndListing>();
  auto listing = velmor::app::ZTSListingController::create();
  listing->setDelegate(listed);
  listing->setExecutorPath(utility);
  // The listing takes its root without the leading slash and names entries the same way:
  // "/TestMac/x/tree" goes in as "TestMac/x/tree" and yields "TestMac/x/tree/a.txt". Search and
  // deletion below use the form with the slash.
  listing->setPathRoot(tree.substr(1));
  listing->startListing();
  waitFor(listed);
  EXPECT_EQ(listed->ended, "success");
  // Entries are named from the root the listing was given.
  EXPECT_EQ(listed->names, (std::vector<std::string>{tree.substr(1) + "/a.txt", tree.substr(1) + "/sub"}));

  auto found = std::make_shared<EndSearch>();
  auto search = velmor::app::ZTSSearchController::create();
  search->setDelegate(found);
  search->setExecutorPath(utility);
  search->setPathRoot("");
  search->setSearchKey("b.txt");
  search->startPaginationSearch();
  waitFor(found);
  EXPECT_EQ(found->ended, "success");
  // Must stop the test on any other count, because the first entry is read next.
  ASSERT_EQ(found->entries.size(), 1u);
  // The path as the search reported it is what the deletion, the trash listing and the purge are
  // given, so the test also shows that one controller's result is fit input for the next.
  const std::string file = found->entries[0].at("FileName");
  EXPECT_EQ(file, tree + "/sub/b.txt");

  auto removed = std::make_shared<EndDelete>();
  auto deletion = velmor::app::ZTSDeleteController::create();
  deletion->setDelegate(removed);
  deletion->setExecutorPath(utility);
  deletion->startDelete({file});
  waitFor(removed);
  EXPECT_EQ(removed->ended, "success");
  EXPECT_EQ(removed->deleted, (std::vector<std::string>{file}));
  EXPECT_FALSE(fs::exists(standIn_.stored("acct", file)));
  // Both sides are checked: gone from the stored tree and present in the trash. A deletion for
  // good would pass the first check alone.
  EXPECT_TRUE(fs::exists(standIn_.trashed("acct", file)));

  // Set after the ordinary listing and before the trash is listed, and it stays on for the purge.
  // The user object is shared by the process, so the destructor resets it.
  velmor::User::sharedUser().setIsNewDBZTSUser(true);
  auto trashListed = std::make_shared<EndListing>();
  // Has to be set before startListing(), as this is what turns the same controller from the stored
  // tree to the trash.
  trashListed->screen = ListingScreen::treeTrash;
  auto trashListing = velmor::app::ZTSListingController::create();
  trashListing->setDelegate(trashListed);
  trashListing->setExecutorPath(utility);
  // The trash is listed by the folder the file came from: for "/TestMac/x/tree/sub/b.txt" the root
  // is "TestMac/x/tree/sub".
  trashListing->setPathRoot(fs::path(file).parent_path().string().substr(1));
  trashListing->startListing();
  waitFor(trashListed);
  EXPECT_EQ(trashListed->ended, "success");
  EXPECT_EQ(trashListed->names, (std::vector<std::string>{file.substr(1)}));

  auto purged = std::make_shared<EndDelete>();
  auto purge = velmor::app::ZTSDeleteController::create();
  purge->setDelegate(purged);
  purge->setExecutorPath(utility);
  // The same call with the same original path now acts on the trashed copy. The flag alone makes
  // the difference, so it must be set before startDelete().
  purge->setmDeleteFromTrash(true);
  purge->startDelete({file});
  waitFor(purged);
  EXPECT_EQ(purged->ended, "success");
  EXPECT_FALSE(fs::exists(standIn_.trashed("acct", file)));
  // The untouched neighbour shows that the purge took the one file and not the tree.
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", tree + "/a.txt")));
}


// After two backups by the daemon, the application renames a stored file in place, measures the tree's
// folder and asks its properties, lists the two versions of the file changed in between, asks for the account's quota, and puts a
// file deleted to the trash back where it was.
TEST_F(RemoteEndToEndTest, WhatTheDaemonBackedUpIsRenamedMeasuredDescribedVersionedCountedAndPutBack) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(backUp(app));
  // Fourteen bytes against the first version's five, so the sizes checked below tell which version
  // was counted.
  ownedFile("tree/sub/b.txt", "bravo, changed");
  // The daemon refuses a backup while the first one winds down: asked again until it takes one.
  const auto refusals = [this] {
    const std::string trace = interactiveTrace();
    std::size_t n = 0;
    for (auto at = trace.find("as already an operation exist"); at != std::string::npos;
         at = trace.find("as already an operation exist", at + 1))
      ++n;
    return n;
  };
  bool again = false;
  // backUp() would not do here: it records a test failure when no completion arrives, while a
  // refused attempt is expected and simply repeated.
  for (int attempt = 0; attempt < 60 && !again; ++attempt) {
    // Taken before the request is sent. A higher count afterwards then belongs to this attempt,
    // and a refusal that arrives quickly is not missed.
    const std::size_t before = refusals();
    Json request = {{"userName", "acct"},     {"profileName", profile_->name()}, {"operationStartType", 0},
                    {"serverType", 0},        {"actionType", 0},                 {"operationType", 0},
                    {"operationDetailedType", 0}};
    ASSERT_TRUE(app.sendMessage("clientCoreOperation", request));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Ends on completion, on a new refusal or at the deadline. The short read matters, since it
    // lets the trace be looked at again several times a second even when no message comes.
    while (!again && refusals() == before && std::chrono::steady_clock::now() < deadline)
      if (const auto message = app.read(200ms))
        again = (*message)["type"] == "operationProgress" && (*message)["progressType"].get<int>() == 6;
    // Gives the first backup time to wind down before the next request.
    if (!again) std::this_thread::sleep_for(500ms);
  }
  ASSERT_TRUE(again) << interactiveTrace();
  const std::string tree = "/TestMac" + home("tree");
  // Shows merely that the file is there; that the second version arrived is settled by the sizes
  // further down.
  ASSERT_TRUE(fs::exists(standIn_.stored("acct", tree + "/sub/b.txt"))) << interactiveTrace();

  signInTheApplication();
  const std::string utility = testsupport::StandInUtility::program();

  // Rename in place, as the Restore tab's edited name asks it.
  auto renamed = std::make_shared<EndRename>();
  auto rename = velmor::app::VDRenameController::create();
  rename->setDelegate(renamed);
  rename->setExecutorPath(utility);
  // Takes pairs of old and new full paths, both with the leading slash.
  rename->startRenameWithPaths({{tree + "/a.txt", tree + "/first.txt"}});
  // Asserted in the test itself, so a rename that never finishes stops the test here; the later
  // steps count on its being over.
  ASSERT_TRUE(pump_.runUntil([&] { return !renamed->ended.empty(); }));
  // An exact match also rules out a refusal reported before the success, as the outcome would then
  // be longer.
  EXPECT_EQ(renamed->ended, "success");
  EXPECT_EQ(renamed->renamed.size(), 1u);
  EXPECT_FALSE(fs::exists(standIn_.stored("acct", tree + "/a.txt")));
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", tree + "/first.txt"))) << interactiveTrace();

  // The folder's size: "alpha" and the changed file's newest version.
  auto measured = std::make_shared<EndFolderSize>();
  auto size = velmor::app::ZTSFolderSizeController::create();
  size->setDelegate(measured);
  size->setExecutorPath(utility);
  size->setFilePath(tree);
  size->startFolderSizeCalculation();
  waitFor(measured);
  EXPECT_EQ(measured->ended, "success");
  // 5 + 14 = 19 bytes. Counting the old version of b.txt as well would give 24, and the renamed
  // file must still count once.
  EXPECT_EQ(measured->output, (velmor::app::FolderSizeOutput{{"fileSize", std::to_string(5 + 14)}, {"FileCount", "2"}}));

  // The folder's properties: its stored bytes and files.
  auto described = std::make_shared<EndProperties>();
  auto info = velmor::app::ZTSGetInfoController::create();
  info->setDelegate(described);
  info->setExecutorPath(utility);
  info->getInfoForPath(tree);
  ASSERT_TRUE(pump_.runUntil([&] { return !described->ended.empty(); }));
  // The recorder adds the path to its result, so this also checks that the answer is for the tree.
  EXPECT_EQ(described->ended, "success " + tree);
  EXPECT_EQ(described->properties["FileSize"], std::to_string(5 + 14));
  EXPECT_EQ(described->properties["FileCount"], "2");
  // The time differs from run to run, so it is checked for presence alone.
  EXPECT_FALSE(described->properties["ModificationTime"].empty());

  // The changed file has two versions, the first of five bytes, the second of fourteen.
  auto listed = std::make_shared<EndVersions>();
  auto versions = velmor::app::ZTSVersionHistoryController::create();
  versions->setDelegate(listed);
  versions->setExecutorPath(utility);
  versions->setFilePath(tree + "/sub/b.txt");
  versions->StartVersionHistory();
  waitFor(listed);
  EXPECT_EQ(listed->ended, "success");
  // Both the sorted comparison and the loop below would be misleading with another number of
  // versions, so the test stops here.
  ASSERT_EQ(listed->versions.size(), 2u);
  std::vector<std::pair<std::string, std::int64_t>> seen;
  // A version without a size becomes -1, which no real size equals, so the comparison fails
  // instead of the access.
  for (const auto& node : listed->versions) seen.emplace_back(node.fileVersion, node.sizeInBytes.value_or(-1));
  // Sorted by version, so the test does not fix the order in which the history is delivered.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::int64_t>>{{"1", 5}, {"2", 14}}));
  for (const auto& node : listed->versions) {
    EXPECT_EQ(node.relativePath, "b.txt");
    // The pattern serves as a ruler: the date must have its 19 characters. The value itself
    // depends on when the test runs.
    EXPECT_EQ(node.modificationDate.size(), std::string("MM/dd/yyyy HH:mm:ss").size()) << node.modificationDate;
  }

  // The account's quota, counted on the server.
  auto counted = std::make_shared<EndQuota>();
  auto quota = velmor::app::ZTSQuotaController::create();
  quota->setDelegate(counted);
  quota->setExecutorPath(utility);
  quota->setCommandType("");
  // The call tells at once whether the calculation was started. Without that check, a refusal
  // would show up as a timeout in the wait below.
  ASSERT_TRUE(quota->runCalQuota());
  waitFor(counted);
  EXPECT_EQ(counted->ended, "success");
  // The figures depend on the server's state, so the test asks that all three are reported, not
  // what they are.
  EXPECT_FALSE(counted->output["usedquota"].empty());
  EXPECT_FALSE(counted->output["totalquota"].empty());
  EXPECT_FALSE(counted->output["filecount"].empty());

  // Deleted to the trash, then put back.
  const std::string file = tree + "/sub/b.txt";
  auto removed = std::make_shared<EndDelete>();
  auto deletion = velmor::app::ZTSDeleteController::create();
  deletion->setDelegate(removed);
  deletion->setExecutorPath(utility);
  deletion->startDelete({file});
  waitFor(removed);
  // Asserted, since a file that is not in the trash cannot be put back and the rest would fail for
  // the wrong reason.
  ASSERT_EQ(removed->ended, "success");
  ASSERT_TRUE(fs::exists(standIn_.trashed("acct", file)));
  auto putBack = std::make_shared<EndPutBack>();
  auto move = velmor::app::ZTSMoveToOriginalController::create();
  move->setDelegate(putBack);
  move->setExecutorPath(utility);
  // Names the file by the place it was deleted from, not by a path inside the trash.
  move->setFilesArray({file});
  move->moveFilesToOriginalLocation();
  waitFor(putBack);
  EXPECT_EQ(putBack->ended, "success");
  EXPECT_EQ(putBack->moved, std::vector<std::string>{file});
  EXPECT_TRUE(fs::exists(standIn_.stored("acct", file)));
  // Put back means moved: a copy left in the trash would fail here although the file is stored
  // again.
  EXPECT_FALSE(fs::exists(standIn_.trashed("acct", file)));
}

}  // namespace
}  // namespace remote_test
