// The older job route: steering reaches registered jobs only, a start without a controller factory has no
// job to make, one with it is checked, recorded, registered and started; the older CurrentJobs layout and
// the key checksum files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/core/OlderJobRoute.h"
#include "daemon/legacy/LegacyControllerFactory.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeOlderJobController.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::FakeOlderJobController;
using testsupport::TempDir;

// The route is built from the registry, the file path and callbacks that write into the other
// members, so route_ stays the last member: it is then constructed after them and destroyed before
// them.
class OlderJobRouteTest : public ::testing::Test {
 protected:
  OlderJobRouteTest() : route_(registry_, host(), CurrentJobsFile(dir_.file("CurrentJobs.plist"))) {}

  // Callbacks that stand in for the daemon: they record what the route asks for in the fixture's
  // lists, or answer from its fields. They capture this, so they are valid just as long as the
  // fixture.
  OlderJobRoute::Host host() {
    OlderJobRoute::Host h;
    h.withState = [this](const std::function<void(OlderJobState&)>& change) { change(state_); };
    // The pair asked about is ignored; one flag answers for any profile and account.
    h.isAnyBackupRunning = [this](std::string_view, std::string_view) { return backupRunning_; };
    h.sendToApplicationOfProfile = [this](const Json& message, int tag, std::string_view profile,
                                          std::string_view account) {
      sent_.push_back({{"message", message}, {"tag", tag}, {"to", std::string(profile) + "/" + std::string(account)}});
    };
    h.onlineBackupCompleted = [this](std::string_view account, std::string_view) { completed_.emplace_back(account); };
    h.notAvailable = [this](std::string_view what) { missing_.emplace_back(what); };
    h.stopProgressChannel = [this](std::string_view operation, std::string_view type, std::string_view profile,
                                   std::string_view account) {
      // The four parts are joined by spaces in the order operation, type, profile, account, which
      // is the text the drive test compares with.
      stops_.push_back(std::string(operation) + " " + std::string(type) + " " + std::string(profile) + " " +
                       std::string(account));
    };
    return h;
  }

  // The extra keys are merged last and replace the defaults: {"UserName", "nodetails"} turns the
  // request for "acct" into one for another account.
  static Json job(const char* kind, const char* state, Json extra = Json::object()) {
    Json j{{"JobType", kind}, {"Profile", "alice"}, {"UserName", "acct"}, {"State", state}};
    j.update(extra);
    return j;
  }

  // An empty dictionary stands for a missing file, an unreadable one and one without jobs alike;
  // tests that mean "never written" check the path itself.
  PlistDict currentJobs() const {
    const auto value = platform::PropertyList::readFile(dir_.file("CurrentJobs.plist"));
    return value && value->asDict() ? *value->asDict() : PlistDict{};
  }

  TempDir dir_;
  OlderJobRegistry registry_;
  OlderJobState state_;
  // While false, a start can go on to job creation; set to true, it makes the route treat a start
  // as steering.
  bool backupRunning_ = false;
  std::vector<Json> sent_;
  std::vector<std::string> completed_;
  std::vector<std::string> missing_;
  std::vector<std::string> stops_;
  OlderJobRoute route_;
};

// Four states times five kinds give 20 requests, each claiming an ejected disk. With an empty
// registry even that claim must not reach the shared state, and no job file may appear.
TEST_F(OlderJobRouteTest, SteeringWithoutARegisteredJobChangesAndSendsNothing) {
  for (const char* state : {"Stop", "Pause", "Resume", "BandwidthChanged"})
    for (const char* kind : {"IntBackup", "IntLocalBackup", "IntRestore", "LocalIntRestore", "VersionRestore"})
      route_.checkForBackup(job(kind, state, {{"isDiskEjectedWhileBackupIsInProgress", true}}));
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(missing_.empty());
  EXPECT_FALSE(TempDir::exists(dir_.file("CurrentJobs.plist")));
  EXPECT_FALSE(state_.mIsDiskEjectedWhileBackupIsInprogress);
}

