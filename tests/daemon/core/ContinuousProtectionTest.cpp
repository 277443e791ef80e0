// The daemon's side of continuous protection: logins set protection up again 20 seconds later, and the
// settings message, logouts and exclusion changes act, only for a client that may act for the profile and
// an account the profile's own login details name; another profile's login leaves protection that is on
// alone.
#include "daemon/core/ContinuousProtection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/scheduler/CDPController.h"
#include "daemon/scheduler/VelmorZTSCDPBackupController.h"
#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/FakeRegistryEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeClientLinkConnection;
using Json = nlohmann::json;

// Runs ContinuousProtection against a registry, settings and login details that live in a
// temporary folder, with a hand-driven clock in place of waiting. A test changes the files first,
// then sends a message as one of the fake clients, then calls settle so that the backup controller
// does its queued work and the clock passes the delay. What came of it is read from the backup
// controller: the account and profile it serves, whether it runs, and which watch object it holds.
// The clock and the files outlive a replaced ContinuousProtection within a test.
class ContinuousProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("home/alice/.config/velmor/real/LoginDetails.plist", "");
    dir_.write("state/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("home/alice/.config/velmor/real/LoginDetails.plist"),
                                                  platform::PlistDict{{"Username", "real"}, {"dedup", "off"}}));
    // Protection starts switched on, so a test where nothing is set up shows a refusal or a delay,
    // not a setting that was off.
    setSettings(1);
  }
  // Home folders resolve below the temporary folder, and the details path takes the home and then
  // the account, so alice's "real" is found at home/alice/.config/velmor/real/LoginDetails.plist.
  // Other configuration keys come back as themselves. Every user gets the test process's own uid,
  // the owner of the files written here.
  UserDS::Environment environment() {
    UserDS::Environment env = testsupport::fakeRegistryEnvironment();
    env.homeDirectoryForUser = [this](std::string_view user) {
      return std::optional<std::string>(dir_.file("home/" + std::string(user)));
    };
    env.configValue = [](std::string_view key) {
      return std::string(key == "LoginDetailsFilePath" ? "%@/.config/velmor/%@/LoginDetails.plist" : key);
    };
    env.uidForUser = [](std::string_view) { return std::optional<uid_t>(::getuid()); };
    return env;
  }
  // Rewrites only the file. Protection that already runs stays as it was until a message or a new
  // set-up has the settings read, which the tests use to tell a refused message from one that
  // acted.
  void setSettings(int enabled) {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("state/CDP-real.plist"),
                                                  platform::PlistDict{{"Enabled", enabled}, {"Frequency", 1}}));
  }
  // Looked up through protection_ on each call, so it follows when a test replaces that object.
  VelmorZTSCDPBackupController& backup() { return protection_->ztsCDPBackupController(); }
  // The first wait lets queued work register its delay at the present time; advancing earlier
  // could leave the delay counted from the later time and not yet due. The second wait lets the
  // work that came due finish before the test looks.
  void settle(std::chrono::seconds by = 0s) {
    backup().waitUntilIdle();
    clock_->advance(by);
    backup().waitUntilIdle();
  }
  static Json login(const std::string& account, const std::string& profile = "alice") {
    return {{"velmorUserName", account}, {"profileName", profile}};
  }

  // Declaration order matters: the folder comes before the resource and registry that use its
  // paths, and the controller and clock before the protection built on them. Destruction runs the
  // other way round.
  testsupport::TempDir dir_;
  testsupport::TestResource resource_{platform::PlistDict{{"CDPFilePath", dir_.file("state/CDP-%@.plist")}}};
  platform::RunLoop loop_;
  UserDS registry_{environment()};
  VelmorDaemonController controller_{loop_, registry_};
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::unique_ptr<ContinuousProtection> protection_ = std::make_unique<ContinuousProtection>(controller_, clock_);
  std::shared_ptr<FakeClientLinkConnection> alice_ = std::make_shared<FakeClientLinkConnection>(1000, "alice");
  std::shared_ptr<FakeClientLinkConnection> bob_ = std::make_shared<FakeClientLinkConnection>(1001, "bob");
  std::shared_ptr<FakeClientLinkConnection> root_ = std::make_shared<FakeClientLinkConnection>();
};

// Each row differs from a served login in one respect, such as the client, the account or the
// profile name. The "../alice" row comes from root, so the name alone is what refuses it.
TEST_F(ContinuousProtectionTest, ALoginSetsProtectionUpTwentySecondsLaterOnlyForTheProfilesOwnAccount) {
  struct {
    const char* name;
    Json data;
    std::shared_ptr<FakeClientLinkConnection> from;
    bool normal;
    bool served;
  } cases[] = {
      {"the profile's own client", login("real"), alice_, true, true},
      {"root, signed in again by itself", login("real"), root_, false, true},
      {"another user's client", login("real"), bob_, true, false},
      {"an account the details do not name", login("madeup"), alice_, true, false},
      {"no plain name", login("real", "../alice"), root_, true, false},
      {"no client", login("real"), nullptr, true, false},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, since a served login leaves protection running that would show
    // up in the next one.
    protection_ = std::make_unique<ContinuousProtection>(controller_, clock_);
    protection_->loginMessage(c.data, c.from, c.normal);
    // 19 seconds and then 1 more pin the delay at exactly 20: the account name is still empty
    // after the first step and set after the second.
    settle(19s);
    EXPECT_EQ(backup().userName(), "") << c.name << ": not before the delay";
    settle(1s);
    EXPECT_EQ(backup().userName(), c.served ? "real" : "") << c.name;
    if (c.served) {
      EXPECT_EQ(backup().profileName(), "alice") << c.name;
      EXPECT_TRUE(backup().isCDPRunning()) << c.name;
    }
  }
}

