// The older product's account-status question: the reply's words give expired or cancelled ("Expired"
// first, case as written), a failed or silent reply neither; the request is an encoded POST form on the
// configured host after the proxy gate, and nothing is sent without a name, a password, a plain host name
// or the gate.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "daemon/legacy/OlderAccountStatus.h"

namespace velmor::daemon {
namespace {

TEST(OlderAccountStatusTest, TheRepliesWordsGiveTheAccountsState) {
  struct Case {
    std::optional<std::string> reply;
    int state;
  };
  for (const Case& c : std::vector<Case>{{std::string("account Expired"), OlderAccountStatus::expired},
                                         {std::string("Cancelled"), OlderAccountStatus::cancelled},
                                         {std::string("Cancelled and Expired"), OlderAccountStatus::expired},
                                         {std::string("expired cancelled"), OlderAccountStatus::neither},
                                         {std::string("Active"), OlderAccountStatus::neither},
                                         {std::string(), OlderAccountStatus::neither},
                                         {std::nullopt, OlderAccountStatus::neither}})
    EXPECT_EQ(OlderAccountStatus::stateOfReply(c.reply), c.state) << c.reply.value_or("(failed)");
}

TEST(OlderAccountStatusTest, TheQuestionIsAnEncodedFormSentOnlyWhenItCanBeAsked) {
  std::vector<HttpRequest> sent;
  bool gate = true;
  const auto status = [&](std::string host) {
    OlderAccountStatus::Host h;
    h.send = [&](const HttpRequest& request) -> std::optional<std::string> {
      sent.push_back(request);
      return std::string("Cancelled");
    };
    h.proxyGate = [&] { return gate; };
    h.host = std::move(host);
    return OlderAccountStatus(std::move(h));
  };
  EXPECT_EQ(status("status.example.com").isAccountExpiredForUser("a&b", "p w=1"), OlderAccountStatus::cancelled);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://status.example.com/cgi-bin/get_account_status");
  EXPECT_EQ(sent[0].body, "user=a%26b&password=p%20w%3D1");

  // None of these asks.
  EXPECT_EQ(status("status.example.com").isAccountExpiredForUser("", "pw"), OlderAccountStatus::neither);
  EXPECT_EQ(status("status.example.com").isAccountExpiredForUser("acct", ""), OlderAccountStatus::neither);
  EXPECT_EQ(status("evil.example.com/x?").isAccountExpiredForUser("acct", "pw"), OlderAccountStatus::neither);
  gate = false;
  EXPECT_EQ(status("status.example.com").isAccountExpiredForUser("acct", "pw"), OlderAccountStatus::neither);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon
