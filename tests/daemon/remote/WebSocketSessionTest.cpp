// A console session on the WebSocket route, its database connector faked: the start registers the computer,
// pushes an adoption's device and merges the adopted computer's settings as pulled settings are merged,
// record changes reach the console's tables in the route's own form, and a backup notification of the
// session's account writes the dashboard row. With the console settings store installed, the route's table
// calls take the store's forms, so a refused token is renewed through the store.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "common/http/HttpContext.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/persistentStorageReadWrite.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/WebConsoleSocketStandIn.h"
#include "tests/support/WebConsoleStandIn.h"

namespace websocket_session_test {

using namespace velmor::daemon;
using Json = nlohmann::json;
namespace fs = std::filesystem;
constexpr std::int64_t kNow = 1700000000;

class FakeDatabase : public ConsoleDatabaseConnector {
 public:
  struct Sent {
    ConsoleDatabaseOperation operation;
    std::string table;
    Json request, headers;
    velmor::ServerTimeToken token;
  };
  ConsoleDatabaseReply send(const std::string&, const velmor::ServerTimeToken& token, ConsoleDatabaseOperation operation,
                            const std::string& table, Json request, const Json& headers) override {
    std::lock_guard lock(mutex);
    sent.push_back({operation, table, request, headers, token});
    if (refusals > 0 && operation == ConsoleDatabaseOperation::Write) {
      --refusals;
      return {std::nullopt, 4009, "token refused"};
    }
    Json answer = {{"content", Json::array({{{"output", "success"}}})}};
    if (operation == ConsoleDatabaseOperation::Read && answers.count(table)) answer = answers[table];
    return {velmor::urlEncode::base64EncodeData(answer.dump()), 1000, ""};
  }
  std::vector<Sent> all() {
    std::lock_guard lock(mutex);
    return sent;
  }
  std::mutex mutex;
  std::vector<Sent> sent;
  std::map<std::string, Json> answers;
  int refusals = 0;  // the next writes closed with 4009
};

class RecordingStore : public ConsoleRecords {
 public:
  void updateSettingsInClient(const std::string&, const std::string&, const Json& values) override {
    std::lock_guard lock(mutex);
    settings.push_back(values);
  }
  std::optional<std::string> updateSettingsInPresesistance(const std::string&, const std::string&, bool xml) override {
    return xml ? std::string("<item chk_x=\"1\"/>") : Json{{"chk_x", "1"}}.dump();
  }
  // The online set has one entry, the local set none yet.
  Json getBackupSetSizeDetailsForBackupType(const std::string& type, const std::string&, const std::string&,
                                            bool volumeForm) override {
    EXPECT_FALSE(volumeForm);
    if (type != "OnlineBackupSet") return Json::array();
    return Json::array({{{"path", "/home/alice/Documents/"}, {"size", "4096"}, {"count", ""}}});
  }
  std::optional<std::string> getBackupsetChanges(const std::string&, const std::string&, const std::string&) override {
    return std::string("/home/alice/Documents/\r\n");
  }
  std::mutex mutex;
  std::vector<Json> settings;
};

class WebSocketSessionTest : public ::testing::Test {
 protected:
  WebSocketSessionTest() {
    velmor::HttpContext context;
    context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
    context.pinnedHosts = {"127.0.0.1"};
    velmor::HttpContext::setCurrent(context);
    fs::create_directories(home);
  }
  ~WebSocketSessionTest() override {
    if (session) {
      session->setStopOperation();
      session->join();
      session.reset();
    }
    velmor::HttpContext::setCurrent({});
  }

  void start(std::shared_ptr<ConsoleRecords> records = nullptr,
             std::function<void(std::function<void()>)> background = nullptr) {
    ConnectedChannels::Services services;
    services.clock = clock;
    services.macID = "MAC1";
    services.machineName = "TestMac";
    services.webSocketPort = std::to_string(sockets.port());
    services.consoleDatabase = database;
    services.records = records ? records : store;
    services.pulledSettings.store = store;
    services.runInBackground = background ? std::move(background) : [](std::function<void()> work) { work(); };
    services.profileForName = [this](const std::string& name) -> std::optional<OperationProfile> {
      if (name != "alice") return std::nullopt;
      return OperationProfile{"alice", home, ::geteuid(), ::getegid()};
    };
    session = std::make_shared<ConnectedChannels>(std::move(services));
    session->setParams({{"userName", "acct"}, {"profileName", "alice"}, {"parentName", "boss"},
                        {"remote_manage_ip_https", "127.0.0.1"}, {"shouldFollowPollingFlow", false},
                        {"RemoteServerTime", velmor::ServerTimeToken::fromSeconds(kNow).encoded()}});
  }
  std::vector<FakeDatabase::Sent> sentTo(const std::string& table, ConsoleDatabaseOperation operation) {
    std::vector<FakeDatabase::Sent> out;
    for (const auto& s : database->all())
      if (s.table == table && s.operation == operation) out.push_back(s);
    return out;
  }

