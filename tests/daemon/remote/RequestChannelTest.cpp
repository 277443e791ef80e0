#include "daemon/remote/RequestChannel.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "common/foundation/ConsoleProtocol.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/ChannelTestRig.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::channel_test {
namespace {

namespace protocol = velmor::console_protocol;
namespace fs = std::filesystem;

class RequestChannelTest : public ::testing::Test, public ChannelRig {
 protected:
  std::shared_ptr<RequestChannel> channel() { return std::make_shared<RequestChannel>(params(), host); }
  std::size_t settingsApplied() {
    std::lock_guard lock(store->mutex);
    return store->settings.size();
  }
};

// Each row: the answers of two polls in turn, the sequence after both, and how many records were acted on.
struct PollCase {
  const char* name;
  std::vector<std::optional<std::string>> answers;
  std::int64_t sequence;
  std::size_t handedOn;
};

TEST_F(RequestChannelTest, AnswersMoveTheSequenceAndAreActedOnOncePerNewNumber) {
  const std::string record = "<item channel=\"settings\" txt_a=\"1\"/>";
  const std::vector<PollCase> cases = {
      {"empty array, number, no answer", {"[]", "42", std::nullopt}, 0, 0},
      {"two data answers of one seq", {dataAnswer(7, record), dataAnswer(7, record)}, 7, 1},
      {"data answer as the first element of an array", {"[" + dataAnswer(3, record) + "]"}, 3, 1},
      {"quiet ok, then data of its seq", {R"({"type":"ok","seq":9})", dataAnswer(9, record)}, 9, 0},
      {"noop moves seq", {R"({"type":"noop","seq":4})"}, 4, 0},
      {"nothing-new code under the opaque status key",
       {Json{{protocol::kStatusKey, protocol::kNothingNewCode}, {"seq", 5}}.dump(), dataAnswer(5, record)}, 5, 0},
      {"opaque seq 0 reads the plain seq",
       {Json{{protocol::kStatusKey, protocol::kDataWord}, {protocol::kSeqKey, "0"}, {"seq", 12},
             {protocol::kContentKey, velmor::urlEncode::encodePerRequirement(record)}}
            .dump()},
       12, 1},
      {"a refusal changes nothing", {R"({"type":"user authentication failed","seq":8})"}, 0, 0},
      {"data answer with seq 0 at the start", {dataAnswer(0, record)}, 0, 0},
  };
  for (const PollCase& row : cases) {
    SCOPED_TRACE(row.name);
    store->settings.clear();
    for (const auto& answer : row.answers) console.answer(answer);
    const auto polled = channel();
    for (std::size_t i = 0; i < row.answers.size(); ++i) polled->pollOnce();
    EXPECT_EQ(polled->sequence(), row.sequence);
    EXPECT_EQ(settingsApplied(), row.handedOn);
  }
}

TEST_F(RequestChannelTest, APollNamesTheBrowsersRequestChannelAndCarriesTheToken) {
  console.answer(R"({"type":"noop","seq":1})");
  channel()->pollOnce();
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].api, "sub");
  EXPECT_EQ(requests[0].cname, prefix() + "B1_req");
  EXPECT_EQ(ScriptedConsole::field(requests[0].body, "st"), session->token.encoded());
  EXPECT_EQ(ScriptedConsole::field(requests[0].body, "cl"), "1");
}

TEST_F(RequestChannelTest, NoRequestWhileUnreachableUntilTheNoticeSaysOne) {
  const auto polled = channel();
  for (const std::int64_t notice : {0, 2}) {
    polled->networkReachability(notice);
    polled->pollOnce();
  }
  EXPECT_TRUE(console.requests().empty());
  polled->networkReachability(1);
  polled->pollOnce();
  EXPECT_EQ(console.requests().size(), 1u);
}

TEST_F(RequestChannelTest, ARunningLoopTakesTheReachabilityNoticeAndStopsAtOnce) {
  platform::OperationQueue queue("channels");
  const auto polled = channel();
  polled->setStopOperation();
  queue.addOperation(polled);
  polled->waitUntilFinished();
  EXPECT_TRUE(console.requests().empty());
}

