// The older job's cancel and its texts, the local-backup stop and online restart, the scheduler status
// files, the desktop notice's quota details, the root folder check and machine adoption.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/StringExtensions.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/core/UserDS.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PlistDict;
using testsupport::TempDir;

// Drives OlderJobStops through a Host whose callbacks record instead of act, then checks what was
// recorded and what changed on disk. Outgoing messages land in sent_, channel and enumeration
// stops in calls_, and job requests in jobs_, so a test reads these vectors after calling one of
// the methods. Delayed work goes onto a manual clock and runs when the test advances it, which
// lets the 8 and 20 second waits be checked at their exact boundary. The paths the code looks up
// come from a resource table pointing into a temporary folder. Several tests run a table of rows
// against one fixture, so what a row leaves behind has to be cleared before the next.
struct Sent {
  std::string to;  // "monitors", "account:<a>", "profile:<p>/<a>"
  Json message;
  int tag;
};

// Supplies the temporary folder, resource paths, manual clock and recording vectors. A test
// changes a callback by taking host(), assigning the member and then moving the Host into
// OlderJobStops.
class OlderJobStopsTest : public ::testing::Test {
 protected:
  // The %@ in a path stands where the account name goes: for "acct" the tests put
  // UserDetails.plist at lib/users/acct/UserDetails.plist.
  OlderJobStopsTest()
      : resource_(PlistDict{
            {"ApplicationStatusPath", dir_.file("run/ApplicationStatus.plist")},
            {"ApplicationRootFolderPath", dir_.file("lib")},
            {"UserDetailsPath", dir_.file("lib/users/%@/UserDetails.plist")},
            {"PlanFilePath", dir_.file("lib/users/%@/Plan.txt")},
            {"AccountTypeFilePath", dir_.file("lib/users/%@/AccountType.txt")},
            {"DeviceInfoPath", dir_.file("lib/users/%@/DeviceInfo.plist")},
            {"MachineAdoptStatus", dir_.file("lib/users/%@/MachineAdopted.plist")},
            {"RSyncCancelFilePath", dir_.file("lib/rsync-cancel.txt")},
        }) {
    // Both folders are made up front because tests write property lists straight into them.
    fs::create_directories(dir_.file("lib/users/acct"));
    fs::create_directories(dir_.file("run"));
  }

  // The callbacks capture the fixture, so they may outlive an OlderJobStops but not the test.
  // Callbacks for the progress window, the engines and the checksum and pending records are left
  // unset here, so tests using a plain host() also exercise a cancel without them; the tests that
  // look at those effects assign them.
  OlderJobStops::Host host() {
    OlderJobStops::Host h;
    h.sendToAllMonitors = [this](const Json& m, int tag) { sent_.push_back({"monitors", m, tag}); };
    h.sendToApplicationsOfAccount = [this](const Json& m, int tag, std::string_view a) {
      sent_.push_back({"account:" + std::string(a), m, tag});
    };
    h.accountUserName = [] { return std::string("acct"); };
    // The console user is the name expected as the profile, "alice", when the state holds no
    // profile of its own. It differs from the account "acct" so that swapped arguments show up in
    // the recorded strings.
    h.consoleUserName = [] { return std::string("alice"); };
    // Reads accountType_ at call time, so a test can change the account type between two cancels
    // on the same object.
    h.typeOfUser = [this](std::string_view) { return accountType_; };
    h.stopOnlineEnumeration = [this](std::string_view p, std::string_view a) {
      calls_.push_back("stopEnumeration " + std::string(p) + " " + std::string(a));
    };
    h.checkForBackup = [this](const Json& job) { jobs_.push_back(job); };
    h.stopProgressChannel = [this](std::string_view o, std::string_view t, std::string_view p,
                                   std::string_view a) {
      calls_.push_back("stopProgressChannel " + std::string(o) + " " + std::string(t) + " " + std::string(p) +
                       " " + std::string(a));
    };
    h.invokeConnectedChannels = [this](const Json& d) { calls_.push_back("scheduler " + d.dump()); };
    h.stopConnectedChannelForUser = [this](std::string_view a) {
      calls_.push_back("stopConnected " + std::string(a));
    };
    h.stopAdminChannelForUser = [this](std::string_view a) {
      calls_.push_back("stopAdmin " + std::string(a));
    };
    // The due time is fixed when the work is queued, counted from the manual clock's current time.
    // Nothing runs until a test calls advance.
    h.after = [this](std::chrono::steady_clock::duration delay, std::function<void()> work) {
      clock_->callAt(clock_->now() + delay, std::move(work));
    };
    return h;
  }