// One row is one request against one registered job, and the calls are compared as a whole list,
// so an additional call or another order fails the row.
TEST_F(OlderJobRouteTest, SteeringReachesTheRegisteredJobOfItsKind) {
  struct Case {
    // The kind is the one the job is registered under. It can differ from the request's JobType,
    // as in the row where a VersionRestore request steers the job registered as IntRestore.
    const char* name;
    const char* kind;
    Json job;
    bool verifyNow;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"plain stop", "IntBackup", job("IntBackup", "Stop"), false, {"stop"}},
      {"backup-set change, verify now", "IntBackup",
       job("IntBackup", "Stop", {{"BackupSetChanged", 1}, {"excludeSettingsModified", 1}}), true,
       {"backupSetChange", "verifyNow", "stop"}},
      {"backup-set change, exclusions", "IntBackup",
       job("IntBackup", "Stop", {{"BackupSetChanged", 1}, {"excludeSettingsModified", 1}}), false,
       {"backupSetChange", "excludeModified", "stop"}},
      {"exclusions alone mark nothing", "IntBackup", job("IntBackup", "Stop", {{"excludeSettingsModified", 1}}),
       false, {"stop"}},
      {"local stop by timer", "IntLocalBackup", job("IntLocalBackup", "Stop", {{"isBackupStoppedDueToTimer", 1}}),
       false, {"stoppedByTimer", "stop"}},
      {"pause", "IntBackup", job("IntBackup", "Pause"), false, {"pause"}},
      {"resume", "IntLocalBackup", job("IntLocalBackup", "Resume"), false, {"resume"}},
      {"a restore does not pause", "IntRestore", job("IntRestore", "Pause"), false, {}},
      {"nor resume", "LocalIntRestore", job("LocalIntRestore", "Resume"), false, {}},
      {"version restore steers the restore", "IntRestore", job("VersionRestore", "Stop"), false, {"stop"}},
      {"no bandwidth for a local backup", "IntLocalBackup",
       job("IntLocalBackup", "BandwidthChanged", {{"Bandwidthvalue", "5"}}), false, {}},
      {"bandwidth", "IntBackup", job("IntBackup", "BandwidthChanged", {{"Bandwidthvalue", "512"}}), false,
       {"bandwidth 512"}},
      {"no bandwidth for a restore", "IntRestore", job("IntRestore", "BandwidthChanged", {{"Bandwidthvalue", "5"}}),
       false, {}},
      {"a start of a listed job steers nothing", "IntBackup", job("IntBackup", "Start"), false, {}},
      {"unknown state", "IntBackup", job("IntBackup", "Explode"), false, {}},
  };
  for (const auto& c : cases) {
    // A new fake for each row keeps the calls of earlier rows out of the comparison.
    auto fake = std::make_shared<FakeOlderJobController>();
    registry_.add("acct", c.kind, fake);
    state_ = OlderJobState{};
    // The verify-now mark varies by row while the exclusion mark is always set. The rows with both
    // request keys thus show that verify-now wins over exclusions, and the row without
    // BackupSetChanged shows that the exclusion mark alone has no effect.
    state_.isVerifyNowButtonPressed = c.verifyNow;
    state_.isExcludeSettingsModified = true;
    route_.checkForBackup(c.job);
    // The marks must come before "stop" in the list: the job has to know why it is stopped by the
    // time the stop arrives.
    EXPECT_EQ(fake->calls(), c.calls) << c.name;
    // Each mark the stop used is consumed.
    if (c.calls.size() > 1 && c.calls[1] == "verifyNow") {
      // A mark left set would be applied again at the next stop, which may have nothing to do with
      // this change.
      EXPECT_FALSE(state_.isVerifyNowButtonPressed) << c.name;
    }
    if (c.calls.size() > 1 && c.calls[1] == "excludeModified") {
      EXPECT_FALSE(state_.isExcludeSettingsModified) << c.name;
    }
    // The registry is shared by the rows, and many use the same account and kind, so the entry is
    // taken out before the next row adds its own.
    registry_.remove("acct", c.kind);
  }
  EXPECT_TRUE(missing_.empty());
}

// The eject mark lives in the shared state, not in the job, so it has to be set even though this
// fake is told not to take stops and records no call.
TEST_F(OlderJobRouteTest, AStopOfALocalBackupMarksTheEjectEvenWhenTheJobIgnoresStops) {
  auto fake = std::make_shared<FakeOlderJobController>(/*takesStop=*/false);
  registry_.add("acct", "IntLocalBackup", fake);
  route_.checkForBackup(job("IntLocalBackup", "Stop", {{"isDiskEjectedWhileBackupIsInProgress", 1}}));
  EXPECT_TRUE(state_.mIsDiskEjectedWhileBackupIsInprogress);
  EXPECT_TRUE(fake->calls().empty());
  // Another account's request never reaches this job.
  route_.checkForBackup(Json{{"JobType", "IntLocalBackup"}, {"Profile", "bob"}, {"UserName", "other"}, {"State", "Pause"}});
  EXPECT_TRUE(fake->calls().empty());
}

