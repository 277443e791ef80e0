// The WebSocket route through the real VelmorDaemon: a profile whose account's login details select it signs
// in, writes its computer's row into the console's "userinformation" table over the record database and
// keeps its notification channel open with the route's headers.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/WebConsoleSocketStandIn.h"
#include "tests/support/WebConsoleStandIn.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testsupport::TempDir;
using testsupport::WebConsoleSocketStandIn;

constexpr const char* kSocketPassword = "pw-Ws7&q";
constexpr const char* kGroupsKey = "k3Y-0f-16-chars!";

std::string segment(const std::string& text) {
  std::string out;
  for (char c : velmor::urlEncode::base64EncodeData(text)) {
    if (c == '/') out += velmor::console_protocol::kSlashToken;
    else out += c;
  }
  return out;
}

class WebSocketEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  {{"PinnedRootCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64},
                   {"ServiceHosts", "127.0.0.1"},
                   {"AccountServiceHost", account_.host()},
                   {"ConsolePort", std::to_string(console_.port())},
                   {"ConsoleWebSocketPort", std::to_string(sockets_.port())},
                   {"UserGroupsKey", kGroupsKey}});
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"remote_manage_ip_https", "127.0.0.1"}});
    // The account's own login details choose the WebSocket route.
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"Username", "acct"}, {"remote_manage_websock_server", "yes"}});
    const std::string home = profile_->home();
    const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
    password_ = kSocketPassword + profile_->name();
    ASSERT_FALSE(keychain.setPassword(profile_->name(), RemoteSignIn::kKeychainService, "acct", password_));
    account_.addAccount("acct", password_);
    account_.setUserGroups(kGroupsKey, "g1,g2");
  }

  std::string trace() const { return TempDir::read(dir_.file("var/log/velmor/RemoteTrace.log")); }

  testsupport::WebConsoleStandIn console_;
  testsupport::AccountServiceStandIn account_{console_};
  WebConsoleSocketStandIn sockets_{console_};
  std::string password_;
};