  std::vector<std::string> typesSent() const {
    std::vector<std::string> types;
    for (const auto& s : sent_) types.push_back(s.message.value("type", ""));
    return types;
  }

  // Must stay declared before resource_: members are initialised in declaration order, and the
  // constructor builds the resource paths from dir_.
  TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::vector<Sent> sent_;
  std::vector<std::string> calls_;
  std::vector<Json> jobs_;
  // Starts as a storage account, the type for which a cancel also stops the online enumeration.
  int accountType_ = UserDS::kUserTypeStorage;
};

// One cancel case: the state and argument going in, the text appended to the session log, and the
// full content of the .summary file. The two texts are listed apart because their line breaks
// differ: the user's cancel starts with a newline in the log but ends with one in the summary.
struct TextRow {
  const char* name;
  OlderJobState state;
  std::optional<std::string> reason;
  std::string session;
  std::string summary;
};

// Lets a table row set a few flags inline on an otherwise default state.
OlderJobState with(std::function<void(OlderJobState&)> set) {
  OlderJobState state;
  set(state);
  return state;
}

// Row order matters less than the overlaps: the restore row also passes a reason and must ignore
// it, while the text argument row also has the Verify Now flag set and must still use the
// argument. The last three rows share isBackupSetChangeForSch; the Verify Now or exclusion flag
// picks the more specific text, and without either the general set-changed text is used.
TEST_F(OlderJobStopsTest, CancelTextsFollowWhatEndedTheJob) {
  const TextRow rows[] = {
      {"restore", with([](auto& s) { s.isRestore = true; }), "ignored for a restore",
       "\nRestore operation cancelled by the user", "\nRestore operation cancelled by the user\n"},
      {"a text argument", with([](auto& s) { s.isVerifyNowButtonPressed = true; }), "\nStopped: reason\n",
       "\nStopped: reason\n", "\nStopped: reason\n"},
      {"disk ejected", with([](auto& s) { s.mIsDiskEjectedWhileBackupIsInprogress = true; }), std::nullopt,
       "\nBackup failed since the selected disk for local backup was ejected. Kindly load the disk again to "
       "continue backups.\n",
       "\nBackup failed since the selected disk for local backup was ejected. Kindly load the disk again to "
       "continue backups.\n"},
      {"the user", OlderJobState{}, std::nullopt, "\nBackup operation cancelled by the user",
       "Backup operation cancelled by the user\n"},
      {"verify now", with([](auto& s) { s.isBackupSetChangeForSch = s.isVerifyNowButtonPressed = true; }),
       std::nullopt,
       "\nUnable to continue the backup operation. Reason : Backup operation cancelled since user clicked on "
       "Verify Now button .",
       "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on "
       "Verify Now button .\n"},
      {"exclusions", with([](auto& s) { s.isBackupSetChangeForSch = s.isExcludeSettingsModified = true; }),
       std::nullopt,
       "\nUnable to continue the backup operation. Reason : Backup operation cancelled since exclude "
       "settings are "
       "modified.",
       "Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings "
       "are "
       "modified.\n"},
      {"set changed", with([](auto& s) { s.isBackupSetChangeForSch = true; }), std::nullopt,
       "\nBackup operation cancelled since backup set is changed during on going backup",
       "Backup operation cancelled since backup set is changed during on going backup\n"},
  };
  for (const TextRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A log named "restore.txt" is expected to give "restore.summary" beside it, the extension
    // being replaced and not added to.
    const std::string log = dir_.file(std::string("logs/") + row.name + ".txt");
    fs::create_directories(dir_.file("logs"));
    // The helper takes a path relative to the temporary folder, hence the conversion. The starting
    // word "session" is what later shows that the cancel appends to the log and does not overwrite
    // it.
    dir_.write(fs::relative(log, dir_.path()), "session");
    OlderJobStops stops(host());
    stops.withState([&](OlderJobState& s) {
      // The row's state replaces the whole object, so the running flag and log path must be set
      // after it or they would be lost.
      s = row.state;
      s.mIsBackupRunning = true;
      s.mSessionFilePath = log;
    });
    stops.cancelBackupProcess(row.reason);
    EXPECT_EQ(TempDir::read(log), "session" + row.session);
    EXPECT_EQ(TempDir::read(dir_.file(std::string("logs/") + row.name + ".summary")), row.summary);
    // The flags that chose a text are spent.
    EXPECT_FALSE(stops.state().isVerifyNowButtonPressed && row.state.isBackupSetChangeForSch);
    // The second operand limits the check to rows where the set-change flag was on. For the text
    // argument row it is false, so nothing is claimed there about flags that did not choose the
    // text.
    EXPECT_FALSE(stops.state().isExcludeSettingsModified && row.state.isBackupSetChangeForSch);
  }
}