TEST_F(RequestChannelTest, PushRequestsQueuedWhileUnreachableLeaveInOrderAndUnknownOnesAreDropped) {
  store->settingsRecord = "<item a=\"1\"/>";
  store->schedulerRecord = "<item b=\"2\"/>";
  store->cleanupRecord = "<item c=\"3\"/>";
  const auto pushing = channel();
  pushing->networkReachability(0);
  pushing->appendRequest({{"type", "Settings"}, {"channelName", "Settings"}});
  pushing->appendRequest({{"type", "Scheduler"}, {"channelName", "Scheduler"}, {"BackupType", "Online"}});
  pushing->appendRequest({{"type", "Whatever"}, {"channelName", "Unknown"}});
  pushing->appendRequest({{"type", "archivecleanup"}, {"channelName", "archivecleanup"}});
  pushing->sendRequestQueueData("Settings");
  EXPECT_TRUE(console.requests().empty());
  EXPECT_EQ(pushing->requestQueue().size(), 4u);

  pushing->networkReachability(1);
  pushing->sendRequestQueueData("Settings");
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].cname, prefix() + "_setting");
  EXPECT_EQ(requests[0].content, "<item a=\"1\"/>");
  EXPECT_EQ(requests[1].cname, prefix() + "_sch");
  EXPECT_EQ(requests[2].cname, prefix() + "_archivecleanup");
  for (const auto& request : requests) EXPECT_EQ(request.api, "push");
  EXPECT_TRUE(pushing->requestQueue().empty());
}

// --- Commands ---

TEST_F(RequestChannelTest, ABackupSetFetchAnsweringOkWithoutContentEmptiesTheSet) {
  console.answer(R"({"type":"ok","seq":3})");
  channel()->parseData("<item channel=\"backupset\" name=\"Default BackupSet_alice\"/>");
  const auto requests = console.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].cname, prefix() + "Default BackupSet_alice");
  EXPECT_EQ(ScriptedConsole::field(requests[0].body, "ps"), "1");
  ASSERT_EQ(store->sets.size(), 1u);
  EXPECT_EQ(store->sets[0]["paths"], Json::array());
  EXPECT_EQ(store->sets[0]["type"], "OnlineBackupSet");
}

TEST_F(RequestChannelTest, FetchedLinesAreCleanedAndConfinedToTheProfile) {
  EXPECT_EQ(RequestChannel::cleanedPaths("X/home/a/b/\r\n/home/c\r\n\r\n"),
            (std::vector<std::string>{"/home/a/b", "/home/c"}));
  EXPECT_EQ(RequestChannel::cleanedPaths("X/home/Xa"), (std::vector<std::string>{"/home/a"}));

  fs::create_directories(home + "/Work");
  fs::create_directories(dir.file("other/Secret"));
  // The prefix is removed wherever it occurs, so it is one a temporary name never holds.
  const std::string lines = "#" + home + "/Work/\r\n/\r\n" + dir.file("other/Secret") + "\r\n" + home + "/../x\r\n";
  console.answer(dataAnswer(1, lines));
  channel()->parseData("<item channel=\"backupset\" name=\"LocalBackupSet_alice\"/>");
  ASSERT_EQ(store->sets.size(), 1u);
  EXPECT_EQ(store->sets[0]["paths"], Json::array({home + "/Work"}));
  EXPECT_EQ(store->sets[0]["type"], "LocalBackupSet");
}

TEST_F(RequestChannelTest, AFetchedSetWhosePathsAreAllRefusedLeavesTheSetAsItWas) {
  fs::create_directories(dir.file("other/Secret"));
  console.answer(dataAnswer(1, "/\r\n" + dir.file("other/Secret") + "\r\n" + home + "/../x\r\n"));
  channel()->parseData("<item channel=\"backupset\" name=\"Default BackupSet_alice\"/>");
  EXPECT_EQ(console.requests().size(), 1u);
  EXPECT_TRUE(store->sets.empty()) << "no update, so the client's set stays";
}

TEST_F(RequestChannelTest, ABackupSetOfNeitherFormOfThisProfileIsIgnored) {
  for (const char* name : {"Default BackupSet_bob", "LocalBackupSet_", "Other", ""}) {
    channel()->parseData(std::string("<item channel=\"backupset\" name=\"") + name + "\"/>");
  }
  EXPECT_TRUE(console.requests().empty());
  EXPECT_TRUE(store->sets.empty());
}

