#include "daemon/legacy/DedupIndexCheck.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace index_check_test {

namespace fs = std::filesystem;
using testsupport::TempDir;

TEST(DedupIndexCheckAnswer, TheLastQualifyingLineGivesTheTime) {
  const std::string longA = "<item index=\"5\" restype=\"F\" fname=\"/a\" last_recreate_time=\"111\" />";
  const std::string longB = "<item index=\"6\" restype=\"F\" fname=\"/b\" last_recreate_time=\"222\" />";
  const std::string noTime = "<item index=\"7\" restype=\"F\" fname=\"/some/longer/name\" />";
  struct Case {
    const char* what;
    std::string answer;
    std::optional<std::string> time;
  };
  const Case cases[] = {
      {"one line", longA + "\n", "111"},
      {"the line nearer the end wins", longA + "\n" + longB, "222"},
      {"a short last line is passed over", longA + "\n<item last_recreate_time=\"9\"/>\n", "111"},
      {"a last line without the time is passed over", longA + "\n" + noTime + "\n", "111"},
      {"a line ending in CR LF", longB + "\r\n", "222"},
      {"no line carries it", noTime + "\nconnection established\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DedupIndexCheck::lastRecreateTime(c.answer), c.time) << c.what;
}

// The check as the daemon runs it, with the storage-utility stand-in as the utility. The profile is the
// test's own user with a temporary home.
class DedupIndexCheckTest : public ::testing::Test {
 protected:
  DedupIndexCheckTest()
      : resource_({{"UserFolder", "%@/.local/share/velmor/%@"},
                   {"LastUserLoginDetailsFilePath", ".config/velmor/LastLoginDetails.plist"},
                   {"DeviceInfoPath", dir_.path() + "/devices/%@/DeviceInfo.plist"},
                   {"FileIndexPathForDedupUser", dir_.path() + "/index%@/%@.plist"},
                   {"ProxySetting", dir_.path() + "/Proxy.plist"},
                   {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()}}) {
    const passwd* me = ::getpwuid(::geteuid());
    profile_.name = me ? me->pw_name : "root";
    profile_.home = dir_.file("home");
    profile_.uid = ::geteuid();
    profile_.gid = ::getegid();
    fs::create_directories(profile_.home);
    if (const char* user = std::getenv("VELMOR_CONSOLE_USER")) savedConsoleUser_ = user;
    setenv("VELMOR_CONSOLE_USER", profile_.name.c_str(), 1);
    dir_.write("devices/acct/DeviceInfo.plist",
               platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"device_id", "dev-9"}})));
    details_ = {{"Username", "acct"}, {"isZTS", true}, {"serverName", "store.example"},
                {"EPassword", encryptedString("scrambled-pw")}, {"encpvtkey", encryptedString("scrambled-key")}};
    utility_.setServerIndexFacts("acct", "1700000000123", "dev-9");
  }
  ~DedupIndexCheckTest() override {
    if (savedConsoleUser_) setenv("VELMOR_CONSOLE_USER", savedConsoleUser_->c_str(), 1);
    else unsetenv("VELMOR_CONSOLE_USER");
  }

  std::shared_ptr<DedupIndexCheck> check() {
    DedupIndexCheck::Environment env;
    env.profileFor = [this](std::string_view name) -> std::optional<OperationProfile> {
      if (name != profile_.name) return std::nullopt;
      return profile_;
    };
    env.portOf = [](std::string_view) { return "8443"; };
    return std::make_shared<DedupIndexCheck>(env);
  }
  std::string folder() const { return profile_.home + "/.local/share/velmor/acct"; }
  std::string lastCreateTime() const { return folder() + "/LastCreateTime.txt"; }
  void writeLoginDetails(const platform::PlistDict& details) const {
    fs::create_directories(profile_.home + "/.config/velmor");
    ASSERT_TRUE(platform::PropertyList::writeFile(profile_.home + "/.config/velmor/LastLoginDetails.plist",
                                                  platform::PlistValue(details), 0600));
  }

  TempDir dir_;
  testsupport::TestResource resource_;
  testsupport::StandInUtility utility_;
  OperationProfile profile_;
  platform::PlistDict details_;
  std::optional<std::string> savedConsoleUser_;
};

