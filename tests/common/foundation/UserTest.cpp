#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/foundation/Settings.h"
#include "common/foundation/User.h"
#include "common/foundation/VelmorUserData.h"
#include "common/foundation/urlEncode.h"
#include "platform/PlistValue.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using velmor::User;

// A self-signed certificate and its key in a DER PKCS#12 bundle made with the OpenSSL API.
std::string makePkcs12(const char* passphrase) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("velmor-client"), -1,
                             -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  PKCS12* p12 = PKCS12_create(passphrase, "client", key, cert, nullptr, 0, 0, 0, 0, 0);
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12(p12, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  PKCS12_free(p12);
  X509_free(cert);
  EVP_PKEY_free(key);
  return bytes;
}

std::string hexOf(const std::string& bytes) {
  std::string hex;
  char pair[3];
  for (const unsigned char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    hex += pair;
  }
  return hex;
}

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override { User::sharedUser().resetForTesting(); }
  void TearDown() override { User::sharedUser().resetForTesting(); }
};

TEST_F(UserTest, OneSharedRecordWithItsStartValues) {
  User& user = User::sharedUser();
  EXPECT_EQ(&user, &User::sharedUser());
  static_assert(!std::is_copy_constructible_v<User>);
  EXPECT_TRUE(user.mUnlimtedAccess());
  EXPECT_FALSE(user.isDefaultKey());
  EXPECT_EQ(user.userName(), "");
  EXPECT_EQ(user.webServerAddress(), "");
  EXPECT_EQ(user.getIdentityForCertificate(), nullptr);

  user.setUserName("alice");
  user.setPort("--port=443");
  user.setEncodedPvtKey("k");
  user.setMUnlimtedAccess(false);
  EXPECT_EQ(User::sharedUser().userName(), "alice");
  EXPECT_EQ(User::sharedUser().port(), "--port=443");
  EXPECT_EQ(User::sharedUser().encodedPrivKey(), "k");
  EXPECT_FALSE(User::sharedUser().mUnlimtedAccess());
}

TEST_F(UserTest, ReadersNeverSeeAHalfWrittenField) {
  const std::string a(200, 'a'), b(300, 'b');
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) User::sharedUser().setUserName(i % 2 ? a : b);
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string seen = User::sharedUser().userName();
    EXPECT_TRUE(seen.empty() || seen == a || seen == b);
  }
  writer.join();
}

