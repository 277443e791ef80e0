#include "daemon/remote/AdminConsoleChannel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/OperationQueue.h"
#include "platform/PropertyList.h"
#include "tests/daemon/remote/ChannelTestRig.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon::channel_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr std::int64_t kTime = 1700000000;

class AdminConsoleChannelTest : public ::testing::Test, public ChannelRig {
 protected:
  AdminConsoleChannelTest() {
    fs::create_directories(home);
    host.clock = clock;
    admin.subAccounts = [this](const std::string& parent) {
      return parent == "Boss" ? subs : std::set<std::string>();
    };
    admin.profilesOf = [this](const std::string& account) {
      const auto it = profiles.find(account);
      return it == profiles.end() ? std::set<std::string>() : it->second;
    };
    // The block table is read for the profile asked about.
    admin.isProfileBlocked = [](const std::string& profile) { return profile == "p&q=r"; };
    admin.currentMachineName = [this] { return machine; };
    admin.mpcName = [](const std::string& account) { return "folder-of-" + account; };
    admin.applyPropagation = [this](const std::string& text, const std::string& parent) {
      applied.push_back(parent + ":" + text);
    };
    admin.accountServiceHost = "accounts.test:8443";
    admin.post = [this](const velmor::HttpRequest& request) {
      posts.push_back(request);
      velmor::HttpResult result;
      result.data = renewal;
      return result;
    };
    admin.loginDetails = [this](const OperationProfile&) -> std::optional<platform::PlistDict> {
      return platform::PlistDict{{"Username", login}};
    };
    admin.password = [](const OperationProfile&, const platform::PlistDict&, const std::string&) {
      return std::optional<std::string>("p&ss=1");
    };
  }
  std::shared_ptr<AdminConsoleChannel> channel() {
    auto made = std::make_shared<AdminConsoleChannel>(params(""), host, admin, "Boss");
    made->setServerTime(velmor::ServerTimeToken::fromSeconds(kTime));
    return made;
  }
  std::vector<ScriptedConsole::Request> of(const std::string& api) const {
    std::vector<ScriptedConsole::Request> found;
    for (const auto& request : console.requests())
      if (request.api == api) found.push_back(request);
    return found;
  }
  std::string statusFile() const { return home + "/.config/velmor/lastOperationStatus.plist"; }
  platform::PlistDict file() const {
    return platform::PropertyList::readDictionary(statusFile()).value_or(platform::PlistDict{});
  }
  std::set<std::int64_t> codes(const char* key) const {
    std::set<std::int64_t> out;
    const auto dict = file();
    const auto it = dict.find(key);
    if (it != dict.end() && it->second.asArray())
      for (const auto& v : *it->second.asArray()) out.insert(v.intValue());
    return out;
  }

  testsupport::TestResource resource{platform::PlistDict{{"KeepAlive", "%@/.config/velmor/KeepAlive"},
                                                         {"lastOperationStatus", "%@/.config/velmor/lastOperationStatus.plist"}}};
  std::shared_ptr<testsupport::RecordingClock> clock = std::make_shared<testsupport::RecordingClock>();
  AdminConsoleChannel::AdminHost admin;
  std::set<std::string> subs = {"Sub&1=x"};
  std::map<std::string, std::set<std::string>> profiles = {{"Sub&1=x", {"alice", "p&q=r"}}};
  std::string machine = "box";
  std::string login = "Sub&1=x";
  std::optional<std::string> renewal = R"({"token":")" + velmor::ServerTimeToken::fromSeconds(kTime + 500).encoded() + "\"}";
  std::vector<std::string> applied;
  std::vector<velmor::HttpRequest> posts;
};

// --- Registration ---