// No controller factory is set in this test, so a valid start gets as far as job creation and is
// reported through notAvailable, once per request. Nothing may be recorded in CurrentJobs for a
// job that was never made.
TEST_F(OlderJobRouteTest, AStartHasNoJobToCreate) {
  route_.checkForBackup(job("IntRestore", "Start"));
  route_.checkForBackup(job("IntBackup", "Start"));
  EXPECT_EQ(missing_, (std::vector<std::string>{"older job controllers", "older job controllers"}));
  EXPECT_FALSE(TempDir::exists(dir_.file("CurrentJobs.plist")));

  // A running core backup of the pair, or a listed older backup, makes it a steering request.
  missing_.clear();
  // The same start now counts as steering. No job is registered, so it ends without effect, and
  // the missing-controller report stays empty.
  backupRunning_ = true;
  route_.checkForBackup(job("IntBackup", "Start"));
  EXPECT_TRUE(missing_.empty());
}

// The flag holds a start back and answers the profile's application instead. The held request does
// not clear the flag, so a further plain start would be held as well.
TEST_F(OlderJobRouteTest, ABackupAboutToRestartHoldsAStartUnlessTheFlagIsReset) {
  route_.setBackupWillRestart(true);
  route_.checkForBackup(job("IntBackup", "Start"));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0]["message"], (Json{{"type", "BackupWillRestart"}, {"data", ""}}));
  EXPECT_EQ(sent_[0]["tag"], 100);
  EXPECT_EQ(sent_[0]["to"], "alice/acct");
  EXPECT_TRUE(missing_.empty());
  EXPECT_TRUE(route_.backupWillRestart());

  // ResetBackupFlag clears the flag before the check, so this very request passes: no second
  // message is sent, and it reaches job creation, seen here as the missing-controller report.
  route_.checkForBackup(job("IntBackup", "Start", {{"ResetBackupFlag", 1}}));
  EXPECT_FALSE(route_.backupWillRestart());
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(missing_, std::vector<std::string>{"older job controllers"});
}

// The bad requests are a bare string, an array, a JobType that is a number, an account name that
// would climb out of its folder, and an unknown kind. A registered IntBackup job is there to show
// that none of them is taken for a request to it.
TEST_F(OlderJobRouteTest, MalformedRequestsAreIgnored) {
  registry_.add("acct", "IntBackup", std::make_shared<FakeOlderJobController>());
  for (const Json& bad : {Json("Stop"), Json::array(), Json{{"JobType", 3}, {"UserName", "acct"}, {"State", "Stop"}},
                          Json{{"JobType", "IntBackup"}, {"UserName", "../acct"}, {"State", "Start"}},
                          Json{{"JobType", "Other"}, {"UserName", "acct"}, {"State", "Start"}}})
    route_.checkForBackup(bad);
  EXPECT_TRUE(missing_.empty());
  // The registry hands back the base type; the cast holds because the test registered a fake under
  // this key.
  EXPECT_TRUE(std::static_pointer_cast<FakeOlderJobController>(registry_.find("acct", "IntBackup"))->calls().empty());
}