TEST_F(OlderJobStopsTest, CancelWithNoOlderJobTouchesNoSessionLogButTellsTheMonitors) {
  const std::string log = dir_.write("logs/last.txt", "a finished operation's log");
  OlderJobStops stops(host());
  // Sets a log path but leaves the running flag at its default, the state after an operation has
  // finished. The path alone must not make a cancel write to that log.
  stops.withState([&](OlderJobState& s) { s.mSessionFilePath = log; });
  stops.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(TempDir::read(log), "a finished operation's log");
  EXPECT_FALSE(TempDir::exists(dir_.file("logs/last.summary")));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, "monitors");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(sent_[0].message, (Json{{"type", "SetResumeState"}, {"data", {{"message", ""}}}}));
  EXPECT_EQ(sent_[0].tag, 8);
  // A storage account's online enumeration stops; the console's channel closes, and the scheduler record
  // goes to the web console 8 seconds later.
  EXPECT_EQ(calls_, (std::vector<std::string>{"stopEnumeration alice acct",
                                              "stopProgressChannel Backup 2 alice acct"}));
  // Checks both sides of the delay: at 7 seconds there are still two calls, at 8 the scheduler
  // record makes three.
  clock_->advance(std::chrono::seconds(7));
  EXPECT_EQ(calls_.size(), 2u);
  clock_->advance(std::chrono::seconds(1));
  ASSERT_EQ(calls_.size(), 3u);
  // Comparing dumped text works whatever order the keys are written in here, since this JSON type
  // keeps object keys sorted.
  const Json pushed{
      {"BackupType", "online"}, {"UserName", "acct"}, {"ChannelType", "Scheduler"}, {"Profile", "alice"}};
  EXPECT_EQ(calls_[2], "scheduler " + pushed.dump());
  EXPECT_TRUE(stops.state().mIsBackupCancel);
  EXPECT_TRUE(stops.state().mFilesEnumerationDone);

  // A dedup account has no online enumeration to stop.
  calls_.clear();
  // Takes effect on the existing object because the callback reads the field on each call. The
  // clock is not advanced after this cancel, so no scheduler record joins the expected list.
  accountType_ = UserDS::kUserTypeDedup;
  stops.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(calls_, (std::vector<std::string>{"stopProgressChannel Backup 2 alice acct"}));
}

TEST_F(OlderJobStopsTest, TheJobEndMessageComesOnceAfterTheResumeStateAndTheCancelTexts) {
  const std::string log = dir_.write("logs/run.txt", "");
  auto h = host();
  std::vector<std::string> seen;
  // Stores how many messages were already sent plus the summary's content at the moment of the
  // call. The expected "1 Backup operation cancelled by the user" therefore proves the order, and
  // the single element proves that the window is closed once.
  h.closeBackupProgressWindow = [&] {
    seen.push_back(std::to_string(sent_.size()) + " " + TempDir::read(dir_.file("logs/run.summary")));
  };
  OlderJobStops stops(std::move(h));
  stops.withState([&](OlderJobState& s) {
    s.mIsBackupRunning = true;
    s.mSessionFilePath = log;
  });
  stops.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::string>{"1 Backup operation cancelled by the user\n"}));
}