TEST_F(ContinuousProtectionTest, AnotherProfilesLoginNeverStopsOrTakesOverProtectionThatIsOn) {
  // Bob's own account, and alice's "real" named in bob's own details too.
  for (const char* account : {"bobs", "real"}) {
    // Bob's details name both accounts, so his logins are not turned away for want of details but
    // because alice's protection is on.
    const std::string details = "home/bob/.config/velmor/" + std::string(account) + "/LoginDetails.plist";
    dir_.write(details, "");
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file(details), platform::PlistDict{{"Username", account}}));
  }
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("state/CDP-bobs.plist"),
                                                platform::PlistDict{{"Enabled", 1}, {"Frequency", 1}}));
  // Set up directly, without the login delay, so settle needs no time to pass.
  backup().initializeCDPControllerForUser("real", "alice");
  settle();
  ASSERT_TRUE(backup().isCDPRunning());
  const auto watch = backup().cdpController();

  // Two accounts, each with a normal and an automatic login, make four attempts.
  for (const char* account : {"bobs", "real"}) {
    for (bool normal : {true, false}) protection_->loginMessage(login(account, "bob"), bob_, normal);
  }
  settle(20s);
  EXPECT_EQ(backup().profileName(), "alice");
  EXPECT_EQ(backup().userName(), "real");
  EXPECT_EQ(backup().cdpController(), watch) << "alice's watch was never stopped";
  EXPECT_TRUE(backup().isCDPRunning());

  // Alice's own login with another account still switches her protection.
  EXPECT_TRUE(ContinuousProtection::loginMayServe(backup(), "alice"));
  EXPECT_FALSE(ContinuousProtection::loginMayServe(backup(), "bob"));

  // Once alice switched hers off, bob's login sets his up; were alice's set up again meanwhile, the
  // delayed set-up leaves it alone.
  setSettings(0);
  // The settings file alone stops nothing; alice's own message makes the controller read Enabled
  // as 0.
  protection_->cdpTimerMessage({{"userName", "real"}, {"profileName", "alice"}}, alice_);
  settle();
  ASSERT_FALSE(backup().isCDPRunning());
  // Protection is off when this login arrives, so it gets past the first check. Alice's set-up
  // during the 20 seconds must be noticed by a second check when the delay ends.
  protection_->loginMessage(login("bobs", "bob"), bob_, true);
  setSettings(1);
  backup().initializeCDPControllerForUser("real", "alice");
  settle(20s);
  EXPECT_EQ(backup().profileName(), "alice");
  ASSERT_TRUE(backup().isCDPRunning());

  setSettings(0);
  protection_->cdpTimerMessage({{"userName", "real"}, {"profileName", "alice"}}, alice_);
  settle();
  protection_->loginMessage(login("bobs", "bob"), bob_, true);
  // Nothing is set up during this delay, so bob's login goes through at its end.
  settle(20s);
  EXPECT_EQ(backup().profileName(), "bob");
  EXPECT_EQ(backup().userName(), "bobs");
  EXPECT_TRUE(backup().isCDPRunning());
}

TEST_F(ContinuousProtectionTest, SettingsLogoutAndExclusionMessagesActOnlyForTheServingClientsProfile) {
  backup().initializeCDPControllerForUser("real", "alice");
  settle();
  ASSERT_TRUE(backup().isCDPRunning());

  setSettings(0);
  const Json settings = {{"userName", "real"}, {"profileName", "alice"}};
  protection_->cdpTimerMessage(settings, bob_);
  // Root may act for other profiles, so what is refused here is the name that is not plain.
  protection_->cdpTimerMessage({{"userName", "real"}, {"profileName", "../alice"}}, root_);
  settle();
  EXPECT_TRUE(backup().isCDPRunning()) << "refused: another user's client, or no plain name";
  protection_->cdpTimerMessage(settings, alice_);
  settle();
  EXPECT_FALSE(backup().isCDPRunning()) << "switched off by the profile's own client";

  setSettings(1);
  protection_->cdpTimerMessage(settings, alice_);
  settle(1s);
  ASSERT_TRUE(backup().isCDPRunning());

  // Kept so that the old watch can still be asked whether it stopped, and compared with the one
  // that takes its place.
  const auto watch = backup().cdpController();
  protection_->excludeSettingsChanged({{"UserName", "real"}}, bob_);
  protection_->excludeSettingsChanged({{"UserName", "other"}}, alice_);
  settle(1s);
  EXPECT_EQ(backup().cdpController(), watch) << "refused, or another account";
  protection_->excludeSettingsChanged({{"UserName", "real"}}, alice_);
  settle(1s);
  EXPECT_TRUE(watch->isCDPStopped());
  EXPECT_NE(backup().cdpController(), watch) << "the watch starts again with the rules read again";

  protection_->logoutMessage(login("real"), bob_);
  protection_->logoutMessage(login("other"), alice_);
  settle();
  EXPECT_TRUE(backup().isCDPRunning()) << "refused, or another account";
  protection_->logoutMessage(login("real"), alice_);
  // The settings still say Enabled 1, so it is the logout that ends protection here, and the watch
  // goes with it.
  settle();
  EXPECT_FALSE(backup().isCDPRunning());
  EXPECT_EQ(backup().cdpController(), nullptr);
}

}  // namespace
}  // namespace velmor::daemon