  testsupport::TempDir dir;
  const std::string home = dir.file("home/alice");
  testsupport::TestResource resource{platform::PlistDict{
      {"RemoteManageAdoptDetails", "%@/.local/share/velmor/%@/RemoteManageAdoptDetails.plist"},
      {"AdoptedDevicesHandledPath", dir.file("state/users/%@/AdoptedDevicesHandled.plist")},
      {"KeepAlive", "%@/.config/velmor/KeepAlive"},
      {"lastOperationStatus", "%@/.config/velmor/lastOperationStatus.plist"}}};
  testsupport::WebConsoleStandIn console;
  testsupport::WebConsoleSocketStandIn sockets{console};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::shared_ptr<FakeDatabase> database = std::make_shared<FakeDatabase>();
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  std::shared_ptr<ConnectedChannels> session;
};

TEST_F(WebSocketSessionTest, TheStartRegistersPushesTheAdoptedDeviceAndMergesItsSettings) {
  const std::string details = home + "/.local/share/velmor/acct/RemoteManageAdoptDetails.plist";
  fs::create_directories(fs::path(details).parent_path());
  ASSERT_TRUE(platform::PropertyList::writeFile(
      details, platform::PlistValue(platform::PlistDict{{"Profile", "bob"}, {"uid", "OLDMAC"}, {"device_id", "D7"},
                                                        {"dtime", "1699990000"}}),
      0600));
  database->answers["all"] = {
      {"content", {{"settings", Json::array({{{"txt_mpc", "Theirs"}, {"chk_bwlimit", "1"}}})}}}};
  start();

  const auto registration = sentTo("userinformation", ConsoleDatabaseOperation::Write);
  ASSERT_FALSE(registration.empty());
  EXPECT_EQ(registration[0].request["status"], "1");
  EXPECT_EQ(registration[0].request["aname"], velmor::DKUtility::modifyDunmeerUserName("boss"));
  EXPECT_EQ(sentTo("userinformation", ConsoleDatabaseOperation::Read).size(), 1u);

  const auto adopt = sentTo("", ConsoleDatabaseOperation::Adopt);
  ASSERT_EQ(adopt.size(), 1u);
  EXPECT_EQ(adopt[0].request["did"], "Dv7kD7q2Zx");
  EXPECT_EQ(adopt[0].headers["deviceID"], "OLDMAC");
  EXPECT_EQ(adopt[0].headers["pname"], "bob");
  const auto pull = sentTo("all", ConsoleDatabaseOperation::Read);
  ASSERT_EQ(pull.size(), 1u);
  EXPECT_EQ(pull[0].request["mid"], "OLDMAC");
  // Merged as pulled settings are: the nick name stays this computer's own.
  {
    std::lock_guard lock(store->mutex);
    ASSERT_EQ(store->settings.size(), 1u);
    EXPECT_EQ(store->settings[0]["chk_bwlimit"], "1");
    EXPECT_FALSE(store->settings[0].contains("txt_mpc"));
  }
  EXPECT_FALSE(fs::exists(details));
  // The channel was opened with the route's headers.
  ASSERT_TRUE(sockets.waitUntil([](const testsupport::WebConsoleSocketStandIn& s) { return !s.notifyConnections().empty(); }));
  EXPECT_EQ(sockets.notifyConnections()[0].header("aname"), "boss");
  EXPECT_TRUE(session->hasWebSocketChannel());
  // The engine's progress feed on this route is one channel that takes each item as attributes.
  const auto feed = session->progressChannels();
  ASSERT_EQ(feed.size(), 1u);
  EXPECT_TRUE(feed[0]->takesAttributes());
  feed[0]->pushAttributes({{"desc", "?stop"}});
}

// The work a session hands to the background may call back into the services' owner, which goes right after
// the join: the join waits for every piece, also one that has not begun yet.
TEST_F(WebSocketSessionTest, TheJoinWaitsForTheBackgroundWorkTheSessionHandedOver) {
  std::mutex mutex;
  int handed = 0;
  std::atomic<int> begun{0};
  std::vector<std::thread> runners;
  start(nullptr, [&](std::function<void()> work) {
    std::lock_guard lock(mutex);
    ++handed;
    runners.emplace_back([&begun, work = std::move(work)] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ++begun;
      work();
    });
  });
  session->setStopOperation();
  session->join();
  std::vector<std::thread> taken;
  {
    std::lock_guard lock(mutex);
    EXPECT_GT(handed, 0);
    EXPECT_EQ(begun.load(), handed);
    taken.swap(runners);
  }
  for (auto& runner : taken) runner.join();
  session.reset();
}

