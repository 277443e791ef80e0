#include "common/apphelpers/DKUtilityCrypto.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/apphelpers/VDSupportFileManager.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

namespace U = app::DKUtility;
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string hexOf(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) out.append({kDigits[b >> 4], kDigits[b & 15]});
  return out;
}

TEST(AppDigestTest, Md5OfTextsIsTheStandardDigestOfTheirUtf8Bytes) {
  EXPECT_EQ(U::md5HashOfString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(U::md5HashOfString("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(U::md5HashOfString("\u00e9"), "66ddcd97cfdeabb2f6fb8a999b4bc76f");  // the two bytes C3 A9
}

class AppCheckSumsTest : public ::testing::Test {
 protected:
  AppCheckSumsTest()
      : resource_(platform::PlistDict{{"EncKeyPath", dir_.path() + "/keys/%@/Key"},
                                      {"RootUserFolder", dir_.path() + "/users/%@"}}) {
    VDSupportFileManager::vdFileManager().setUserName("anna");
    std::filesystem::create_directories(dir_.file("keys/anna"));
    std::filesystem::create_directories(dir_.file("users/anna"));
  }
  ~AppCheckSumsTest() override { VDSupportFileManager::vdFileManager().setUserName(""); }
  // What the shell records when it stores a key.
  void recordReference(const std::string& key, const std::string& user) {
    const auto files = U::checkSumFilesForUser(user);
    dir_.write("keys/anna/KeyENCL", key);
    dir_.write("keys/anna/KeyENCL.chk", U::md5HashOfString(key));
    dir_.write("users/anna/" + user + ".chk", U::md5HashOfString(user));
    EXPECT_EQ(files.accountReference, dir_.file("users/anna/" + user + ".chk"));
  }
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
};

TEST_F(AppCheckSumsTest, TheStoredKeyAndTheAccountMustBeTheRecordedOnes) {
  const auto files = U::checkSumFilesForUser("anna");
  EXPECT_EQ(files.keyReference, dir_.file("keys/anna/KeyENCL.chk"));
  EXPECT_EQ(files.accountTemporary, dir_.file("users/anna/annatemp.chk"));

  EXPECT_FALSE(U::validateCheckSums("anna"));  // nothing recorded
  recordReference("secret key", "anna");
  EXPECT_FALSE(U::validateCheckSums("anna"));  // only the reference pair
  U::createTempCheckSums("anna");
  EXPECT_TRUE(U::validateCheckSums("anna"));
  EXPECT_EQ(std::filesystem::status(files.keyTemporary).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  dir_.write("keys/anna/KeyENCL", "another key");  // the key changed after it was recorded
  U::createTempCheckSums("anna");
  EXPECT_FALSE(U::validateCheckSums("anna"));

  recordReference("secret key", "anna");
  std::filesystem::remove(files.storedKey);  // a missing key never validates
  U::createTempCheckSums("anna");
  EXPECT_FALSE(U::validateCheckSums("anna"));
}

TEST(AppAesTest, RoundTripsAndKnownAnswers) {
  const struct {
    const char* plain;
    const char* key;
    std::optional<std::string_view> iv;
    const char* cipherHex;  // from the openssl command line with the zero-padded key and vector
  } cases[] = {
      {"hello world", "key", std::nullopt, "ee21283ca34fc340c65234e030efccd8"},
      {"hello world", "key", "iv", "3b8c3cebea9083de374f397c3599fb9a"},
  };
  for (const auto& c : cases) {
    const auto encrypted = U::AES128Operation(0, bytesOf(c.plain), c.key, c.iv);
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(hexOf(*encrypted), c.cipherHex);
    EXPECT_EQ(U::AES128Operation(1, *encrypted, c.key, c.iv), bytesOf(c.plain));
  }

  const Bytes sixteen = bytesOf("0123456789abcdef");
  const auto encrypted = U::AES128Operation(0, sixteen, "a shared key", std::nullopt);
  ASSERT_TRUE(encrypted);
  EXPECT_EQ(encrypted->size(), 32u);
  EXPECT_EQ(U::AES128Operation(1, *encrypted, "a shared key", std::nullopt), sixteen);
  EXPECT_EQ(U::AES128Operation(1, *encrypted, "another key", std::nullopt), std::nullopt);
  EXPECT_EQ(U::AES128Operation(1, Bytes(15, 1), "a shared key", std::nullopt), std::nullopt);  // no whole block
  EXPECT_EQ(U::AES128Operation(2, sixteen, "a shared key", std::nullopt), std::nullopt);

  const auto random = U::randomDataOfLength(32);
  ASSERT_TRUE(random);
  EXPECT_EQ(random->size(), 32u);
  EXPECT_EQ(U::randomDataOfLength(0), Bytes{});
}

}  // namespace
}  // namespace velmor::app