TEST_F(AdminConsoleChannelTest, EveryProfileIsRegisteredWithEachFieldDecodingBackEqual) {
  const auto admin = channel();
  admin->registerAdminUser();
  const auto pushes = of("cdpush");
  ASSERT_EQ(pushes.size(), 2u);
  std::set<std::string> names;
  for (const auto& push : pushes) {
    const auto field = [&](const char* name) { return ScriptedConsole::field(push.body, name); };
    names.insert(field("pname"));
    EXPECT_EQ(field("cname"), "sub&1=x");
    EXPECT_EQ(field("aname"), "boss");
    EXPECT_EQ(field("hname"), "box");
    EXPECT_EQ(field("nname"), "folder-of-Sub&1=x");
    EXPECT_EQ(field("mid"), "MAC1");
    EXPECT_EQ(field("at"), std::to_string(kTime) + (field("pname") == "alice" ? "_1" : "_3"));
    EXPECT_EQ(field("lbs"), " ");
    EXPECT_EQ(field("as"), " ");
    EXPECT_EQ(field("st"), velmor::ServerTimeToken::fromSeconds(kTime).encoded());
    EXPECT_EQ(field("type"), "mac");
    EXPECT_EQ(field("ver"), "zts004");
    EXPECT_EQ(field("ct"), "0");
    EXPECT_EQ(push.body.find("&la="), std::string::npos);
  }
  EXPECT_EQ(names, (std::set<std::string>{"alice", "p&q=r"}));

  // No sub-account: nothing registered.
  subs.clear();
  channel()->registerAdminUser();
  EXPECT_EQ(of("cdpush").size(), 2u);
}

TEST_F(AdminConsoleChannelTest, TheStartRegistersEveryProfileAndTheTokenMovesTenSecondsATick) {
  auto manual = std::make_shared<platform::ManualClock>();
  host.clock = manual;
  const auto admin = std::make_shared<AdminConsoleChannel>(params(""), host, this->admin, "Boss");
  admin->adminPropagationServerTime(velmor::ServerTimeToken::fromSeconds(kTime));
  EXPECT_EQ(of("cdpush").size(), 2u);
  EXPECT_EQ(admin->serverTime().seconds(), kTime);
  for (int tick = 1; tick <= 3; ++tick) {
    while (manual->pendingCount() == 0) std::this_thread::yield();
    manual->advance(10s);
    while (admin->serverTime().seconds() != kTime + 10 * tick) std::this_thread::yield();
  }
  admin->setStopOperation();
}

TEST_F(AdminConsoleChannelTest, TheLoopRegistersEveryProfileAgainAfterNineHundredSeconds) {
  auto manual = std::make_shared<platform::ManualClock>();
  host.clock = manual;
  const auto admin = std::make_shared<AdminConsoleChannel>(params(""), host, this->admin, "Boss");
  admin->adminPropagationServerTime(velmor::ServerTimeToken::fromSeconds(kTime));
  platform::OperationQueue queue("admin channel");
  queue.addOperation(admin);
  // The token's tick and the loop's wait are both armed before the clock moves.
  const auto settled = [&](std::size_t polls) {
    while (of("sub").size() < polls || manual->pendingCount() < 2) std::this_thread::yield();
  };
  settled(1);
  // One wait at a time: 44 polls 20 seconds apart register nothing, the one at 900 seconds does.
  for (std::size_t poll = 2; poll <= 45; ++poll) {
    manual->advance(20s);
    settled(poll);
    EXPECT_EQ(of("cdpush").size(), 2u);
  }
  manual->advance(20s);
  settled(46);
  EXPECT_EQ(of("cdpush").size(), 4u);
  admin->setStopOperation();
  admin->waitUntilFinished();
}

TEST_F(AdminConsoleChannelTest, ARenamedComputerIsNoticedFiveSecondsLater) {
  auto manual = std::make_shared<platform::ManualClock>();
  host.clock = manual;
  std::atomic<int> notices{0};
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto observer = center.addObserver("reregisterForAccountDashboard",
                                           [&](const platform::NotificationCenter::Notification&) { ++notices; });
  const auto admin = std::make_shared<AdminConsoleChannel>(params(""), host, this->admin, "Boss");
  admin->setServerTime(velmor::ServerTimeToken::fromSeconds(kTime));
  admin->registerAdminUser();
  EXPECT_EQ(notices.load(), 0);
  machine = "renamed";
  admin->registerAdminForUser("Sub&1=x", "alice", false);
  EXPECT_EQ(ScriptedConsole::field(of("cdpush").back().body, "hname"), "renamed");
  manual->advance(4s);
  EXPECT_EQ(notices.load(), 0);
  manual->advance(1s);
  EXPECT_EQ(notices.load(), 1);
  center.removeObserver(observer);
}

// --- Poll ---

