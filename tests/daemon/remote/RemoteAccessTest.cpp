#include "daemon/remote/RemoteAccess.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/NotificationCenter.h"
#include "tests/daemon/remote/RemoteTestRig.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testsupport::RemoteTestRig;

class RemoteAccessTest : public ::testing::Test, public RemoteTestRig {};

TEST_F(RemoteAccessTest, StartGivesASessionOnlyToSignedInProfilesWhoseConsoleIsAServiceHost) {
  addProfile("nodetails", std::nullopt);
  auto notZTS = signedIn();
  notZTS["isZTS"] = false;
  addProfile("notzts", notZTS);
  // The adoption marker is the account's, wherever the profile's home is.
  addProfile("adopted", signedIn("adoptedacct"));
  writeFile(dir.file("lib/users/adoptedacct/MachineAdopted.plist"));
  auto noAddress = signedIn();
  noAddress.erase("remote_manage_ip_https");
  addProfile("noaddress", noAddress);
  auto outside = signedIn();
  outside["remote_manage_ip_https"] = "203.0.113.9";
  addProfile("outside", outside);
  addProfile("root", signedIn());
  addProfile("served", signedIn());

  makeRemote().startRemoteManageNow();

  const auto sessions = registry.allConnectedChannels();
  ASSERT_EQ(sessions.size(), 2u);
  for (const std::string profile : {"root", "served"}) {
    const auto s = session(profile);
    ASSERT_TRUE(s) << profile;
    EXPECT_EQ(s->userName(), "acct");
    EXPECT_EQ(s->serverIP(), "127.0.0.1");
    EXPECT_FALSE(s->serverTime().empty()) << profile;
    // The console answered nothing for the status: the session starts disabled and the status is read again.
    EXPECT_TRUE(s->disableState());
    EXPECT_EQ(console.count("sub", statusChannel("acct", profile)), 1) << profile;
  }
  // The keychain's password and the older scrambled one both sign in; no other profile signs in, and no
  // console request goes anywhere but to the two sessions'.
  EXPECT_EQ(account.signIns().size(), 2u);
  for (const auto& signIn : account.signIns()) EXPECT_TRUE(signIn.accepted);
  for (const auto& request : console.requests()) EXPECT_TRUE(request.tokenAccepted) << request.channel;
  // Status and propagated settings of each session, and each session's first log record.
  EXPECT_EQ(console.requests().size(), 6u);
  EXPECT_TRUE(traced("Machine adopted. Hence, not started remote manage for user : adoptedacct"));
  EXPECT_TRUE(traced("Remote Manage server Ip not found (is new flow 1) for user acct profile noaddress"));
  EXPECT_TRUE(traced("is not a host of the service; no session for user acct profile outside"));
  expectNoSecretTraced();
}

TEST_F(RemoteAccessTest, AProfileWhoseSessionExistsIsSkippedAndLaterProfilesAreStillServed) {
  addProfile("first", signedIn());
  addProfile("later", signedIn());
  auto& remote = makeRemote();
  auto existing = std::make_shared<ConnectedChannels>(ConnectedChannels::Services{});
  existing->setParams({{"userName", "acct"}, {"profileName", "first"}});
  registry.addConnChannel(existing, "first");

  remote.startRemoteManageNow();

  EXPECT_EQ(registry.connChannelForProfile("first"), existing);
  EXPECT_FALSE(existing->stopOperation());
  ASSERT_TRUE(session("later"));
  EXPECT_EQ(account.signIns().size(), 1u);
  EXPECT_TRUE(traced("ConnectedChannel already created for user acct profile first"));
}

TEST_F(RemoteAccessTest, AFailedSignInIsTriedAgainAfterThirtySeconds) {
  addProfile("served", signedIn());
  account.failNext(1);
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  const auto first = session("served");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->serverTime().empty());
  EXPECT_TRUE(first->disableState());
  EXPECT_EQ(console.requests().size(), 0u);  // nothing to ask without a token

  clock->advance(29s);
  tasks.drain();
  EXPECT_EQ(session("served"), first);
  clock->advance(1s);        // the retry: the reset removes the session ...
  advanceWhenWaiting(10s);   // ... and makes the new one 10 s later
  tasks.drain();
  const auto second = session("served");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(first->stopOperation());
  EXPECT_FALSE(second->serverTime().empty());
  EXPECT_EQ(account.signIns().size(), 2u);
  expectNoSecretTraced();
}