// One content of the current-jobs file and whether it should lead to a stop request. An empty
// entry means the file exists but has no key for the account.
struct RestartRow {
  const char* name;
  std::optional<platform::PlistValue> entry;  // the account's value in the current-jobs file
  bool stopped;
};

// The online start is expected in every row, 20 seconds after the request, whether or not a local
// backup was stopped. The stop, when there is one, is requested at once. A stop needs a dictionary
// entry naming the same profile; "bob" or an array around the same dictionary gives none.
TEST_F(OlderJobStopsTest, LocalBackupStopsAndOnlineBackupStartsTwentySecondsLater) {
  const RestartRow rows[] = {
      {"the older layout lists the profile's local backup",
       platform::PlistValue(PlistDict{{"IntLocalBackup", "alice"}}), true},
      {"another profile's local backup", platform::PlistValue(PlistDict{{"IntLocalBackup", "bob"}}), false},
      {"the coordinator's list layout",
       platform::PlistValue(platform::PlistArray{PlistDict{{"IntLocalBackup", "alice"}}}), false},
      {"no entry", std::nullopt, false},
  };
  const Json stop{
      {"JobType", "IntLocalBackup"}, {"Profile", "alice"}, {"State", "Stop"}, {"UserName", "acct"}};
  const Json start{{"JobType", "IntBackup"},
                   {"Profile", "alice"},
                   {"State", "Start"},
                   {"RestartBackUp", "IntBackup"},
                   {"UserName", "acct"}};
  for (const RestartRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The vector belongs to the fixture, so the previous row's start would otherwise be counted
    // here.
    jobs_.clear();
    const std::string jobsFile = dir_.file("lib/CurrentJobs.plist");
    PlistDict all;
    if (row.entry) all["acct"] = *row.entry;
    ASSERT_TRUE(platform::PropertyList::writeFile(jobsFile, platform::PlistValue(all)));
    OlderJobStops stops(host());
    stops.stopLocalBackupAndStartOnlineBackup("acct", "alice", jobsFile);
    EXPECT_EQ(jobs_, row.stopped ? std::vector<Json>{stop} : std::vector<Json>{});
    // In the first row the count is 1 at 19 seconds, the stop alone, and the last element becomes
    // the start at 20. In the other rows it goes from 0 to 1.
    clock_->advance(std::chrono::seconds(19));
    EXPECT_EQ(jobs_.size(), row.stopped ? 1u : 0u);
    clock_->advance(std::chrono::seconds(1));
    // Has to end the test on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(jobs_.empty());
    EXPECT_EQ(jobs_.back(), start);
  }
}

// A client repeating the request while the restart waits queues no more work: one online start per account
// and profile, and a request after that start waits its own 20 seconds again.
TEST_F(OlderJobStopsTest, RepeatedRequestsWhileTheRestartWaitsStartOneOnlineBackup) {
  const std::string jobsFile = dir_.file("lib/CurrentJobs.plist");
  // An empty jobs file means no stop requests, so whatever reaches jobs_ below is an online start.
  ASSERT_TRUE(platform::PropertyList::writeFile(jobsFile, platform::PlistValue(PlistDict{})));
  OlderJobStops stops(host());
  for (int i = 0; i < 1000; ++i) stops.stopLocalBackupAndStartOnlineBackup("acct", "alice", jobsFile);
  stops.stopLocalBackupAndStartOnlineBackup("acct", "bob", jobsFile);
  // 1000 requests for "alice" and one for "bob" leave two queued items, one per account and
  // profile pair.
  EXPECT_EQ(clock_->pendingCount(), 2u);
  clock_->advance(std::chrono::seconds(20));
  ASSERT_EQ(jobs_.size(), 2u);
  EXPECT_EQ(jobs_[0]["Profile"], "alice");
  EXPECT_EQ(jobs_[1]["Profile"], "bob");
  // The earlier start has released the pair, so this request queues a new restart and the total
  // goes from 2 to 3.
  stops.stopLocalBackupAndStartOnlineBackup("acct", "alice", jobsFile);
  clock_->advance(std::chrono::seconds(20));
  EXPECT_EQ(jobs_.size(), 3u);
}

