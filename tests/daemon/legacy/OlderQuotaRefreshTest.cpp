// The older quota refresh against a recorded stand-in of the service's scripts: when little is left it asks,
// what it stores from the recalculate and account scripts, the older product's lookup and its replies, the
// plan kind, and that every value goes encoded in a form body, never in an address or a trace.
#include <gtest/gtest.h>

#include "common/foundation/StringExtensions.h"
#include "daemon/console/RecordDatabaseQuota.h"
#include "daemon/legacy/OlderQuotaRefresh.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;
using Refresh = OlderQuotaRefresh;

class OlderQuotaRefreshTest : public ::testing::Test {
 protected:
  OlderQuotaRefreshTest()
      : resource_(PlistDict{{"UserDetailsPath", dir_.file("users/%@/Quota.plist")},
                            {"PlanFilePath", dir_.file("users/%@/Plan.txt")},
                            {"AccountTypeFilePath", dir_.file("users/%@/AccountType.txt")}}) {
    dir_.write("users/acct/.keep", "");
  }

  std::unique_ptr<Refresh> refresh(std::string password = "p&w=1") {
    Refresh::Host host;
    host.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      sent_.push_back(request);
      const bool recalculate = request.url.find(Refresh::kRecalculatePath) != std::string::npos;
      const auto& reply = recalculate ? recalculateReply_ : accountReply_;
      return reply;
    };
    host.proxyGate = [] { return true; };
    host.trace = [this](const std::string& line) { traces_ += line + "\n"; };
    host.logSession = [this](const std::string& line) { session_.push_back(line); };
    host.accountPassword = [password](const std::string&) { return std::optional<std::string>(password); };
    host.accountScriptHost = "accounts.example";
    Refresh::Account account{"acct", "acct", "p&w=1", "quota.example"};
    return std::make_unique<Refresh>(host, account);
  }
  void quota(double total, double used) const {
    RecordDatabaseQuota::updateQuotaDetails(PlistDict{{"TOTALQUOTASIZE", total}, {"USEDQUOTASIZE", used}}, "acct");
  }
  double stored(const char* key) const {
    auto details = RecordDatabaseQuota::getQuotaDetailsForUser("acct");
    return RecordDatabaseQuota::quotaNumber(&details[key]);
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  std::vector<HttpRequest> sent_;
  std::optional<std::string> recalculateReply_ = std::string("2048:1024");
  std::optional<std::string> accountReply_ = std::string("");
  std::string traces_;
  std::vector<std::string> session_;
};

TEST_F(OlderQuotaRefreshTest, LittleLeftAsksForTheTotalAndTheRepliesAreStoredAsTheyReadBack) {
  // 10.6 left asks nothing; 10.4 left does.
  quota(110.6, 100);
  refresh()->checkForTotalQuota();
  EXPECT_TRUE(sent_.empty());
  quota(110.4, 100);
  // Not this product: the recalculate script answers the total.
  {
    Refresh::Host older;
    older.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      sent_.push_back(request);
      return recalculateReply_;
    };
    older.proxyGate = [] { return true; };
    older.accountPassword = [](const std::string&) { return std::optional<std::string>("p&w=1"); };
    older.isVelmorApplication = false;
    Refresh(older, {"acct", "acct", "p&w=1", "quota.example"}).checkForTotalQuota();
  }
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].method, "POST");
  EXPECT_EQ(sent_[0].url, "https://quota.example/cgi-bin/recalculate_mac.cgi");
  EXPECT_EQ(sent_[0].body, "USER=acct&PASSWD=p%26w%3D1");
  EXPECT_DOUBLE_EQ(stored("TOTALQUOTASIZE"), 2.0);

  // The used space of "2048:1024" is 1.000000.
  sent_.clear();
  refresh()->recalculateQuota();
  EXPECT_DOUBLE_EQ(stored("USEDQUOTASIZE"), 1.0);
  // A reply holding "HTML" changes nothing.
  quota(50, 7);
  recalculateReply_ = "<HTML>2048:1024</HTML>";
  refresh()->recalculateQuota();
  EXPECT_DOUBLE_EQ(stored("USEDQUOTASIZE"), 7.0);

  // No password in an address or a trace.
  for (const HttpRequest& request : sent_) EXPECT_EQ(request.url.find("p%26w"), std::string::npos) << request.url;
  EXPECT_EQ(traces_.find("p&w=1"), std::string::npos);
  EXPECT_EQ(traces_.find("p%26w%3D1"), std::string::npos);
}

