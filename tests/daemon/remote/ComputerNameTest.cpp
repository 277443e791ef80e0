#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cctype>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilitySystem.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ComputerName.h"
#include "platform/Keychain.h"
#include "tests/daemon/remote/ConsoleStoreTestRig.h"

namespace velmor::daemon {
namespace computer_name_test {

using Json = nlohmann::json;
using platform::PlistDict;

ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class ComputerNameTest : public ::testing::Test, public ConsoleStoreTestRig {
 protected:
  ComputerNameTest() {
    // The keychain belongs to a local user: the profile is the test's own.
    if (const passwd* entry = ::getpwuid(::getuid())) me = entry->pw_name;
    host->addProfile(me, {home, ::getuid(), ::getgid()});
    DaemonTrace::setSink([this](TraceKind, std::string_view line) {
      std::lock_guard lock(traceMutex);
      traces.emplace_back(line);
    });
  }
  ~ComputerNameTest() override { DaemonTrace::setSink({}); }

  void signIn() {
    writePlist(home + "/.config/velmor/acct/LoginDetails.plist",
               PlistDict{{"Username", "Acct"}, {"serverName", "store.example"}});
    writePlist(state("users/acct/DeviceInfo.plist"), PlistDict{{"device_id", "dev-1"}});
    const std::string h = home;
    const platform::Keychain keychain([h](std::string_view) { return std::optional<std::string>(h); });
    ASSERT_FALSE(keychain.setPassword(me, velmor::kAccountPasswordService, "acct", kPassword));
  }

  static constexpr const char* kPassword = "pass&word+1";
  std::string me;
  ComputerName& names() { return store->computerName(); }
  testsupport::StandInUtility utility;
  std::mutex traceMutex;
  std::vector<std::string> traces;
};

TEST_F(ComputerNameTest, TheSameNameTwiceIsWrittenOnceAndAnAccountWithoutOneHasTheMachinesName) {
  const std::string file = state("MultiplePCState.plist");
  EXPECT_TRUE(names().updateMPClient("Studio", "acct"));
  const ino_t first = inodeOf(file);
  EXPECT_FALSE(names().updateMPClient("Studio", "acct"));
  EXPECT_EQ(inodeOf(file), first);
  EXPECT_EQ(readPlist(file).at("acct"), platform::PlistValue(PlistDict{{"EnableMultipleMacBackupKey", "1"},
                                                                       {"MultipleMacFolderName", "Studio"}}));
  EXPECT_EQ(names().mpcName("acct"), "Studio");

  const std::string machine = names().mpcName("other");
  EXPECT_EQ(machine, velmor::DKUtility::machineName());
  for (const char c : machine) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << machine;
}

TEST_F(ComputerNameTest, ANameThatIsNoSingleFolderNameIsRefusedAndNothingRuns) {
  signIn();
  host->setTypeOfUser(2);
  for (const std::string& bad : std::vector<std::string>{"a/b", "..", ".", std::string("a\0b", 3)}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(names().updateMPClient(bad, "acct"));
    store->settingsRecord().updateSettingsInClient(me, "acct", Json{{"txt_mpc", bad}});
  }
  EXPECT_FALSE(std::filesystem::exists(state("MultiplePCState.plist")));
  EXPECT_FALSE(utility.call(1));
}

TEST_F(ComputerNameTest, TheNickUpdateGetsItsTwelveArgumentsAndTheSecretsOnlyAsFilesThatAreGoneAfterwards) {
  signIn();
  names().invokeMPCNameUpdateCommand("Studio", "acct", me);
  const auto call = utility.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "nick-update");
  ASSERT_EQ(call->arguments.size(), 12u);
  const auto& a = call->arguments;
  EXPECT_EQ(std::vector<std::string>(a.begin(), a.begin() + 3),
            (std::vector<std::string>{"--nick-update", "--xml-output", "--encode"}));
  ASSERT_EQ(a[3].rfind("--password-file=", 0), 0u);
  ASSERT_EQ(a[4].rfind("--pvt-key=", 0), 0u);
  EXPECT_EQ(a[5], "--nick-name=Studio");
  EXPECT_EQ(a[6], "--os=Linux " + velmor::DKUtility::MacOSVersionWithBugfix());
  EXPECT_EQ(a[7], "--location=Home");
  EXPECT_EQ(a[8], "--device-id=dev-1");
  EXPECT_EQ(a[9], "--port=443");
  EXPECT_EQ(a[10], "acct@store.example::home");
  EXPECT_EQ(a[11].rfind("--proxy=", 0), 0u);
  for (const auto& argument : a) EXPECT_EQ(argument.find(kPassword), std::string::npos) << argument;
  ASSERT_EQ(call->secretFiles.size(), 2u);
  for (const auto& secret : call->secretFiles) {
    EXPECT_FALSE(secret.missing) << secret.option;
    EXPECT_EQ(secret.mode, 0600u) << secret.option;
  }
  EXPECT_NE(std::find(call->secrets.begin(), call->secrets.end(),
                      std::string("--password-file=mode:600 content:") + kPassword),
            call->secrets.end());
  EXPECT_FALSE(std::filesystem::exists(a[3].substr(std::string("--password-file=").size())));
  EXPECT_FALSE(std::filesystem::exists(a[4].substr(std::string("--pvt-key=").size())));
  // The run's folder is gone with its secrets.
  EXPECT_FALSE(std::filesystem::exists(state("users/acct/Operation/NickUpdate-" + me)));
  {
    std::lock_guard lock(traceMutex);
    EXPECT_NE(std::find(traces.begin(), traces.end(), "MPC name updated successfully"), traces.end());
    traces.clear();
  }

  // The utility's error text is what the trace says, and nothing else changes.
  utility.setScript("stderr nick name refused\n");
  names().invokeMPCNameUpdateCommand("Studio", "acct", me);
  std::lock_guard lock(traceMutex);
  EXPECT_EQ(traces, std::vector<std::string>{"Update mpc name error :===nick name refused\n"});
}

TEST_F(ComputerNameTest, WithoutLoginDetailsOrDeviceIdTheNickUpdateDoesNotRun) {
  names().invokeMPCNameUpdateCommand("Studio", "acct", "p");
  writePlist(home + "/.config/velmor/acct/LoginDetails.plist", PlistDict{{"Username", "acct"}});
  names().invokeMPCNameUpdateCommand("Studio", "acct", "p");
  EXPECT_FALSE(utility.call(1));
  std::lock_guard lock(traceMutex);
  EXPECT_EQ(traces, (std::vector<std::string>{"Update mpc name error :===no login details",
                                              "Update mpc name error :===no device id"}));
}

}  // namespace computer_name_test
}  // namespace velmor::daemon