// The controller can go before its delayed restart is due (a logout, the daemon's end): the queued work
// must not reach the object that is gone.
TEST_F(OlderJobStopsTest, ARestartQueuedByAnObjectThatIsGoneDoesNotRun) {
  const std::string jobsFile = dir_.file("lib/CurrentJobs.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(jobsFile, platform::PlistValue(PlistDict{})));
  {
    // Destroyed at the closing brace while the clock still holds its queued work. The fixture that
    // the callbacks write to stays alive, so a start that ran anyway would appear in jobs_.
    OlderJobStops stops(host());
    stops.stopLocalBackupAndStartOnlineBackup("acct", "alice", jobsFile);
  }
  // Goes past the 20 second due time, so the queued work really does come up.
  clock_->advance(std::chrono::seconds(30));
  EXPECT_TRUE(jobs_.empty());
}

TEST_F(OlderJobStopsTest, SchedulerStatusFilesLoseOnlyTheirKeys) {
  const std::string status = dir_.file("run/ApplicationStatus.plist");
  // No resource key is registered for this file; it is expected in the same folder as
  // ApplicationStatus.plist.
  const std::string cdp = dir_.file("run/CDPbkpstat.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      status, platform::PlistValue(PlistDict{{"Schedule", "acct"}, {"Other", "x"}})));
  ASSERT_TRUE(platform::PropertyList::writeFile(cdp, platform::PlistValue(PlistDict{{"CDP", "acct"}})));
  // "Schedule" is removed from the first file and "CDP" from the second, while the unrelated
  // "Other" has to survive.
  OlderJobStops(host()).clearSchedulerBackupStatus();
  EXPECT_EQ(platform::PropertyList::readDictionary(status), (PlistDict{{"Other", "x"}}));
  EXPECT_EQ(platform::PropertyList::readDictionary(cdp), PlistDict{});
  // Missing files stay missing.
  fs::remove(status);
  fs::remove(cdp);
  // Clearing a key must not create a file just to write an empty dictionary into it.
  OlderJobStops(host()).clearSchedulerBackupStatus();
  EXPECT_FALSE(TempDir::exists(status));
  EXPECT_FALSE(TempDir::exists(cdp));
}

// Inputs left empty mean that the file is absent for that row. The expected dictionary is compared
// whole, so a key missing from it, such as AccountType in the last row, must be missing from the
// result too.
struct NoticeRow {
  const char* name;
  std::optional<PlistDict> details;
  std::optional<std::string> plan;
  std::optional<std::string> accountType;
  PlistDict expected;
};

// The quota figures count megabytes: 2048 is shown as "2 GB", 300 as "300 MB" and zero as "0
// bytes". The percentage is a whole number in text: 512 of 2048 gives "25" and 1 of 3 gives "33",
// while a zero total must give "0" and not divide. Sizes are accepted both as scrambled text and
// as plain numbers. The account type comes from the plan text, or from "true" in the account type
// file when there is no plan.
TEST_F(OlderJobStopsTest, NoticeDetailsCarryTheQuota) {
  const NoticeRow rows[] = {
      {"used and total, scrambled texts",
       PlistDict{{"USEDQUOTASIZE", velmor::encryptedString("512")},
                 {"TOTALQUOTASIZE", velmor::encryptedString("2048")}},
       "Business",
       std::nullopt,
       {{"Username", "acct"},
        {"UsedQuota", "512 MB"},
        {"TotalQuota", "2 GB"},
        {"PercentageQuota", "25"},
        {"AccountType", "Business"}}},
      {"a zero total gives 0 percent",
       PlistDict{{"USEDQUOTASIZE", 300}, {"TOTALQUOTASIZE", 0}},
       "Personal",
       std::nullopt,
       {{"Username", "acct"},
        {"UsedQuota", "300 MB"},
        {"TotalQuota", "0 bytes"},
        {"PercentageQuota", "0"},
        {"AccountType", "Personal"}}},
      {"no details file, an account type of business",
       std::nullopt,
       std::nullopt,
       "true",
       {{"Username", "acct"},
        {"UsedQuota", "0 bytes"},
        {"TotalQuota", "0 bytes"},
        {"PercentageQuota", "0"},
        {"AccountType", "Business"}}},
      {"neither flag: no account type",
       PlistDict{{"USEDQUOTASIZE", 1}, {"TOTALQUOTASIZE", 3}},
       "Free",
       std::nullopt,
       {{"Username", "acct"}, {"UsedQuota", "1 MB"}, {"TotalQuota", "3 MB"}, {"PercentageQuota", "33"}}},
  };
  for (const NoticeRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the previous row's files so that an absent input is truly absent. Removing a file
    // that does not exist is not an error here.
    for (const char* f : {"UserDetails.plist", "Plan.txt", "AccountType.txt"})
      fs::remove(dir_.file("lib/users/acct/") + f);
    if (row.details) {
      ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("lib/users/acct/UserDetails.plist"),
                                                    platform::PlistValue(*row.details)));
    }
    // The plan is written with a line break at its end, yet the expected AccountType has none.
    if (row.plan) dir_.write("lib/users/acct/Plan.txt", *row.plan + "\n");
    if (row.accountType) dir_.write("lib/users/acct/AccountType.txt", *row.accountType);
    EXPECT_EQ(OlderJobStops(host()).constructDetailsforDesktopNotificationWindowForUser("acct"),
              row.expected);
  }
}