// Two layouts share the file: the coordinator keeps an array under an account, the older route a
// dictionary of kind to profile. The route may change its own layout only and must leave the other
// untouched.
TEST_F(OlderJobRouteTest, TheOlderCurrentJobsLayoutAddsAndDropsKinds) {
  // The coordinator's entry of another account stays as it is.
  const PlistValue coordinator(PlistArray{PlistValue(PlistDict{{"Profile", "bob"}})});
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("CurrentJobs.plist"), PlistDict{{"other", coordinator}}));

  EXPECT_TRUE(route_.writeDaemonJobforUser("acct", "IntBackup", "alice"));
  EXPECT_TRUE(route_.writeDaemonJobforUser("acct", "IntRestore", "alice"));
  // The value under "other" is an array, so there is no dictionary to add a kind to. The call
  // returns false and the comparison below shows the array unchanged.
  EXPECT_FALSE(route_.writeDaemonJobforUser("other", "IntBackup", "bob"));
  EXPECT_EQ(currentJobs(), (PlistDict{{"other", coordinator},
                                      {"acct", PlistDict{{"IntBackup", "alice"}, {"IntRestore", "alice"}}}}));

  registry_.add("acct", "IntBackup", std::make_shared<FakeOlderJobController>());
  // One call undoes three things: the kind leaves the file, the controller leaves the registry,
  // and the end of the backup is reported with the account's name.
  EXPECT_TRUE(route_.OperationFinishedForUser("acct", "IntBackup", "alice"));
  EXPECT_EQ(currentJobs(), (PlistDict{{"other", coordinator}, {"acct", PlistDict{{"IntRestore", "alice"}}}}));
  EXPECT_EQ(registry_.find("acct", "IntBackup"), nullptr);
  EXPECT_EQ(completed_, std::vector<std::string>{"acct"});

  EXPECT_TRUE(route_.OperationFinishedForUser("acct", "IntRestore", "alice"));
  // With its last kind gone the account's key is dropped too, so no empty dictionary stays behind.
  EXPECT_EQ(currentJobs(), (PlistDict{{"other", coordinator}}));
  EXPECT_EQ(completed_.size(), 1u);  // only an online backup's end reaches the enumeration
}

TEST_F(OlderJobRouteTest, ChecksumsValidateOnlyWithBothPairsEqual) {
  const std::string key = dir_.file("keys/acct");
  const std::string root = dir_.file("root");
  dir_.write("keys/acctENCL", "the key");
  // The file's content is of no interest; writing it brings the root folder into being.
  dir_.write("root/.keep", "");
  ASSERT_TRUE(OlderJobRoute::createTempCheckSums("acct", key, root));
  EXPECT_EQ(TempDir::read(key + "ENCLTEMP.chk"), DKUtility::md5HashOfString("the key"));
  EXPECT_EQ(TempDir::read(root + "/accttemp.chk"), DKUtility::md5HashOfString("acct"));
  struct stat info {};
  ASSERT_EQ(::stat((root + "/accttemp.chk").c_str(), &info), 0);
  // The mask drops the file-type bits, leaving the permissions: the owner may read and write,
  // group and others have no access.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_FALSE(OlderJobRoute::validateCheckSums("acct", key, root));  // the stored halves are missing

  const std::string keyDigest = TempDir::read(key + "ENCLTEMP.chk");
  const std::string userDigest = TempDir::read(root + "/accttemp.chk");
  // The stored half is a copy of the temporary one, so the key pair is now equal; validation must
  // still fail until the user pair is complete.
  dir_.write("keys/acctENCL.chk", keyDigest);
  EXPECT_FALSE(OlderJobRoute::validateCheckSums("acct", key, root));  // one file of the user pair missing
  dir_.write("root/acct.chk", userDigest);
  EXPECT_TRUE(OlderJobRoute::validateCheckSums("acct", key, root));

  dir_.write("keys/acctENCL", "another key");  // a changed key no longer matches its stored digest
  // The temporary digest is made anew from the changed key while ENCL.chk keeps the old one. The
  // user pair is still equal, so the key pair alone decides the failure.
  ASSERT_TRUE(OlderJobRoute::createTempCheckSums("acct", key, root));
  EXPECT_FALSE(OlderJobRoute::validateCheckSums("acct", key, root));
  EXPECT_FALSE(OlderJobRoute::validateCheckSums("../acct", key, root));
}

// toJson and fromJson must be inverse for a well-formed message, since clients get this form and a
// kept message is later sent again from it.
TEST(JobProgressMessageTest, TheMessageFormAndItsPausedCopy) {
  const JobProgressMessage message{Json{{"filename", "a.txt"}}, "IntBackup", "InProgress", "acct"};
  const Json form = message.toJson();
  EXPECT_EQ(form, (Json{{"type", "Progress"}, {"data", {{"filename", "a.txt"}}}, {"operation", "IntBackup"},
                        {"State", "InProgress"}, {"UserName", "acct"}}));
  const auto read = JobProgressMessage::fromJson(form);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toJson(), form);
  EXPECT_FALSE(JobProgressMessage::fromJson(Json{{"type", "operationProgress"}, {"operation", "IntBackup"},
                                                 {"State", "Start"}, {"UserName", "acct"}}));
  EXPECT_FALSE(JobProgressMessage::fromJson(Json{{"type", "Progress"}, {"operation", 3}, {"State", "Start"},
                                                 {"UserName", "acct"}}));

  // The paused copy adds one key to the data that is there. A message without data gets an object
  // holding that key alone.
  EXPECT_EQ(message.paused().data, (Json{{"filename", "a.txt"}, {"Pause", "pause"}}));
  EXPECT_EQ(JobProgressMessage{}.paused().data, (Json{{"Pause", "pause"}}));
}

