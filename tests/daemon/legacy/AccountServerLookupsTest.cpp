// The older account checks' server lookups: the host pairs in both directions, the storage-server and the
// location replies and what they set, and the request that carries the account's password.
#include "daemon/legacy/AccountServerLookups.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"

namespace velmor::daemon {
namespace {

AccountServerLookups::Hosts hosts() {
  AccountServerLookups::Hosts h;
  h.storageAccountScript = "servers.example";
  h.olderLocation = "api1.older.example";
  h.olderDomainSuffix = ".older.example";
  h.webdav = "dav.older.example";
  h.pairs = {{"api1.older.example", "www1.older.example"},
             {"api2.older.example", "www2.older.example"},
             {"api3.older.example", "www3.older.example"},
             {"api4.older.example", "www4.older.example"},
             {"api5.older.example", "www5.older.example"}};
  return h;
}

// Lookups whose requests get a scripted reply and are recorded.
class AccountServerLookupsTest : public ::testing::Test {
 protected:
  AccountServerLookupsTest()
      : lookups_(hosts(),
                 [this](const HttpRequest& request) -> std::optional<std::string> {
                   sent_.push_back(request);
                   return reply_;
                 },
                 [this](const std::string& line) { traces_.push_back(line); }) {
    fields_.guserName = "ann";
    fields_.gPasswordString = "pw";
  }
  AccountServerLookups lookups_;
  OlderAccountFields fields_;
  std::optional<std::string> reply_;
  std::vector<HttpRequest> sent_;
  std::vector<std::string> traces_;
  testsupport::HttpTestContext http_;
};

TEST_F(AccountServerLookupsTest, ThreePairsMapToTheirQuotaHostAndFiveMapBack) {
  struct Case {
    const char* publicHost;
    const char* quotaAfter;
  };
  const Case cases[] = {{"www1.older.example", "api1.older.example"},
                        {"www3.older.example", "api3.older.example"},
                        {"www4.older.example", "before"},
                        {"unknown.example", "before"}};
  for (const auto& c : cases) {
    fields_.gQuotaServerName = "before";
    lookups_.getServername(fields_, c.publicHost);
    EXPECT_EQ(fields_.gQuotaServerName, c.quotaAfter) << c.publicHost;
  }
  EXPECT_EQ(lookups_.getServername1("api4.older.example"), "www4.older.example");
  EXPECT_EQ(lookups_.getServername1("api5.older.example"), "www5.older.example");
  EXPECT_EQ(lookups_.getServername1("www1.older.example"), std::nullopt);
  EXPECT_EQ(lookups_.getServername1(""), std::nullopt);
}

TEST_F(AccountServerLookupsTest, TheStorageServerReplySetsTheServersAndTheRsyncTarget) {
  struct Case {
    const char* what;
    const char* before;  // the server known before
    std::optional<std::string> reply;
    bool ssl;
    bool expected;
    const char* server;
    const char* quota;
    const char* target;
  };
  const Case cases[] = {
      {"two lines, direct", "", "ZTS Server Hostname: s1.example\nZTS Web API Hostname: q1.example", false, true,
       "s1.example", "q1.example", "ann@s1.example::dunmeer"},
      {"two lines, tunnel", "", "ZTS Server Hostname: s1.example\r\nZTS Web API Hostname: q1.example\r\n", true, true,
       "s1.example", "q1.example", "ann@127.0.0.1::dunmeer"},
      {"one line: no quota host", "", "ZTS Server Hostname: s2.example:8443", false, true, "s2.example:8443", "",
       "ann@s2.example:8443::dunmeer"},
      {"a line shorter than its prefix", "old.example", "ZTS Server\nZTS Web API Hostname: q1.example", false, false, "",
       "q1.example", "old-target"},
      {"an empty reply keeps the server", "kept.example", "", false, true, "kept.example", "", "ann@kept.example::dunmeer"},
      {"no reply keeps the server", "kept.example", std::nullopt, false, true, "kept.example", "", "ann@kept.example::dunmeer"},
      {"a host with a slash is dropped", "kept.example", "ZTS Server Hostname: evil/x\nZTS Web API Hostname: q\x01", false, true,
       "kept.example", "", "ann@kept.example::dunmeer"},
  };
  for (const auto& c : cases) {
    fields_.gServerName = c.before;
    fields_.gQuotaServerName.clear();
    fields_.gUserAtServer = "old-target";
    fields_.mIsUseSSL = c.ssl;
    reply_ = c.reply;
    EXPECT_EQ(lookups_.fetchServerIP(fields_), c.expected) << c.what;
    EXPECT_EQ(fields_.gServerName, c.server) << c.what;
    EXPECT_EQ(fields_.gQuotaServerName, c.quota) << c.what;
    EXPECT_EQ(fields_.gUserAtServer, c.target) << c.what;
  }
  EXPECT_FALSE(traces_.empty()) << "a dropped host is traced";
}

TEST_F(AccountServerLookupsTest, ALocalServerNeedsNoLookup) {
  fields_.LOCALSERVER = true;
  EXPECT_TRUE(lookups_.fetchServerIP(fields_));
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(fields_.gServerName, "");
}

TEST_F(AccountServerLookupsTest, TheLocationReplyCountsAlwaysAndChangesServersOnlyWhenWhole) {
  struct Case {
    const char* what;
    const char* reply;
    const char* server;
    const char* quota;
  };
  const Case cases[] = {
      {"five fields", "host.older.example s9.example x y api2.older.example", "s9.example", "api2.older.example"},
      {"a WebDAV quota host", "host.older.example s9.example x y dav.older.example\n", "s9.example",
       "api1.older.example"},
      {"four fields", "host.older.example s9.example x y", "before", "before-quota"},
      {"another suffix", "host.other.example s9.example x y api2.older.example", "before", "before-quota"},
      {"empty", "", "before", "before-quota"},
  };
  int calls = 0;
  for (const auto& c : cases) {
    fields_.gServerName = "before";
    fields_.gQuotaServerName = "before-quota";
    reply_ = c.reply;
    lookups_.getLocationAll(fields_, "a&b");
    EXPECT_EQ(lookups_.mGetLocationAllCallCount(), ++calls);
    EXPECT_EQ(fields_.gServerName, c.server) << c.what;
    EXPECT_EQ(fields_.gQuotaServerName, c.quota) << c.what;
  }
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().method, "GET");
  EXPECT_EQ(sent_.back().url, "https://api1.older.example/cgi-bin/get_location_all_webdav?user=a%26b");
}

TEST(AccountServerLookupsRequestTest, TheServerLookupIsAPostWhosePasswordNeverReachesTheTarget) {
  testsupport::HttpTestContext http;
  testsupport::HttpsStandIn server;
  server.script(AccountServerLookups::kServerScript,
                {testsupport::HttpsStandIn::Reply(200, "ZTS Server Hostname: s1.example\nZTS Web API Hostname: q.example")});
  AccountServerLookups::Hosts h = hosts();
  h.storageAccountScript = "127.0.0.1:" + std::to_string(server.port());
  AccountServerLookups lookups(h, {}, [](const std::string&) {});
  OlderAccountFields fields;
  fields.guserName = "ann+1&x";
  fields.gPasswordString = "p&ss+w=rd";
  ASSERT_TRUE(lookups.fetchServerIP(fields));
  EXPECT_EQ(fields.gServerName, "s1.example");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, AccountServerLookups::kServerScript);
  EXPECT_EQ(requests[0].body, "username=ann%2B1%26x&password=p%26ss%2Bw%3Drd");
  EXPECT_EQ(requests[0].target.find("p&ss"), std::string::npos);
}

}  // namespace
}  // namespace velmor::daemon
