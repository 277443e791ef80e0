// A dedup account's LastCreateTime.txt through the real VelmorDaemon: the start finds it missing and asks the
// storage-utility stand-in for the account's file index as the profile's user, with the secrets only in 0600
// files; a second start asks nothing; the profile's sign-in makes a removed file again 2 seconds later, and
// a sign-in from another user's client or of another account does not. The profile is a throwaway local
// user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TempDir;

constexpr const char* kRecreateTime = "1700000000555";

class DedupIndexCheckEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    writeRootFile("var/lib/velmor/users/idxcheck/UserInfo.plist", {{"dedup", "on"}});
    writeRootFile("var/lib/velmor/users/idxcheck/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-1"}});
    standIn_.setServerIndexFacts("idxcheck", kRecreateTime, "dev-1");
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ownedPlist(".config/velmor/idxcheck/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "idxcheck"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "idxcheck"}, {"Username", "idxcheck"}, {"isZTS", true},
                                   {"serverName", "127.0.0.1"}, {"EPassword", encryptedString("pw-e2e-secret")}});
    ownedPlist(".local/share/velmor/idxcheck/DedupBackupsetOrder.plist", platform::PlistDict{{"0", home("tree")}});
    ownedFile("tree/a.txt", "content of a.txt");
  }

  std::string lastCreateTime() const { return home(".local/share/velmor/idxcheck/LastCreateTime.txt"); }
  std::string dedupTrace() const { return TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log")); }
  // Checks of this profile that found the file missing (the daemon checks every local user's accounts).
  std::size_t checksAsked() const {
    const std::string line = "LastCreateTime not exist for user : idxcheck profile " + profile_->name() + " ";
    const std::string trace = dedupTrace();
    std::size_t count = 0;
    for (auto at = trace.find(line); at != std::string::npos; at = trace.find(line, at + 1)) ++count;
    return count;
  }
  int indexRuns() const {
    int runs = 0;
    for (int n = 1; auto call = standIn_.call(n); ++n) runs += call->command == "app-index";
    return runs;
  }
  template <typename Condition>
  static bool within(std::chrono::seconds limit, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(25ms);
    return condition();
  }
  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  bool signIn(testsupport::DaemonClient& client, const std::string& account) const {
    return client.sendMessage("NormalLogin", {{"velmorUserName", account}, {"profileName", profile_->name()}});
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(DedupIndexCheckEndToEndTest, TheStartMakesTheMissingFileAsTheProfilesUserAndASecondStartAsksNothing) {
  ASSERT_NE(start(), 0);
  ASSERT_TRUE(within(120s, [&] { return TempDir::read(lastCreateTime()) == kRecreateTime; }))
      << "trace:\n" << dedupTrace() << "daemon output:\n" << TempDir::read(dir_.file("daemon.out"));
  struct stat st {};
  ASSERT_EQ(::stat(lastCreateTime().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, profile_->uid());
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(indexRuns(), 1);
  for (int n = 1; auto call = standIn_.call(n); ++n) {
    if (call->command != "app-index") continue;
    EXPECT_EQ(call->uid, profile_->uid());
    for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("pw-e2e-secret"), std::string::npos);
    EXPECT_NE(std::find(call->arguments.begin(), call->arguments.end(), "idxcheck@127.0.0.1::home/"),
              call->arguments.end());
    ASSERT_EQ(call->secretFiles.size(), 2u);
    for (const auto& file : call->secretFiles) EXPECT_EQ(file.mode, 0600u) << file.option;
  }
  // The work files went with the check.
  EXPECT_TRUE(within(10s, [&] {
    return !fs::exists(home(".local/share/velmor/idxcheck/indexCheckDaemonStart_OutData.txt")) &&
           !fs::exists(home(".local/share/velmor/idxcheck/indexCheckDaemonStart_ErrorData.txt"));
  }));

  stopDaemon();
  const std::size_t before = dedupTrace().size();
  ASSERT_NE(start(), 0);
  // The check is asked for before the profile's walk starts: once the second start's walk has ended, it is over.
  const std::string walkEnded = "Walk of the backup set ended for user: idxcheck profile: " + profile_->name() + " ";
  ASSERT_TRUE(within(120s, [&] { return dedupTrace().find(walkEnded, before) != std::string::npos; }))
      << dedupTrace();
  EXPECT_EQ(checksAsked(), 1u);
  EXPECT_EQ(indexRuns(), 1);
  EXPECT_EQ(TempDir::read(lastCreateTime()), kRecreateTime);
}

TEST_F(DedupIndexCheckEndToEndTest, TheProfilesSignInMakesTheFileAgainAndOthersDoNot) {
  const auto nobody = platform::Paths::idsForUser("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(within(120s, [&] { return TempDir::read(lastCreateTime()) == kRecreateTime; })) << dedupTrace();
  ASSERT_TRUE(within(60s, [&] { return daemonStartEnded(); }));
  // The start's check is over once its work files are gone; only then is the file taken away.
  ASSERT_TRUE(within(60s, [&] {
    return !fs::exists(home(".local/share/velmor/idxcheck/indexCheckDaemonStart_OutData.txt")) &&
           !fs::exists(home(".local/share/velmor/idxcheck/indexCheckDaemonStart_ErrorData.txt"));
  }));
  ASSERT_EQ(::unlink(lastCreateTime().c_str()), 0);

  // Another user's client and the profile's client for an account its details do not name ask first; then
  // the profile's own sign-in. A check that finds the file missing says so, so a wrongly accepted one shows.
  const auto foreign = clientOf(nobody->first, port);
  ASSERT_TRUE(foreign && foreign->connected());
  ASSERT_TRUE(signIn(*foreign, "idxcheck"));
  const auto own = clientOf(profile_->uid(), port);
  ASSERT_TRUE(own && own->connected());
  ASSERT_TRUE(signIn(*own, "other"));
  ASSERT_TRUE(signIn(*own, "idxcheck"));
  EXPECT_TRUE(within(120s, [&] { return TempDir::read(lastCreateTime()) == kRecreateTime; })) << dedupTrace();
  EXPECT_TRUE(within(60s, [&] { return indexRuns() >= 2 && checksAsked() >= 2; })) << dedupTrace();
  EXPECT_EQ(indexRuns(), 2);
  EXPECT_EQ(checksAsked(), 2u) << dedupTrace();
}

}  // namespace
}  // namespace velmor::daemon