// The jobs cover the separate reasons for a message: a paused backup with a kept message, a paused
// and retrying restore, and a local backup whose small-files transfer has started. A job of
// another account is registered as well and must not show up in any list.
TEST_F(OlderJobRouteTest, AReturningClientHearsOfItsProfilesPausedAndRetryingJobsOnly) {
  const JobProgressMessage kept{Json{{"filename", "a.txt"}, {"showPercentage", "40"}}, "IntBackup", "InProgress",
                                "acct"};
  auto backup = std::make_shared<FakeOlderJobController>(true, "alice");
  backup->setPaused(true, kept);
  auto restore = std::make_shared<FakeOlderJobController>(true, "alice");
  restore->setPaused(true, JobProgressMessage{"", "IntRestore", "InProgress", "acct"});
  restore->setRetrying(true);
  // The job stays registered as IntRestore, but this mark changes the operation named in its
  // messages to IntLocalRestore, as the retry list below expects.
  restore->setLocalDiskRestore(true);
  auto local = std::make_shared<FakeOlderJobController>(true, "alice");
  local->setWifiSmallFilesTransferStarted(true);
  registry_.add("acct", "IntBackup", backup);
  registry_.add("acct", "IntRestore", restore);
  registry_.add("acct", "IntLocalBackup", local);
  registry_.add("other", "IntBackup", std::make_shared<FakeOlderJobController>());

  route_.UserpauseState("acct", "alice");
  const auto message = [](const JobProgressMessage& m) { return m.toJson(); };
  // The backup's kept message comes back with the Pause key added, keeping its file name and
  // percentage. The local backup has no kept message, so a bare Start is sent for it.
  std::vector<Json> expected = {
      {{"message", message(kept.paused())}, {"tag", 100}, {"to", "alice/acct"}},
      {{"message", message({"", "IntLocalBackup", "Start", "acct"})}, {"tag", 100}, {"to", "alice/acct"}},
  };
  EXPECT_EQ(sent_, expected);  // a paused restore is not resent

  sent_.clear();
  // Only the restore is retrying at this point. It has no kept state message, so a Start is sent
  // in its place, followed by Retry; the order lets the client know of the job before its state.
  route_.UserRetryState("acct", "alice");
  expected = {
      {{"message", message({"", "IntLocalRestore", "Start", "acct"})}, {"tag", 100}, {"to", "alice/acct"}},
      {{"message", message({"", "IntLocalRestore", "Retry", "acct"})}, {"tag", 100}, {"to", "alice/acct"}},
  };
  EXPECT_EQ(sent_, expected);

  // A kept state message goes first as it stands.
  sent_.clear();
  backup->setRetrying(true, kept);
  route_.UserRetryState("acct", "alice");
  // Two retrying jobs with two messages each make four, the backup's pair first.
  ASSERT_EQ(sent_.size(), 4u);
  EXPECT_EQ(sent_[0]["message"], message(kept));
  EXPECT_EQ(sent_[1]["message"], message({"", "IntBackup", "Retry", "acct"}));

  // Another profile's client that registered with the same account hears nothing of alice's jobs.
  sent_.clear();
  // The jobs carry the profile "alice", so asking for "bob" matches none even with the right
  // account. The next calls try an account without jobs and a name that is no valid account.
  route_.UserpauseState("acct", "bob");
  route_.UserRetryState("acct", "bob");
  route_.UserpauseState("nobody", "alice");
  route_.UserRetryState("../acct", "alice");
  EXPECT_TRUE(sent_.empty());
}

