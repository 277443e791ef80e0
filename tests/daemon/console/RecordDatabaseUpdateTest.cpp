/*
 * Follows one account's update from start to finish: which steps run, in what order, and what the
 * run leaves in the details and pending-update files. Most tests put recording steps into the
 * controller, so they see the calls without the work behind them; one goes back to the
 * controller's own steps to check a real merge. updateDatabase() is called directly and has
 * finished when it returns, so no waiting is needed. The tests also cover runs that throw, merges
 * that fail repeatedly, and the accessors for single details.
 */
#include <filesystem>

#include "tests/daemon/console/RecordDatabaseFixture.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;
using velmor::daemon::RecordDatabaseController;

// The steps are shared with the controller, so a test can go on changing and reading them after
// handing them over.
class RecordDatabaseUpdateTest : public RecordDatabaseTest {
 protected:
  RecordDatabaseUpdateTest() { controller_.setRunSteps(steps_); }
  std::shared_ptr<RecordingSteps> steps_ = std::make_shared<RecordingSteps>();
  RecordDatabaseController controller_{host_};
};

TEST_F(RecordDatabaseUpdateTest, EachKindOfAccountGetsItsCallsInOrderAndLeavesItsMarksCleared) {
  // Carries the marks of a scheduled backup that a run has to clear, and is the base of the two
  // scheduled cases below.
  const PlistDict scheduled{{"IsScheduleBackupRun", true}, {"ISAutosyncEnabled", true}, {"BKPTimestamp", "t"},
                            {"ISMultiplePCEnabled", true}, {"MultiplePCName", "Office"}};
  // With a record database the merge runs twice, and a listing or automatic sync falls between the
  // two. Without one there is nothing to merge and a listing takes their place. The quota step is
  // missing for accounts whose "Account Type" is true and present for the others, including the
  // one with no details file.
  const struct {
    const char* name;
    int type;
    bool recordDatabase;
    std::optional<PlistDict> details;
    std::vector<std::string> calls;
  } cases[] = {
      {"dedup account: machine details only", 2, true, PlistDict{{"Account Type", true}}, {"machineDetails"}},
      {"storage service with a record database: no listing",
       0, true, PlistDict{{"Account Type", true}}, {"merge", "merge", "machineDetails"}},
      {"storage service without a record database: listing",
       0, false, PlistDict{{"Account Type", true}}, {"listing", "machineDetails"}},
      {"older kind while a recalculation is wanted: no listing",
       3, true, PlistDict{{"Account Type", false}, {"Should perform listing for recalculate", true}},
       {"merge", "merge", "machineDetails", "quota"}},
      {"older kind after its recalculation: no listing",
       3, true, PlistDict{{"Account Type", false}, {"Is listing done for recalculate", true}},
       {"merge", "merge", "machineDetails", "quota"}},
      {"older kind without recalculation flags: listing between the merges",
       3, true, PlistDict{{"Account Type", false}}, {"merge", "listing", "merge", "machineDetails", "quota"}},
      {"older kind without a record database: listing", 3, false, PlistDict{{"Account Type", false},
       {"Should perform listing for recalculate", true}}, {"listing", "machineDetails", "quota"}},
      {"older kind after a scheduled backup with automatic sync",
       3, true, [&] {
         // The recalculation flag is switched on to keep the listing out, so automatic sync is the
         // one step added between the merges.
         PlistDict d = scheduled;
         d["Account Type"] = false;
         d["Should perform listing for recalculate"] = true;
         return d;
       }(),
       {"merge", "autosync", "merge", "machineDetails", "quota"}},
      {"a scheduled backup of a storage-service account: no automatic sync",
       0, true, [&] {
         // The same marks as in the scheduled case above, with the account type as the difference,
         // which is enough to leave automatic sync out.
         PlistDict d = scheduled;
         d["Account Type"] = true;
         return d;
       }(),
       {"merge", "merge", "machineDetails"}},
      {"older kind after an interactive backup: no automatic sync",
       3, true, PlistDict{{"Account Type", false}, {"ISAutosyncEnabled", true}, {"Should perform listing for recalculate", true}},
       {"merge", "merge", "machineDetails", "quota"}},
      {"no details file: no listing, quota as for the older kind", 3, true, std::nullopt,
       {"merge", "merge", "machineDetails", "quota"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without files. The cases with no record database or no details file would
    // otherwise pick up those of the case before.
    fs::remove_all(state(""));
    steps_->clear();
    const std::string account = "ann";
    services_->setTypeOfUser(account, c.type);
    if (c.recordDatabase) makeRecordDatabase(account, {});
    if (c.details) writeDetails(account, *c.details);
    // "bob" is there to show that a run removes its own account and nobody else's.
    writePending(pendingUsers({account, "bob"}));

    // Dedup accounts have an entry point of their own, which does neither merge nor listing.
    if (c.type == 2)
      controller_.performPostScheduleOperationForDedupUser(account);
    else
      controller_.updateDatabase(account);

    std::vector<std::string> expected;
    for (const auto& call : c.calls) expected.push_back(call + " " + account);
    EXPECT_EQ(steps_->calls(), expected);
    EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{"bob"}));
    EXPECT_FALSE(controller_.isLDBOperationInProgress());
    if (!c.details) {
      // A run must not create the details file. The checks further down read keys with at(), which
      // would throw on an empty dictionary, hence the continue.
      EXPECT_FALSE(fs::exists(detailsPath(account)));
      continue;
    }
    const PlistDict after = details(account);
    EXPECT_EQ(after.at("isLDBOperationInProgress"), PlistValue(false));
    // The two flags are written as false rather than erased: they are present afterwards even for
    // accounts whose file held only "Account Type". The marks in the loop below are removed
    // altogether.
    EXPECT_EQ(after.at("IsScheduleBackupRun"), PlistValue(false));
    EXPECT_EQ(after.at("ISMultiplePCEnabled"), PlistValue(false));
    for (const char* gone : {"ISAutosyncEnabled", "BKPTimestamp", "MultiplePCName"}) EXPECT_EQ(after.count(gone), 0u) << gone;
    // updateDatabase() stamps the login date; the dedup entry point does not.
    EXPECT_EQ(after.count("Login Date"), c.type == 2 ? 0u : 1u);
    // The file is rewritten several times in a run, and the keys that the run does not own have to
    // come through unchanged.
    EXPECT_EQ(after.at("Password"), PlistValue(velmor::encryptedString("secret")));
  }
}

