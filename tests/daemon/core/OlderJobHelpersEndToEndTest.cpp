// The older job driver's helpers through the real VelmorDaemon: the start-up leaves the rsync cancel flag set,
// and "ScThrottlechanged" sets the machine's plain throttle value only for a percentage sent by root (no
// older job runs, so no user's client may), leaving the preference file byte for byte as it was otherwise
// and never creating it. The daemon is a child on a temporary resource; runs only as root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class OlderJobHelpersEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
  }
  std::string preferences() const { return dir_.file("var/lib/velmor/DaemonPreferences.plist"); }
  std::string trace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  std::size_t traced(const std::string& text) const {
    const std::string all = trace();
    std::size_t count = 0;
    for (std::size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  PlistValue stored() const {
    const auto dict = platform::PropertyList::readDictionary(preferences());
    return dict && dict->count("BandwidthThrottleKey") ? dict->at("BandwidthThrottleKey") : PlistValue();
  }
  // Waits for the condition within a bound that only keeps a broken run from hanging the test.
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 800 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) const {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
};

TEST_F(OlderJobHelpersEndToEndTest, StartUpSetsTheCancelFlagAndOnlyRootsPercentageSetsTheThrottle) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string cancel = dir_.file("run/velmor/RSyncCancel");
  EXPECT_TRUE(eventually([&] { return TempDir::read(cancel) == "3"; })) << trace();

  testsupport::DaemonClient root(port);
  ASSERT_TRUE(root.connected());
  // No preference file: none is made.
  ASSERT_TRUE(root.sendMessage("ScThrottlechanged", 40));
  ASSERT_TRUE(eventually([&] { return traced("The bandwidth value was not stored") == 1; })) << trace();
  EXPECT_FALSE(TempDir::exists(preferences()));

  writeRootFile("var/lib/velmor/DaemonPreferences.plist", {{"SKeyL", true}});
  ASSERT_TRUE(root.sendMessage("ScThrottlechanged", 30));
  EXPECT_TRUE(eventually([&] { return stored() == PlistValue(std::int64_t{30}); })) << trace();
  ASSERT_TRUE(root.sendMessage("ScThrottlechanged", "40"));
  EXPECT_TRUE(eventually([&] { return stored() == PlistValue(std::int64_t{40}); })) << trace();
  EXPECT_EQ(platform::PropertyList::readDictionary(preferences())->at("SKeyL"), PlistValue(true));

  // Out of range, no number, an object, and a user's client while no older job runs: refused and traced.
  const std::string before = TempDir::read(preferences());
  ASSERT_TRUE(root.sendMessage("ScThrottlechanged", 101));
  ASSERT_TRUE(root.sendMessage("ScThrottlechanged", "abc"));
  ASSERT_TRUE(root.sendMessage("ScThrottlechanged", {{"value", 40}}));
  const auto user = clientOf(profile_->uid(), port);
  ASSERT_TRUE(user && user->connected());
  ASSERT_TRUE(user->sendMessage("ScThrottlechanged", 10));
  EXPECT_TRUE(eventually([&] { return traced("Refused ScThrottlechanged message") == 4; })) << trace();
  EXPECT_EQ(TempDir::read(preferences()), before);
}

TEST_F(OlderJobHelpersEndToEndTest, StartUpRemovesEveryAccountsLeftoverJobFilesAndNothingALinkPointsAt) {
  namespace fs = std::filesystem;
  const std::string users = dir_.file("var/lib/velmor/users");
  const std::string outside = dir_.file("outside");
  fs::create_directories(outside + "/schedule");
  std::ofstream(outside + "/kept.txt") << "kept";
  std::ofstream(outside + "/schedule/also-kept.txt") << "kept";
  for (const std::string account : {"acct", "bob"}) {
    fs::create_directories(users + "/" + account + "/Processfiles/schedule/sub");
    std::ofstream(users + "/" + account + "/Processfiles/schedule/File_3") << "/a\n";
    std::ofstream(users + "/" + account + "/Processfiles/schedule/sub/key1") << "secret";
  }
  fs::create_symlink(outside + "/kept.txt", users + "/bob/Processfiles/schedule/link");
  fs::create_symlink(outside, users + "/bob/Processfiles/schedule/folder-link");
  // An account folder without job files, and one whose "Processfiles" is a link elsewhere.
  fs::create_directories(users + "/carol");
  std::ofstream(users + "/carol/UserInfo.plist") << "x";
  fs::create_directories(users + "/dave");
  fs::create_symlink(outside, users + "/dave/Processfiles");
  std::ofstream(users + "/plain-file") << "p";

  ASSERT_NE(start(), 0);
  EXPECT_TRUE(eventually([&] {
    return !TempDir::exists(users + "/acct/Processfiles/schedule") && !TempDir::exists(users + "/bob/Processfiles/schedule");
  })) << trace();
  EXPECT_TRUE(fs::is_directory(users + "/acct/Processfiles"));
  EXPECT_EQ(TempDir::read(outside + "/kept.txt"), "kept");
  EXPECT_EQ(TempDir::read(outside + "/schedule/also-kept.txt"), "kept");
  EXPECT_EQ(TempDir::read(users + "/carol/UserInfo.plist"), "x");
  EXPECT_EQ(TempDir::read(users + "/plain-file"), "p");
  EXPECT_TRUE(fs::is_symlink(users + "/dave/Processfiles"));
}

}  // namespace
}  // namespace velmor::daemon