TEST_F(DedupIndexCheckTest, AMissingFileGetsTheServersTimeWithTheSecretsOnlyInFiles) {
  // The keychain's item wins over the scrambled value of the details.
  const LoginSecrets secrets(std::make_shared<const platform::Keychain>(
      [this](std::string_view) { return std::optional<std::string>(profile_.home); }));
  ASSERT_FALSE(secrets.store(profile_.name, "acct", "EPassword", "keychain-pw"));

  check()->performSyncCheck(details_, profile_.name);

  EXPECT_EQ(TempDir::read(lastCreateTime()), "1700000000123");
  struct stat st {};
  ASSERT_EQ(::stat(lastCreateTime().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, profile_.uid);
  ASSERT_EQ(utility_.callCount(), 1);
  const auto call = utility_.call(1);
  EXPECT_EQ(call->uid, profile_.uid);
  EXPECT_EQ(call->command, "app-index");
  bool sawPort = false, sawTarget = false, sawIndex = false, sawDevice = false;
  for (const auto& argument : call->arguments) {
    EXPECT_EQ(argument.find("pw"), std::string::npos) << argument;
    EXPECT_EQ(argument.find("scrambled"), std::string::npos) << argument;
    sawPort |= argument == "--port=8443";
    sawTarget |= argument == "acct@store.example::home/";
    sawIndex |= argument == "--file-index64=0";
    sawDevice |= argument == "--device-id=dev-9";
  }
  EXPECT_TRUE(sawPort && sawTarget && sawIndex && sawDevice) << testing::PrintToString(call->arguments);
  ASSERT_EQ(call->secretFiles.size(), 2u);
  for (const auto& file : call->secretFiles) EXPECT_EQ(file.mode, 0600u) << file.option;
  const std::string secretsSeen = testing::PrintToString(call->secrets);
  EXPECT_NE(secretsSeen.find("keychain-pw"), std::string::npos) << secretsSeen;
  EXPECT_NE(secretsSeen.find("scrambled-key"), std::string::npos) << secretsSeen;
  // The work files and the secret folder go with the check.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"LastCreateTime.txt"});

  // A second check finds the file and runs nothing.
  check()->performSyncCheck(details_, profile_.name);
  EXPECT_EQ(utility_.callCount(), 1);
}

TEST_F(DedupIndexCheckTest, AnEmptyFileIsMadeAgainAndAFileWithATimeIsKept) {
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    int runs;
    std::string after;
  };
  const Case cases[] = {{"empty file", "", 1, "1700000000123"}, {"a time", "1600000000000", 0, "1600000000000"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::StandInUtility utility;
    utility.setServerIndexFacts("acct", "1700000000123", "dev-9");
    fs::create_directories(folder());
    std::ofstream(lastCreateTime(), std::ios::trunc) << *c.stored;
    check()->performSyncCheck(details_, profile_.name);
    EXPECT_EQ(utility.callCount(), c.runs);
    EXPECT_EQ(TempDir::read(lastCreateTime()), c.after);
  }
}

TEST_F(DedupIndexCheckTest, NothingRunsWithoutADeviceIdOrForAnotherAccountsSignIn) {
  writeLoginDetails(details_);
  // A sign-in of an account the profile's details do not name.
  check()->callForPerformSyncCheck("other", profile_.name);
  EXPECT_EQ(utility_.callCount(), 0);
  // An unknown profile.
  check()->callForPerformSyncCheck("acct", "no-such-profile");
  EXPECT_EQ(utility_.callCount(), 0);

  fs::remove(dir_.file("devices/acct/DeviceInfo.plist"));
  check()->callForPerformSyncCheck("acct", profile_.name);
  EXPECT_EQ(utility_.callCount(), 0);
  EXPECT_FALSE(fs::exists(folder() + "/indexCheckDaemonStart_OutData.txt"));
  EXPECT_FALSE(fs::exists(lastCreateTime()));
}

TEST_F(DedupIndexCheckTest, ASignInOfTheDetailsAccountRunsTheCheck) {
  writeLoginDetails(details_);
  check()->callForPerformSyncCheck("acct", profile_.name);
  EXPECT_EQ(utility_.callCount(), 1);
  EXPECT_EQ(TempDir::read(lastCreateTime()), "1700000000123");
}

TEST_F(DedupIndexCheckTest, AFailedRunOrAnAnswerWithoutATimeLeavesTheFileMissing) {
  struct Case {
    const char* what;
    const char* script;
  };
  for (const Case c : {Case{"refused device", nullptr}, Case{"error text and no answer", "error account has been blocked\n"}}) {
    SCOPED_TRACE(c.what);
    testsupport::StandInUtility utility;
    if (c.script) {
      utility.setServerIndexFacts("acct", "1700000000123", "dev-9");
      utility.setScript(c.script);
    } else {
      utility.setServerIndexFacts("acct", "1700000000123", "dev-other");
    }
    check()->performSyncCheck(details_, profile_.name);
    EXPECT_EQ(utility.callCount(), 1);
    EXPECT_FALSE(fs::exists(lastCreateTime()));
    EXPECT_FALSE(fs::exists(folder() + "/indexCheckDaemonStart_ErrorData.txt"));
  }
}

TEST_F(DedupIndexCheckTest, ALinkPlantedAtTheWorkFilesIsRemovedNotFollowed) {
  fs::create_directories(folder());
  const std::string victim = dir_.write("victim.txt", "keep me");
  fs::create_symlink(victim, folder() + "/indexCheckDaemonStart_OutData.txt");
  check()->performSyncCheck(details_, profile_.name);
  EXPECT_EQ(TempDir::read(victim), "keep me");
  EXPECT_EQ(TempDir::read(lastCreateTime()), "1700000000123");
  EXPECT_FALSE(fs::is_symlink(folder() + "/indexCheckDaemonStart_OutData.txt"));
}

}  // namespace index_check_test
}  // namespace velmor::daemon