TEST_F(WebSocketEndToEndTest, AProfileOnTheWebSocketRouteRegistersItsRowAndOpensItsChannel) {
  ASSERT_NE(start(), 0);
  const std::string profile = profile_->name();
  // Other tests' throwaway users may be served by this daemon too: only this profile's traffic counts.
  auto ours = [profile](const WebConsoleSocketStandIn::Connection& c) { return c.header("pname") == profile; };
  const bool opened = sockets_.waitUntil(
      [&](const WebConsoleSocketStandIn& s) {
        bool row = false, channel = false;
        for (const auto& stored : s.rows("userinformation")) row = row || stored["pname"] == profile;
        for (const auto& c : s.notifyConnections()) channel = channel || (ours(c) && c.open);
        return row && channel;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(opened) << trace();

  Json row;
  for (const auto& stored : sockets_.rows("userinformation"))
    if (stored["pname"] == profile) row = stored;
  EXPECT_EQ(row["cname"], velmor::DKUtility::modifyDunmeerUserName("acct"));
  EXPECT_EQ(row["mid"], velmor::DKUtility::machineIDForRemoteMange());
  EXPECT_EQ(row["row"]["ver"], "zts006");
  EXPECT_EQ(row["row"]["status"], "1");
  for (const auto& c : sockets_.databaseConnections())
    if (c.messages.size() == 1 && c.messages[0].value("pname", "") == profile) {
      EXPECT_TRUE(c.tokenAccepted);
    }

  WebConsoleSocketStandIn::Connection channel;
  for (const auto& c : sockets_.notifyConnections())
    if (ours(c)) channel = c;
  const std::string mid = velmor::DKUtility::machineIDForRemoteMange();
  EXPECT_EQ(channel.target, "/ws/ztsnotify/" + segment("acct") + "/" + segment(mid + "_" + profile) + "/");
  EXPECT_EQ(channel.header("client"), velmor::console_protocol::kWebSocketClientId);
  EXPECT_EQ(channel.header("cname"), "acct");
  EXPECT_EQ(channel.header("aname"), "acct");
  EXPECT_EQ(channel.header("mid"), mid);
  EXPECT_EQ(channel.header("anameb64"), segment("acct"));
  EXPECT_FALSE(channel.hasHeader("cnameb64"));
  const auto token = velmor::ServerTimeToken::fromEncoded(channel.header("st"));
  ASSERT_FALSE(token.empty());
  EXPECT_LE(std::llabs(*token.seconds() - console_.consoleTime()), testsupport::WebConsoleStandIn::kTokenWindow);

  // The open channel asked for the account's groups with the profile's own password.
  const bool asked = sockets_.waitUntil(
      [&](const WebConsoleSocketStandIn&) {
        for (const auto& r : account_.groupsRequests())
          if (r.pwd == password_) return true;
        return false;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(asked) << trace();

  // No token or password reached the trace.
  const std::string text = trace();
  EXPECT_EQ(text.find(password_), std::string::npos);
  EXPECT_EQ(text.find(channel.header("st")), std::string::npos);
}

// The profile's online set as the route's console takes it: at the session's start its "backupset" table
// gets the set's entries with their sizes, from the size file the daemon keeps for the set.
TEST_F(WebSocketEndToEndTest, TheOnlineSetReachesTheConsoleWithItsSizes) {
  ownedFile("Documents/report.txt", "x");
  ownedPlist(".local/share/velmor/acct/BackupSetFolderSizes.plist",
             platform::PlistDict{{profile_->home() + "/Documents", "4096"}});
  ASSERT_NE(start(), 0);
  const std::string profile = profile_->name();
  auto written = [&]() -> std::optional<Json> {
    for (const auto& stored : sockets_.rows("backupset"))
      if (stored["pname"] == profile) return stored["row"];
    return std::nullopt;
  };
  sockets_.waitUntil([&](const WebConsoleSocketStandIn&) { return written().has_value(); }, std::chrono::seconds(60));
  const auto row = written();
  ASSERT_TRUE(row) << trace();
  EXPECT_EQ((*row)["bkpsetname"], "Default BackupSet_" + profile);
  EXPECT_EQ(Json::parse((*row)["bkpcontent"].get<std::string>()),
            Json::array({{{"path", profile_->home() + "/Documents/"}, {"size", "4096"}, {"count", ""}}}));
}

// The console refuses the session's first database request with 4009: the daemon's console store has the
// profile's session renew its token (a second sign-in), and the request goes again and is served.
TEST_F(WebSocketEndToEndTest, ARefusedDatabaseRequestIsSentAgainAfterTheSessionRenewedItsToken) {
  sockets_.refuseNext(1);
  ASSERT_NE(start(), 0);
  const std::string profile = profile_->name();
  auto registered = [&](const WebConsoleSocketStandIn& s) {
    for (const auto& stored : s.rows("userinformation"))
      if (stored["pname"] == profile) return true;
    return false;
  };
  ASSERT_TRUE(sockets_.waitUntil(registered, std::chrono::seconds(60))) << trace();
  std::size_t signIns = 0;
  for (const auto& signIn : account_.signIns()) signIns += signIn.password == password_;
  EXPECT_EQ(signIns, 2u) << trace();
  const std::string renewed =
      "Session token renewed for user " + velmor::DKUtility::modifyDunmeerUserName("acct") + " profile " + profile;
  EXPECT_NE(trace().find(renewed), std::string::npos) << trace();
  bool refused = false, servedAfter = false;
  for (const auto& c : sockets_.databaseConnections()) {
    if (c.closeCode == 4009) refused = true;
    else if (refused && c.tokenAccepted) servedAfter = true;
  }
  EXPECT_TRUE(refused && servedAfter);
}

// A hostile console answers the propagation pull of the sign-in with a value nested 200,000 arrays deep
// (400 KB) inside an element's JSON text. The daemon refuses that value with a trace line, and goes on
// serving its clients.
TEST_F(WebSocketEndToEndTest, ANestedPropagationValueIsRefusedAndTheDaemonGoesOn) {
  const std::string deep = R"({"time":1,"value":)" + std::string(200'000, '[') + std::string(200'000, ']') + "}";
  ASSERT_GT(deep.size(), 400'000u);
  sockets_.setReadAnswer("all", Json{{"channeltype", "read"},
                                     {"content", {{"settings", Json::array({{{"chk_wake", deep}}})}}}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string refusal =
      "WebSocket propagation value of chk_wake refused (nested too deeply) for user acct profile " + profile_->name();
  // A generous deadline for the sign-in and the pull on a loaded machine; the wait ends with the line.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (trace().find(refusal) == std::string::npos && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_NE(trace().find(refusal), std::string::npos) << trace();

  testsupport::DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  EXPECT_TRUE(monitor.read(std::chrono::seconds(10))) << TempDir::read(dir_.file("daemon.out"));
  EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), 0) << "the daemon ended";
}

}  // namespace
}  // namespace velmor::daemon
