#include "common/foundation/DKUtilitySystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/foundation/StringExtensions.h"
#include "common/foundation/User.h"
#include "platform/Keychain.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeConsoleUser.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace {

using namespace velmor::DKUtility;
using platform::PlistDict;
using platform::PlistValue;

constexpr const char* kMachineId = "0123456789abcdef0123456789abcdef";

// A machine fixture (machine id, computer name, system version), a console user who is "root" (the only
// account every test machine has), a keychain in a temporary folder, and a resource whose file keys all
// point into a temporary folder.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.write("etc/machine-id", std::string(kMachineId) + "\n");
    root_.write("etc/machine-info", "PRETTY_HOSTNAME=\"Jane's Laptop #2\"\n");
    root_.write("etc/os-release", "NAME=Debian\nVERSION_ID=\"12.4\"\n");
    setSystemInfoRootForTesting(root_.path());
    console_ = std::make_shared<testsupport::FakeConsoleUser>();
    console_->setUser("root", 0);
    setConsoleUserForTesting(console_);
    resetLastConsoleUserForTesting();
    const std::string keys = files_.file("keys");
    std::filesystem::create_directories(keys);
    setKeychainForTesting(std::make_shared<const platform::Keychain>(
        [keys](std::string_view) { return std::optional<std::string>(keys); }));
    velmor::User::sharedUser().resetForTesting();
  }
  void TearDown() override {
    setSystemInfoRootForTesting("");
    setConsoleUserForTesting(nullptr);
    setKeychainForTesting(nullptr);
    resetLastConsoleUserForTesting();
    velmor::User::sharedUser().resetForTesting();
  }

  // The resource, with extra keys added to the file keys.
  std::unique_ptr<testsupport::TestResource> resource(PlistDict extra = {}) {
    PlistDict values = {
        {"RetainDetailsFile", files_.file("retain.plist")},
        {"LoginDetailsFilePath", files_.path() + "/home%@/%@/LoginDetails.plist"},
        {"FileIndexPathForDedupUser", files_.path() + "/home%@/%@/FileIndex.plist"},
        {"MultiplePCStateFilePath", files_.file("MultiplePCState.plist")},
        {"ApplicationRootFolderPath", files_.file("state")},
        {"macInfoPath", files_.path() + "/trust/%@/%@"},
        {"LastConsoleUserNameFilePath", files_.file("lastConsoleUser")},
        {"VelmorSettingsFile", files_.file("settings.plist")},
        {"CFBundleVersion", "5.2.1 (77)"},
    };
    values.merge(extra);
    return std::make_unique<testsupport::TestResource>(values);
  }
  void writePlist(const std::string& name, const PlistDict& dict) {
    files_.write(name, platform::PropertyList::toXml(PlistValue(dict)));
  }

  testsupport::TempDir root_;
  testsupport::TempDir files_;
  std::shared_ptr<testsupport::FakeConsoleUser> console_;
};

TEST_F(SystemTest, MachineIdentity) {
  const std::string id = machineID();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, kMachineId);  // never the raw machine id
  EXPECT_EQ(machineIDForRemoteMange(), id);
  EXPECT_EQ(currentMachineName(), "Jane's Laptop #2");

  struct Case {
    std::string prettyName, folderName;
  };
  const Case cases[] = {
      {"Jane's Laptop #2", "JanesLaptop2"},
      {"Büro-PC 3", "BüroPC3"},
      {"!!! ---", "Linux" + id.substr(0, 12)},  // nothing usable: a name unique to this machine
  };
  for (const Case& c : cases) {
    root_.write("etc/machine-info", "PRETTY_HOSTNAME=\"" + c.prettyName + "\"\n");
    EXPECT_EQ(machineName(), c.folderName) << c.prettyName;
  }
}