TEST(CertificateDataTest, DecodesHexPairsOfTheEncodedText) {
  struct Case {
    std::string decoded;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"0a1b2", {0x0a, 0x1b}},  // an odd last character is ignored
      {"ff00", {0xff, 0x00}},
      {"7", {}},
      {"zz", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(User::decodeCertificateData(velmor::urlEncode::encodePerRequirement(c.decoded)), c.bytes)
        << c.decoded;
  EXPECT_TRUE(User::decodeCertificateData("").empty());
  EXPECT_TRUE(User::decodeCertificateData("not encoded at all").empty());
}

// A certificate bundle as the installation lays it: root's alone when the tests run as root.
std::string bundleFile(const testsupport::TempDir& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir.write(name, bytes);
  ::chmod(path.c_str(), 0600);
  return path;
}

TEST_F(UserTest, IdentityFromTheBundleFileInMemory) {
  testsupport::TempDir dir;
  const std::string der = bundleFile(dir, "client.p12", makePkcs12("right"));
  const std::string text = bundleFile(
      dir, "client.txt", velmor::urlEncode::encodePerRequirement(hexOf(makePkcs12("right"))) + "\n");

  for (const std::string& path : {der, text}) {
    User::sharedUser().resetForTesting();
    ASSERT_TRUE(User::sharedUser().loadCertificateIdentity(path, "right")) << User::sharedUser().certificateError();
    const auto identity = User::sharedUser().getIdentityForCertificate();
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity->certificatePem().rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_NE(identity->privateKeyPem().find("PRIVATE KEY-----"), std::string::npos);
    EXPECT_NE(identity->subject().find("velmor-client"), std::string::npos);
  }

  EXPECT_FALSE(User::sharedUser().loadCertificateIdentity(der, "wrong"));
  EXPECT_NE(User::sharedUser().certificateError().find("wrong passphrase"), std::string::npos);
  EXPECT_EQ(User::sharedUser().getIdentityForCertificate(), nullptr);

  EXPECT_FALSE(
      User::sharedUser().loadCertificateIdentity(bundleFile(dir, "junk.p12", "\x30garbage"), "right"));
  EXPECT_FALSE(User::sharedUser().loadCertificateIdentity(dir.file("missing.p12"), "right"));
  EXPECT_FALSE(User::sharedUser().certificateError().empty());
}

// The bundle holds the client's private key: a root process uses it only when no one else can read it.
TEST_F(UserTest, RootRefusesABundleOthersCanRead) {
  if (::geteuid() != 0) GTEST_SKIP() << "the owner and mode rule is a root process's";
  testsupport::TempDir dir;
  const std::string path = bundleFile(dir, "client.p12", makePkcs12("right"));
  const struct {
    const char* name;
    unsigned mode;
    uid_t owner;
    bool used;
  } cases[] = {{"root 0600", 0600, 0, true},
               {"readable by the group", 0640, 0, false},
               {"readable by everyone", 0644, 0, false},
               {"another owner's", 0600, 65534, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    User::sharedUser().resetForTesting();
    EXPECT_EQ(User::sharedUser().loadCertificateIdentity(path, "right"), c.used) << c.name;
    EXPECT_EQ(User::sharedUser().getIdentityForCertificate() != nullptr, c.used) << c.name;
    if (!c.used) {
      EXPECT_NE(User::sharedUser().certificateError().find("refused"), std::string::npos)
          << c.name << ": " << User::sharedUser().certificateError();
    }
  }
}

TEST_F(UserTest, CertificateFileAndPassphraseComeFromTheSettings) {
  testsupport::TempDir files;
  const std::string bundle = bundleFile(files, "client.p12", makePkcs12("maple-ripple-sonar-quartz"));
  const std::string other = bundleFile(files, "other.p12", makePkcs12("site-passphrase"));
  const std::string settings = files.file("settings.plist");

  if (::geteuid() == 0) {
    // The shipped passphrase, in the daemon's own settings, holds when the machine's settings file does not
    // name one.
    files.write("settings.plist", platform::PropertyList::toXml(platform::PlistDict{{"ClientCertificateFile", bundle}}));
    testsupport::TestResource resource(platform::PlistDict{{"VelmorSettingsFile", settings}});
    const std::string secrets = resource.dir().file("bundle/DaemonSettings.plist");
    std::filesystem::copy_file(
        std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/daemon/DaemonSettings.plist",
        secrets);
    ::chmod(secrets.c_str(), 0600);
    velmor::Settings::shared().reloadForTesting();
    EXPECT_TRUE(User::sharedUser().saveCertificateIdentityData()) << User::sharedUser().certificateError();
    EXPECT_NE(User::sharedUser().getIdentityForCertificate(), nullptr);
  }
  {
    files.write("settings.plist",
                platform::PropertyList::toXml(platform::PlistDict{{"ClientCertificateFile", other},
                                                                  {"ClientCertificatePassphrase", "site-passphrase"}}));
    testsupport::TestResource resource(platform::PlistDict{{"VelmorSettingsFile", settings}});
    EXPECT_TRUE(User::sharedUser().saveCertificateIdentityData()) << User::sharedUser().certificateError();
    EXPECT_NE(User::sharedUser().getIdentityForCertificate(), nullptr);
  }
  {
    // A bundle but no passphrase in any settings file: refused, and said so.
    files.write("settings.plist", platform::PropertyList::toXml(platform::PlistDict{{"ClientCertificateFile", bundle}}));
    const char* shipped = std::getenv("VELMOR_SETTINGS_FILE");
    const std::string saved = shipped ? shipped : "";
    ::setenv("VELMOR_SETTINGS_FILE", files.file("no-shipped-settings.plist").c_str(), 1);
    testsupport::TestResource resource(platform::PlistDict{{"VelmorSettingsFile", settings}});
    EXPECT_FALSE(User::sharedUser().saveCertificateIdentityData());
    EXPECT_EQ(User::sharedUser().getIdentityForCertificate(), nullptr);
    EXPECT_NE(User::sharedUser().certificateError().find("ClientCertificatePassphrase"), std::string::npos)
        << User::sharedUser().certificateError();
    saved.empty() ? ::unsetenv("VELMOR_SETTINGS_FILE") : ::setenv("VELMOR_SETTINGS_FILE", saved.c_str(), 1);
  }
  {
    // No bundle named: requests go without a client certificate.
    testsupport::TestResource resource(platform::PlistDict{});
    EXPECT_TRUE(User::sharedUser().saveCertificateIdentityData());
    EXPECT_EQ(User::sharedUser().getIdentityForCertificate(), nullptr);
  }
}

TEST(VelmorUserDataTest, StartsEmptyAndCopiesAreIndependent) {
  velmor::VelmorUserData data;
  EXPECT_EQ(data.userName(), "");
  EXPECT_EQ(data.serverType(), 0);
  EXPECT_FALSE(data.isSSL());
  data.setUserName("bob");
  data.setServerType(3);
  data.setIsSSL(true);
  velmor::VelmorUserData copy = data;
  data.setUserName("carol");
  EXPECT_EQ(copy.userName(), "bob");
  EXPECT_EQ(copy.serverType(), 3);
  EXPECT_TRUE(copy.isSSL());
}

}  // namespace