// Makes the missing folders first, because an output stream does not create them and would fail
// without a word. Existing content is replaced.
void writeText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The permission list maps a drive's name to 0 or 1. "USB" with 0 is refused, "Disk2" with 1 is
// allowed, and a drive the list does not name is allowed too. Runs against a real profile, as the
// list is looked up under that profile's home.
TEST_F(OlderJobRouteTest, ARefusedLocalDriveGetsNoJobAndTheBrowsersAreTold) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  testsupport::TestResource resource(PlistDict{{"ApplicationSupportFolderPath", "%@/.local/share/velmor"}});
  const std::string list = user->home() + "/.local/share/velmor/localDrivesPermissions.plist";
  writeText(list, platform::PropertyList::toXml(PlistValue(PlistDict{{"USB", 0}, {"Disk2", 1}})));
  struct Row {
    const char* drive;
    bool refused;
  };
  for (const Row row : {Row{"USB", true}, Row{"Disk2", false}, Row{"Unlisted", false}}) {
    stops_.clear();
    missing_.clear();
    Json request = job("IntLocalBackup", "Start", {{"DriveName", row.drive}});
    // The helper fills in "alice"; without the real profile's name the route would look for the
    // list in another home.
    request["Profile"] = user->name();
    route_.checkForBackup(request);
    if (row.refused) {
      // The refusal goes out through stopProgressChannel, and creation is never reached, so no
      // missing-controller report appears. For an allowed drive it is the other way round.
      EXPECT_EQ(stops_, (std::vector<std::string>{"Backup 2 " + user->name() + " acct"})) << row.drive;
      EXPECT_TRUE(missing_.empty()) << row.drive;
    } else {
      EXPECT_TRUE(stops_.empty()) << row.drive;
      EXPECT_EQ(missing_, (std::vector<std::string>{"older job controllers"})) << row.drive;
    }
  }
  // A link in place of the list is never followed.
  std::filesystem::remove(list);
  std::filesystem::create_symlink(dir_.file("elsewhere.plist"), list);
  // The link's target refuses "USB" just as the real list did. Had the route followed the link, a
  // stop would be recorded here.
  writeText(dir_.file("elsewhere.plist"), platform::PropertyList::toXml(PlistValue(PlistDict{{"USB", 0}})));
  stops_.clear();
  Json request = job("IntLocalBackup", "Start", {{"DriveName", "USB"}});
  request["Profile"] = user->name();
  route_.checkForBackup(request);
  EXPECT_TRUE(stops_.empty());
}

// A kind's controller that records its start and its stop.
class RecordingLegacyController : public LegacyOperationController {
 public:
  using LegacyOperationController::LegacyOperationController;
  // Neither override does any work or reports an end, so a started job stays registered until the
  // test calls OperationFinishedForUser.
  void start() override { calls.push_back("start"); }
  void stop() override { calls.push_back("stop"); }
  std::vector<std::string> calls;
};

