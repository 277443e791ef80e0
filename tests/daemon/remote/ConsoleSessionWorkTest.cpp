#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/ConsoleItemRecord.h"
#include "platform/NotificationCenter.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using velmor::ServerTimeToken;

constexpr std::int64_t kStart = 1'700'000'000;

// The console as the session's requests reach it: each request is kept, the browsers channel answers what
// the test set, a refusal can be scripted, pushes answer "ok".
class FakeConsole {
 public:
  struct Call {
    std::string api;
    std::map<std::string, std::string> fields;
    std::string content;  // unscrambled
  };

  std::optional<ConsoleAnswer> answer(const std::string& api, const std::string& body) {
    Call call{api, fieldsOf(body), {}};
    call.content = velmor::urlEncode::decodePerRequirement(call.fields["content"]);
    std::lock_guard lock(mutex);
    calls.push_back(call);
    if (api == "sub" && call.fields["cname"] == account() + "_browsers") {
      if (refusals > 0) {
        --refusals;
        return ConsoleAnswer::parse(R"({"type": "user authentication failed"})");
      }
      return ConsoleAnswer::parse(browsers.dump());
    }
    if (api == "push" && call.fields["cname"].find("_bkpstatus") != std::string::npos)
      return statusAnswer ? ConsoleAnswer::parse(*statusAnswer) : std::nullopt;
    if (api == "push" && failPushes > 0 && call.fields["cname"].find("_log") != std::string::npos) {
      --failPushes;
      return std::nullopt;
    }
    return ConsoleAnswer::parse(R"({"type": "ok"})");
  }

  static std::string account() { return velmor::DKUtility::modifyDunmeerUserName("acct"); }
  static std::map<std::string, std::string> fieldsOf(std::string body) {
    std::map<std::string, std::string> fields;
    if (!body.empty() && body[0] == '?') body.erase(0, 1);
    std::size_t at = 0;
    while (at <= body.size()) {
      const std::size_t end = std::min(body.find('&', at), body.size());
      const std::string pair = body.substr(at, end - at);
      const std::size_t eq = pair.find('=');
      if (eq != std::string::npos) fields[pair.substr(0, eq)] = pair.substr(eq + 1);
      at = end + 1;
    }
    return fields;
  }

  void setBrowsers(const Json& entries) {
    std::lock_guard lock(mutex);
    browsers = Json{{"content", {{"browser", entries}}}};
  }
  std::vector<Call> callsOf(const std::string& api, const std::string& suffix) {
    std::lock_guard lock(mutex);
    std::vector<Call> found;
    for (const auto& call : calls) {
      const std::string& cname = call.fields.at("cname");
      if (call.api == api && cname.size() >= suffix.size() &&
          cname.compare(cname.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(call);
    }
    return found;
  }
  // Blocks until the condition holds (the session's threads get there on their own).
  void waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 20000 && !condition(); ++i) std::this_thread::sleep_for(1ms);
  }

  std::mutex mutex;
  std::vector<Call> calls;
  Json browsers = Json{{"content", {{"browser", Json::array()}}}};
  int refusals = 0;
  int failPushes = 0;  // log writes that get no answer
  std::optional<std::string> statusAnswer;  // of last-backup-status pushes; nullopt: no answer
};

class RecordingChannel : public ConsoleChannelOperation {
 public:
  void appendRequest(const nlohmann::json&) override {}
  void sendRequestQueueData(const std::string&) override {}
  void setStopOperation() override { stopped = true; }
  std::atomic<bool> stopped{false};
};

