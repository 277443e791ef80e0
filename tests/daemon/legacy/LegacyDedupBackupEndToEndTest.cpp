// A dedup account's online backup of the older route over the client link of the real VelmorDaemon: the
// daemon's own walk of the account's set fills its file database at start, and the backup started from the
// application uploads every file of it from that database through the storage-utility stand-in (the
// utility as the profile's user, the lists in record form); the application hears the start and one
// success. A sync check the server answers with a blocked account ends the backup as failed, for that
// reason, before anything is uploaded. The daemon is a child on a temporary resource; the profile is a
// throwaway local user (root only).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyProgressWait.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using legacy_e2e::progressUntilEnd;
using legacy_e2e::states;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

constexpr const char* kSecret = "pw-dedup-e2e";

class LegacyDedupBackupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    writeRootFile("var/lib/velmor/users/dedupacct/UserInfo.plist", {{"dedup", "on"}});
    writeRootFile("var/lib/velmor/users/dedupacct/ZtsUserDetails.plist", {{"isZTS", true}});
    writeRootFile("var/lib/velmor/users/dedupacct/DeviceInfo.plist",
                  {{"server_root", "srv-root"}, {"device_id", "dev-0123456789"}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist",
                  {{"dedupacct", PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    standIn_.setServerIndexFacts("dedupacct", "1700000000555", "dev-0123456789");
    ownedPlist(".config/velmor/dedupacct/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "dedupacct"},
                                    {"Username", "dedupacct"},
                                    {"Password", encryptedString(kSecret)},
                                    {"EPassword", encryptedString(kSecret)},
                                    {"EncType", "DEFAULT"},
                                    {"serverName", "127.0.0.1"}}));
    ownedPlist(".config/velmor/LastLoginDetails.plist", PlistDict{{"VelmorUsername", "dedupacct"},
                                                                  {"Username", "dedupacct"},
                                                                  {"isZTS", true},
                                                                  {"serverName", "127.0.0.1"},
                                                                  {"EPassword", encryptedString(kSecret)}});
    ownedPlist(".local/share/velmor/dedupacct/BackupSet.plist",
               PlistValue(platform::PlistArray{home("tree")}));
    ownedPlist(".local/share/velmor/dedupacct/DedupBackupsetOrder.plist", PlistDict{{"0", home("tree")}});
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
  }

  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  static bool waitFor(testsupport::DaemonClient& client, const std::string& type) {
    while (const auto message = client.read(10s))
      if ((*message)["type"] == type) return true;
    return false;
  }
  template <typename Condition>
  static bool within(std::chrono::seconds limit, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(25ms);
    return condition();
  }
  std::string dedupTrace() const { return TempDir::read(dir_.file("var/log/velmor/DeduplicationTrace.log")); }
  // Starts the daemon and waits until its own walk of the set has filled the file database; its port.
  std::uint16_t startAndWalk() {
    const std::uint16_t port = start();
    if (port == 0) return 0;
    const std::string walkEnded =
        "Walk of the backup set ended for user: dedupacct profile: " + profile_->name() + " ";
    EXPECT_TRUE(within(120s, [&] { return dedupTrace().find(walkEnded) != std::string::npos; })) << diagnostics();
    return port;
  }
  // The application's older backup command, and the job's progress up to its end.
  static std::vector<nlohmann::json> backUp(testsupport::DaemonClient& app, const std::string& profile) {
    EXPECT_TRUE(app.sendMessage("BackupRestore", {{"JobType", "IntBackup"},
                                                  {"State", "Start"},
                                                  {"UserName", "dedupacct"},
                                                  {"Profile", profile}}));
    return progressUntilEnd(app, 60s);
  }
  std::string diagnostics() const {
    std::string calls;
    for (int n = 1; auto call = standIn_.call(n); ++n) {
      calls += call->command;
      for (const auto& a : call->arguments) calls += " " + a;
      calls += "\n";
    }
    return interactiveTrace() + dedupTrace() + TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) +
           calls;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(LegacyDedupBackupEndToEndTest, TheBackupUploadsEveryFileOfTheDaemonsWalkFromTheFileDatabase) {
  const std::map<std::string, std::string> tree{{"tree/notes.txt", "dedup notes"},
                                                {"tree/photo.jpg", std::string(5000, 'p')},
                                                {"tree/sub/deep.txt", "deep"}};
  for (const auto& [rest, bytes] : tree) ownedFile(rest, bytes);
  const std::uint16_t port = startAndWalk();
  ASSERT_NE(port, 0);

  const auto app = clientOf(profile_->uid(), port);
  const auto monitor = clientOf(profile_->uid(), port);
  ASSERT_TRUE(app && app->connected() && monitor && monitor->connected());
  ASSERT_TRUE(monitor->sendMessage("PingFromMonitor",
                                   {{"velmorUserName", "dedupacct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(waitFor(*monitor, "ResetProfileUser"));
  ASSERT_TRUE(
      app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "dedupacct"}}));
  ASSERT_TRUE(waitFor(*monitor, "ResetProfileUser"));
  const auto progress = backUp(*app, profile_->name());
  const auto seen = states(progress);
  ASSERT_FALSE(seen.empty()) << diagnostics();
  EXPECT_EQ(seen.back(), "Success") << diagnostics();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Start"), 1);
  for (const auto& [rest, bytes] : tree)
    EXPECT_EQ(TempDir::read(standIn_.stored("dedupacct", home(rest))), bytes) << rest << "\n"
                                                                              << diagnostics();
  bool uploaded = false;
  for (int n = 1; auto call = standIn_.call(n); ++n) {
    if (std::find(call->arguments.begin(), call->arguments.end(), "--seekid") == call->arguments.end())
      continue;
    uploaded = true;
    EXPECT_EQ(call->uid, profile_->uid());
    for (const auto& argument : call->arguments)
      EXPECT_EQ(argument.find(kSecret), std::string::npos) << argument;
  }
  EXPECT_TRUE(uploaded) << diagnostics();
}

TEST_F(LegacyDedupBackupEndToEndTest, ABlockedAccountInTheSyncCheckEndsTheBackupAsFailedUploadingNothing) {
  ownedFile("tree/notes.txt", "dedup notes");
  const std::uint16_t port = startAndWalk();
  ASSERT_NE(port, 0);
  // The server answers the backup's sync check that the account is blocked.
  standIn_.setScript("app-index: error @ERROR: account has been blocked\n");
  const int runsBefore = standIn_.callCount();

  const auto app = clientOf(profile_->uid(), port);
  ASSERT_TRUE(app && app->connected());
  ASSERT_TRUE(
      app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "dedupacct"}}));
  const auto progress = backUp(*app, profile_->name());
  const auto seen = states(progress);
  ASSERT_FALSE(seen.empty()) << diagnostics();
  EXPECT_EQ(seen.back(), "FailWithError") << progress.back().dump() << diagnostics();
  EXPECT_EQ(progress.back()["data"].value("ErrorString", ""), "Error: Account has been blocked.")
      << progress.back().dump();
  // The one index check of the run is not tried again, and nothing was uploaded.
  int checks = 0;
  for (int n = runsBefore + 1; auto call = standIn_.call(n); ++n) {
    checks += call->command == "app-index";
    EXPECT_NE(call->command, "upload") << diagnostics();
  }
  EXPECT_EQ(checks, 1) << diagnostics();
  EXPECT_FALSE(fs::exists(standIn_.stored("dedupacct", home("tree/notes.txt"))));
}

}  // namespace
}  // namespace velmor::daemon