TEST_F(WebSocketSessionTest, ChangesReachTheTablesAndABackupNotificationWritesTheDashboard) {
  start();
  const std::size_t before = sentTo("settings", ConsoleDatabaseOperation::Write).size();
  session->pushDataToDBForChannelType("Settings");
  const auto settings = sentTo("settings", ConsoleDatabaseOperation::Write);
  ASSERT_EQ(settings.size(), before + 1);
  EXPECT_EQ(settings.back().request["content"], (Json{{"chk_x", "1"}}));

  const std::size_t rows = sentTo("userinformation", ConsoleDatabaseOperation::Write).size();
  platform::NotificationCenter::defaultCenter().post(
      "logOperationStatus", platform::PlistDict{{"UserName", "acct"},
                                                {"ProfileName", "alice"},
                                                {"Type", "BackupStatus"},
                                                {"Data", platform::PlistDict{{"Status", "0"}}}});
  const auto written = sentTo("userinformation", ConsoleDatabaseOperation::Write);
  ASSERT_EQ(written.size(), rows + 1);
  EXPECT_EQ(written.back().request["lbs"], std::to_string(kNow) + "_0");
  EXPECT_EQ(written.back().request["la"], std::to_string(kNow));

  // The engine's own dashboard write goes the same way.
  session->updateBackupStatusInDashboard(std::to_string(kNow) + "_3_0", DashboardStatus::kRunning, false);
  EXPECT_EQ(sentTo("userinformation", ConsoleDatabaseOperation::Write).back().request["lbs"], std::to_string(kNow) + "_3_0");
}

// The route's console takes a backup set as its entries with their sizes: the session's start and a
// client's change of the set write the set's size records, never the polling route's list text; a set whose
// sizes are not known yet is not written as empty.
TEST_F(WebSocketSessionTest, BackupSetsReachTheConsoleAsTheirSizeRecords) {
  const Json online = Json::array({{{"bkpsetname", "Default BackupSet_alice"},
                                    {"bkpcontent", R"([{"count":"","path":"/home/alice/Documents/","size":"4096"}])"}}});
  start();
  const auto atStart = sentTo("backupset", ConsoleDatabaseOperation::Write);
  ASSERT_EQ(atStart.size(), 1u);
  EXPECT_EQ(atStart[0].request["content"], online);

  session->pushDataToDBForChannelType("OnlineBackupSet");
  session->pushDataToDBForChannelType("LocalBackupSet");
  const auto changed = sentTo("backupset", ConsoleDatabaseOperation::Write);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1].request["content"], online);
}

TEST_F(WebSocketSessionTest, ARefusedTokenOnTheRouteIsRenewedThroughTheStore) {
  const auto renewedToken = velmor::ServerTimeToken::fromSeconds(kNow + 60);
  auto renewals = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  ConsoleStoreTransport::Services transport;
  transport.clock = std::make_shared<testsupport::RecordingClock>();
  transport.connector = database;
  transport.renew = [renewals, renewedToken](const std::string& account, const std::string& profile) {
    renewals->emplace_back(account, profile);
    return std::optional<velmor::ServerTimeToken>(renewedToken);
  };
  auto settingsStore = std::make_shared<persistentStorageReadWrite>(nullptr, std::move(transport));
  database->refusals = 1;
  start(settingsStore);

  // The registration write was refused once, renewed through the store at once, and sent again with the
  // new token; the read after it went through the store too.
  const auto writes = sentTo("userinformation", ConsoleDatabaseOperation::Write);
  ASSERT_GE(writes.size(), 2u);
  EXPECT_EQ(writes[0].token, velmor::ServerTimeToken::fromSeconds(kNow));
  EXPECT_EQ(writes[1].token, renewedToken);
  EXPECT_EQ(writes[1].request, writes[0].request);
  EXPECT_EQ(*renewals, (std::vector<std::pair<std::string, std::string>>{
                          {velmor::DKUtility::modifyDunmeerUserName("acct"), "alice"}}));
  EXPECT_EQ(sentTo("userinformation", ConsoleDatabaseOperation::Read).size(), 1u);
}

}  // namespace websocket_session_test