TEST_F(RemoteAccessTest, AccountStatusDecidesTheSessionsStateAndTheMonitorsMessage) {
  struct Case {
    std::string name;
    std::function<void(RemoteTestRig&)> arrange;
    bool disabled;
    std::optional<Json> monitor;  // the StartStop data sent, if any
  } cases[] = {
      {"no token", [](RemoteTestRig& rig) { rig.account.failNext(1); }, true, std::nullopt},
      {"noop", [](RemoteTestRig& rig) { rig.console.setNoop(statusChannel("acct", "served")); }, false, std::nullopt},
      {"enabled and blocked",
       [](RemoteTestRig& rig) {
         rig.console.setFile(statusChannel("acct", "served"), "<item disable=\"0\" block=\"1\"/>\r\n<item disable=\"1\"/>");
       },
       false, Json{{"profile", "served"}, {"ChannelType", "StartStop"}, {"disable", false}, {"block", true}}},
      {"disabled",
       [](RemoteTestRig& rig) { rig.console.setFile(statusChannel("acct", "served"), "<item disable=\"1\" block=\"0\"/>"); },
       true, Json{{"profile", "served"}, {"ChannelType", "StartStop"}, {"disable", true}, {"block", false}}},
  };
  for (const auto& c : cases) {
    RemoteTestRig rig;
    rig.addProfile("served", signedIn());
    c.arrange(rig);
    rig.makeRemote().startRemoteManageNow();
    const auto s = rig.session("served");
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->disableState(), c.disabled) << c.name;
    const auto messages = rig.monitorMessages();
    if (c.monitor) {
      ASSERT_EQ(messages.size(), 1u) << c.name;
      EXPECT_EQ(messages[0].first, "served");
      EXPECT_EQ(messages[0].second["type"], "RemoteManage");
      EXPECT_EQ(messages[0].second["data"], *c.monitor) << c.name;
    } else {
      EXPECT_TRUE(messages.empty()) << c.name;
    }
    if (c.name == "no token") {
      EXPECT_EQ(rig.console.count("sub", statusChannel("acct", "served")), 0);
    }
  }
}

// The parent name a session gives its console requests: its parent account, else its own name for a business
// account, and none for a personal one. Login details without a plan count as business.
TEST_F(RemoteAccessTest, TheSessionsParentNameFollowsThePlanRule) {
  const struct {
    platform::PlistDict extra;
    std::string parent;
  } cases[] = {
      {{}, "acct"},
      {{{"Plan", "Business"}}, "acct"},
      {{{"Plan", "Personal"}}, ""},
      {{{"Plan", "Unpaid"}}, ""},
      {{{"Plan", "Unpaid"}, {"planspecial", ""}}, ""},
      {{{"Plan", "Unpaid"}, {"planspecial", "trial"}}, "acct"},
      {{{"Plan", "Personal"}, {"ParentAccount", "Boss"}}, "boss"},
  };
  for (const auto& c : cases) {
    const std::string plan = c.extra.count("Plan") ? c.extra.at("Plan").stringValue() : "no plan";
    RemoteTestRig rig;
    auto details = signedIn();
    for (const auto& [key, value] : c.extra) details[key] = value;
    rig.addProfile("served", details);
    rig.makeRemote().startRemoteManageNow();
    const auto s = rig.session("served");
    ASSERT_TRUE(s) << plan;
    EXPECT_EQ(s->parentName(), c.parent) << plan << (c.extra.count("ParentAccount") ? " with a parent" : "");
  }
}

TEST_F(RemoteAccessTest, AStatusReadWithoutAnswerIsReadAgainAndEnablesTheSessionWhenTheConsoleSaysSo) {
  addProfile("served", signedIn());
  console.failNext("sub", testsupport::WebConsoleStandIn::Fault::ServerError);
  makeRemote().startRemoteManageNow();
  const auto s = session("served");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->disableState());

  console.failNext("sub", testsupport::WebConsoleStandIn::Fault::NotJson);
  clock->advance(30s);
  tasks.drain();
  EXPECT_TRUE(s->disableState());
  EXPECT_EQ(console.count("sub", statusChannel("acct", "served")), 2);

  console.setNoop(statusChannel("acct", "served"));
  clock->advance(59s);  // the second retry waits twice as long
  tasks.drain();
  EXPECT_EQ(console.count("sub", statusChannel("acct", "served")), 2);
  clock->advance(1s);
  tasks.drain();
  EXPECT_EQ(console.count("sub", statusChannel("acct", "served")), 3);
  EXPECT_FALSE(s->disableState());
  EXPECT_EQ(session("served"), s);
}

