#include "common/apphelpers/FieldCipher.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using velmor::FieldCipher;

std::vector<std::uint8_t> countingPrefix() {
  std::vector<std::uint8_t> prefix(16);
  std::iota(prefix.begin(), prefix.end(), 0);
  return prefix;
}

TEST(FieldCipherTest, KnownAnswersWithAFixedPrefix) {
  // Computed independently: AES-128-CBC of the prefix and the field under the shared key, the vector
  // "AAECAwQFBgcICQoL" (the prefix's Base64 cut to 16), Base64 in 64-character lines.
  const FieldCipher cipher(FieldCipher::kDefaultKey);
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
  EXPECT_FALSE(FieldCipher(FieldCipher::kDefaultKey).decryptField((*first)[0]));
  EXPECT_FALSE(cipher.decryptField((*cipher.encryptFields({""}))[0]));
  EXPECT_FALSE(cipher.decryptField("not base64 !"));
  EXPECT_FALSE(cipher.decryptField((*cipher.encryptFields({"\xff\xfe"}))[0]));
}

}  // namespace
