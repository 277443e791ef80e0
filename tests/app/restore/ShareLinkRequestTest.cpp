// The share link: the token request's body and hosts, the page opened from the answer, a later share
// replacing one still waiting, and the Restore tab's checks before it asks (key, selection, proxy gate).
#include "app/restore/ShareLinkRequest.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/restore/RestoreTab.h"
#include "platform/Clock.h"
#include "tests/support/RecordingCoreOperationSender.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/StandInTrust.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::RestoreTab;
using velmor::app::ShareLinkRequest;

// The posts a share makes, answered by the test.
struct Recorder {
  struct Sent {
    std::string url, body;
    std::function<void(std::optional<std::string>)> answer;
  };
  std::vector<Sent> sent;
  std::vector<std::string> opened, traces;
  bool gate = true;

  ShareLinkRequest::Options options() {
    ShareLinkRequest::Options o;
    o.hosts = {"www.velmor.example", "app.velmor.example", "app.older.example", "www.velmor.example"};
    o.isServiceHost = [](const std::string& host) {
      return host.ends_with(".velmor.example") || host.ends_with(".older.example");
    };
    o.proxyGate = [this] { return gate; };
    o.post = [this](const std::string& url, const std::string& body, std::function<void(std::optional<std::string>)> a) {
      sent.push_back({url, body, std::move(a)});
    };
    o.openUrl = [this](const std::string& url) { opened.push_back(url); };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }
};

ShareLinkRequest::Account account(std::string server1 = "eu.velmor.example") {
  ShareLinkRequest::Account a;
  a.userName = "ann@x.example";
  a.password = "p&w=d %";
  a.server1 = std::move(server1);
  return a;
}

TEST(ShareLinkRequestTest, BodiesInTheItemsOrderEscapedWithoutAFinalAmpersand) {
  EXPECT_EQ(ShareLinkRequest::body(account(), {{"Docs/a b.txt", true}, {"Docs/Photos", false}, {"c&d", true}}),
            "uid=ann%40x.example&pwd=p%26w%3Dd%20%25&op_type=share&filePaths=%2FDocs%2Fa%20b.txt&"
            "folderPaths=%2FDocs%2FPhotos&filePaths=%2Fc%26d");
  // A dedup computer: its nickname and the id less exactly its first and last four characters, even when
  // the bare id holds a marker-like run.
  auto dedup = account();
  dedup.dedup = true;
  dedup.nickName = "Ann's Mac";
  dedup.deviceId = "5c0bab5c0b4b5zcd4b5z";
  EXPECT_EQ(ShareLinkRequest::body(dedup, {{"f", true}}),
            "uid=ann%40x.example&pwd=p%26w%3Dd%20%25&device_id=Ann%27s%20Mac_ab5c0b4b5zcd&op_type=share&"
            "filePaths=%2Ff");
}

TEST(ShareLinkRequestTest, HostsComeFromOneRuleAndOnlyTheServicesAreUsed) {
  Recorder r;
  ShareLinkRequest share(r.options());
  struct Case {
    std::string server1;
    bool storage;
    std::optional<std::string> token, page;
  };
  const std::vector<Case> cases{
      {"www.velmor.example", true, "https://app.velmor.example/rurodirize/desktop/getToken",
       "https://app.velmor.example/rurodirize/desktop/Auto?token=t"},
      {"www.eu.velmor.example", true, "https://app.eu.velmor.example/rurodirize/desktop/getToken",
       "https://www.eu.velmor.example/rurodirize/desktop/Auto?token=t"},
      // Only the leading label's "www" is the rule's.
      {"wwwwww.velmor.example", true, "https://appwww.velmor.example/rurodirize/desktop/getToken",
       "https://wwwwww.velmor.example/rurodirize/desktop/Auto?token=t"},
      {"eu.velmor.example", true, "https://eu.velmor.example/rurodirize/desktop/getToken",
       "https://eu.velmor.example/rurodirize/desktop/Auto?token=t"},
      // A stored name that is not one of the service's hosts, or not a plain host, is never spoken to.
      {"www.elsewhere.example", true, std::nullopt, std::nullopt},
      {"evil.example/x.velmor.example", true, std::nullopt, std::nullopt},
      {"ann@eu.velmor.example", true, std::nullopt, std::nullopt},
      {"", true, std::nullopt, std::nullopt},
      // Older accounts use the service's fixed hosts whatever they store.
      {"www.elsewhere.example", false, "https://app.older.example/ridodura/desktop/getToken",
       "https://www.velmor.example/ridodura/desktop/Auto?token=t"},
  };
  for (const auto& c : cases) {
    auto a = account(c.server1);
    a.storageService = c.storage;
    EXPECT_EQ(share.tokenAddress(a), c.token) << c.server1;
    EXPECT_EQ(share.pageAddress(a, "t"), c.page) << c.server1;
  }
  EXPECT_FALSE(share.share(account("www.elsewhere.example"), {{"f", true}}));
  EXPECT_TRUE(r.sent.empty());
}

