// The older channels and the parent account's channel over real HTTPS against the console and account
// service stand-ins: the creator's steps (parameters, session, queue or direct cycles, stop), what reaches the
// console, and that no token or password reaches a trace.
#include <gtest/gtest.h>

#include <mutex>

#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/AdminConsoleChannel.h"
#include "daemon/remote/ConnectedChannels.h"
#include "daemon/remote/OlderChannels.h"
#include "platform/OperationQueue.h"
#include "tests/daemon/remote/PageTestRig.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/WebConsoleStandIn.h"

namespace velmor::daemon::channel_test {
namespace {

using testsupport::HttpsStandIn;
constexpr const char* kPassword = "pw&secret+1";

class OlderChannelsStandInTest : public ::testing::Test, public PageRig {
 protected:
  OlderChannelsStandInTest() {
    velmor::HttpContext context;
    context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    context.pinnedHosts = {"127.0.0.1"};
    context.trustAnchorsPem = HttpsStandIn::certificates().caCertificatePem;
    context.defaultTimeout = std::chrono::seconds(10);
    velmor::HttpContext::setCurrent(context);
    velmor::DomainResponseHandler::resetForTesting();
    DaemonTrace::setSink([this](TraceKind, std::string_view line) {
      std::lock_guard lock(traceMutex);
      traces.emplace_back(line);
    });
    // The real request form: HTTPS to the console stand-in.
    host.call = nullptr;
    host.clock = std::make_shared<testsupport::RecordingClock>();
    session->token = velmor::ServerTimeToken::fromEncoded(console.currentToken());
    account.addAccount("sub", kPassword);
  }
  ~OlderChannelsStandInTest() override {
    DaemonTrace::setSink({});
    velmor::HttpContext::setCurrent(velmor::HttpContext{});
  }
  ChannelParams consoleParams(const std::string& bid) const {
    ChannelParams p = params(bid);
    p.serverIP = testsupport::WebConsoleStandIn::host();
    p.portNo = std::to_string(console.port());
    return p;
  }
  std::vector<testsupport::WebConsoleStandIn::Request> of(const std::string& api) const {
    std::vector<testsupport::WebConsoleStandIn::Request> found;
    for (const auto& request : console.requests())
      if (request.api == api) found.push_back(request);
    return found;
  }
  // No trace line holds a secret.
  void expectNoSecretIn(const std::vector<std::string>& secrets) {
    std::lock_guard lock(traceMutex);
    for (const std::string& line : traces)
      for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }

  testsupport::WebConsoleStandIn console;
  testsupport::AccountServiceStandIn account{console};
  std::mutex traceMutex;
  std::vector<std::string> traces;
};

TEST_F(OlderChannelsStandInTest, ALogCommandIsAnsweredUnderPushAndTheChannelEndsOnItsStop) {
  // The console link of the account and profile supplies the token; its own loops wait on a clock of theirs.
  ConnectedChannels::Services services;
  services.clock = std::make_shared<platform::ManualClock>();
  services.macID = "MAC1";
  services.machineName = "box";
  services.defaultServer = testsupport::WebConsoleStandIn::host();
  services.port = std::to_string(console.port());
  const auto link = std::make_shared<ConnectedChannels>(std::move(services));
  link->setParams({{"userName", "acct"},
                   {"profileName", "alice"},
                   {"remote_manage_ip_https", testsupport::WebConsoleStandIn::host()},
                   {"RemoteServerTime", console.currentToken()},
                   {"shouldFollowPollingFlow", true}});
  host.session = link;
  const std::string channelName = prefix() + "B7_log";
  console.setData(channelName, "<item cmd=\"getlsize\"/>");
  OlderChannelFrame::OlderHost older;
  older.pages = pages;
  const auto log = std::make_shared<LogChannel>(consoleParams("B7"), host, older);
  log->pollOnce();
  EXPECT_EQ(log->operationType(), "push");
  log->pollOnce();
  std::vector<testsupport::WebConsoleStandIn::Request> pushes;
  for (const auto& push : of("push"))
    if (push.channel == channelName) pushes.push_back(push);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].content,
            "<item ip=\"10.0.0.7\" version=\"7.1\" bkploc=\"box-folder\" drive=\"\" nxtsch=\"No Event\" lsize=\"0\"/>");
  for (const auto& request : console.requests()) EXPECT_TRUE(request.tokenAccepted) << request.api;

  // The creator's last step ends the loop.
  auto held = std::make_shared<testsupport::RecordingClock>(testsupport::RecordingClock::Mode::hold);
  host.clock = held;
  const auto tree = std::make_shared<TreeviewChannel>(consoleParams("B7"), host, older);
  platform::OperationQueue queue("older channels");
  queue.addOperation(tree);
  held->waitForAsked(1);
  tree->setStopOperation();
  tree->waitUntilFinished();
  EXPECT_EQ(console.count("sub", prefix() + "B7_tree"), 1);
  link->setStopOperation();
  link->join();
  expectNoSecretIn({console.currentToken()});
}

TEST_F(OlderChannelsStandInTest, TheParentsChannelRegistersPollsAndRenewsARefusedToken) {
  AdminConsoleChannel::AdminHost admin;
  admin.subAccounts = [](const std::string& parent) {
    return parent == "Boss" ? std::set<std::string>{"sub"} : std::set<std::string>();
  };
  admin.profilesOf = [](const std::string&) { return std::set<std::string>{"alice", "zed&b=c"}; };
  admin.currentMachineName = [] { return std::string("box"); };
  admin.mpcName = [](const std::string&) { return std::string("box-folder"); };
  std::vector<std::string> applied;
  admin.applyPropagation = [&](const std::string& text, const std::string& parent) { applied.push_back(parent + ":" + text); };
  admin.accountServiceHost = account.host();
  admin.loginDetails = [](const OperationProfile&) -> std::optional<platform::PlistDict> {
    return platform::PlistDict{{"Username", "sub"}};
  };
  admin.password = [](const OperationProfile&, const platform::PlistDict&, const std::string&) {
    return std::optional<std::string>(kPassword);
  };
  const auto parent = std::make_shared<AdminConsoleChannel>(consoleParams(""), host, admin, "Boss");
  // A token the console no longer takes.
  const velmor::ServerTimeToken stale = velmor::ServerTimeToken::fromSeconds(console.consoleTime() - 5000);
  parent->setServerTime(stale);
  parent->registerAdminUser();
  const auto registrations = of("cdpush");
  ASSERT_EQ(registrations.size(), 2u);
  std::set<std::string> profiles;
  for (const auto& registration : registrations) {
    profiles.insert(registration.fields.at("pname"));
    EXPECT_EQ(registration.fields.at("aname"), "boss");
    EXPECT_EQ(registration.fields.at("cname"), "sub");
  }
  EXPECT_EQ(profiles, (std::set<std::string>{"alice", "zed&b=c"}));

  console.setData("Boss_master_prop_grp", "<item type=\"set\"/>");
  parent->pollOnce();  // refused: renewed at once through the token page
  ASSERT_EQ(account.signIns().size(), 1u);
  EXPECT_TRUE(account.signIns()[0].accepted);
  EXPECT_EQ(account.signIns()[0].parent, "Boss");
  EXPECT_EQ(parent->serverTime().encoded(), console.currentToken());
  parent->pollOnce();
  EXPECT_EQ(applied, std::vector<std::string>{"Boss:<item type=\"set\"/>"});
  parent->pollOnce();
  EXPECT_EQ(applied.size(), 1u);
  expectNoSecretIn({console.currentToken(), stale.encoded(), kPassword});
}

}  // namespace
}  // namespace velmor::daemon::channel_test
