#include "daemon/remote/UserGroupsRequest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "common/foundation/DKUtilityFormats.h"
#include "common/http/HttpContext.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Keychain.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/WebConsoleStandIn.h"

namespace velmor::daemon {
namespace {

constexpr const char* kKey = "0123456789abcdef";

// The value as the service reads it: Base64 without the line breaks, decrypted with the key alone, the
// first 16 bytes dropped.
std::optional<std::string> decryptWithKeyAlone(std::string value) {
  std::string joined;
  for (char c : value)
    if (c != '\r' && c != '\n') joined += c;
  const auto cipher = velmor::DKUtility::base64Decode(joined);
  if (!cipher) return std::nullopt;
  const auto plain = UserGroupsRequest::AES128Operation(1, *cipher, kKey, std::nullopt);
  if (!plain || plain->size() < 16) return std::nullopt;
  return plain->substr(16);
}

TEST(UserGroupsRequestTest, GroupNamesComeOnlyFromATextOfCommaSeparatedNames) {
  struct Case {
    const char* answer;
    std::optional<std::set<std::string>> groups;
  };
  const std::vector<Case> cases = {
      {R"({"grps": "a,b,a"})", std::set<std::string>{"a", "b"}},
      {R"({"grps": ""})", std::set<std::string>{}},
      {R"({"grps": ["a", "b"]})", std::nullopt},
      {R"({"other": "a"})", std::nullopt},
      {R"(["a"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.answer);
    EXPECT_EQ(UserGroupsRequest::groupsOfAnswer(row.answer), row.groups);
  }
}

TEST(UserGroupsRequestTest, EachEncryptionIsFreshAndDecryptsWithTheKeyAlone) {
  const std::string text(100, 'p');
  const auto first = UserGroupsRequest::encryptURLComponent(text, kKey);
  const auto second = UserGroupsRequest::encryptURLComponent(text, kKey);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(decryptWithKeyAlone(*first), text);
  EXPECT_EQ(decryptWithKeyAlone(*second), text);
  // 16 + 100 bytes make 128 cipher bytes, 172 Base64 characters: broken after 64 and 128.
  EXPECT_EQ(first->find("\r\n"), 64u);
  EXPECT_EQ(first->find("\r\n", 66), 130u);
  EXPECT_EQ(first->find("\r\n", 132), std::string::npos);
}

class UserGroupsServiceTest : public ::testing::Test {
 protected:
  UserGroupsServiceTest() {
    velmor::HttpContext context;
    context.pinnedRootCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
    context.pinnedHosts = {"127.0.0.1"};
    velmor::HttpContext::setCurrent(context);
    const std::string home = profile.home;
    std::filesystem::create_directories(home);
    const platform::Keychain keychain([home](std::string_view) { return std::optional<std::string>(home); });
    EXPECT_FALSE(keychain.setPassword(profile.name, RemoteSignIn::kKeychainService, "acct", "pw &1"));
    service.addAccount("acct", "pw &1");
    service.setUserGroups(kKey, "team,ops,team");
  }
  ~UserGroupsServiceTest() override { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }

  testsupport::TempDir dir;
  const OperationProfile profile{"root", dir.file("home"), ::geteuid(), ::getegid()};
  testsupport::WebConsoleStandIn console;
  testsupport::AccountServiceStandIn service{console};
};

TEST_F(UserGroupsServiceTest, TheServiceReadsBothValuesWithTheKeyAloneAndItsGroupsReplaceTheOldOnes) {
  UserGroupsRequest request;
  request.getGroupNameForUser(profile, {}, "acct", service.host(), kKey);
  const auto asked = service.groupsRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].uname, "acct");
  EXPECT_EQ(asked[0].auth, "acct");
  EXPECT_EQ(asked[0].pwd, "pw &1");
  EXPECT_EQ(request.groupNames(), (std::set<std::string>{"ops", "team"}));

  // A refusal leaves the groups as they were; no key asks nothing.
  service.setUserGroups("fedcba9876543210", "other");
  request.getGroupNameForUser(profile, {}, "acct", service.host(), kKey);
  request.getGroupNameForUser(profile, {}, "acct", service.host(), "");
  EXPECT_EQ(service.groupsRequests().size(), 2u);
  EXPECT_EQ(request.groupNames(), (std::set<std::string>{"ops", "team"}));
}

}  // namespace
}  // namespace velmor::daemon