class ConsoleSessionWorkTest : public ::testing::Test {
 protected:
  std::shared_ptr<ConnectedChannels> start(Json extra = Json::object()) {
    ConnectedChannels::Services services;
    services.clock = clock;
    services.macID = "MAC01";
    services.machineName = "host";
    services.defaultServer = "console.test";
    services.nickName = [this](const std::string&) {
      std::lock_guard lock(console.mutex);
      return nick;
    };
    services.lastBackupStatusPath = [this](const std::string&) { return statusPath; };
    services.call = [this](const std::string& api, const std::string& body) { return console.answer(api, body); };
    services.renewToken = [this](const std::string& account, const std::string& profile) {
      std::lock_guard lock(console.mutex);
      renewals.push_back(account + "/" + profile);
      return std::optional<ServerTimeToken>(ServerTimeToken::fromSeconds(renewedTo));
    };
    services.startPropagationChannel = [this](const ChannelParams& params, const ServerTimeToken&) {
      std::lock_guard lock(console.mutex);
      propagations.push_back(params.userName.value_or("") + " " + params.browserID.value_or(""));
    };
    services.makeChannels = [this](const ChannelParams& params) {
      std::lock_guard lock(console.mutex);
      madeFor.push_back(params.browserID.value_or(""));
      std::vector<std::shared_ptr<ConsoleChannelOperation>> made;
      for (int i = 0; i < 3; ++i) {
        channels.push_back(std::make_shared<RecordingChannel>());
        made.push_back(channels.back());
      }
      return made;
    };
    Json params = {{"userName", "acct"}, {"profileName", "alice"}, {"remote_manage_ip_https", "console.test"},
                   {"RemoteServerTime", ServerTimeToken::fromSeconds(kStart).encoded()},
                   {"shouldFollowPollingFlow", true}};
    params.update(extra);
    auto session = std::make_shared<ConnectedChannels>(std::move(services));
    session->setParams(params);
    return session;
  }
  // The session's loops end before the fakes they call go.
  static void stop(const std::shared_ptr<ConnectedChannels>& session) {
    session->setStopOperation();
    session->join();
  }
  // Moves the clock once the session's loops wait on it (the token timer counts as one).
  void advanceWhenWaiting(std::chrono::seconds by, std::size_t waits) {
    console.waitUntil([&] { return clock->pendingCount() >= waits; });
    clock->advance(by);
  }

  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  testsupport::TempDir dir;
  std::string statusPath;
  std::string nick = "Desk";
  FakeConsole console;
  std::int64_t renewedTo = kStart + 5000;
  std::vector<std::string> renewals, propagations, madeFor;
  std::vector<std::shared_ptr<RecordingChannel>> channels;
};