TEST(ShareLinkRequestTest, TheAnswersTokenOpensTheSharePageAndALaterShareReplacesAnEarlierOne) {
  struct Case {
    std::string answer;
    std::optional<std::string> token;
  };
  for (const auto& c : std::vector<Case>{{"SUCCESS:tok\n", "tok"},
                                         {"SUCCESS:\r\ntok\r\n:extra", "tok"},
                                         {"SUCCESS:", std::nullopt},
                                         {"SUCCESS", std::nullopt},
                                         {"ERROR:tok", std::nullopt},
                                         {"success:tok", std::nullopt}})
    EXPECT_EQ(ShareLinkRequest::tokenOf(c.answer), c.token) << c.answer;

  Recorder r;
  ShareLinkRequest share(r.options());
  ASSERT_TRUE(share.share(account(), {{"a", true}}));
  ASSERT_TRUE(share.share(account(), {{"b", true}}));
  ASSERT_EQ(r.sent.size(), 2u);
  EXPECT_EQ(r.sent[1].url, "https://eu.velmor.example/rurodirize/desktop/getToken");
  r.sent[0].answer("SUCCESS:first\n");
  EXPECT_TRUE(r.opened.empty());
  EXPECT_TRUE(share.isWaiting());
  // The token reaches the page's address encoded: it cannot add to or cut the query.
  r.sent[1].answer("SUCCESS:t0k/en&x=1+2%#\n");
  EXPECT_EQ(r.opened, std::vector<std::string>{
                          "https://eu.velmor.example/rurodirize/desktop/Auto?token=t0k%2Fen%26x%3D1%2B2%25%23"});
  EXPECT_FALSE(share.isWaiting());

  // A refused answer and a failed request open nothing; the next share starts afresh.
  ASSERT_TRUE(share.share(account(), {{"c", true}}));
  r.sent.back().answer("ERROR: not allowed");
  ASSERT_TRUE(share.share(account(), {{"c", true}}));
  r.sent.back().answer(std::nullopt);
  EXPECT_EQ(r.opened.size(), 1u);

  // The proxy gate: a trace line and no request.
  r.gate = false;
  EXPECT_FALSE(share.share(account(), {{"c", true}}));
  EXPECT_EQ(r.sent.size(), 4u);
  EXPECT_EQ(r.traces.back(), ShareLinkRequest::kProxyFailure);
}

// Through the program's HTTP client to the account service's stand-in: the form reaches it well encoded,
// the token it gives opens the share page, and a refused sign-in opens nothing.
TEST(ShareLinkRequestServiceTest, TheServicesTokenOpensTheSharePage) {
  testsupport::StandInTrust trust;
  testsupport::MainQueuePump pump;
  testsupport::AccountServiceStandIn service;
  service.addAccount("ann@example.com", {"pw&=+ ü", "ann@example.com"});
  const std::string local = "127.0.0.1:" + std::to_string(service.server().port());
  std::vector<std::string> opened;
  ShareLinkRequest::Options o;
  o.hosts = {"www.velmor.example", local, local, "www.velmor.example"};
  o.isServiceHost = [](const std::string& host) { return host == "127.0.0.1"; };
  o.proxyGate = [] { return true; };
  o.openUrl = [&](const std::string& url) { opened.push_back(url); };
  o.trace = [](const std::string&) {};
  ShareLinkRequest share(o);
  ShareLinkRequest::Account account;
  account.userName = "ann@example.com";
  account.password = "pw&=+ ü";
  account.server1 = "www.velmor.example";  // the main site: the application host stands for it
  ASSERT_TRUE(share.share(account, {{"Docs/a b.txt", true}, {"Docs/Pics", false}}));
  ASSERT_TRUE(pump.runUntil([&] { return !share.isWaiting(); }));
  ASSERT_EQ(opened.size(), 1u);
  const std::string token = service.lastPageToken();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(opened[0], "https://" + local + "/rurodirize/desktop/Auto?token=" +
                           QUrl::toPercentEncoding(QString::fromStdString(token)).toStdString());
  EXPECT_EQ(service.badlyEncodedBodies(), 0);
  EXPECT_EQ(service.server().requestCount(ShareLinkRequest::kTokenPath), 1);

  account.password = "wrong";
  ASSERT_TRUE(share.share(account, {{"Docs/a b.txt", true}}));
  ASSERT_TRUE(pump.runUntil([&] { return !share.isWaiting(); }));
  EXPECT_EQ(opened.size(), 1u);
}

