#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/http/ProxySettings.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

using velmor::ProxySettings;

namespace {

// The saver is the user running the test: the keychain hands its items to that user.
const std::string kSaver = [] {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? std::string(pw->pw_name) : std::string("root");
}();

struct SaveFixture {
  testsupport::TempDir dir;
  platform::Keychain keychain{[this](std::string_view) { return std::optional<std::string>(dir.file("home")); }};
  std::string path = dir.file("ProxySettings.plist");
  SaveFixture() { ::mkdir(dir.file("home").c_str(), 0700); }

  std::optional<std::string> item() const {
    return keychain.password(kSaver, ProxySettings::kKeychainService, ProxySettings::kKeychainAccount);
  }
  platform::PlistDict file() const { return platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{}); }
  // A save whose file is written as the daemon writes it, for the saver.
  ProxySettings::SaveResult save(const ProxySettings& settings) const {
    return ProxySettings::save(settings, kSaver, keychain, [this](const platform::PlistDict& keys) {
      return ProxySettings::writeFile(path, keys, ::getuid());
    });
  }
};

ProxySettings proxyChoice(int choice, bool auth, std::string address = "proxy.lan", std::string port = "3128") {
  ProxySettings s;
  s.proxyEnable = choice;
  s.authEnable = auth;
  s.address = std::move(address);
  s.port = std::move(port);
  s.userName = "bob";
  s.password = "s3cret";
  return s;
}

TEST(ProxySettingsSaveTest, EachChoiceWritesItsKeysAndThePasswordOnlyToTheKeychain) {
  const struct {
    int choice;
    bool auth;
    bool hasAddress;
    bool hasUser;
    bool itemKept;
  } cases[] = {
      {0, false, false, false, false}, {0, true, false, false, false}, {1, false, true, false, false},
      {1, true, true, true, true},     {2, false, true, false, false}, {2, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.choice) + (c.auth ? " with authentication" : ""));
    SaveFixture f;
    // An item of an earlier save goes when authentication is off now.
    ASSERT_FALSE(f.keychain.setPassword(kSaver, ProxySettings::kKeychainService, ProxySettings::kKeychainAccount, "old"));
    ASSERT_EQ(f.save(proxyChoice(c.choice, c.auth)), ProxySettings::SaveResult::saved);
    const auto dict = f.file();
    EXPECT_EQ(dict.at("ProxyEnable").intValue(), c.choice);
    EXPECT_EQ(dict.at("ProxyAuthEnable").intValue(), c.auth ? 1 : 0);
    EXPECT_EQ(dict.count("ProxyAddress") == 1, c.hasAddress);
    EXPECT_EQ(dict.count("ProxyPort") == 1, c.hasAddress);
    EXPECT_EQ(dict.count("ProxyUserName") == 1, c.hasUser);
    EXPECT_EQ(dict.count("ProxyPassword"), 0u);
    EXPECT_EQ(platform::PropertyList::toXml(platform::PlistValue(dict)).find("s3cret"), std::string::npos);
    EXPECT_EQ(f.item(), c.itemKept ? std::optional<std::string>("s3cret") : std::nullopt);
    struct stat st {};
    ASSERT_EQ(::stat(f.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid()) << "the writer's file (the daemon's, root's)";
    EXPECT_EQ(dict.at(ProxySettings::kKeychainOwnerKey).intValue(), static_cast<std::int64_t>(::getuid()))
        << "it names the saver, whose item holds the password";
    // What was saved reads back as saved.
    if (c.itemKept) {
      ProxySettings::setPasswordLookup([&f](uid_t) { return f.item(); });
      const auto back = ProxySettings::load(f.path);
      ProxySettings::setPasswordLookup({});
      EXPECT_EQ(back.password, "s3cret");
      EXPECT_EQ(back.userName, "bob");
    }
  }
}