// Starts with the root folder, a folder below it and a file all closed to others, then expects the
// root alone to change, from 0700 to 0755. A recursive change would open the account's files to
// other users and fail the last two mode checks.
TEST_F(OlderJobStopsTest, PermissionCheckGrantsNothingBelowTheRootFolder) {
  const std::string inside = dir_.write("lib/users/acct/secret.plist", "x");
  ::chmod(inside.c_str(), 0600);
  ::chmod(dir_.file("lib/users").c_str(), 0700);
  ::chmod(dir_.file("lib").c_str(), 0700);
  OlderJobStops stops(host());
  EXPECT_TRUE(stops.setPermission());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].to, "monitors");
  EXPECT_EQ(sent_[0].message, (Json{{"type", "SetPermisson"}, {"data", ""}}));
  EXPECT_EQ(sent_[0].tag, 9);
  // Uses lstat so that a link would be reported as itself and not as its target. The mask drops
  // the file type bits and keeps the permission, set-id and sticky bits.
  auto mode = [](const std::string& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir_.file("lib")), 0755u);
  EXPECT_EQ(mode(dir_.file("lib/users")), 0700u);
  EXPECT_EQ(mode(inside), 0600u);

  // A link in the root folder's place: nothing changes and nothing is sent.
  fs::rename(dir_.file("lib"), dir_.file("real"));
  // The link leads to the real folder, so a plain chmod on the path would follow it and succeed.
  // The 0700 set on the target is what would reveal that.
  fs::create_symlink(dir_.file("real"), dir_.file("lib"));
  ::chmod(dir_.file("real").c_str(), 0700);
  EXPECT_FALSE(stops.setPermission());
  // The count is still 1 from the first, successful call.
  EXPECT_EQ(sent_.size(), 1u);
  EXPECT_EQ(mode(dir_.file("real")), 0700u);
}

// The device id stored locally, the id reported with the adoption, and whether the two should lead
// to any action.
struct AdoptionRow {
  const char* name;
  std::optional<std::string> localDevice;  // nullopt: no device file
  std::string reported;
  bool acts;
};