TEST_F(SystemTest, SystemVersions) {
  struct Case {
    std::string versionId, shortForm, longForm;
  };
  const Case cases[] = {{"12.4", "12.4", "12.4.0"}, {"12", "12.0", "12.0.0"}, {"22.04.3", "22.4", "22.4.3"}};
  for (const Case& c : cases) {
    root_.write("etc/os-release", "VERSION_ID=\"" + c.versionId + "\"\n");
    EXPECT_EQ(MacOSVersion(), c.shortForm) << c.versionId;
    EXPECT_EQ(MacOSVersionWithBugfix(), c.longForm) << c.versionId;
  }
  EXPECT_FALSE(getHardwareType().empty());
}

TEST(NetworkAddressTest, DefaultRouteInterfaceWinsAndLoopbackNever) {
  const std::string table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n";
  EXPECT_EQ(defaultRouteInterface(table), "eth0");
  EXPECT_EQ(defaultRouteInterface("Iface\tDestination\n"), std::nullopt);

  const std::vector<InterfaceAddress> interfaces = {
      {"lo", "127.0.0.1", true, true},
      {"docker0", "172.17.0.1", true, false},
      {"eth0", "10.0.0.5", true, false},
  };
  EXPECT_EQ(chooseIPAddress(interfaces, "eth0"), "10.0.0.5");
  EXPECT_EQ(chooseIPAddress(interfaces, std::nullopt), "172.17.0.1");
  EXPECT_EQ(chooseIPAddress(interfaces, "lo"), "172.17.0.1");
  EXPECT_EQ(chooseIPAddress({{"lo", "127.0.0.1", true, true}}, "lo"), "error");
  EXPECT_EQ(chooseIPAddress({}, std::nullopt), "error");
  EXPECT_NE(getIPAddress().rfind("127.", 0), 0u);
}

TEST_F(SystemTest, ConsoleUserAndTheLastOneSeen) {
  auto r = resource();
  EXPECT_EQ(currentConsoleUserName(), "root");
  EXPECT_EQ(getConsoleUserName(), "root");

  console_->setLoginWindow();
  EXPECT_EQ(currentConsoleUserName(), "loginwindow");
  EXPECT_EQ(getConsoleUserName(), "root");  // the last user seen

  // After a restart at the login window the record on disk answers.
  resetLastConsoleUserForTesting();
  console_->setNobody();
  EXPECT_EQ(currentConsoleUserName(), std::nullopt);
  EXPECT_EQ(lastConsoleUserName(), geteuid() == 0 ? "root" : "");

  for (const std::string planted : {"../../etc\n", "no-such-user-here\n"}) {
    resetLastConsoleUserForTesting();
    files_.write("lastConsoleUser", planted);
    EXPECT_EQ(lastConsoleUserName(), "") << planted;
  }
}

TEST_F(SystemTest, RetainAndPollingSettings) {
  auto r = resource();
  EXPECT_FALSE(shouldRetainLogs());
  writePlist("retain.plist", {{"ShouldRetainLogs", "1"}, {"ShouldRetainCoreOperationFiles", "0"}});
  EXPECT_TRUE(shouldRetainLogs());
  EXPECT_FALSE(shouldRetainCoreOperationFiles());
  EXPECT_FALSE(shouldFallBackToOldHTTPcalls());
  EXPECT_EQ(getZTSSrvPort("no-such-user-here"), "443");

  struct Case {
    std::optional<std::string> value;
    bool polling;
  };
  const Case cases[] = {{std::nullopt, true}, {"yes", false}, {"YES", true}, {"no", true}, {"yes ", true}};
  for (const Case& c : cases) {
    PlistDict details;
    if (c.value) details["remote_manage_websock_server"] = *c.value;
    writePlist("home/root/alice/LoginDetails.plist", details);
    EXPECT_EQ(shouldFollowPollingFlowForUser("alice", "root"), c.polling) << c.value.value_or("(none)");
  }
  EXPECT_TRUE(shouldFollowPollingFlowForUser("../alice", "root"));
}

