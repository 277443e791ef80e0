// Run now and stop: the immediate item's fields from the login details and the account's files, and the
// stop, which goes out only over the link and leaves the daemon's scheduler-state file to the daemon.
#include "monitor/scheduler/RunNowAndStop.h"

#include "tests/monitor/scheduler/SchedulerRig.h"

namespace velmor::monitor::schedtest {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// The fixture turns what the object under test does to the outside into members that a test sets
// beforehand or reads afterwards, so no real link, dialog or window is needed.
class RunNowAndStopTest : public SchedulerTest {
 protected:
  // The callbacks hold this and read the members when they are called, not when the options are
  // built. A test can therefore flip linkUp or answer on an existing RunNowAndStop, and the
  // fixture has to outlive that object.
  RunNowAndStop::Options runOptions() {
    RunNowAndStop::Options o;
    o.planFileFormat = value("UserInfoPath");
    o.schedulesStatusFile = value("SchedulerStatusInfoPath");
    o.clock = clock_;
    o.linkUp = [this] { return linkUp; };
    // The daemon's state is read before the result is returned, so a send that the link refuses is
    // recorded too. With linkTakes false the list still grows by one.
    o.sendStop = [this] {
      stateWhenSent.push_back(readState());
      return linkTakes;
    };
    // Only the text is kept; the button texts are ignored here. The reply 1 stands for going ahead
    // and 0 for declining.
    o.ask = [this](const std::string& text, const std::string&, const std::optional<std::string>&) {
      asked.push_back(text);
      return answer;
    };
    o.showScheduledWindow = [this](const std::string& text) { shown.push_back(text); };
    o.resetProgressWindow = [this] { ++resets; };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }
  PlistDict login() {
    return {{"Username", PlistValue(std::string("bob@example.com"))},
            {"UserAtServer", PlistValue(std::string("bob@store.example.com"))},
            {"profileName", PlistValue(std::string("someone-else"))},
            {"serverName", PlistValue(std::string("store.example.com"))},
            {"SSL", PlistValue(std::string("YES"))},
            {"quotaServername", PlistValue(std::string("quota.example.com"))}};
  }