TEST_F(RequestChannelTest, SettingsKeepTheRawExclusionTextsOrArriveAsParsed) {
  channel()->parseData("<item channel=\"settings\" txt_x=\"a&amp;b\"/>");
  channel()->parseData(
      "<item channel=\"settings\" lst_partexclude=\"/a&amp;b\r\n/c\" txt_x=\"1\"/>");
  ASSERT_EQ(store->settings.size(), 2u);
  EXPECT_EQ(store->settings[0], (Json{{"channel", "settings"}, {"txt_x", "a&b"}}));
  EXPECT_EQ(store->settings[1]["lst_partexclude"], "/a&amp;b\r\n/c");
  EXPECT_EQ(store->settings[1]["lst_fullexclude"], "");
  ASSERT_EQ(toApplication.size(), 2u);
  EXPECT_EQ(toApplication[1]["message"]["data"]["ChannelType"], "Settings");
  EXPECT_EQ(toApplication[1]["tag"], RequestChannel::kTagApplication);
}

TEST(RequestChannelRawValueTest, TheRawValueIsTheAttributeTextAsReceived) {
  struct Case {
    const char* text;
    std::optional<std::string> value;
  };
  const std::vector<Case> cases = {
      {R"(<item LST_PARTEXCLUDE="/a&amp;b"/>)", "/a&amp;b"},
      {"<item lst_partexclude =\"/x\r\n/y\"/>", "/x\r\n/y"},
      {R"(<item lst_partexclude  ="/x"/>)", std::nullopt},
      {R"(<item lst_partexclude="" lst_partexclude="/z"/>)", "/z"},
      {R"(<item lst_partexclude="/open)", std::nullopt},
      {R"(<item other="1"/>)", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(RequestChannel::getContent(row.text), row.value);
  }
  // A value of any length is read without exhausting the stack.
  const std::string big(4u << 20, 'v');
  EXPECT_EQ(RequestChannel::getContentFullExclude("<item lst_fullexclude=\"" + big + "\"/>"), big);
}

TEST_F(RequestChannelTest, OfASchedulerTextOfTwoRecordsOnlyTheFirstIsAppliedUnderTheStoresLock) {
  channel()->parseData("<item channel=\"scheduler\" bksetname=\"Default BackupSet_alice\" n=\"1\"/>\r\n"
                       "<item channel=\"scheduler\" bksetname=\"Default BackupSet_alice\" n=\"2\"/>\r\n");
  ASSERT_EQ(store->schedules.size(), 1u);
  EXPECT_EQ(store->schedules[0]["n"], "1");
  EXPECT_TRUE(store->heldWhileScheduling);
  ASSERT_EQ(toApplication.size(), 1u);
  EXPECT_EQ(toApplication[0]["message"]["data"]["ChannelType"], "Scheduler");
}

TEST_F(RequestChannelTest, PeriodicCleanupRecordsGoToTheStoreAndUnknownKindsNowhere) {
  channel()->parseData("<item channel=\"archivecleanup\" days=\"30\"/>");
  channel()->parseData("<item channel=\"nonsense\" days=\"30\"/>");
  channel()->parseData("no element here");
  ASSERT_EQ(store->cleanups.size(), 1u);
  EXPECT_EQ(store->cleanups[0]["days"], "30");
  EXPECT_TRUE(toApplication.empty() && toMonitor.empty() && store->settings.empty());
}

class StartStopTest : public RequestChannelTest {
 protected:
  StartStopTest()
      : resource_(platform::PlistDict{{"LastUserLoginDetailsFilePath", ".config/velmor/LastLogin.plist"}}) {
    fs::create_directories(home + "/.config/velmor");
    EXPECT_TRUE(platform::PropertyList::writeFile(
        loginDetails(), platform::PlistValue(platform::PlistDict{{"RememberDetails", 1}, {"UserName", "acct"}}), 0600));
  }
  std::string loginDetails() const { return home + "/.config/velmor/LastLogin.plist"; }
  std::int64_t rememberDetails() const {
    const auto value = platform::PropertyList::readFile(loginDetails());
    const platform::PlistValue* entry = value ? value->find("RememberDetails") : nullptr;
    return entry ? entry->intValue(-1) : -1;
  }

 private:
  testsupport::TestResource resource_;
};

TEST_F(StartStopTest, BlockByNumberOrTextLogsTheProfileOutAndTellsBothClients) {
  for (const char* record : {"<item channel=\"startstop\" blc=\"1\"/>",
                             "<item channel=\"startstop\" block=\"1\" disable=\"0\"/>"}) {
    SCOPED_TRACE(record);
    toApplication.clear(), toMonitor.clear(), blocked.clear();
    const auto commanded = channel();
    commanded->parseData(record);
    ASSERT_EQ(toApplication.size(), 1u);
    EXPECT_EQ(toApplication[0]["tag"], RequestChannel::kTagStartStop);
    EXPECT_EQ(toApplication[0]["message"]["data"]["loginStatus"], "Logout");
    EXPECT_EQ(toApplication[0]["message"]["data"]["block"], true);
    ASSERT_EQ(toMonitor.size(), 1u);
    EXPECT_EQ(toMonitor[0]["message"]["data"]["ChannelType"], "StartStop");
    EXPECT_EQ(blocked, std::vector<std::string>{"alice"});
    EXPECT_EQ(rememberDetails(), 0);
    EXPECT_FALSE(commanded->stopOperation());
    EXPECT_TRUE(propagationStops.empty());
  }
  // The rest of the details stays.
  const auto value = platform::PropertyList::readFile(loginDetails());
  EXPECT_EQ(value->find("UserName")->stringValue(), "acct");
}

TEST_F(StartStopTest, ABlockDoesNotFollowALinkPlantedForTheLoginDetails) {
  const std::string before = "<plist/>";
  const std::string target = dir.write("elsewhere.plist", before);
  fs::remove(loginDetails());
  fs::create_symlink(target, loginDetails());
  channel()->parseData("<item channel=\"startstop\" block=\"1\"/>");
  EXPECT_EQ(testsupport::TempDir::read(target), before);
  EXPECT_EQ(toMonitor.size(), 1u);
}

TEST_F(StartStopTest, DisableStopsTheChannelSwitchesTheSessionOffAndReleasesPropagation) {
  std::mutex mutex;
  std::vector<platform::PlistDict> notices;
  const auto token = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus", [&](const platform::NotificationCenter::Notification& n) {
        std::lock_guard lock(mutex);
        notices.push_back(n.userInfo);
      });
  const auto commanded = channel();
  commanded->parseData("<item channel=\"startstop\" dk=\"1\"/>");
  platform::NotificationCenter::defaultCenter().removeObserver(token);
  {
    // The administrator's dashboard is told of the activity.
    std::lock_guard lock(mutex);
    EXPECT_EQ(notices, (std::vector<platform::PlistDict>{
                           {{"UserName", "acct"}, {"ProfileName", "alice"}, {"Type", "LastActivity"}}}));
  }
  EXPECT_TRUE(commanded->stopOperation());
  EXPECT_EQ(session->enables, std::vector<bool>{false});
  EXPECT_EQ(propagationStops, std::vector<std::string>{"acct/alice"});
  ASSERT_EQ(toMonitor.size(), 1u);
  EXPECT_EQ(toMonitor[0]["message"]["data"]["disable"], true);
  EXPECT_TRUE(toApplication.empty());
  EXPECT_EQ(rememberDetails(), 1);
}

