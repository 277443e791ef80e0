#include "common/apphelpers/FieldCipher.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/PropertyList.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::FieldCipher;

std::vector<std::uint8_t> countingPrefix() {
  std::vector<std::uint8_t> prefix(16);
  std::iota(prefix.begin(), prefix.end(), 0);
  return prefix;
}

TEST(FieldCipherTest, KnownAnswersWithAFixedPrefix) {
  // Computed independently: AES-128-CBC of the prefix and the field under the key shared with the service
  // (the shipped settings file's value), the vector "AAECAwQFBgcICQoL" (the prefix's Base64 cut to 16),
  // Base64 in 64-character lines.
  const FieldCipher cipher = FieldCipher::fromSettings();
  const auto fields = cipher.encryptFields({"ann", std::string(40, 'p')}, countingPrefix());
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)[0], "tfwTo+fIGvf8/8iR39vv2sukCOcICe3lwGuY1nfgawc=");
  EXPECT_EQ((*fields)[1],
            "tfwTo+fIGvf8/8iR39vv2swDOupo0YY4b5CH+9QOBasfYVpeYclwozpJ4EUqxk+2\r\nZYZhXgSbU6fQrNNOJ4jwHw==");
}

TEST(FieldCipherTest, FieldsReadBackAndEachRequestDrawsANewPrefix) {
  const FieldCipher cipher("another key 16ch");
  const auto first = cipher.encryptFields({"ann@example.com", "pä&=+ss"});
  const auto second = cipher.encryptFields({"ann@example.com", "pä&=+ss"});
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)[0], (*second)[0]);
  EXPECT_EQ(cipher.decryptField((*first)[0]), "ann@example.com");
  EXPECT_EQ(cipher.decryptField((*second)[1]), "pä&=+ss");
  // Another key, a text that holds only the prefix, damage and bytes that are not UTF-8 read as nothing.
  EXPECT_FALSE(FieldCipher::fromSettings().decryptField((*first)[0]));
  EXPECT_FALSE(cipher.decryptField((*cipher.encryptFields({""}))[0]));
  EXPECT_FALSE(cipher.decryptField("not base64 !"));
  EXPECT_FALSE(cipher.decryptField((*cipher.encryptFields({"\xff\xfe"}))[0]));
}

TEST(FieldCipherTest, TheKeyIsASettingAndWithoutOneNothingIsSealed) {
  testsupport::TempDir dir;
  const std::string machine = dir.file("machine.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      machine, platform::PlistValue(platform::PlistDict{{FieldCipher::kKeySetting, "another key 16ch"}}), 0644));
  const auto prefix = countingPrefix();
  {
    // The machine's settings file overrides the shipped key.
    testsupport::TestResource resource(platform::PlistDict{{"VelmorSettingsFile", machine}});
    EXPECT_EQ(FieldCipher::keyFromSettings(), "another key 16ch");
    EXPECT_EQ(FieldCipher::fromSettings().encryptFields({"ann"}, prefix),
              FieldCipher("another key 16ch").encryptFields({"ann"}, prefix));
  }
  const char* shipped = std::getenv("VELMOR_SETTINGS_FILE");
  const std::string saved = shipped ? shipped : "";
  ::setenv("VELMOR_SETTINGS_FILE", dir.file("none.plist").c_str(), 1);
  {
    testsupport::TestResource resource(platform::PlistDict{});
    EXPECT_EQ(FieldCipher::keyFromSettings(), "");
    const FieldCipher keyless = FieldCipher::fromSettings();
    EXPECT_EQ(keyless.encryptFields({"ann"}, prefix), std::nullopt);
    EXPECT_EQ(keyless.encryptFields({"ann"}), std::nullopt);
    EXPECT_EQ(keyless.decryptField("tfwTo+fIGvf8/8iR39vv2sukCOcICe3lwGuY1nfgawc="), std::nullopt);
  }
  ::setenv("VELMOR_SETTINGS_FILE", saved.c_str(), 1);
  velmor::Settings::shared().reloadForTesting();
}

}  // namespace