class RestoreTabShareTest : public ::testing::Test {
 protected:
  RestoreTabShareTest() {
    RestoreTab::Options o;
    o.destination = {dir.file("RestorePath"), dir.file("home/Velmor Restore"), dir.file("home"), dir.file("media"),
                     [] { return std::vector<std::string>{}; }};
    o.sender = &sender;
    o.clock = std::make_shared<platform::ManualClock>();
    o.alert = [this](const std::string& text, const std::string&) { alerts.push_back(text); };
    o.shareAccount = [] { return account(); };
    o.share = recorder.options();
    tab = std::make_unique<RestoreTab>(std::move(o));
  }

  // a (folder) holding x and y, b (folder) holding z, and the file c; every node loaded.
  void grow() {
    auto& tree = tab->tree();
    tree.setRootNodeWithPath();
    auto folder = [&](velmor::app::RemoteTreeNode& parent, const std::string& path,
                      std::vector<std::pair<std::string, bool>> children) {
      std::vector<std::unique_ptr<velmor::app::RemoteTreeNode>> nodes;
      for (const auto& [child, isFile] : children) {
        auto node = tree.makeNode(parent, child);
        node->isAFile = isFile;
        nodes.push_back(std::move(node));
      }
      tree.setChildren(parent, std::move(nodes));
      (void)path;
    };
    folder(*tree.root(), "", {{"a", false}, {"b", false}, {"c", true}});
    folder(*tree.nodeForPath("a"), "a", {{"a/x", true}, {"a/y", true}});
    folder(*tree.nodeForPath("b"), "b", {{"b/z", true}});
  }

  testsupport::TempDir dir;
  testsupport::RecordingCoreOperationSender sender;
  Recorder recorder;
  std::vector<std::string> alerts;
  std::unique_ptr<RestoreTab> tab;
};

TEST_F(RestoreTabShareTest, TheButtonSharesTheTopmostCheckedItemsAndTheMenuTheClickedOne) {
  grow();
  auto& tree = tab->tree();
  EXPECT_FALSE(tab->shareFile());
  EXPECT_EQ(alerts, std::vector<std::string>{"Select file(s)/folder(s) to share."});

  // A partly checked folder is left out, its checked child shared; a checked folder is shared whole.
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("a/y"));
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("b"));
  tree.toggleCheckboxStateforNode(*tree.nodeForPath("c"));
  ASSERT_EQ(tree.nodeForPath("a")->checkState, -1);
  tab->state().isDedup = true;
  tab->state().mRestoreNickName = "Mac";
  tab->state().mRestoreDeviceId = "5c0bID4b5z";
  ASSERT_TRUE(tab->shareFile());
  ASSERT_EQ(recorder.sent.size(), 1u);
  EXPECT_EQ(recorder.sent[0].body,
            "uid=ann%40x.example&pwd=p%26w%3Dd%20%25&device_id=Mac_ID&op_type=share&filePaths=%2Fa%2Fy&"
            "folderPaths=%2Fb&filePaths=%2Fc");

  EXPECT_FALSE(tab->shareFileFromMenu(nullptr));
  ASSERT_TRUE(tab->shareFileFromMenu(tree.nodeForPath("a")));
  EXPECT_TRUE(recorder.sent[1].body.ends_with("&op_type=share&folderPaths=%2Fa"));

  // An account with its own key is refused before anything is asked.
  tab->state().isDefaultKey = false;
  alerts.clear();
  EXPECT_FALSE(tab->shareFile());
  EXPECT_FALSE(tab->shareFileFromMenu(tree.nodeForPath("c")));
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_TRUE(alerts[0].starts_with("Your account has been configured with a private encryption key."));
  EXPECT_EQ(recorder.sent.size(), 2u);
}

}  // namespace