  bool linkUp = true;
  bool linkTakes = true;
  int answer = 1;
  int resets = 0;
  // The length of stateWhenSent is the number of stops handed to the link, and each entry is what
  // the state file held at that moment.
  std::vector<std::string> stateWhenSent, asked, shown;
};

// Walks through the refusals first, then one success. Three calls fail but asked holds two texts,
// because without login details the call returns before putting any question.
TEST_F(RunNowAndStopTest, BackupNowStoresAnImmediateItemOnlyWithLoginDetailsAndABackupSet) {
  const SchedulerPathTable table = paths();
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  RunNowAndStop run(runOptions(), table, store);
  EXPECT_FALSE(run.backupNow()) << "no login details";
  writeLoginDetails(login());
  EXPECT_FALSE(run.backupNow()) << "no backup set";
  // A backup set file that lists no folders has to be refused just like a missing one.
  writeBackupSet("bob@example.com", {});
  EXPECT_FALSE(run.backupNow()) << "an empty backup set";
  EXPECT_EQ(asked, (std::vector<std::string>{RunNowAndStop::kNoBackupSet, RunNowAndStop::kNoBackupSet}))
      << "a person signed in is told to choose the folders";
  EXPECT_FALSE(std::filesystem::exists(archive())) << "nothing written";
  EXPECT_TRUE(events.empty());

  // An existing item with its mail options switched on. The immediate item must take these over,
  // which could not be told from an item's defaults if this one were left plain.
  Item earlier = item("bob@example.com");
  earlier.setSendEmailNotification(true);
  earlier.setEmailids("bob@example.com");
  earlier.setNotifyOnFailure(true);
  earlier.setSendLogExtract(true);
  writeArchive({earlier});
  // The store was built before this archive was written, so its list has to be reloaded to include
  // the earlier item.
  store.velmorInitializeSchedulerSettings();
  writeBackupSet("bob@example.com", {"/home/alice/Documents"});
  const auto made = run.backupNow();
  ASSERT_TRUE(made);
  EXPECT_EQ(made->frequency(), Item::kImmediate);
  EXPECT_EQ(describe(made->scheduleTime()), describe(localTime(2027, 3, 10, 10, 0, 45)));
  EXPECT_EQ(made->username(), "bob@example.com: alice") << "the label the daemon takes for the profile's own job";
  EXPECT_EQ(made->velmorUserName(), "bob@example.com");
  EXPECT_EQ(made->profileName(), "alice") << "the monitor's own user, whatever the details say";
  EXPECT_TRUE(made->isUseSSL());
  EXPECT_TRUE(made->displayDesktopNotification());
  EXPECT_EQ(made->password(), "");
  EXPECT_EQ(made->processReferenceFile(), backupSetFile("bob@example.com"));
  EXPECT_EQ(made->quotaServername(), "quota.example.com");
  EXPECT_TRUE(made->sendEmailNotification() && made->notifyOnFailure() && made->sendLogExtract());
  EXPECT_EQ(made->emailids(), "bob@example.com") << "the options of the account's first item";
  EXPECT_EQ(made->destination(), Item().destination()) << "no multiple-computer settings: the default";
  // The immediate item is added beside the earlier one: one item before, two after.
  EXPECT_EQ(archived().size(), 2u);
  EXPECT_EQ(shown, std::vector<std::string>{RunNowAndStop::kScheduledText});
  // Just the first notice is checked here; the whole sequence that follows a write is pinned in
  // the schedule store's tests.
  EXPECT_EQ(events.front(), "post updateSchedularUI");
}

// Runs backupNow once per row of a table. The destination depends on the multiple-computer
// settings of the account, the quota server on the login details, and the two columns are decided
// independently.
TEST_F(RunNowAndStopTest, TheDestinationAndQuotaServerFollowTheAccountsSettings) {
  writeBackupSet("bob@example.com", {"/home/alice/Documents"});
  struct Case {
    const char* name;
    std::optional<PlistDict> multiple;
    std::optional<std::string> quotaKey;  // login detail "quotaServername"; nullopt: missing
    std::string destination;
    std::string quota;
  };
  const PlistDict on{{"EnableMultipleMacBackupKey", PlistValue(std::string("1"))},
                     {"MultipleMacFolderName", PlistValue(std::string("Laptop"))}};
  const PlistDict onUnnamed{{"EnableMultipleMacBackupKey", PlistValue(std::string("1"))},
                            {"MultipleMacFolderName", PlistValue(std::string(""))}};
  const PlistDict two{{"EnableMultipleMacBackupKey", PlistValue(std::string("2"))}};
  const PlistDict off{{"EnableMultipleMacBackupKey", PlistValue(std::string("0"))}};
  // Mode 1 uses the folder name if there is one; an empty name and mode 2 both give "MyDunmeer";
  // mode 0 and a missing file leave the item's default. For the quota server an empty string that
  // is present stays empty, and just a missing key leads to the fallback.
  const Case cases[] = {
      {"mode 1 with a name", on, "q1", "Laptop", "q1"},
      {"mode 1 without a name", onUnnamed, "q1", "MyDunmeer", "q1"},
      {"mode 2", two, "", "MyDunmeer", ""},
      {"mode 0", off, std::nullopt, Item().destination(), "fallback.example.com"},
      {"no file", std::nullopt, std::nullopt, Item().destination(), "fallback.example.com"},
  };
  for (const Case& c : cases) {
    // Clears what the row before wrote. Otherwise the "no file" row would read the mode 0 settings
    // and prove nothing of its own.
    std::filesystem::remove(value("MultiplePCStateFilePath"));
    if (c.multiple) {
      // The settings are stored under the account's name, so the file is a dictionary of
      // dictionaries.
      ASSERT_TRUE(platform::PropertyList::writeFile(value("MultiplePCStateFilePath"),
                                                    PlistValue(PlistDict{{"bob@example.com", PlistValue(*c.multiple)}})));
    }
    PlistDict details = login();
    details.erase("quotaServername");
    if (c.quotaKey) details["quotaServername"] = PlistValue(*c.quotaKey);
    // The fallback takes two steps: the value of DunmeerUserName is itself the name of another
    // key, here "dunmeerName", and that key holds the server.
    details["DunmeerUserName"] = PlistValue(std::string("dunmeerName"));
    details["dunmeerName"] = PlistValue(std::string("fallback.example.com"));
    writeLoginDetails(details);
    const SchedulerPathTable table = paths();
    // Store and runner are built anew for each row, so nothing they loaded for an earlier row can
    // decide this one.
    auto owned = makeStore();
    ScheduleStore& store = *owned;
    RunNowAndStop run(runOptions(), table, store);
    const auto made = run.backupNow();
    ASSERT_TRUE(made) << c.name;
    EXPECT_EQ(made->destination(), c.destination) << c.name;
    EXPECT_EQ(made->quotaServername(), c.quota) << c.name;
  }
}

TEST_F(RunNowAndStopTest, AStopGoesOutOnlyOverTheLinkAndLeavesTheDaemonsStateFileAlone) {
  const SchedulerPathTable table = paths();
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  RunNowAndStop run(runOptions(), table, store);
  // The daemon's mark of a waiting immediate job, which only the daemon changes.
  ASSERT_TRUE(SchedulerStateFile::write(stateFile(), "2"));
  // The raw content is kept for the comparison at the end, after every kind of stop has been
  // tried.
  const std::string state = platform::SecureFile::readAll(stateFile(), platform::SecureFile::kListFileBytes).value();

  ASSERT_TRUE(run.sendStopRequest());
  EXPECT_EQ(stateWhenSent, std::vector<std::string>{"2"});
  // Two different failures follow. With the link down the send callback is not reached, so the
  // count stays at 1; with the link up but refusing, it is reached, the count becomes 2, and the
  // request still reports false.
  linkUp = false;
  EXPECT_FALSE(run.sendStopRequest());
  EXPECT_EQ(stateWhenSent.size(), 1u) << "link down: nothing sent";
  linkUp = true;
  linkTakes = false;
  EXPECT_FALSE(run.sendStopRequest());
  EXPECT_EQ(stateWhenSent.size(), 2u);

  // The tray's submenu: "No" sends nothing; "Yes" stops, marks the profile's schedules enabled, resets.
  linkTakes = true;
  answer = 0;
  EXPECT_FALSE(run.stopSchedulerSubmenu());
  EXPECT_EQ(stateWhenSent.size(), 2u);
  // Also shows that the plain stop requests above did not write the status file, although the
  // first of them succeeded.
  EXPECT_FALSE(std::filesystem::exists(value("SchedulerStatusInfoPath")));
  answer = 1;
  EXPECT_TRUE(run.stopSchedulerSubmenu());
  EXPECT_EQ(stateWhenSent.size(), 3u);
  EXPECT_EQ(platform::SecureFile::readAll(value("SchedulerStatusInfoPath"), platform::SecureFile::kListFileBytes).value_or(""), "1");
  // One reset for the one accepted submenu stop; the direct requests and the "No" caused none.
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(asked.back(), RunNowAndStop::kStopQuestion);
  EXPECT_EQ(platform::SecureFile::readAll(stateFile(), platform::SecureFile::kListFileBytes).value(), state) << "the monitor wrote the daemon's file";
}

// Covers the stop from the window, where a list of rows and a selection are passed in. Row 0 is
// waiting and row 1 is running, so the selection and the target can differ.
TEST_F(RunNowAndStopTest, TheWindowsStopTargetsTheRunningRow) {
  const SchedulerPathTable table = paths();
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  RunNowAndStop run(runOptions(), table, store);
  const std::vector<Item> rows{item("bob@example.com"), item("carol@example.com", "alice", 0, Item::kDaily, Item::kInProgress)};
  std::vector<std::string> sheets;
  // Makes a question callback with a fixed reply. The reply is captured by value because the
  // returned callback outlives this call's parameter; the default button is recorded in brackets
  // after the text.
  auto sheet = [&](int reply) {
    return [&sheets, reply](const std::string& text, const std::string& def, const std::optional<std::string>&) {
      sheets.push_back(text + " [" + def + "]");
      return reply;
    };
  };
  EXPECT_TRUE(run.stopRunningSchedule(rows, 0, sheet(1))) << "the running row, though another is selected";
  EXPECT_EQ(sheets.back(), std::string(RunNowAndStop::kStopQuestion) + " [Proceed]");
  EXPECT_FALSE(run.stopRunningSchedule(rows, 0, sheet(0))) << "Cancel";
  EXPECT_EQ(stateWhenSent.size(), 1u);
  // With no running row but a selection, the user is told to select a running one, and the call
  // fails even though the sheet's reply is 1.
  EXPECT_FALSE(run.stopRunningSchedule({rows[0]}, 0, sheet(1)));
  EXPECT_EQ(sheets.back(), std::string(RunNowAndStop::kSelectRunning) + " [OK]");
  const std::size_t shownSheets = sheets.size();
  EXPECT_FALSE(run.stopRunningSchedule({rows[0]}, std::nullopt, sheet(1)));
  EXPECT_EQ(sheets.size(), shownSheets) << "nothing running and nothing selected: no sheet";
}

}  // namespace
}  // namespace velmor::monitor::schedtest
