#include "app/login/EncryptionKeySetup.h"

#include <gtest/gtest.h>

namespace {

using velmor::app::EncryptionKeySetup;

TEST(EncryptionKeySetupTest, AConfiguredPrivateKeyIsCheckedInOrder) {
  const std::string tooShort = "Encryption key must contain 4 or more characters";
  const std::string tooLong = "Encryption key can contain upto 255 characters";
  struct Case {
    const char* name;
    bool isPrivate;
    std::string key, confirmation;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"default ignores the fields", false, "a b", "", std::nullopt},
      {"empty", true, "", "", "Enter private encryption key"},
      {"no confirmation", true, "abcd", "", "Confirm private encryption key"},
      {"different", true, "abcd", "abce", "Encryption key and Confirm encryption key must be the same"},
      {"three", true, "abc", "abc", tooShort},
      {"four", true, "abcd", "abcd", std::nullopt},
      {"255", true, std::string(255, 'k'), std::string(255, 'k'), std::nullopt},
      {"256", true, std::string(256, 'k'), std::string(256, 'k'), tooLong},
      {"space", true, "ab cd", "ab cd", "Spaces are not allowed for private encryption key"},
      {"tab", true, "ab\tcd", "ab\tcd", "Spaces are not allowed for private encryption key"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(EncryptionKeySetup::configurationKeyError(c.isPrivate, c.key, c.confirmation), c.error) << c.name;
  std::string accented;
  for (int i = 0; i < 255; ++i) accented += "\xc3\xa9";
  EXPECT_EQ(EncryptionKeySetup::configurationKeyError(true, accented, accented), std::nullopt);
}

TEST(EncryptionKeySetupTest, AnEnteredKeyIsCheckedInOrder) {
  EXPECT_EQ(EncryptionKeySetup::entryKeyError("abcd"), std::nullopt);
  EXPECT_EQ(EncryptionKeySetup::entryKeyError("abc"), "Encryption key must contain 4 or more characters");
  EXPECT_EQ(EncryptionKeySetup::entryKeyError(std::string(255, 'k')), std::nullopt);
  EXPECT_EQ(EncryptionKeySetup::entryKeyError(std::string(256, 'k')), "Encryption key can contain upto 255 characters");
  EXPECT_EQ(EncryptionKeySetup::entryKeyError("ab cd"), "Encryption key should not contain any spaces");
  EXPECT_EQ(EncryptionKeySetup::entryKeyError("ab\tcd"), "Encryption key should not contain any spaces");
}

}  // namespace