TEST_F(RecordDatabaseUpdateTest, AnOldLoginDateCountsOnlyWhenTheStampCannotBeWritten) {
  // The stamp is written just before it is read, so the recalculation flags decide even after a week.
  services_->setTypeOfUser("ann", 3);
  makeRecordDatabase("ann", {});
  // A login date from 2001 is far more than a week old. The calls are nevertheless those of the
  // same account without a date, with no listing, because the fresh stamp has replaced it.
  writeDetails("ann", {{"Account Type", false}, {"Login Date", "2001/01/01 00:00:00"},
                       {"Should perform listing for recalculate", true}});
  controller_.updateDatabase("ann");
  EXPECT_EQ(steps_->calls(), (std::vector<std::string>{"merge ann", "merge ann", "machineDetails ann", "quota ann"}));
}

TEST_F(RecordDatabaseUpdateTest, AutomaticSyncRunsUnderTheAccountsOwnOlderName) {
  services_->setTypeOfUser("ann", 3);
  makeRecordDatabase("ann", {});
  writeDetails("ann", {{"Account Type", false}, {"IsScheduleBackupRun", true}, {"ISAutosyncEnabled", true},
                       {"Should perform listing for recalculate", true}});
  // The host starts out under another name, and its last login names the right account. Before
  // automatic sync the controller has to load those details, which turns guser into "ann".
  host_.guser = "someone-else";
  host_.lastLogin = PlistDict{{"DunmeerUserName", "ann"}};
  controller_.updateDatabase("ann");
  EXPECT_EQ(host_.setUserDataCalls, 1);
  EXPECT_EQ(host_.guser, "ann");

  // Already aligned: nothing is loaded.
  writeDetails("ann", {{"Account Type", false}, {"IsScheduleBackupRun", true}, {"ISAutosyncEnabled", true},
                       {"Should perform listing for recalculate", true}});
  // The details were written again because the first run cleared the marks of the scheduled
  // backup. Without them automatic sync would be skipped, and an unchanged count would prove
  // nothing.
  controller_.updateDatabase("ann");
  EXPECT_EQ(host_.setUserDataCalls, 1);
}

TEST_F(RecordDatabaseUpdateTest, TheCopyFolderKeepsItsOlderCopyAndTheMergeReachesTheRecordDatabase) {
  services_->setTypeOfUser("ann", 0);
  makeRecordDatabase("ann", {{"\\\\Mac\\old", 1}});
  writeDetails("ann", {{"Account Type", true}});
  const std::string copy = state("users/ann/LDBMerge/ann.dk");
  // Passing null puts the controller's own steps back, so this test merges real files. The upload
  // is replaced by a function that does nothing.
  controller_.setRunSteps(nullptr);
  controller_.setMachineDetailsUpload(velmor::daemon::MachineDetailsUpload([](auto&&...) {}));
  controller_.updateDatabase("ann");
  ASSERT_TRUE(fs::exists(copy));
  // Taken after the first run, which made the copy with just the "old" row in the database.
  const auto firstCopy = testsupport::TempDir::read(copy);

  // Made between the runs, so the second one has something to merge. The database then holds both
  // rows, while the copy must stay byte for byte what it was.
  makeChangeFile("ann", {{"\\\\Mac\\new", 2}});
  controller_.updateDatabase("ann");
  EXPECT_EQ(testsupport::TempDir::read(copy), firstCopy);
  EXPECT_EQ(recordedPaths("ann"), (std::vector<std::string>{"\\\\Mac\\new", "\\\\Mac\\old"}));
}