// Only a report matching the stored device id acts. The last row pairs a missing device file with
// an empty reported id: the two must not be taken as equal, or a machine without a stored id would
// be logged out.
TEST_F(OlderJobStopsTest, AdoptionStopsChannelsMarksOnceAndLogsTheApplicationOut) {
  const AdoptionRow rows[] = {
      {"the same device", "dev-1", "dev-1", true},
      {"another device", "dev-1", "dev-2", false},
      {"no device file", std::nullopt, "", false},
  };
  const std::string marker = dir_.file("lib/users/acct/MachineAdopted.plist");
  for (const AdoptionRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(marker);
    fs::remove(dir_.file("lib/users/acct/DeviceInfo.plist"));
    if (row.localDevice) {
      ASSERT_TRUE(platform::PropertyList::writeFile(
          dir_.file("lib/users/acct/DeviceInfo.plist"),
          platform::PlistValue(PlistDict{{"device_id", *row.localDevice}})));
    }
    OlderJobStops stops(host());
    // The report is delivered twice to the same object. Channels are stopped and the logout is
    // sent both times, but the marker is written just the first time.
    for (int time = 1; time <= 2; ++time) {
      SCOPED_TRACE(time);
      sent_.clear();
      calls_.clear();
      // Replaces the marker's value before the second report. A rewrite would put "YES" back, so
      // finding "kept" proves the file was left alone.
      if (time == 2 && row.acts) {
        ASSERT_TRUE(platform::PropertyList::writeFile(
            marker, platform::PlistValue(PlistDict{{"IsMachineAdopted", "kept"}})));
      }
      stops.stopAllOperationOnMachineAdoptforUser("acct", row.reported);
      const std::vector<std::string> stopped =
          row.acts ? std::vector<std::string>{"stopConnected acct", "stopAdmin acct"}
                   : std::vector<std::string>{};
      EXPECT_EQ(calls_, stopped);
      if (row.acts) {
        ASSERT_EQ(sent_.size(), 1u);
        EXPECT_EQ(sent_[0].to, "account:acct");
        EXPECT_EQ(sent_[0].message, (Json{{"type", "logoutOnAdopt"}, {"data", {{"UserName", "acct"}}}}));
        EXPECT_EQ(sent_[0].tag, 100);
        // Made once as root's readable file; a second report leaves it as it is.
        EXPECT_EQ(platform::PropertyList::readDictionary(marker),
                  (PlistDict{{"IsMachineAdopted", time == 1 ? "YES" : "kept"}}));
        struct stat info {};
        ASSERT_EQ(::stat(marker.c_str(), &info), 0);
        // The mode is checked on the first pass only, because on the second the file is the one
        // this test wrote itself.
        if (time == 1) {
          EXPECT_EQ(info.st_mode & 07777, 0644u);
        }
      } else {
        EXPECT_TRUE(sent_.empty());
        EXPECT_FALSE(TempDir::exists(marker));
      }
    }
  }
}