TEST_F(RemoteAccessTest, TheTransportStaysHttpsAndNoSessionIsTouched) {
  addProfile("served", signedIn());
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  const auto s = session("served");
  ASSERT_TRUE(s);
  for (const bool plainHttp : {false, true}) {
    EXPECT_FALSE(remote.fallBackToOldHttpCalls(plainHttp)) << plainHttp;
    tasks.drain();
    EXPECT_FALSE(registry.shouldUseOldHttpCalls());
    EXPECT_EQ(session("served"), s);
    EXPECT_FALSE(s->stopOperation());
  }
  EXPECT_EQ(account.signIns().size(), 1u);
}

TEST_F(RemoteAccessTest, ALoginKeepsTheSessionOfTheSameConsoleAndReplacesAnotherAfterTenSeconds) {
  addProfile("served", signedIn());
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  const auto kept = session("served");
  ASSERT_TRUE(kept);

  remote.resetRemoteOnLoginForUser("acct", "served");
  tasks.drain();
  EXPECT_EQ(session("served"), kept);
  EXPECT_EQ(account.signIns().size(), 1u);

  struct Case {
    std::string name;
    platform::PlistDict details;
    std::string account;
  } cases[] = {
      {"another address", [] { auto d = signedIn(); d["remote_manage_ip_https"] = "localhost"; return d; }(), "acct"},
      {"another account", signedIn("other"), "other"},
  };
  HttpContext context = HttpContext::current();
  context.pinnedHosts.push_back("localhost");
  HttpContext::setCurrent(context);
  for (const auto& c : cases) {
    const auto before = session("served");
    auto details = c.details;
    details["Password"] = velmor::encryptedString(kPassword);
    writePlist(home("served") + "/.config/velmor/LastLoginDetails.plist", details);
    remote.resetRemoteOnLoginForUser(c.account, "served");
    advanceWhenWaiting(9s);
    EXPECT_EQ(session("served"), nullptr) << c.name;  // the old one went at once
    EXPECT_TRUE(before->stopOperation()) << c.name;
    clock->advance(1s);
    tasks.drain();
    const auto after = session("served");
    ASSERT_TRUE(after) << c.name;
    EXPECT_NE(after, before) << c.name;
    EXPECT_EQ(after->userName(), c.account) << c.name;
    EXPECT_EQ(after->serverIP(), details["remote_manage_ip_https"].stringValue()) << c.name;
  }
}

TEST_F(RemoteAccessTest, TheNetworksReturnPullsEachAccountOnceForAllItsProfilesOnBothRoutes) {
  addProfile("one", signedIn());
  addProfile("two", signedIn());
  addProfile("web", signedIn("other"));
  writePlist(home("web") + "/.config/velmor/other/LoginDetails.plist", {{"remote_manage_websock_server", "yes"}});
  console.setFile(propagationChannel("acct"), "<item propagated=\"1\"/>");
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  ASSERT_EQ(registry.allConnectedChannels().size(), 3u);
  const int readsAtStart = console.count("sub", propagationChannel("acct"));
  EXPECT_EQ(readsAtStart, 2);
  {
    std::lock_guard lock(records->mutex);
    records->applied.clear();
    records->databaseReads.clear();
  }

  std::atomic<int> posted{0};
  const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      "NetworkReachbilityNotificationForRemote", [&posted](const auto&) { ++posted; });
  // Reachable while the internet is not: nothing changes and nothing is told.
  remote.networkReachabilityNow(0);
  internet = false;
  remote.networkReachabilityNow(1);
  EXPECT_FALSE(remote.isNetworkRechable());
  EXPECT_EQ(posted.load(), 1);

  internet = true;
  remote.networkReachabilityNow(1);
  EXPECT_TRUE(remote.isNetworkRechable());
  EXPECT_EQ(posted.load(), 2);
  advanceWhenWaiting(1s);
  tasks.drain();
  platform::NotificationCenter::defaultCenter().removeObserver(observer);

  EXPECT_EQ(console.count("sub", propagationChannel("acct")), readsAtStart + 1);
  std::lock_guard lock(records->mutex);
  EXPECT_EQ(records->applied, (std::vector<std::string>{"acct/one:<item propagated=\"1\"/>", "acct/two:<item propagated=\"1\"/>"}));
  ASSERT_EQ(records->databaseReads.size(), 1u);
  EXPECT_EQ(records->databaseReads[0].rfind("all web wss://127.0.0.1:443/ws/ztsnotifydb/b3RoZXI=/prop/", 0), 0u) << records->databaseReads[0];
  ASSERT_EQ(records->saved.size(), 1u);
  EXPECT_EQ(records->saved[0], (std::vector<std::string>{"one", "two", "web"}));
}