TEST_F(ConsoleSessionWorkTest, AStartedSessionRegistersTheComputerWithTheExactRecordAndBody) {
  auto session = start();
  console.waitUntil([&] { return !console.callsOf("push", "_computers").empty(); });
  const auto pushes = console.callsOf("push", "_computers");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].content, R"(<item macid="MAC01" macname="host" profname="alice" type="mac"/>)");
  const std::string expected = "?cname=" + FakeConsole::account() + "_computers&content=" +
                               velmor::urlEncode::encodePerRequirement(pushes[0].content) +
                               "&ps=1&dc=1&st=" + ServerTimeToken::fromSeconds(kStart).encoded() + "&ptv=2";
  std::map<std::string, std::string> want = FakeConsole::fieldsOf(expected);
  EXPECT_EQ(pushes[0].fields, want);
  EXPECT_TRUE(session->isRemoteAccessStarted());
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, ADisabledSessionRegistersNothingAndEnableAndDisableActOnlyOnAChange) {
  auto session = start({{"disableState", true}});
  session->enableRemoteManage(false);  // already disabled
  EXPECT_TRUE(console.callsOf("push", "_computers").empty());
  const std::size_t logsBefore = console.callsOf("push", "_log").size();
  session->enableRemoteManage(true);
  session->enableRemoteManage(true);  // already enabled
  EXPECT_EQ(console.callsOf("push", "_computers").size(), 1u);
  EXPECT_FALSE(session->disableState());
  // Switched on, the session sends its records afresh, once: the log channel's among them.
  EXPECT_EQ(console.callsOf("push", "_log").size(), logsBefore + 1);
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, AFreshBrowserOfThisComputerGetsItsChannelsBetweenTwoPairsOfClearingRecords) {
  console.setBrowsers(Json::array({{{"bid", "B1"}, {"time", kStart - 10}, {"stage", "MAC01alice"}}}));
  auto session = start();
  console.waitUntil([&] { return console.callsOf("push", "_progress").size() >= 4; });

  const auto clearing = console.callsOf("push", "_progress");
  ASSERT_EQ(clearing.size(), 4u);
  const char* expectedOps[] = {"Backup", "Restore", "Backup", "Restore"};
  const char* expectedTypes[] = {"1", "3", "1", "3"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(clearing[i].fields.at("cname"), FakeConsole::account() + "MAC01aliceB1_progress");
    const auto item = ConsoleItemRecord::firstItem(clearing[i].content);
    ASSERT_TRUE(item);
    EXPECT_EQ(ConsoleItemRecord::value(*item, "desc"), "?fullstop");
    EXPECT_EQ(ConsoleItemRecord::value(*item, "opType"), expectedOps[i]);
    EXPECT_EQ(ConsoleItemRecord::value(*item, "prgtype"), expectedTypes[i]);
    EXPECT_EQ(ConsoleItemRecord::value(*item, "username"), "acct");
  }
  {
    std::lock_guard lock(console.mutex);
    EXPECT_EQ(madeFor, std::vector<std::string>{"B1"});
    EXPECT_EQ(propagations, std::vector<std::string>{"acct B1"});
  }
  EXPECT_EQ(session->channelOperations().size(), 3u);
  EXPECT_EQ(session->connectedBrowsers(), std::vector<std::string>{"B1"});
  console.waitUntil([&] { return !console.callsOf("push", "_sysalive").empty(); });
  EXPECT_TRUE(session->isAliveLoopActive());

  // The browser goes quiet: its channels stop; the watch goes on.
  console.setBrowsers(Json::array({{{"bid", "B1"}, {"time", kStart - 400}, {"stage", "MAC01alice"}}}));
  session->monitorPass();
  EXPECT_TRUE(session->connectedBrowsers().empty());
  EXPECT_TRUE(session->channelOperations().empty());
  for (const auto& channel : channels) EXPECT_TRUE(channel->stopped);
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, ABrowserOfAnotherComputerStartsNoChannelsButTheAliveLoopAndThePropagationChannel) {
  console.setBrowsers(Json::array({{{"bid", "B2"}, {"time", kStart}, {"stage", "MAC02alice"}}}));
  auto session = start();
  console.waitUntil([&] { return !console.callsOf("push", "_sysalive").empty(); });
  EXPECT_TRUE(console.callsOf("push", "_progress").empty());
  std::lock_guard lock(console.mutex);
  EXPECT_TRUE(madeFor.empty());
  EXPECT_EQ(propagations, std::vector<std::string>{"acct B2"});
  EXPECT_TRUE(session->connectedBrowsers().empty());
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, ARefusedTokenIsRenewedAndTheNextRequestCarriesTheNewOneAtOnce) {
  {
    std::lock_guard lock(console.mutex);
    console.refusals = 1;
  }
  auto session = start({{"disableState", true}});  // the watch waits: the test drives the passes
  session->monitorPass();
  EXPECT_EQ(renewals, std::vector<std::string>{"acct/alice"});
  EXPECT_EQ(session->serverTime(), ServerTimeToken::fromSeconds(renewedTo));
  session->monitorPass();
  const auto reads = console.callsOf("sub", "_browsers");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[1].fields.at("st"), ServerTimeToken::fromSeconds(renewedTo).encoded());
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, TheTokenFollowsTheConsoleClockOnTheSessionsOwnThread) {
  auto session = start({{"disableState", true}});
  // Waiting: the token timer and the disabled watch.
  for (int i = 1; i <= 3; ++i) {
    advanceWhenWaiting(10s, 2);
    console.waitUntil([&] { return session->serverTime() == ServerTimeToken::fromSeconds(kStart + 10 * i); });
    EXPECT_EQ(session->serverTime(), ServerTimeToken::fromSeconds(kStart + 10 * i));
  }
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, TheAliveLoopPushesEveryPauseEndsAfterItsPauseWhenStoppedAndNeverRunsTwice) {
  auto session = start({{"disableState", true}});
  session->startMachineChannels();
  session->startMachineChannels();
  console.waitUntil([&] { return console.callsOf("push", "_sysalive").size() == 1; });
  // The token timer, the disabled watch's pause and one alive pause.
  advanceWhenWaiting(25s, 3);
  console.waitUntil([&] { return console.callsOf("push", "_sysalive").size() == 2; });
  const auto alive = console.callsOf("push", "_sysalive");
  ASSERT_EQ(alive.size(), 2u);
  EXPECT_EQ(alive[0].fields.at("cname"), FakeConsole::account() + "MAC01alice_sysalive");
  const auto item = ConsoleItemRecord::firstItem(alive[0].content);
  ASSERT_TRUE(item);
  EXPECT_TRUE(ConsoleItemRecord::value(*item, "alivetime"));

  session->stoptMachineChannels();
  session->startMachineChannels();  // back on within the pause: the same loop goes on
  advanceWhenWaiting(25s, 3);
  console.waitUntil([&] { return console.callsOf("push", "_sysalive").size() == 3; });
  session->stoptMachineChannels();
  advanceWhenWaiting(25s, 3);
  // Once the loop has seen the flag, no alive wait is left: only the token timer and the watch.
  console.waitUntil([&] { return clock->pendingCount() == 2; });
  EXPECT_EQ(clock->pendingCount(), 2u);
  EXPECT_EQ(console.callsOf("push", "_sysalive").size(), 3u);
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, DisablingStopsTheAliveLoopAndEveryBrowsersChannels) {
  console.setBrowsers(Json::array({{{"bid", "B1"}, {"time", kStart}, {"stage", "MAC01alice"}}}));
  auto session = start();
  console.waitUntil([&] { return session->channelOperations().size() == 3; });
  session->enableRemoteManage(false);
  EXPECT_FALSE(session->isAliveLoopActive());
  EXPECT_TRUE(session->connectedBrowsers().empty());
  EXPECT_TRUE(session->channelOperations().empty());
  for (const auto& channel : channels) EXPECT_TRUE(channel->stopped);
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, TheQueueSendsRecordsInOrderDropsSizeDetailsAndSendsAFailedRecordAgainAfterAnAcceptedOne) {
  auto session = start({{"disableState", true}});
  {
    std::lock_guard lock(console.mutex);
    console.failPushes = 1;
  }
  session->addLogChangesToPersistentQueue();
  session->appendRecord("OnlineBackupSetSizeDetails", "sizes");
  session->updatePersistentStorage(false);
  EXPECT_TRUE(session->requestQueue().empty());
  ASSERT_EQ(console.callsOf("push", "_log").size(), 1u);  // failed
  EXPECT_EQ(console.callsOf("push", "_log")[0].content, "\r\n");

  session->appendRecord("AccountStatus", "<item disable=\"0\" block=\"0\"/>");
  session->updatePersistentStorage(false);
  const auto status = console.callsOf("push", "_accstatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].content, "<item disable=\"0\" block=\"0\"/>");  // scrambled when sent
  ASSERT_EQ(console.callsOf("push", "_log").size(), 2u);  // went again after the accepted write
  for (const auto& call : console.calls) EXPECT_EQ(call.fields.at("cname").find("SizeDetails"), std::string::npos);
  session->updatePersistentStorage(false);
  EXPECT_EQ(console.callsOf("push", "_log").size(), 2u);  // sent once it went through
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, ANewBrowserGetsTheLogRecordWithItsChannels) {
  console.setBrowsers(Json::array({{{"bid", "B1"}, {"time", kStart}, {"stage", "MAC01alice"}}}));
  auto session = start();
  console.waitUntil([&] { return console.callsOf("push", "_progress").size() >= 4; });
  const auto logs = console.callsOf("push", "_log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].fields.at("cname"), FakeConsole::account() + "MAC01alice_log");
  EXPECT_EQ(logs[0].content, "\r\n");
  stop(session);
}

TEST_F(ConsoleSessionWorkTest, ASavedLastBackupStatusIsRemovedOnlyWhenTheConsoleAnswersOk) {
  const std::string record = R"(<item inprogress="0" status="2" time="2026-12-17 09:00:00"/>)";
  const struct {
    const char* name;
    std::optional<std::string> answer;
    bool kept;
  } cases[] = {
      {"ok", R"({"type": "ok"})", false},
      {"refused", R"({"type": "user authentication failed"})", true},
      {"an error", R"({"type": "error"})", true},
      {"nothing new is no ok", R"({"type": "noop"})", true},
      {"no answer", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    statusPath = dir.write(std::string("LastBackupStatus-") + c.name, record);
    {
      std::lock_guard lock(console.mutex);
      console.calls.clear();
      console.statusAnswer = c.answer;
    }
    auto session = start({{"disableState", true}});  // the start pushes a saved status
    const auto pushed = console.callsOf("push", "_bkpstatus");
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].content, record);
    EXPECT_EQ(pushed[0].fields.at("ps"), "1");
    EXPECT_EQ(std::filesystem::exists(statusPath), c.kept);

    // The network comes back: a kept status goes again, a stored one is not sent twice.
    session->networkReachability(0);
    session->networkReachability(1);
    EXPECT_EQ(console.callsOf("push", "_bkpstatus").size(), c.kept ? 2u : 1u);
    stop(session);
  }
}