TEST_F(OlderQuotaRefreshTest, TheOlderProductsLookupAnswersByItsReply) {
  quota(5, 4);  // little left: the account script is asked
  struct Case {
    std::optional<std::string> reply;
    std::optional<Refresh::OlderCredentials> answer;
    bool business, personal;
    std::string session;
  };
  for (const Case& c : std::vector<Case>{
           {"dunmeer:old:pw:1073741824:Business", Refresh::OlderCredentials{"old", "pw", "1073741824"}, true, false, ""},
           {"windows_user", std::nullopt, false, false, "Login failed. Error:This is an Velmor for Windows account."},
           {"", std::nullopt, false, false, ""},
           {std::nullopt, std::nullopt, false, true, "Login failed. Error: Invalid username or password."},
           {"dunmeer:old:pw:1073741824", std::nullopt, false, false, ""},
           {"nobody", std::nullopt, false, true, ""}}) {
    accountReply_ = c.reply;
    session_.clear();
    sent_.clear();
    auto r = refresh();
    EXPECT_EQ(r->getDunmeerUsernamePasswordFromVelmorUsername("acct", "p&w=1"), c.answer) << c.reply.value_or("(failed)");
    EXPECT_EQ(r->mIsBusinessUser(), c.business) << c.reply.value_or("(failed)");
    EXPECT_EQ(r->mIsPersonalUser(), c.personal) << c.reply.value_or("(failed)");
    if (c.session.empty()) EXPECT_TRUE(session_.empty());
    else { ASSERT_EQ(session_.size(), 1u); EXPECT_TRUE(session_[0].starts_with(c.session)); }
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].url, "https://accounts.example/cgi-bin/velmore_get_dunmeer_and_velmor_new");
    EXPECT_EQ(sent_[0].body, "user=acct&pass=p%26w%3D1");
  }

  // This product: the lookup's quota of 1 GiB becomes the scrambled total 1024.00.
  accountReply_ = "dunmeer:old:pw:1073741824:Business";
  refresh()->checkForTotalQuota();
  EXPECT_DOUBLE_EQ(stored("TOTALQUOTASIZE"), 1024.0);
  auto raw = platform::PropertyList::readFile(dir_.file("users/acct/Quota.plist"));
  ASSERT_TRUE(raw && raw->asDict());
  EXPECT_EQ(raw->asDict()->at("TOTALQUOTASIZE").stringValue(), encryptedString("1024.00"));
}

TEST_F(OlderQuotaRefreshTest, ThePlanFilesGiveThePlanKind) {
  auto r = refresh();
  struct Case {
    std::string plan, type;
    bool business, personal;
  };
  for (const Case& c : std::vector<Case>{{"Personal", "true", true, false}, {"Personal", "false", false, true},
                                         {"Business", "", true, false}, {"", "", false, false}}) {
    dir_.write("users/acct/Plan.txt", c.plan);
    dir_.write("users/acct/AccountType.txt", c.type);
    r->isBusinessUser("acct");
    EXPECT_EQ(r->mIsBusinessUser(), c.business) << c.plan << "/" << c.type;
    EXPECT_EQ(r->mIsPersonalUser(), c.personal) << c.plan << "/" << c.type;
  }
}

}  // namespace
}  // namespace velmor::daemon