TEST_F(AdminConsoleChannelTest, PropagatedDataReachesTheStoreOncePerSequenceNumber) {
  const auto admin = channel();
  for (const auto& answer : {dataAnswer(5, "one"), dataAnswer(5, "again"), std::string(R"({"type":"noop","seq":7})"),
                             dataAnswer(7, "seven"), dataAnswer(8, "eight"), std::string("[]")})
    console.answer(answer);
  for (int i = 0; i < 6; ++i) admin->pollOnce();
  EXPECT_EQ(applied, (std::vector<std::string>{"Boss:one", "Boss:eight"}));
  EXPECT_EQ(admin->sequence(), 8);
  const auto polls = of("sub");
  ASSERT_EQ(polls.size(), 6u);
  EXPECT_EQ(polls[0].cname, "Boss_master_prop_grp");
  EXPECT_EQ(ScriptedConsole::field(polls[0].body, "seq"), "1");
}

TEST_F(AdminConsoleChannelTest, TheFirstRefusalRenewsAtOnceTheSecondAfterNineHundredSeconds) {
  const auto admin = channel();
  console.answer(R"({"type":"user authentication failed"})");
  admin->pollOnce();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(clock->waits().empty());
  EXPECT_EQ(admin->serverTime().seconds(), kTime + 500);
  // The sub-account is not the parent: the token page, with the parent.
  EXPECT_EQ(posts[0].url, "https://accounts.test:8443/sc/dudeveroz/api/token/getNSToken");
  EXPECT_EQ(ScriptedConsole::field("?" + posts[0].body, "uid"), "Sub&1=x");
  EXPECT_EQ(ScriptedConsole::field("?" + posts[0].body, "pwd"), "p&ss=1");
  EXPECT_EQ(ScriptedConsole::field("?" + posts[0].body, "parent"), "Boss");

  login = "Boss";
  console.answer(R"({"type":"user authentication failed"})");
  admin->pollOnce();
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::milliseconds>{900s}));
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].url, "https://accounts.test:8443/dunmeer/viewjsp/RemoteLogin.jsp");
  EXPECT_EQ(posts[1].body.find("parent="), std::string::npos);
  EXPECT_EQ(admin->retryCountForAuthFail(), 2);
}

TEST_F(AdminConsoleChannelTest, AFailedRenewalKeepsTheTokenAndWaitsTwoSeconds) {
  struct Case {
    const char* name;
    std::set<std::string> subs;
    std::optional<std::string> reply;
    std::size_t posts;
  };
  const std::vector<Case> cases = {
      {"no sub-account", {}, R"({"token":"x"})", 0},
      {"a sub-account without profiles", {"nobody"}, R"({"token":"x"})", 0},
      {"no reply", {"Sub&1=x"}, std::nullopt, 1},
      {"no token", {"Sub&1=x"}, R"({"status":"fail"})", 1},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    posts.clear();
    subs = row.subs;
    renewal = row.reply;
    const auto admin = channel();
    const std::size_t waits = clock->waits().size();
    EXPECT_FALSE(admin->resetServerTime());
    EXPECT_EQ(posts.size(), row.posts);
    EXPECT_EQ(admin->serverTime().seconds(), kTime);
    ASSERT_EQ(clock->waits().size(), waits + 1);
    EXPECT_EQ(clock->waits().back(), 2000ms);
  }
}

TEST_F(AdminConsoleChannelTest, AStopDuringTheWaitEndsTheLoopWithoutAnotherRequest) {
  auto held = std::make_shared<testsupport::RecordingClock>(testsupport::RecordingClock::Mode::hold);
  host.clock = held;
  const auto admin = channel();
  platform::OperationQueue queue("admin channel");
  queue.addOperation(admin);
  held->waitForAsked(1);
  EXPECT_EQ(held->waits().front(), 20000ms);
  admin->setStopOperation();
  admin->waitUntilFinished();
  EXPECT_EQ(of("sub").size(), 1u);
}

// --- Status events and alive time ---

