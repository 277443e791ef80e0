// The service checks: the rule of the reachability notices, the real evaluation, the JSON call over https
// and the plan rule.
#include <gtest/gtest.h>

#include <vector>

#include "common/http/HttpContext.h"
#include "daemon/core/ServiceReachability.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;

// Records each posted notification as "YES" or "NO" in order of arrival. reachability_ is declared
// after center_ because it is built from it, and members are built in declaration order.
class ServiceReachabilityTest : public ::testing::Test {
 protected:
  ServiceReachabilityTest() {
    center_.addObserver(ServiceReachability::kNotification, [this](const platform::NotificationCenter::Notification& n) {
      // A notification without the key is recorded as "NO", the same as one carrying false.
      const auto* value = n.userInfo.count(ServiceReachability::kKey) ? &n.userInfo.at(ServiceReachability::kKey) : nullptr;
      posted_.push_back(value && value->boolValue() ? "YES" : "NO");
    });
  }
  platform::NotificationCenter center_;
  std::vector<std::string> posted_;
  ServiceReachability reachability_{center_};
};

// A false result posts each time, a true one only when the state before it was false. For true,
// false, true, true that gives YES, NO, YES, and the last true is silent.
TEST_F(ServiceReachabilityTest, EveryNoPostsAndAYesOnlyAfterANo) {
  const struct {
    std::vector<bool> results;
    std::vector<std::string> posted;
  } cases[] = {
      {{false, false}, {"NO", "NO"}},
      {{true, true}, {"YES"}},
      {{true, false, true, true}, {"YES", "NO", "YES"}},
  };
  for (const auto& c : cases) {
    posted_.clear();
    // This reset posts a "NO" of its own, so the list has to be cleared again after it.
    reachability_.reachabilityChanged(false);  // back to the starting state
    posted_.clear();
    for (bool r : c.results) reachability_.reachabilityChanged(r);
    EXPECT_EQ(posted_, c.posted);
    EXPECT_EQ(reachability_.isReachable(), c.results.back());
  }
}

// The .invalid ending is reserved and never resolves, so the second check needs no outside host.
// An empty name counts as unreachable.
TEST(ServiceReachabilityCheckTest, TheLoopbackAddressIsReachableAndAnUnknownNameIsNot) {
  EXPECT_TRUE(ServiceReachability::isHostReachable("127.0.0.1"));
  EXPECT_FALSE(ServiceReachability::isHostReachable("no-such-host.invalid"));
  EXPECT_FALSE(ServiceReachability::isHostReachable(""));
  const std::pair<const char*, const char*> hosts[] = {
      {"https://www.example.com/home", "www.example.com"}, {"https://127.0.0.1:8443/x?y", "127.0.0.1"},
      {"https://u@h.example:1", "h.example"},               {"https://[::1]:443/", "::1"},
      {"no url", ""},
  };
  for (const auto& [url, host] : hosts) EXPECT_EQ(ServiceReachability::hostOfUrl(url), host) << url;
}

TEST(ServiceReachabilityCheckTest, TheJsonCallReturnsALongReplyWholeAndNothingElse) {
  testsupport::HttpsStandIn server;
  HttpContext context;
  context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
  context.pinnedHosts = {"127.0.0.1"};
  context.trustAnchorsPem = testsupport::HttpsStandIn::certificates().caCertificatePem;
  context.defaultTimeout = std::chrono::seconds(10);
  // The context is shared state, so the last line of the test puts a default one back for the
  // tests that follow.
  HttpContext::setCurrent(context);

  nlohmann::json big = nlohmann::json::object();
  // Each entry takes at least 30 bytes, so the 400 entries make more than 12,000, well above the
  // 5120 checked next.
  for (int i = 0; i < 400; ++i) big["key" + std::to_string(i)] = std::string(20, 'a' + i % 26);
  ASSERT_GT(big.dump().size(), 5120u);
  server.script("/big", {testsupport::HttpsStandIn::Reply(200, big.dump())});
  server.script("/text", {testsupport::HttpsStandIn::Reply(200, "not json")});
  server.script("/number", {testsupport::HttpsStandIn::Reply(200, "42")});
  server.script("/gone", {testsupport::HttpsStandIn::Reply(404, "{}")});

  // Only the first reply counts as a result. "not json" does not parse, 42 is valid JSON but no
  // object, and the 404 is refused although its body is a valid object.
  EXPECT_EQ(ServiceReachability::httpCall(server.url("/big")), big);
  EXPECT_FALSE(ServiceReachability::httpCall(server.url("/text")));
  EXPECT_FALSE(ServiceReachability::httpCall(server.url("/number")));
  EXPECT_FALSE(ServiceReachability::httpCall(server.url("/gone")));
  // The count is taken before the plain http call and must be the same after it.
  const int before = static_cast<int>(server.requests().size());
  EXPECT_FALSE(ServiceReachability::httpCall("http://127.0.0.1:" + std::to_string(server.port()) + "/big"));
  EXPECT_EQ(static_cast<int>(server.requests().size()), before);  // plain http is never sent
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  // The first request is the one for /big, as the calls above run one after another.
  EXPECT_TRUE(requests.front().hasHeader("Connection"));
  HttpContext::setCurrent(HttpContext{});
}

// "Personal" passes only with a parent account, and "Unpaid" only with a planspecial that is not
// empty. "Business" passes, and so do details that name no plan.
TEST(ServiceReachabilityCheckTest, ThePlanRule) {
  const struct {
    PlistDict details;
    bool passes;
  } cases[] = {
      {{{"ParentAccount", "boss"}, {"Plan", "Personal"}}, true},
      {{{"Plan", "Personal"}}, false},
      {{{"Plan", "Unpaid"}}, false},
      {{{"Plan", "Unpaid"}, {"planspecial", ""}}, false},
      {{{"Plan", "Unpaid"}, {"planspecial", "trial"}}, true},
      {{{"Plan", "Business"}}, true},
      {{}, true},
  };
  for (const auto& c : cases) {
    // The last case has no Plan, and at() would throw on it, so the message checks for the key
    // first.
    EXPECT_EQ(ServiceReachability::validateUser(c.details), c.passes)
        << (c.details.count("Plan") ? c.details.at("Plan").stringValue() : "no plan");
  }
}

}  // namespace
}  // namespace velmor::daemon
