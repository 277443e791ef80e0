/*
 * Checks the monitor's end of its link to the daemon in three layers: message ids turned into
 * texts, messages turned into actions, and the connection that carries them. The first two need no
 * socket: fieldsOf makes message fields from JSON, the dispatch calls RecordingActions, and the
 * test compares the recorded lines in order. The link tests connect to a ClientLinkStandIn, found
 * through a port file, and wait with spinUntil because sending and receiving go on in the Qt event
 * loop. Most of them wait for the first ping before they do anything else, since it shows that the
 * connection is up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <string>
#include <vector>

#include "common/foundation/AccountSettingChange.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/widgets/QtMainQueue.h"
#include "monitor/link/MonitorDaemonLink.h"
#include "monitor/link/MonitorMessageDispatch.h"
#include "monitor/link/MonitorMessageTexts.h"
#include "platform/Clock.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::DaemonMessageFields;
using velmor::monitor::MonitorDaemonLink;
using velmor::monitor::MonitorMessageDispatch;
using velmor::monitor::MonitorMessageTexts;

// Runs the event loop until the condition holds or ten real seconds have passed; the ManualClock
// of the fixture has no part in this limit. The condition is evaluated again for the result, so
// one with a side effect, such as advancing the clock, takes effect once more after it first held.
template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

// Every action the dispatch reaches, as one line each.
class RecordingActions : public velmor::monitor::MonitorLinkActions {
 public:
  void displayDesktopNotfn(const json& details) override { log("desktop " + details.dump()); }
  void setStatusMenuToolTipWithMessage(const std::string& message) override { log("tooltip " + message); }
  void setOperationInProgress(bool running) override { log(running ? "running" : "not running"); }
  void multipleMacOptionsBtnForZTS() override { log("computer option locked"); }
  // The const methods are questions and leave no line in the log; they answer from the fields a
  // test has set. An empty previouslyLoggedInUser means that nobody is signed in.
  bool isSchedulePaused() const override { return paused; }
  void SCpauseresume(int tag) override { log("pauseresume " + std::to_string(tag)); }
  void postGotPermissionInfo() override { log("permission posted"); }
  void receivelogNotification(const json& row) override { log("log row " + row.dump()); }
  void removeInprogressLog() override { log("rows removed"); }
  void remoteInstall() override { log("remote install"); }
  void showUpdateInProgress() override { log("update in progress"); }
  std::string previouslyLoggedInUser() const override { return signedIn; }
  void webManagementStartStop(bool disable) override { log(disable ? "web off" : "web on"); }
  void sendErrorReportServer(const json& report) override { log("error report " + report.dump()); }
  void deleteLogFromRemote(const json& file, const json& operation) override {
    log("delete log " + file.dump() + " " + operation.dump());
  }
  std::string currentScheduleUser() const override { return scheduleUser; }
  // Re-reading the schedules is how the monitor finds out whose job is running, so runningUser
  // moves to scheduleUser here. A test can then see whether the dispatch asks for the user again
  // after the re-read.
  void isScheduleBackupInProgress() override {
    log("schedules re-read");
    scheduleUser = runningUser;
  }
  // The number in the line is the progressType that leads to this handler, which lets a test
  // compare the whole mapping as a plain list.
  void operationStartedWithData(const json&) override { log("progress 0"); }
  void operationReceivedProgressDataWithData(const json&) override { log("progress 1"); }
  void operationEnumCompletedWithData(const json&) override { log("progress 2"); }
  void showRetrying() override { log("progress 3"); }
  void receivedPauseForScheduleOperationWithData(const json&) override { log("progress 4"); }
  void resetViewAfterPauseForScheduleOperationWithData(const json&) override { log("progress 5"); }
  void didReceiveCompleteOperationProgress(const json&) override { log("progress 6"); }
  void settingSaved(const std::string& setting) override { log("saved " + setting); }
  void settingNotSaved(const std::string& setting, const std::string& reason) override {
    log("not saved " + setting + ": " + reason);
  }

  void log(std::string line) { lines.push_back(std::move(line)); }

  // lines is what a test reads afterwards. The fields below it are what a test sets beforehand.
  std::vector<std::string> lines;
  bool paused = false;
  std::string signedIn;
  std::string scheduleUser;
  std::string runningUser;
};

// The number after the dash is the count of arguments, and the text has that many %@ places:
// "N1025||3||7" has two arguments, so it is looked up as N1025-2 and becomes "3 of 7".
platform::PlistDict messageTable() {
  platform::PlistDict table;
  table["T1001"] = platform::PlistValue(std::string("Backing up"));
  table["N1007"] = platform::PlistValue(std::string("Finished"));
  table["N1025-1"] = platform::PlistValue(std::string("Restored to %@"));
  table["N1025-2"] = platform::PlistValue(std::string("%@ of %@"));
  table["N1025-3"] = platform::PlistValue(std::string("%@/%@/%@"));
  table["N1025-4"] = platform::PlistValue(std::string("%@ %@ %@ %@"));
  return table;
}

// Both sources are passed as functions. The sync entry ends in a slash because the name after "::"
// is put directly behind it: "Docs" becomes /home/ann/Sync/Docs.
MonitorMessageTexts texts(std::string syncEntry = "/home/ann/Sync/") {
  return MonitorMessageTexts({[] { return std::optional<platform::PlistDict>(messageTable()); },
                              [syncEntry] { return syncEntry; }});
}

// Goes through text and the parser, the same form a body has on the link, and then picks out the
// keys the monitor lists. The body has to be one that parse accepts, because its result is used
// directly.
DaemonMessageFields fieldsOf(const json& body) {
  auto message = velmor::ClientLinkMessage::parse(body.dump());
  return DaemonMessageFields::fromMessage(*message, MonitorDaemonLink::messageFieldKeys());
}

TEST(MonitorMessageTexts, IdsBecomeTheTableTextsAndAnUnknownIdComesBackUnchanged) {
  // Texts of N ids end in a line break and those of T ids do not, which is why "T1001\nN1007" runs
  // together as "Backing upFinished". One unknown id leaves the whole argument unchanged, the
  // known one beside it included. "N1007||x" is unknown too: with one argument it needs a key
  // N1007-1, and the table has only N1007.
  const struct {
    std::string argument;
    std::string expected;
  } cases[] = {
      {"T1001", "Backing up"},
      {"N1007", "Finished\n"},
      {"N1025||/home/ann", "Restored to /home/ann\n"},
      {"N1025||3||7", "3 of 7\n"},
      {"N1025||a||b||c", "a/b/c\n"},
      {"N1025||a||b||c||d", "a b c d\n"},
      // Five arguments is past what a key can name: the whole line is looked up, and is unknown.
      {"N1025||a||b||c||d||e", "N1025||a||b||c||d||e"},
      {"T1001\nN1007", "Backing upFinished\n"},
      {"N1007::Docs", "Finished\n::/home/ann/Sync/Docs"},
      {"Q9999", "Q9999"},
      {"N1007\nQ9999", "N1007\nQ9999"},
      {"N1007||x", "N1007||x"},
      // An argument's own placeholder stays text.
      {"N1025||100%@", "Restored to 100%@\n"},
  };
  const MonitorMessageTexts table = texts();
  for (const auto& c : cases) EXPECT_EQ(table.GetMessageforID(c.argument), c.expected) << c.argument;
}

TEST(MonitorMessageDispatch, EachTypeOfTheTableReachesItsAction) {
  // The paused column matters for two types: SetPauseState acts when the schedules are not paused
  // and SetResumeState when they are, so a repeated message changes nothing. Types with an empty
  // list must be accepted without an action, and so must data of the wrong shape, such as a string
  // where a dictionary is read. The type strings are matched as they stand, SetPermisson included.
  const struct {
    json message;
    bool paused;
    std::vector<std::string> expected;
  } cases[] = {
      {{{"type", "ShowDesktopNotification"}, {"data", {{"SessionLogPath", "/l/1.log"}}}},
       false,
       {R"(desktop {"SessionLogPath":"/l/1.log"})"}},
      {{{"type", "SetToolTip"}, {"data", {{"message", "All done"}}}}, false, {"tooltip All done"}},
      {{{"type", "SetToolTip"}, {"data", ""}}, false, {}},
      {{{"type", "ScheduledBackupStatus"}, {"data", {{"message", "Start"}}}},
       false,
       {"running", "computer option locked"}},
      {{{"type", "ScheduledBackupStatus"}, {"data", {{"message", "Terminate"}}}},
       false,
       {"not running", "tooltip Dunmeer"}},
      {{{"type", "ScheduledBackupStatus"}, {"data", {{"message", "Other"}}}}, false, {}},
      {{{"type", "SetPauseState"}, {"data", json::object()}}, false, {"pauseresume 1"}},
      {{{"type", "SetPauseState"}, {"data", json::object()}}, true, {}},
      {{{"type", "SetResumeState"}, {"data", json::object()}}, true, {"pauseresume 0"}},
      {{{"type", "SetResumeState"}, {"data", json::object()}}, false, {}},
      {{{"type", "SetPermisson"}, {"data", ""}}, false, {"permission posted"}},
      {{{"type", "InProgressLog"}, {"data", {{"op", "Backup"}}}}, false, {R"(log row {"op":"Backup"})"}},
      {{{"type", "Progress"}, {"data", {{"message", "x"}}}}, false, {}},
      {{{"type", "OpenDesktopNotification"}, {"data", json::object()}}, false, {}},
      {{{"type", "PingMessage"}, {"data", json::object()}}, false, {}},
      {{{"type", "OpenWindowforUpgrade"}, {"data", json::object()}}, false, {}},
      {{{"type", "OpenWindowToViewFile"}, {"data", json::object()}}, false, {}},
      {{{"type", "ResetProfileUser"}, {"data", json::object()}}, false, {}},
      {{{"type", "NoSuchType"}, {"data", json::object()}}, false, {}},
      // The daemon's answer to a setting this monitor sent: the controls follow what it stored.
      {velmor::AccountSettingChange::result(3, "continuousProtection", true, ""), false, {"saved continuousProtection"}},
      {velmor::AccountSettingChange::result(4, "bandwidth", false, "The backup service could not save the setting."),
       false,
       {"not saved bandwidth: The backup service could not save the setting."}},
      {{{"type", velmor::AccountSettingChange::kResultType}, {"data", "saved"}}, false, {}},
  };
  for (const auto& c : cases) {
    // Fresh actions for each row, so the comparison covers everything this one message caused, in
    // order, and nothing from the row before.
    RecordingActions actions;
    actions.paused = c.paused;
    MonitorMessageDispatch dispatch(actions, texts());
    dispatch.didReceiveIPCMessage(fieldsOf(c.message));
    EXPECT_EQ(actions.lines, c.expected) << c.message.dump();
  }
  RecordingActions actions;
  MonitorMessageDispatch dispatch(actions, texts());
  dispatch.didReceiveIPCMessage(fieldsOf({{"type", "ShowDesktopNotification"}, {"data", {{"SessionLogPath", "/l/2"}}}}));
  // Besides passing the details on, the dispatch remembers the log path from them for later
  // questions.
  EXPECT_EQ(dispatch.sessionLogScheduledBackup(), "/l/2");
}

TEST(MonitorMessageDispatch, RemoteManageChannelsActSignedInAndOnlyTheUpdateOnesSignedOut) {
  // signedInLine is the action expected with a user signed in; an empty one means the channel does
  // nothing in either state. That holds for an unknown channel and also for SendErrorReport
  // without its report data.
  const struct {
    json data;
    std::string signedInLine;
    bool actsSignedOut;
  } cases[] = {
      {{{"ChannelType", "remoteInstall"}}, "remote install", true},
      {{{"ChannelType", "updateprogress"}}, "update in progress", true},
      {{{"ChannelType", "StartStop"}, {"disable", true}}, "web off", false},
      {{{"ChannelType", "StartStop"}, {"disable", false}}, "web on", false},
      {{{"ChannelType", "SendErrorReport"}, {"SendErrorReportData", {{"id", 4}}}}, R"(error report {"id":4})", false},
      {{{"ChannelType", "SendErrorReport"}}, "", false},
      {{{"ChannelType", "DeleteLog"}, {"logFile", "a.log"}, {"operation", "Backup"}},
       R"(delete log "a.log" "Backup")",
       false},
      {{{"ChannelType", "Other"}}, "", false},
  };
  for (const auto& c : cases) {
    for (const std::string signedIn : {"ann", ""}) {
      RecordingActions actions;
      actions.signedIn = signedIn;
      MonitorMessageDispatch dispatch(actions, texts());
      dispatch.didReceiveIPCMessage(fieldsOf({{"type", "RemoteManage"}, {"data", c.data}}));
      // With nobody signed in, remoteInstall still acts because its flag is true, while StartStop
      // does not. "Other" has no line, so it is false for both users.
      const bool acts = !c.signedInLine.empty() && (!signedIn.empty() || c.actsSignedOut);
      EXPECT_EQ(actions.lines, acts ? std::vector<std::string>{c.signedInLine} : std::vector<std::string>{})
          << c.data.dump() << " signed in as '" << signedIn << "'";
    }
  }
}

TEST(MonitorMessageDispatch, ProgressOfTheFollowedJobOnlyReachesTheWindow) {
  // Each progress type to its handler, for the followed user.
  {
    RecordingActions actions;
    actions.scheduleUser = "ann@example.com";
    MonitorMessageDispatch dispatch(actions, texts());
    // Eight types go in and seven lines come out: 7 has no handler and must be passed over without
    // disturbing the rest.
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7})
      dispatch.didReceiveIPCMessageOperationForProgress(
          {{"type", "operationProgress"}, {"userName", "ann@example.com"}, {"progressType", type}});
    EXPECT_EQ(actions.lines, (std::vector<std::string>{"progress 0", "progress 1", "progress 2", "progress 3",
                                                       "progress 4", "progress 5", "progress 6"}));
  }
  // While a user is followed, progress of somebody else is dropped without looking further. With
  // nobody followed the schedules are read again first, and the message goes through only if the
  // user found is its sender: bob running lets bob's progress in, ann running or nobody running
  // does not.
  const struct {
    std::string followed, running, sender;
    std::vector<std::string> expected;
  } cases[] = {
      {"ann@example.com", "", "bob@example.com", {}},
      {"", "bob@example.com", "bob@example.com", {"schedules re-read", "progress 1"}},
      {"", "ann@example.com", "bob@example.com", {"schedules re-read"}},
      {"", "", "bob@example.com", {"schedules re-read"}},
  };
  for (const auto& c : cases) {
    RecordingActions actions;
    actions.scheduleUser = c.followed;
    actions.runningUser = c.running;
    MonitorMessageDispatch dispatch(actions, texts());
    dispatch.didReceiveIPCMessageOperationForProgress(
        {{"type", "operationProgress"}, {"userName", c.sender}, {"progressType", 1}});
    EXPECT_EQ(actions.lines, c.expected) << c.followed << "/" << c.running << "/" << c.sender;
  }
}

// Sets up a link with its daemon in one process. The context's functions read the fixture's
// members when they are called, so a test can change those members after the link has been made
// and the next message follows the change.
class MonitorDaemonLinkTest : public ::testing::Test {
 protected:
  // The default owner is the user running the test, who also owns the port file, since
  // ClientLinkStandIn writes it in the same process. Passing another uid makes the file a foreign
  // one.
  velmor::DaemonLink::Options options(uid_t owner = ::getuid()) {
    velmor::DaemonLink::Options o;
    o.portFilePath = portFile;
    o.trustedOwner = owner;
    o.clock = clock;
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }
  MonitorDaemonLink::Context context() {
    MonitorDaemonLink::Context c;
    c.profileName = "ann";
    c.accountUserName = [] { return std::string("ann@example.com"); };
    c.inProgress = [this] { return inProgress; };
    // Emptying the rows through the fixture lets a test see that the link called this after it had
    // taken them for a ping.
    c.clearInProgress = [this] { inProgress = json::array(); };
    c.currentScheduleUser = [this] { return scheduleUser; };
    c.currentScheduleType = [this] { return scheduleType; };
    c.consoleUserName = [] { return std::string("ann"); };
    c.isDedupServer = [this] { return dedup; };
    c.isStorageServiceAccount = [this] { return storage; };
    return c;
  }
  bool traced(const std::string& part) const {
    for (const auto& line : traces)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  // The order of these members matters, as they are initialized from top to bottom: portFile needs
  // dir, standIn needs portFile, and dispatch refers to actions.
  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  std::string portFile = dir.file("port.plist");
  testsupport::ClientLinkStandIn standIn{portFile};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::string> traces;
  RecordingActions actions;
  MonitorMessageDispatch dispatch{actions, texts()};
  json inProgress = json::array();
  std::string scheduleUser = "bob@example.com";
  int scheduleType = 0;
  bool dedup = false;
  bool storage = true;
};

TEST_F(MonitorDaemonLinkTest, ThePingNamesTheProfileAndAccountAndCarriesInProgressRowsOnlyWhenThereAreAny) {
  // Has to be filled before connecting, because the ping goes out as soon as the link is up.
  inProgress = json::array({{{"op", "Backup"}}});
  MonitorDaemonLink link(options(), context(), dispatch);
  link.connectToDaemon();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 1; }));
  EXPECT_EQ(standIn.received()[0],
            (json{{"type", "PingFromMonitor"},
                  {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"},
                            {"inProgress", json::array({{{"op", "Backup"}}})}}}}));
  // The rows went with the ping: the next connection's ping has none to carry.
  EXPECT_EQ(inProgress, json::array());
  // The link has to reconnect by itself after this. Its waiting time is measured on the
  // ManualClock, so the loop below moves the clock one second per round until the second ping
  // arrives.
  standIn.closeClient();
  ASSERT_TRUE(spinUntil([&] {
    clock->advance(std::chrono::seconds(1));
    return standIn.received().size() == 2;
  }));
  // With no rows the inProgress key is left out altogether; an empty array in its place would fail
  // this comparison.
  EXPECT_EQ(standIn.received()[1],
            (json{{"type", "PingFromMonitor"}, {"data", {{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}}}}));
  // The rows shown in the window are removed through the actions, separately from those in the
  // context. The search allows for other lines around this one.
  EXPECT_NE(std::find(actions.lines.begin(), actions.lines.end(), "rows removed"), actions.lines.end());
}

TEST_F(MonitorDaemonLinkTest, TheStreamIsDispatchedWhateverItsSegmentsAndBadBodiesAreSkipped) {
  MonitorDaemonLink link(options(), context(), dispatch);
  link.connectToDaemon();
  ASSERT_TRUE(spinUntil([&] { return link.isConnected() && standIn.received().size() == 1; }));
  using Stand = testsupport::ClientLinkStandIn;
  // One frame arrives in several pieces, so the link has to collect the bytes until the length in
  // the header is reached.
  ASSERT_TRUE(standIn.sendInPieces(Stand::frame(json{{"type", "SetToolTip"}, {"data", {{"message", "one"}}}}), 3));
  // The opposite case: four frames in a single write. The first two have bodies that cannot be
  // used, one being no JSON and the other having a string as its data, but their lengths are
  // right, so the next frame is still found and "two" and "three" arrive.
  ASSERT_TRUE(standIn.sendRaw(Stand::frame(std::string_view("{not json")) +
                              Stand::frame(json{{"type", "SetToolTip"}, {"data", "not a dictionary"}}) +
                              Stand::frame(json{{"type", "SetToolTip"}, {"data", {{"message", "two"}}}}) +
                              Stand::frame(json{{"type", "SetToolTip"}, {"data", {{"message", "three"}}}})));
  // Waits for at least three lines and then compares the whole list, so an additional line from
  // one of the bad bodies would be noticed.
  ASSERT_TRUE(spinUntil([&] { return actions.lines.size() >= 3; }));
  EXPECT_EQ(actions.lines, (std::vector<std::string>{"tooltip one", "tooltip two", "tooltip three"}));
  EXPECT_TRUE(link.isConnected());
}

TEST_F(MonitorDaemonLinkTest, ALengthPastTheLimitClosesTheLink) {
  MonitorDaemonLink link(options(), context(), dispatch);
  link.connectToDaemon();
  ASSERT_TRUE(spinUntil([&] { return link.isConnected() && standIn.received().size() == 1; }));
  unsigned char header[8];
  // The limit is 64 MiB, or 67108864 bytes, and the header announces one byte more. No body
  // follows: the link has to close on the eight bytes of the length alone, without waiting for the
  // rest or making room for it.
  velmor::ClientLinkMessage::encodeLength(64ull * 1024 * 1024 + 1, header);
  ASSERT_TRUE(standIn.sendRaw(std::string_view(reinterpret_cast<const char*>(header), 8)));
  ASSERT_TRUE(spinUntil([&] { return !link.isConnected(); }));
  EXPECT_TRUE(traced("longer than the link allows"));
}

TEST_F(MonitorDaemonLinkTest, APortFileOfAnotherOwnerIsNotFollowed) {
  MonitorDaemonLink link(options(::getuid() + 1), context(), dispatch);
  link.connectToDaemon();
  // There is no event to wait for when nothing should happen, so the loop simply gets up to 50 ms
  // in which a wrong connection could show itself.
  QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(standIn.connectionCount(), 0);
  EXPECT_FALSE(link.isConnected());
  EXPECT_TRUE(traced("belongs to another owner"));
}

TEST_F(MonitorDaemonLinkTest, TheCoreOperationRequestFollowsTheScheduleAndTheAccount) {
  // The operation type follows the schedule: 0 stays 0 and 1 becomes 2. The server type is 1 for a
  // dedup server, whatever the storage flag says, as the fourth row shows; otherwise it is 0 for a
  // storage account and 3 for neither. The action is handed through unchanged.
  const struct {
    int scheduleType;
    bool dedup, storage;
    int action;
    int operationType;
    int serverType;
  } cases[] = {{0, false, true, 1, 0, 0},
               {1, false, true, 2, 2, 0},
               {0, true, true, 3, 0, 1},
               {1, true, false, 1, 2, 1},
               // An account served over rsync, as the application sends it.
               {0, false, false, 2, 0, 3}};
  MonitorDaemonLink link(options(), context(), dispatch);
  link.connectToDaemon();
  ASSERT_TRUE(spinUntil([&] { return link.isConnected() && standIn.received().size() == 1; }));
  // The three members are changed between sends on a link that is already open, so the values must
  // be read anew for each request.
  for (const auto& c : cases) {
    scheduleType = c.scheduleType;
    dedup = c.dedup;
    storage = c.storage;
    ASSERT_TRUE(link.sendDataToDaemonForCoreOperationWithDetails(nullptr, c.action));
  }
  ASSERT_TRUE(link.changePermission());
  // Seven messages in all: the ping of the connection, five requests and the permission message.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 7; }));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The ping is at index 0, so request i is found at i + 1. The user name is the schedule's user
    // and not the account's.
    EXPECT_EQ(standIn.received()[i + 1],
              (json{{"type", "clientCoreOperation"},
                    {"data", {{"profileName", "ann"}, {"userName", "bob@example.com"}, {"operationStartType", 1},
                              {"actionType", cases[i].action}, {"operationType", cases[i].operationType},
                              {"serverType", cases[i].serverType}}}}))
        << i;
  }
  // Sent last and found last, at index 6: the link keeps the order in which messages were handed
  // to it.
  EXPECT_EQ(standIn.received()[6], (json{{"type", "SetPermission"}, {"data", ""}}));
}

// Only listed keys are taken over, and their values stand in the order of the list. "destination"
// is not on it, so "d" is missing from the result, while the empty data keeps its place as an
// empty string.
TEST(MonitorMessageFields, TheMonitorsOwnTrailingKeysAreListed) {
  const auto fields = fieldsOf({{"type", "X"}, {"data", ""}, {"UserName", "u"}, {"newOperation", "n"},
                                {"destination", "d"}});
  EXPECT_EQ(json(fields.values), json::parse(R"(["X","","u","n"])"));
}

}  // namespace