// Follows one object through three account types. A dedup-server account has its checksum records
// deleted at once, a dedup account has its pending records updated after a delay, and a storage
// account gets neither. mResetDBFlagsCalledOnce is the latch that limits the reset to once per
// job, so the test clears it to stand for a new job.
TEST_F(OlderJobStopsTest, ACancelResetsTheJobsChecksumRecordsOncePerJobAndOnlyForADedupServerAccount) {
  std::vector<std::string> resets;
  OlderJobStops::Host h = host();
  h.deleteChecksumRecords = [&](std::string_view a, std::string_view p, std::string_view type) {
    resets.push_back(std::string(a) + " " + std::string(p) + " " + std::string(type));
  };
  h.updatePendingRecords = [&](std::string_view a, bool continuous) {
    resets.push_back("pending " + std::string(a) + (continuous ? " continuous" : ""));
  };
  OlderJobStops stops(std::move(h));
  stops.withState([](OlderJobState& s) {
    // Differs from the console user "alice", so the expected "acct bob Online" shows that the
    // profile comes from the job.
    s.currentScheduleProfile = "bob";
    s.mIsBackupRunning = true;
  });

  // A dedup-server account: the records of the job's profile and kind go, once per job.
  accountType_ = UserDS::kUserTypeDedupServer;
  stops.cancelBackupProcess(std::nullopt);
  // The latch set by the first cancel keeps this one from adding a second entry to resets.
  stops.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(resets, std::vector<std::string>{"acct bob Online"});
  EXPECT_FALSE(stops.state().mIsBackupRunning);
  // Opens the latch again and marks the job as local, which changes the record kind from "Online"
  // to "Local". The running flag stays off, so the reset does not depend on it.
  stops.withState([](OlderJobState& s) {
    s.mResetDBFlagsCalledOnce = false;
    s.mIsLocalBackup = true;
  });
  stops.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(resets, (std::vector<std::string>{"acct bob Online", "acct bob Local"}));

  // A dedup account: the pending records are written after the wait, and no checksum record goes.
  resets.clear();
  accountType_ = UserDS::kUserTypeDedup;
  stops.withState([](OlderJobState& s) { s.mResetDBFlagsCalledOnce = false; });
  stops.cancelBackupProcess(std::nullopt);
  EXPECT_TRUE(resets.empty());
  // Nothing is recorded before this delay has passed. The missing " continuous" suffix shows that
  // the flag was passed as false.
  clock_->advance(OlderJobStops::kCleanStatusDelay);
  EXPECT_EQ(resets, std::vector<std::string>{"pending acct"});

  // A storage account's cancel resets nothing.
  resets.clear();
  accountType_ = UserDS::kUserTypeStorage;
  stops.cancelBackupProcess(std::nullopt);
  clock_->advance(std::chrono::seconds(30));
  EXPECT_TRUE(resets.empty());
}


// Gives the job an account, "bob", other than the signed-in one, and checks that both the record
// reset and the progress channel stop use the job's. The engines must be stopped before the
// records are reset.
TEST_F(OlderJobStopsTest, ACancelStopsTheRunningJobsEnginesAndResetsTheJobsOwnAccountAndKind) {
  std::vector<std::string> calls;
  // The engine callback has to look at the object's state, but the Host is built before the object
  // exists. The pointer is filled in after construction and before the first cancel.
  OlderJobStops* stops = nullptr;
  OlderJobStops::Host h = host();
  h.accountUserName = [] { return std::string("signed-in"); };
  h.typeOfUser = [](std::string_view) { return UserDS::kUserTypeDedupServer; };
  h.deleteChecksumRecords = [&](std::string_view a, std::string_view p, std::string_view type) {
    calls.push_back("reset " + std::string(a) + " " + std::string(p) + " " + std::string(type));
  };
  // The engines are stopped only once the job is marked cancelled, so that their ends close it as a cancel.
  h.stopOlderJobEngines = [&] { calls.push_back(stops->state().mIsBackupCancel ? "stop cancelled" : "stop early"); };
  OlderJobStops made(std::move(h));
  stops = &made;
  made.withState([](OlderJobState& s) {
    s.jobAccount = "bob";
    s.currentScheduleProfile = "alice";
    s.mIsLocalBackup = true;
    s.mIsBackupRunning = true;
  });
  made.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(calls, (std::vector<std::string>{"stop cancelled", "reset bob alice Local"}));
  // Searches for one entry because calls_ may hold other channel calls; this test's own order
  // check uses the local calls vector.
  EXPECT_NE(std::find(calls_.begin(), calls_.end(), "stopProgressChannel Backup 2 alice bob"), calls_.end());

  // With no older job running nothing is stopped, and the signed-in account is the one acted for.
  calls.clear();
  made.withState([](OlderJobState& s) {
    // A default state clears the job account, the local flag, the running flag and the reset latch
    // together. That is why the next cancel falls back to "signed-in", uses "Online" and can reset
    // again without an engine stop before it.
    s = OlderJobState{};
    s.currentScheduleProfile = "alice";
  });
  made.cancelBackupProcess(std::nullopt);
  EXPECT_EQ(calls, std::vector<std::string>{"reset signed-in alice Online"});
}

}  // namespace
}  // namespace velmor::daemon