TEST_F(RemoteAccessTest, StopAllChannelEndsOnlyTheSessionsOfProfilesTheSenderMayActFor) {
  addProfile("mine", signedIn());
  addProfile("theirs", signedIn());
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  const auto theirs = session("theirs");
  ASSERT_NE(session("mine"), nullptr) << ::testing::PrintToString(traces());
  ASSERT_NE(theirs, nullptr) << ::testing::PrintToString(traces());
  remote.stopAllChannel("acct", [](std::string_view profile) { return profile == "mine"; });
  tasks.drain();
  EXPECT_EQ(registry.connChannelForProfile("mine"), nullptr);
  EXPECT_EQ(session("theirs"), theirs);
  EXPECT_FALSE(theirs->stopOperation());
}

class RecordingPropagationChannel : public PropagationChannelHandle {
 public:
  void setStopOperation() override { stopped = true; }
  bool stopped = false;
};

TEST_F(RemoteAccessTest, ThePropagationChannelRunsWhileAnyProfileOfItsAccountNeedsIt) {
  std::vector<std::shared_ptr<RecordingPropagationChannel>> made;
  PropagationChannels channels(registry, [&made](const ChannelParams& params, const velmor::ServerTimeToken&) {
    EXPECT_EQ(params.portNo, "443");
    made.push_back(std::make_shared<RecordingPropagationChannel>());
    return made.back();
  });
  ChannelParams one;
  one.userName = "acct";
  one.profileName = "one";
  one.portNo = "9999";
  ChannelParams two = one;
  two.profileName = "two";
  channels.startPropagationChannel(one, velmor::ServerTimeToken::fromSeconds(1));
  channels.startPropagationChannel(two, velmor::ServerTimeToken::fromSeconds(1));
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(registry.userPropagation(), std::vector<std::string>{"acct"});

  channels.stopPropagationChannelforUser("acct", "one");
  EXPECT_FALSE(made[0]->stopped);
  EXPECT_TRUE(channels.isRunning("acct"));
  channels.stopPropagationChannelforUser("acct", "two");
  EXPECT_TRUE(made[0]->stopped);
  EXPECT_FALSE(channels.isRunning("acct"));
  EXPECT_TRUE(registry.userPropagation().empty());

  // A profile whose session serves the account still needs the channel, even one that did not start it.
  channels.startPropagationChannel(one, velmor::ServerTimeToken::fromSeconds(1));
  auto other = std::make_shared<ConnectedChannels>(ConnectedChannels::Services{});
  other->setParams({{"userName", "acct"}, {"profileName", "two"}});
  registry.addConnChannel(other, "two");
  channels.stopPropagationChannelforUser("acct", "one");
  EXPECT_TRUE(channels.isRunning("acct"));
}

TEST_F(RemoteAccessTest, ASessionWithoutTokenIsReplacedWhenTheNetworkReturns) {
  addProfile("served", signedIn());
  account.failNext(1);
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  const auto first = session("served");
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->serverTime().empty());

  remote.networkReachabilityNow(0);
  remote.networkReachabilityNow(1);  // the session asks for its replacement
  advanceWhenWaiting(10s, 3);        // the sign-in retry's 30 s, the pull's 1 s and the reset's 10 s
  tasks.drain();
  const auto second = session("served");
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_FALSE(second->serverTime().empty());
  EXPECT_TRUE(traced("Restarting remote acces on internet rechability. \t\t\tUser: acct Profile: served"));
}

TEST_F(RemoteAccessTest, WakingAfterSleepPullsThePropagatedSettingsOnce) {
  addProfile("served", signedIn());
  console.setFile(propagationChannel("acct"), "<item propagated=\"1\"/>");
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  remote.receiveWakeNotification();  // already awake: nothing to pull
  tasks.drain();
  EXPECT_EQ(clock->pendingCount(), 0u);
  remote.receiveSleepNotification();
  EXPECT_FALSE(remote.isMachineAwake());
  remote.receiveWakeNotification();
  EXPECT_TRUE(remote.isMachineAwake());
  advanceWhenWaiting(1s);
  tasks.drain();
  std::lock_guard lock(records->mutex);
  EXPECT_EQ(records->applied, (std::vector<std::string>{"acct/served:<item propagated=\"1\"/>",
                                                        "acct/served:<item propagated=\"1\"/>"}));
  EXPECT_EQ(records->saved.size(), 1u);
}

