#include "daemon/remote/LocalChangeFanOut.h"

#include <gtest/gtest.h>
#include <fstream>
#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/urlEncode.h"
#include "tests/daemon/remote/RemoteTestRig.h"
#include "tests/support/FakeConsoleSession.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using testsupport::FakeChannelOperation;
using testsupport::FakeConsoleSession;

class LocalChangeFanOutTest : public ::testing::Test, public testsupport::RemoteTestRig {
 protected:
  std::shared_ptr<FakeConsoleSession> fakeSession(const std::string& account, const std::string& profile) {
    auto session = std::make_shared<FakeConsoleSession>(account, profile);
    session->token = velmor::ServerTimeToken::fromEncoded(console.currentToken());
    registry.addConnChannel(session, profile);
    return session;
  }
  void invoke(const std::shared_ptr<FakeConsoleSession>& session, const Json& request) {
    remote->fanOut().invokeConnectedChannels(session, request);
  }
};

TEST_F(LocalChangeFanOutTest, ARecordChangeGoesToTheFirstChannelOnlyOrElseToTheSessionsOwnPush) {
  makeRemote();
  struct Case {
    Json request;
    std::optional<Json> pushed;  // the first channel's request, when the kind has a channel
  } cases[] = {
      {{{"ChannelType", "OnlineBackupSet"}, {"UserName", "acct"}, {"Profile", "p"}},
       Json{{"type", "OnlineBackupSet"}, {"channelName", "Backupset"}}},
      {{{"ChannelType", "LocalBackupSet"}, {"Profile", "p"}}, Json{{"type", "LocalBackupSet"}, {"channelName", "Backupset"}}},
      {{{"ChannelType", "Scheduler"}, {"UserName", "acct"}, {"Profile", "p"}, {"BackupType", "Online"}},
       Json{{"type", "Scheduler"}, {"channelName", "Scheduler"}, {"BackupType", "Online"}}},
      {{{"ChannelType", "archivecleanup"}, {"UserName", "acct"}, {"Profile", "p"}},
       Json{{"type", "archivecleanup"}, {"channelName", "archivecleanup"}}},
      {{{"ChannelType", "SomethingElse"}, {"UserName", "acct"}, {"Profile", "p"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto watched = fakeSession("acct", "p");
    auto first = std::make_shared<FakeChannelOperation>();
    auto second = std::make_shared<FakeChannelOperation>();
    watched->channels = {first, second};
    invoke(watched, c.request);
    if (c.pushed) {
      EXPECT_EQ(first->requests, std::vector<Json>{*c.pushed}) << c.request.dump();
      EXPECT_EQ(first->sent, std::vector<std::string>{(*c.pushed)["channelName"].get<std::string>()});
    } else {
      EXPECT_TRUE(first->requests.empty()) << c.request.dump();
    }
    EXPECT_TRUE(second->requests.empty()) << c.request.dump();
    EXPECT_TRUE(watched->databasePushes.empty()) << c.request.dump();

    // No browser watches: the session writes the change to the console's records itself.
    const auto unwatched = fakeSession("acct", "p");
    invoke(unwatched, c.request);
    EXPECT_EQ(unwatched->databasePushes, std::vector<std::string>{c.request["ChannelType"].get<std::string>()});
  }
}

TEST_F(LocalChangeFanOutTest, AChangeNamingAnotherAccountIsRefused) {
  makeRemote();
  const auto session = fakeSession("acct", "p");
  auto channel = std::make_shared<FakeChannelOperation>();
  session->channels = {channel};
  invoke(session, {{"ChannelType", "Settings"}, {"UserName", "other"}, {"Profile", "p"}});
  EXPECT_TRUE(channel->requests.empty());
  EXPECT_EQ(session->settingsChanges.load(), 0);
  EXPECT_TRUE(traced("Username mismatch found in invokeConnectedChannels channel username acct dict username other"));
}

TEST_F(LocalChangeFanOutTest, SettingsReachEverySessionOfTheAccount) {
  makeRemote();
  const auto one = fakeSession("acct", "one");
  const auto two = fakeSession("acct", "two");
  const auto other = fakeSession("other", "three");
  invoke(one, {{"ChannelType", "Settings"}, {"UserName", "acct"}, {"Profile", "one"}});
  EXPECT_EQ(one->settingsChanges.load(), 1);
  EXPECT_EQ(two->settingsChanges.load(), 1);
  EXPECT_EQ(other->settingsChanges.load(), 0);
}

TEST_F(LocalChangeFanOutTest, LogChangesQueueTheProfilesLogRecordOfTheSessionsAccount) {
  addProfile("p", signedIn());
  makeRemote();
  const auto session = fakeSession("acct", "p");
  // No index yet: an empty list.
  invoke(session, {{"ChannelType", "LogChanged"}, {"UserName", "acct"}, {"Profile", "p"}});
  EXPECT_EQ(session->recordsNow(), (std::vector<Json>{{{"type", "Log"}, {"data", ""}}}));
  EXPECT_TRUE(session->databasePushes.empty());

  // The day's index holds one operation of this account, one of another and one too old for the period.
  const auto now = std::chrono::system_clock::now();
  const auto date = [](std::chrono::system_clock::time_point when) {
    return velmor::DKUtility::formatDate(when, "MMM dd, yyyy hh:mm:ss a");
  };
  const auto record = [](const std::string& when, const std::string& user, const std::string& log) {
    return "<record><datetime>" + when + "</datetime><uname>" + user + "</uname><optype>1</optype><status>Success" +
           "</status><duration>00:00:05</duration><files>3</files><logfile>/logs/" + log + "</logfile></record>";
  };
  const std::string folder = home("p") + "/.local/share/velmor/SessionLogs/LOGXML";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/today.xml") << "<?xml version=\"1.0\"?><records>" << record(date(now - 1h), "acct", "mine.log")
                                       << record(date(now - 1h), "other", "theirs.log")
                                       << record(date(now - 40 * 24h), "acct", "old.log") << "</records>";
  invoke(session, {{"ChannelType", "LogChanged"}, {"UserName", "acct"}, {"Profile", "p"}});
  const auto records = session->recordsNow();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["type"], "Log");
  EXPECT_EQ(velmor::urlEncode::decodePerRequirement(records[1]["data"].get<std::string>()),
            "<item optype=\"Backup\" datetime=\"" + date(now - 1h) +
                "\" duration=\"00:00:05\" status=\"Success\" files=\"3\" type=\"1\" filename=\"mine.log\"/>\r\n");
}

TEST_F(LocalChangeFanOutTest, WebAccessSwitchedOffQueuesTheStatusThenSwitchesTheSessionOffTenSecondsLater) {
  for (const bool hidden : {false, true}) {
    testsupport::RemoteTestRig rig;
    rig.addProfile("p", signedIn());
    rig.console.setFile(statusChannel("acct", "p"), hidden ? "<item disable=\"0\" block=\"0\" hiddenFlag=\"1\"/>"
                                                            : "<item disable=\"0\" block=\"0\"/>");
    auto& remote = rig.makeRemote();
    auto session = std::make_shared<FakeConsoleSession>("acct", "p");
    session->token = velmor::ServerTimeToken::fromEncoded(rig.console.currentToken());
    rig.registry.addConnChannel(session, "p");
    ChannelParams params;
    params.userName = "acct";
    params.profileName = "p";
    remote.propagation().startPropagationChannel(params, session->token);

    std::thread change([&] {
      remote.fanOut().invokeConnectedChannels(session, {{"ChannelType", "EnableDisable"}, {"UserName", "acct"}, {"Profile", "p"}});
    });
    rig.advanceWhenWaiting(9s);
    // Queued and pushed before the wait; the session is still on.
    const std::string record = hidden ? "<item disable=\"1\" block=\"1\" hiddenFlag=\"1\"/>" : "<item disable=\"1\" block=\"1\"/>";
    EXPECT_EQ(session->recordsNow(), (std::vector<Json>{{{"type", "AccountStatus"}, {"data", record}}})) << hidden;
    EXPECT_EQ(session->pushes.load(), 1);
    EXPECT_TRUE(session->enables.empty());
    EXPECT_TRUE(remote.propagation().isRunning("acct"));
    rig.clock->advance(1s);
    change.join();
    EXPECT_EQ(session->enables, std::vector<bool>{false});
    EXPECT_FALSE(remote.propagation().isRunning("acct"));
  }
}

TEST_F(LocalChangeFanOutTest, WebAccessSwitchedOnEnablesTheOwnSessionOrMakesOneForTheOtherAccount) {
  addProfile("p", signedIn("other"));
  writeFile(home("p") + "/.config/velmor/KeepAlive");
  auto& remote = makeRemote();
  registry.blockForProfile("p", true, "acct");

  const auto own = fakeSession("acct", "p");
  invoke(own, {{"ChannelType", "EnableDisable"}, {"UserName", "acct"}, {"Profile", "p"}});
  EXPECT_EQ(own->enables, std::vector<bool>{true});
  EXPECT_TRUE(registry.profileBlockStatus().empty());
  EXPECT_EQ(own->recordsNow(), (std::vector<Json>{{{"type", "AccountStatus"}, {"data", "<item disable=\"0\" block=\"0\"/>"}}}));

  // Named for the account the profile's details now hold: that account's session replaces the old one.
  const auto previous = fakeSession("acct", "p");
  std::thread change([&] {
    remote.fanOut().invokeConnectedChannels(previous, {{"ChannelType", "EnableDisable"}, {"UserName", "other"}, {"Profile", "p"}});
  });
  advanceWhenWaiting(10s);
  change.join();
  tasks.drain();
  EXPECT_TRUE(previous->stopped);
  const auto replaced = session("p");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->userName(), "other");
  EXPECT_FALSE(replaced->disableState());
  // Made by enabling: no status read.
  EXPECT_EQ(console.count("sub", statusChannel("other", "p")), 0);
}

TEST_F(LocalChangeFanOutTest, AClientsChangeMustNameAnAccountOfItsProfile) {
  addProfile("p", signedIn());
  auto& remote = makeRemote();
  const auto session = fakeSession("acct", "p");
  auto channel = std::make_shared<FakeChannelOperation>();
  session->channels = {channel};
  remote.remoteManage({{"ChannelType", "OnlineBackupSet"}, {"UserName", "intruder"}, {"Profile", "p"}});
  tasks.drain();
  EXPECT_TRUE(channel->requests.empty());
  EXPECT_TRUE(traced("RemoteManage refused: intruder is not an account of profile p"));
  remote.remoteManage({{"ChannelType", "OnlineBackupSet"}, {"UserName", "acct"}, {"Profile", "p"}});
  tasks.drain();
  EXPECT_EQ(channel->requests.size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