TEST_F(StartStopTest, InstallTellsARunningMonitorOrLeavesTheMarkerAndStartsIt) {
  monitorRunning = true;
  channel()->parseData("<item channel=\"startstop\" cmd=\"install\"/>");
  ASSERT_EQ(toMonitor.size(), 2u);
  EXPECT_EQ(toMonitor[1]["message"]["data"]["opType"], "remoteInstall");
  EXPECT_EQ(markers, 0);
  EXPECT_EQ(launches, 0);

  monitorRunning = false;
  toMonitor.clear();
  channel()->parseData("<item channel=\"startstop\" install=\"yes\"/>");
  EXPECT_EQ(toMonitor.size(), 1u);
  EXPECT_EQ(markers, 1);
  EXPECT_EQ(launches, 1);
}

TEST_F(RequestChannelTest, ACoreOperationActsOnTheChannelsAccountAsARemoteAction) {
  for (const int type : {0, 2}) {
    userType = type;
    channel()->performAction(3, {{"operationType", 2}, {"operationData", {{"cancelType", 1}}}});
  }
  ASSERT_EQ(operations.size(), 2u);
  EXPECT_EQ(operations[0]["actionType"], 3);
  EXPECT_EQ(operations[0]["userName"], "acct");
  EXPECT_EQ(operations[0]["profileName"], "alice");
  EXPECT_EQ(operations[0]["serverType"], 0);
  EXPECT_EQ(operations[1]["serverType"], 1);
  EXPECT_EQ(operations[0]["operationData"], (Json{{"cancelType", 1}, {"isRemoteAction", true}}));
}

}  // namespace
}  // namespace velmor::daemon::channel_test
