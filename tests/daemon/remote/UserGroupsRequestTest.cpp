#include "daemon/remote/UserGroupsRequest.h"

#include <gtest/gtest.h>

#include "common/foundation/DKUtilityFormats.h"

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

TEST(UserGroupsRequestTest, WithoutAKeyOfSixteenCharactersNothingIsAsked) {
  UserGroupsRequest request;
  const OperationProfile profile{"nobody-here", "/nonexistent", 65534, 65534};
  for (const char* key : {"", "short", "0123456789abcdefX"})
    request.getGroupNameForUser(profile, {}, "acct", "127.0.0.1:9", key);
  EXPECT_TRUE(request.groupNames().empty());
}

}  // namespace
}  // namespace velmor::daemon