TEST_F(AdminConsoleChannelTest, StatusEventsFillTheProfilesStatusFileAndRegisterIt) {
  const auto admin = channel();
  const std::string t = std::to_string(kTime);
  const auto event = [&](const std::string& account, const std::string& type, platform::PlistValue data) {
    admin->logOperationStatus({{"UserName", account}, {"ProfileName", "alice"}, {"Type", type}, {"Data", data}});
  };
  const auto last = [&] { return of("cdpush").back().body; };

  event("Sub&1=x", "BackupStatus",
        platform::PlistDict{{"Status", "1_0"}, {"AlertString", "The Destination Drive Is Not Connected."}});
  EXPECT_EQ(file()["LastBackupStatus"].stringValue(), t + "_1_0");
  EXPECT_EQ(codes("BackupAlerts"), std::set<std::int64_t>{109});
  EXPECT_EQ(ScriptedConsole::field(last(), "la"), t);
  EXPECT_EQ(velmor::urlEncode::decodePerRequirement(ScriptedConsole::field(last(), "as")),
            "<item type=\"1\" errcode=\"109\"/>");
  EXPECT_EQ(ScriptedConsole::field(last(), "lbs"), t + "_1_0");

  event("Sub&1=x", "RegisterAlerts",
        platform::PlistArray{platform::PlistDict{{"AlertString", "there are no scheduled jobs"}, {"AlertOperation", true}}});
  EXPECT_EQ(codes("AlertsArray"), std::set<std::int64_t>{203});
  EXPECT_EQ(last().find("&la="), std::string::npos);

  for (const char* status : {"0_0", "2_1"}) {
    SCOPED_TRACE(status);
    event("Sub&1=x", "BackupStatus", platform::PlistDict{{"Status", "1_0"}, {"AlertString", "password mismatch"}});
    EXPECT_EQ(codes("BackupAlerts"), std::set<std::int64_t>{113});
    event("Boss", "BackupStatus", platform::PlistDict{{"Status", status}});
    EXPECT_TRUE(codes("BackupAlerts").empty());
    EXPECT_EQ(codes("AlertsArray"), std::set<std::int64_t>{203});
    EXPECT_EQ(ScriptedConsole::field(last(), "cname"), "boss");
  }

  const std::size_t registered = of("cdpush").size();
  const std::string before = testsupport::TempDir::read(statusFile());
  event("Sub&1=x", "BackupStatus", platform::PlistDict{{"AlertString", "account has been blocked"}});
  event("Other", "BackupStatus", platform::PlistDict{{"Status", "1_0"}, {"AlertString", "password mismatch"}});
  EXPECT_EQ(of("cdpush").size(), registered) << "an event without status, or of a foreign account, is ignored";
  EXPECT_EQ(testsupport::TempDir::read(statusFile()), before);

  event("Sub&1=x", "LastActivity", platform::PlistDict{});
  EXPECT_EQ(ScriptedConsole::field(last(), "la"), t);
  EXPECT_EQ(testsupport::TempDir::read(statusFile()), before);
  struct stat info {};
  ASSERT_EQ(::stat(statusFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AdminConsoleChannelTest, AlertItemsNameEveryRaisedCodeOnceAsConsoleRecords) {
  const auto admin = channel();
  EXPECT_EQ(admin->alerts().getAlertItemsForProfile("alice"), "");
  fs::create_directories(home + "/.config/velmor");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      statusFile(), platform::PlistValue(platform::PlistDict{
                        {"AlertsArray", platform::PlistArray{platform::PlistValue(203), platform::PlistValue(101)}},
                        {"BackupAlerts", platform::PlistArray{platform::PlistValue(101)}}}),
      0600));
  EXPECT_EQ(admin->alerts().getAlertItemsForProfile("alice"),
            "<item type=\"1\" errcode=\"101\"/><item type=\"2\" errcode=\"203\"/>");
  EXPECT_EQ(admin->alerts().getAlertItemsForProfile("nobody"), "");
}

TEST_F(AdminConsoleChannelTest, TheAliveTimeIsPushedEveryTwentySecondsUntilTheStop) {
  auto manual = std::make_shared<platform::ManualClock>();
  host.clock = manual;
  const auto admin = channel();
  std::thread alive([&] { admin->writeActiveTimeInServer(); });
  for (int push = 1; push <= 2; ++push) {
    while (manual->pendingCount() == 0) std::this_thread::yield();
    manual->advance(20s);
    while (of("push").size() < static_cast<std::size_t>(push)) std::this_thread::yield();
  }
  while (manual->pendingCount() == 0) std::this_thread::yield();
  admin->setStopOperation();
  alive.join();
  const auto pushes = of("push");
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[0].cname, "acctMAC1alice_sysalive");
  EXPECT_EQ(pushes[0].content, "<item alivetime=\"" + std::to_string(kTime) + "\"/>");
}

}  // namespace
}  // namespace velmor::daemon::channel_test