TEST_F(SystemTest, DedupFileIndexIsCreatedForTheConsoleUser) {
  auto r = resource();
  std::filesystem::create_directories(files_.file("home/root/alice"));
  const std::string path = files_.file("home/root/alice/FileIndex.plist");
  EXPECT_EQ(getFileIndexForDedupUser("alice"), "0");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  EXPECT_TRUE(setFileIndexForDedupUser("alice", "42"));
  EXPECT_EQ(getFileIndexForDedupUser("alice"), "42");
  writePlist("home/root/alice/FileIndex.plist", {{"other", "1"}});
  EXPECT_EQ(getFileIndexForDedupUser("alice"), std::nullopt);
}

TEST_F(SystemTest, DedupFileIndexIsNeverWrittenThroughAPlantedLink) {
  auto r = resource();
  const std::string target = files_.file("elsewhere");
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(files_.file("home/root"));
  const std::string link = files_.file("home/root/bob");
  std::filesystem::create_directory_symlink(target, link);
  if (geteuid() == 0) {
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);  // planted by another user
  }
  EXPECT_FALSE(setFileIndexForDedupUser("bob", "7"));
  EXPECT_FALSE(std::filesystem::exists(target + "/FileIndex.plist"));

  // A link the system itself made on the way (a home folder moved elsewhere) is followed; the folder that
  // holds the file is never a link.
  if (geteuid() == 0) {
    ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
    EXPECT_FALSE(setFileIndexForDedupUser("bob", "7"));
    std::filesystem::remove(link);
    std::filesystem::create_directories(target + "/bob");
    std::filesystem::remove(files_.file("home/root"));
    std::filesystem::create_directory_symlink(target, files_.file("home/root"));
    EXPECT_TRUE(setFileIndexForDedupUser("bob", "7"));
    EXPECT_TRUE(std::filesystem::exists(target + "/bob/FileIndex.plist"));
  }
}

TEST_F(SystemTest, AccountTypeFlag) {
  setUserTypeWithDedupServerState(true);
  EXPECT_TRUE(isDedupServer());
  EXPECT_EQ(isDedupUser(), 2);
  setUserTypeWithDedupServerState(false);
  EXPECT_FALSE(isDedupServer());
  EXPECT_EQ(isDedupUser(), 0);
}

TEST_F(SystemTest, PrivateKeyPrefersTheEncodedFile) {
  auto r = resource();
  EXPECT_EQ(privateKeyEncodedStringForUser("alice"), std::nullopt);
  files_.write("state/alice/VELMORPRIVATEKEY", velmor::encryptedString("plain-key"));
  EXPECT_EQ(privateKeyEncodedStringForUser("alice"), "plain-key");
  EXPECT_FALSE(privateKeyFileForUser("alice")->encoded);
  files_.write("state/alice/VELMORPRIVATEKEYENCL", velmor::encryptedString("encoded-key"));
  EXPECT_EQ(privateKeyEncodedStringForUser("alice"), "encoded-key");
  EXPECT_TRUE(privateKeyFileForUser("alice")->encoded);
  EXPECT_EQ(privateKeyFileForUser("../alice"), std::nullopt);
  EXPECT_EQ(privateKeyFileForUser(""), std::nullopt);

  writePlist("settings.plist", {{"PrivateKeyFileName", "OTHERNAME0000001"}});
  velmor::Settings::shared().reloadForTesting();
  EXPECT_EQ(privateKeyFileForUser("alice")->path, files_.file("state/alice/OTHERNAME0000001"));
}

TEST_F(SystemTest, NamesHostsAndUserAgent) {
  writePlist("settings.plist", {{"WebServerHostPairs", "web1.example=app1.example;web2.example=app2.example"}});
  auto r = resource();
  EXPECT_EQ(getServername1("web2.example"), "app2.example");
  EXPECT_EQ(getServername1("app2.example"), std::nullopt);
  EXPECT_EQ(getServername1(""), std::nullopt);
  EXPECT_EQ(modifyDunmeerUserName("AliCe.Smith"), "alice.smith_295A88EC");
  EXPECT_EQ(getUserAgent(), "Dunmeer Mac:5.2.1 (77)");

  EXPECT_EQ(mpcName(), "/JanesLaptop2");
  writePlist("MultiplePCState.plist", {{"alice", PlistDict{{"MultipleMacFolderName", "Office"}}}});
  EXPECT_EQ(mpcName(), "/JanesLaptop2");
  velmor::User::sharedUser().setUserName("alice");
  EXPECT_EQ(mpcName(), "/Office");
}