TEST_F(RemoteAccessTest, AFloodOfClientMessagesIsBoundedAndTheRestIsDropped) {
  std::vector<std::function<void()>> held;
  std::mutex heldMutex;
  {
    RemoteAccess remote(registry, environment(), clock, [&](std::function<void()> task) {
      std::lock_guard lock(heldMutex);
      held.push_back(std::move(task));
    });
    for (int i = 0; i < RemoteAccess::kMaxClientTasks + 6; ++i)
      remote.remoteManage({{"ChannelType", "Settings"}, {"Profile", "p"}});
    EXPECT_EQ(held.size(), static_cast<std::size_t>(RemoteAccess::kMaxClientTasks));
    EXPECT_TRUE(traced("Remote management is busy: RemoteManage message dropped"));
    std::thread([&] {
      for (auto& task : held) task();
    }).join();
  }
}

TEST_F(RemoteAccessTest, AChangedConsoleAddressReplacesTheSessionAndAMissingSessionIsMade) {
  addProfile("served", signedIn());
  addProfile("unserved", std::nullopt);
  auto& remote = makeRemote();
  remote.startRemoteManageNow();
  const auto before = session("served");
  ASSERT_TRUE(before);

  auto same = signedIn();
  same["VelmorUsername"] = "acct";
  remote.checkForRemoteManageIpChangeWithUserInfo(same, "served");
  tasks.drain();
  EXPECT_EQ(session("served"), before);

  auto moved = same;
  moved["remote_manage_ip_https"] = "console2.example";
  remote.checkForRemoteManageIpChangeWithUserInfo(moved, "served");
  advanceWhenWaiting(10s);
  tasks.drain();
  EXPECT_TRUE(before->stopOperation());
  ASSERT_TRUE(session("served"));
  EXPECT_NE(session("served"), before);
  EXPECT_TRUE(traced("resetPropagationAndRemoteManageChannelsForUser acct Profile served"));

  addProfile("later", signedIn());
  remote.checkForRemoteManageIpChangeWithUserInfo(same, "later");
  advanceWhenWaiting(10s);
  tasks.drain();
  EXPECT_TRUE(session("later"));
}

TEST(ConnectedChannelsTest, ParametersChooseTheServerAndATokenIsNeededToStart) {
  std::set<std::string> unavailable;
  ConnectedChannels::Services services;
  services.defaultServer = "default.console";
  services.notAvailable = [&unavailable](std::string_view what) { unavailable.emplace(what); };
  struct Case {
    Json params;
    std::string server;
    bool hasToken;
  } cases[] = {
      {{{"userName", "acct"}, {"profileName", "p"}, {"remote_manage_ip_https", "c1.console"}}, "c1.console", false},
      {{{"userName", "acct"}, {"profileName", "p"}, {"remotemanageip", "c2.console"}}, "c2.console", false},
      {{{"userName", "acct"}, {"profileName", "p"}, {"RemoteServerTime", "0710000080046201"}}, "default.console", true},
      {{{"userName", "acct"}, {"profileName", "p"}, {"RemoteServerTime", "not a token"}}, "default.console", false},
  };
  for (const auto& c : cases) {
    unavailable.clear();
    auto session = std::make_shared<ConnectedChannels>(services);
    session->setParams(c.params);
    EXPECT_EQ(session->serverIP(), c.server) << c.params.dump();
    EXPECT_EQ(session->serverTime().empty(), !c.hasToken) << c.params.dump();
    // Only a session with a token starts its work.
    EXPECT_EQ(session->isRemoteAccessStarted(), c.hasToken) << c.params.dump();
    session->setStopOperation();
    session->join();
  }
}

TEST_F(RemoteAccessTest, NoSignInGoesOutWhenTheProxyGateRefuses) {
  addProfile("served", signedIn());
  HttpContext context = HttpContext::current();
  context.proxySettingsPath = dir.file("ProxySetting.plist");
  context.pingHost = "127.0.0.1:" + std::to_string(console.port());
  HttpContext::setCurrent(context);
  writePlist(context.proxySettingsPath, {{"ProxyEnable", 1}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "1"}});
  velmor::DomainResponseHandler::resetForTesting();

  makeRemote().startRemoteManageNow();
  EXPECT_TRUE(account.signIns().empty());
  EXPECT_TRUE(traced("Proxy Failure:Fetching ST failed"));
  ASSERT_TRUE(session("served"));
  EXPECT_TRUE(session("served")->serverTime().empty());
}

}  // namespace
}  // namespace velmor::daemon