TEST_F(ConsoleSessionWorkTest, ANickNameChangeRegistersAgainAndPostsTheLastActivity) {
  std::vector<platform::PlistDict> posted;
  std::mutex postedMutex;
  const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      "logOperationStatus", [&](const platform::NotificationCenter::Notification& n) {
        std::lock_guard lock(postedMutex);
        posted.push_back(n.userInfo);
      });
  auto session = start();
  console.waitUntil([&] { return console.callsOf("push", "_computers").size() == 1; });
  session->settingsChanged();  // the same name: nothing
  EXPECT_EQ(console.callsOf("push", "_computers").size(), 1u);
  {
    std::lock_guard lock(console.mutex);
    nick = "Laptop";
  }
  session->settingsChanged();
  const auto registrations = console.callsOf("push", "_computers");
  ASSERT_EQ(registrations.size(), 2u);
  EXPECT_EQ(registrations[1].content, registrations[0].content);  // the record names the machine, not the nick
  {
    std::lock_guard lock(postedMutex);
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0],
              (platform::PlistDict{{"UserName", "acct"}, {"ProfileName", "alice"}, {"Type", "LastActivity"}}));
  }
  session->enableRemoteManage(false);
  {
    std::lock_guard lock(console.mutex);
    nick = "Other";
  }
  session->settingsChanged();  // disabled: nothing
  EXPECT_EQ(console.callsOf("push", "_computers").size(), 2u);
  platform::NotificationCenter::defaultCenter().removeObserver(observer);
  stop(session);
}

}  // namespace
}  // namespace velmor::daemon