TEST_F(SystemTest, TrustRecordIsSealedAndBoundToTheMachine) {
  auto r = resource();
  EXPECT_EQ(readTrustInfoForUser("alice"), 0);
  std::filesystem::create_directories(files_.file("trust/alice"));
  ASSERT_TRUE(updateTrustInfoForUser("alice", nlohmann::json{{"twofaType", 2}, {"days", "30"}, {"kept", true}, {"note", "x"}}));
  EXPECT_EQ(readTrustInfoForUser("alice"), 2);
  for (const auto& [key, value] : std::vector<std::pair<const char*, std::int64_t>>{
           {"days", 30}, {"kept", 1}, {"note", 0}, {"missing", 0}, {"twofaType", 2}})
    EXPECT_EQ(readTrustInfoForUser("alice", key), value) << key;
  const std::string path = files_.file("trust/alice/alice_sec");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A record edited by hand loses its seal.
  const std::string sealed = testsupport::TempDir::read(path);
  std::string forged = sealed;
  forged.replace(forged.find("twofaType\\\":2"), 13, "twofaType\\\":3");
  files_.write("trust/alice/alice_sec", forged);
  EXPECT_EQ(readTrustInfoForUser("alice"), 0);

  // Copied to another machine, it is not trusted there.
  files_.write("trust/alice/alice_sec", sealed);
  root_.write("etc/machine-id", "ffffffffffffffffffffffffffffffff\n");
  EXPECT_EQ(readTrustInfoForUser("alice"), 0);
  EXPECT_FALSE(updateTrustInfoForUser("../x", nlohmann::json{{"twofaType", 1}}));
}

// The daemon runs as root and the application as the desktop user: a home-relative record names the desktop
// user's home in both, so the daemon's "no longer trusted" reaches the record the application reads.
TEST_F(SystemTest, AHomeRelativeTrustRecordIsTheDesktopUsersInARootProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon's side runs as root";
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  console_->setUser(profile->name(), profile->uid());
  // The user's own keychain in the home folder, as the application finds it.
  setKeychainForTesting(std::make_shared<const platform::Keychain>());
  testsupport::TestResource r(PlistDict{{"macInfoPath", "~/.config/velmor/%@/TrustInfo-%@"}});
  std::string folder = profile->home();
  for (const char* part : {".config", "velmor", "alice"}) {
    folder += std::string("/") + part;
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), profile->uid(), profile->gid()), 0);
  }
  ASSERT_TRUE(updateTrustInfoForUser("alice", nlohmann::json{{"twofaType", 2}}));
  struct stat st {};
  ASSERT_EQ(::stat((folder + "/TrustInfo-alice_sec").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile->uid());
  EXPECT_EQ(readTrustInfoForUser("alice"), 2);
  ASSERT_TRUE(updateTrustInfoForUser("alice", nlohmann::json{{"twofaType", "0"}}));
  EXPECT_EQ(readTrustInfoForUser("alice"), 0);
}

TEST(ProcessQueriesTest, OwnProcessIsListed) {
  const auto self = infoForPID(getpid());
  ASSERT_TRUE(self);
  const std::string name = platform::Paths::lastComponent(self->executablePath);
  const auto names = getBSDProcessList();
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  EXPECT_EQ(killProcess(0), 0);
  EXPECT_EQ(killProcess(-1), 0);
  EXPECT_FALSE(isApplicationRunningForUser(name, "no-such-user-here"));
  if (geteuid() == 0) {
    EXPECT_TRUE(isApplicationRunningForUser(name, "root"));
    // A part of the name is another program, not this one.
    EXPECT_FALSE(isApplicationRunningForUser(name.substr(0, name.size() - 1), "root"));
  }
}

}  // namespace