TEST_F(RecordDatabaseUpdateTest, ARunThatThrowsLowersItsMarksAndLeavesThePendingList) {
  services_->setTypeOfUser("ann", 0);
  makeRecordDatabase("ann", {});
  writeDetails("ann", {{"Account Type", true}, {"BKPTimestamp", "t"}});
  writePending(pendingUsers({"ann", "bob"}));
  steps_->throwOn = "merge";
  // Called directly, the update passes the exception on to its caller, unlike a run started by a
  // poll.
  EXPECT_THROW(controller_.updateDatabase("ann"), std::runtime_error);
  EXPECT_FALSE(controller_.isLDBOperationInProgress());
  EXPECT_EQ(details("ann").at("isLDBOperationInProgress"), PlistValue(false));
  EXPECT_EQ(details("ann").count("BKPTimestamp"), 0u);
  // A throw takes the account off the list, so it is not tried again by itself. That differs from
  // a merge that reports failure, which keeps the account listed for some runs.
  EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{"bob"}));
}

TEST_F(RecordDatabaseUpdateTest, AMergeThatDoesNotCompleteKeepsTheAccountPendingForAFewRuns) {
  // The record database busy (another process's lock outlasting the merge's wait): the change files stay in
  // the record folder, and the account stays pending so that the next poll merges them, not the next change.
  services_->setTypeOfUser("ann", 0);
  makeRecordDatabase("ann", {});
  writeDetails("ann", {{"Account Type", true}});
  writePending(pendingUsers({"ann", "bob"}));
  steps_->mergeFails = true;
  // The loop stops one run short of the limit, and the call after it is the last attempt. If the
  // limit were 3, runs 1 and 2 would keep "ann" listed and run 3 would drop her. "bob" stays
  // throughout.
  for (int run = 1; run < RecordDatabaseController::kMergeAttempts; ++run) {
    controller_.updateDatabase("ann");
    EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{"ann", "bob"})) << "run " << run;
  }
  controller_.updateDatabase("ann");
  EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{"bob"})) << "given up after the last attempt";

  // A merge that completes clears the count: the next failure has its attempts again.
  writePending(pendingUsers({"ann"}));
  steps_->mergeFails = false;
  controller_.updateDatabase("ann");
  // The list is empty but its key is still in the file, which is why the comparison is with an
  // empty array.
  EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{}));
  writePending(pendingUsers({"ann"}));
  steps_->mergeFails = true;
  controller_.updateDatabase("ann");
  // One failure after a success keeps the account listed, as on the very first run.
  EXPECT_EQ(pending()["Users"], PlistValue(PlistArray{"ann"}));
  EXPECT_FALSE(controller_.isLDBOperationInProgress());
}

}  // namespace
}  // namespace consoletest

namespace consoletest {
namespace {

TEST_F(RecordDatabaseUpdateTest, DetailsOfTheRunningAccountChangeOnlyInAnExistingFile) {
  writeDetails("ann", {{"Subaccount Path", "/sub"}});
  controller_.updateDatabase("ann");  // makes "ann" the running account
  // Works on the account of the latest run, even though that run has ended. A value sets the key,
  // and passing none, as below, removes it.
  controller_.setLDBDetail(PlistValue("x"), "Custom");
  EXPECT_EQ(controller_.ldbDetailForKey("Custom"), PlistValue("x"));
  controller_.setLDBDetail(std::nullopt, "Custom");
  EXPECT_EQ(details("ann").count("Custom"), 0u);
  EXPECT_EQ(controller_.ldbDetailForKey("Subaccount Path"), PlistValue("/sub"));

  // The current account's details, by the daemon's account name; a missing file is not made.
  host_.velmorUser = "bob";
  controller_.setBackupUserDetail(PlistValue("t"), "BKPTimestamp");
  // Setting a detail does not create a file for an account that has none: the value is dropped,
  // and reading it back gives nothing.
  EXPECT_FALSE(fs::exists(detailsPath("bob")));
  EXPECT_FALSE(controller_.backupUserDetailForKey("BKPTimestamp"));
  // The host is asked for the name at each call, so the switch takes effect at once, without
  // another run.
  host_.velmorUser = "ann";
  controller_.setBackupUserDetail(PlistValue("t"), "BKPTimestamp");
  EXPECT_EQ(controller_.backupUserDetailForKey("BKPTimestamp"), PlistValue("t"));
}

}  // namespace
}  // namespace consoletest