TEST(ProxySettingsSaveTest, AnEmptyOrBadFieldKeepsTheOldFileAndItem) {
  const struct {
    const char* what;
    ProxySettings s;
    ProxySettings::SaveResult result;
  } cases[] = {
      {"empty address", proxyChoice(1, false, ""), ProxySettings::SaveResult::badAddress},
      {"@ in the host", proxyChoice(1, false, "evil@proxy"), ProxySettings::SaveResult::badAddress},
      {"/ in the host", proxyChoice(1, false, "proxy/x"), ProxySettings::SaveResult::badAddress},
      {"blank in the host", proxyChoice(2, false, "proxy lan"), ProxySettings::SaveResult::badAddress},
      {"control character", proxyChoice(1, false, "proxy\nlan"), ProxySettings::SaveResult::badAddress},
      {"empty port", proxyChoice(1, false, "proxy", ""), ProxySettings::SaveResult::badPort},
      {"port 0", proxyChoice(1, false, "proxy", "0"), ProxySettings::SaveResult::badPort},
      {"port 65536", proxyChoice(1, false, "proxy", "65536"), ProxySettings::SaveResult::badPort},
      {"port with a sign", proxyChoice(1, false, "proxy", "+80"), ProxySettings::SaveResult::badPort},
      {"a host longer than a name", proxyChoice(1, false, std::string(256, 'h')),
       ProxySettings::SaveResult::badAddress},
      {"no password", [] { auto s = proxyChoice(1, true); s.password.clear(); return s; }(),
       ProxySettings::SaveResult::missingCredentials},
      {"no user", [] { auto s = proxyChoice(1, true); s.userName.clear(); return s; }(),
       ProxySettings::SaveResult::missingCredentials},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SaveFixture f;
    ASSERT_EQ(f.save(proxyChoice(1, true, "good", "8080")),
              ProxySettings::SaveResult::saved);
    EXPECT_EQ(f.save(c.s), c.result);
    EXPECT_EQ(f.file().at("ProxyAddress").stringValue(), "good");
    EXPECT_EQ(f.file().at("ProxyPort").stringValue(), "8080");
    EXPECT_EQ(f.item(), "s3cret");
  }
  // The file's keys that could not be stored: said so.
  {
    SaveFixture f;
    const auto refused = [](const platform::PlistDict&) { return false; };
    EXPECT_EQ(ProxySettings::save(proxyChoice(1, false), kSaver, f.keychain, refused),
              ProxySettings::SaveResult::writeFailed);
    EXPECT_TRUE(f.file().empty());
  }
  // The edges of the port range and a name with ":" (a literal address) pass.
  SaveFixture f;
  EXPECT_EQ(f.save(proxyChoice(1, false, "fd00::1", "1")), ProxySettings::SaveResult::saved);
  EXPECT_EQ(f.save(proxyChoice(1, false, "p", "65535")), ProxySettings::SaveResult::saved);
}

// A reader takes root's file, with the password of the user it names, and its own; the file of another user
// (an older daemon gave the file to whichever user set the proxy) routes nothing.
TEST(ProxySettingsSaveTest, OnlyRootsFileOrTheReadersOwnSetsAProxy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to others";
  SaveFixture f;
  ASSERT_EQ(f.save(proxyChoice(1, true, "proxy.lan", "3128")), ProxySettings::SaveResult::saved);
  std::vector<uid_t> asked;
  ProxySettings::setPasswordLookup([&](uid_t owner) {
    asked.push_back(owner);
    return std::optional<std::string>("s3cret");
  });
  const struct {
    const char* what;
    uid_t fileOwner;
    bool proxy;
  } cases[] = {{"root's file", 0, true}, {"another user's file", 4242, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    asked.clear();
    ASSERT_EQ(::chown(f.path.c_str(), c.fileOwner, 0), 0);
    const ProxySettings read = ProxySettings::load(f.path);
    EXPECT_EQ(read.usesProxy(), c.proxy);
    EXPECT_EQ(read.address, c.proxy ? "proxy.lan" : "");
    EXPECT_EQ(read.password, c.proxy ? "s3cret" : "");
    EXPECT_EQ(asked, c.proxy ? std::vector<uid_t>{::getuid()} : std::vector<uid_t>{}) << "the named user's item";
  }
  ProxySettings::setPasswordLookup({});
}

TEST(ProxySettingsSaveTest, AReaderInAnotherProcessSeesAWholeFile) {
  SaveFixture f;
  ASSERT_EQ(f.save(proxyChoice(1, false, "a", "1")), ProxySettings::SaveResult::saved);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(ready[0]);
    (void)!::write(ready[1], "r", 1);
    ::close(ready[1]);
    // Every read is a whole dictionary with its address and the port that goes with it.
    for (int i = 0; i < 3000; ++i) {
      const auto dict = platform::PropertyList::readDictionary(f.path);
      if (!dict || !dict->count("ProxyAddress") || !dict->count("ProxyPort")) ::_exit(1);
      if (dict->at("ProxyAddress").stringValue().size() != dict->at("ProxyPort").stringValue().size()) ::_exit(2);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  for (int i = 0; i < 300; ++i) {
    const std::string n(static_cast<std::size_t>(1 + i % 4), static_cast<char>('1' + i % 4));
    ASSERT_EQ(f.save(proxyChoice(1, false, std::string(n.size(), 'h'), n)),
              ProxySettings::SaveResult::saved);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