// Follows jobs from request to end with a factory in place. Earlier jobs must be finished before
// later starts, because a running one changes how the next request is treated.
TEST_F(OlderJobRouteTest, AnAcceptedStartIsRecordedRegisteredAndStartedAndOnlyItsProfileSteersIt) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  testsupport::TestResource resource(PlistDict{{"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
                                               {"ZtsUserDetails", dir_.file("users/%@/ZtsUserDetails.plist")},
                                               {"RootUserFolder", dir_.file("users/%@")},
                                               {"ApplicationSupportFolderPath", "%@/.local/share/velmor"}});
  const std::string details = user->home() + "/.config/velmor/acct/LoginDetails.plist";
  writeText(details, platform::PropertyList::toXml(PlistValue(PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}})));
  // The files were made by the test's own process, so ownership of the details file and the
  // folders above it is handed to the profile, up to but not including its home. Starting from
  // LoginDetails.plist that is four paths: the file, acct, velmor and .config.
  for (std::filesystem::path p = details; p.string().size() > user->home().size(); p = p.parent_path())
    ASSERT_EQ(::lchown(p.c_str(), user->uid(), user->gid()), 0);

  testsupport::RecordingLegacyHost host;
  LegacyControllerFactory factory(host);
  std::vector<std::shared_ptr<RecordingLegacyController>> made;
  // One maker serves the three kinds and keeps a second reference to each controller, so the test
  // can still read its calls after the registry has let go of it.
  const auto maker = [&](LegacyStart start, LegacyHost& h) {
    made.push_back(std::make_shared<RecordingLegacyController>(std::move(start), h));
    return made.back();
  };
  factory.setMaker(LegacyKind::online, maker);
  factory.setMaker(LegacyKind::local, maker);
  factory.setMaker(LegacyKind::restore, maker);
  // The route is given the address of a local object, so no start may be sent through it once this
  // test body has ended.
  route_.setControllerFactory(&factory);
  // The profile is set after the extra keys are merged, so a row can replace the account or a path
  // but not the profile.
  const auto ofUser = [&](const char* kind, const char* state, Json extra = Json::object()) {
    Json j = job(kind, state, std::move(extra));
    j["Profile"] = user->name();
    return j;
  };

  route_.checkForBackup(ofUser("IntBackup", "Start"));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->calls, std::vector<std::string>{"start"});
  // The registry must hold the very object that was started; a stop sent to a different one would
  // leave the job running.
  EXPECT_EQ(registry_.find("acct", "IntBackup"), made[0]);
  EXPECT_EQ(currentJobs(), (PlistDict{{"acct", PlistDict{{"IntBackup", user->name()}}}}));

  // A local start while the online job runs makes nothing; steering naming another profile changes nothing.
  route_.checkForBackup(ofUser("IntLocalBackup", "Start"));
  // This stop names "alice", while the job belongs to the test profile. The account matches, so it
  // is the profile that keeps the stop away from the job.
  route_.checkForBackup(job("IntBackup", "Stop"));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->calls, std::vector<std::string>{"start"});
  route_.checkForBackup(ofUser("IntBackup", "Stop"));
  EXPECT_EQ(made[0]->calls, (std::vector<std::string>{"start", "stop"}));
  // The end has to be reported by hand: the recording job's stop does not do it, and the job would
  // otherwise still be listed for the next start.
  ASSERT_TRUE(route_.OperationFinishedForUser("acct", "IntBackup", user->name()));

  // A version restore runs as the restore job.
  route_.checkForBackup(ofUser("VersionRestore", "Start"));
  ASSERT_EQ(made.size(), 2u);
  // The registered kind is IntRestore, not the VersionRestore of the request, so the end below is
  // reported under IntRestore as well.
  EXPECT_EQ(registry_.find("acct", "IntRestore"), made[1]);
  ASSERT_TRUE(route_.OperationFinishedForUser("acct", "IntRestore", user->name()));

  // Refused starts make, record and register nothing.
  const Json refused[] = {
      ofUser("IntBackup", "Start", {{"UserName", "nodetails"}}),
      ofUser("IntRestore", "Start", {{"mpcName", "../x"}}),
      ofUser("LocalIntRestore", "Start", {{"nick_name", "a/b"}}),
      ofUser("IntRestore", "Start", {{"device_id", ".."}}),
      ofUser("IntLocalBackup", "Start", {{"DriveName", "/media/../etc"}}),
      ofUser("IntLocalBackup", "Start", {{"DriveName", "a/b"}}),
      ofUser("IntLocalBackup", "Start", {{"mpcName", 7}}),
  };
  // Counts controllers that received a call rather than controllers made, so the check is about
  // jobs that truly started.
  const auto started = [&] {
    return std::count_if(made.begin(), made.end(), [](const auto& m) { return !m->calls.empty(); });
  };
  for (const Json& request : refused) route_.checkForBackup(request);
  // The two are the online backup and the version restore from above. The refused rows try an
  // account without login details, names containing ".." or a slash, and a number where text is
  // expected.
  EXPECT_EQ(started(), 2);
  EXPECT_EQ(currentJobs(), PlistDict{});
  EXPECT_TRUE(registry_.kindsForAccount("acct").empty());
  EXPECT_TRUE(registry_.kindsForAccount("nodetails").empty());

  // A drive named by an absolute path is a drive; the local backup starts with no ejected disk on record.
  state_.mIsDiskEjectedWhileBackupIsInprogress = true;
  // A slash is allowed when the drive is given as an absolute path, whereas "a/b" and
  // "/media/../etc" were refused above. The eject mark is set beforehand so that its clearing can
  // be seen.
  route_.checkForBackup(ofUser("IntLocalBackup", "Start", {{"DriveName", "/media/USB"}}));
  EXPECT_EQ(started(), 3);
  EXPECT_FALSE(state_.mIsDiskEjectedWhileBackupIsInprogress);
  EXPECT_EQ(currentJobs(), (PlistDict{{"acct", PlistDict{{"IntLocalBackup", user->name()}}}}));
}

}  // namespace
}  // namespace velmor::daemon
