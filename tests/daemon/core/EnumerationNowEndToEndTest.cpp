// "Enumeration Now" from the settings, through the real VelmorDaemon: the application of the profile's own
// user moves the account's "LastEnumeratedTime"; the same message from another user's connection is
// refused and changes nothing, and so is one of another user for its own profile that names an account its
// own login details do not name (with a changed set or exclusions it set the machine's flags, restarted
// enumerations and reloaded the protection of whoever ran that account). Root only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace enumeration_now_end_to_end_test {

using testsupport::TempDir;
using namespace std::chrono_literals;

class EnumerationNowEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    if (!platform::Paths::idsForUser("nobody")) GTEST_SKIP() << "no user nobody";
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistValue(platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}}));
    ownedPlist(".config/velmor/EnumerationVerifySelection.plist",
               platform::PlistValue(platform::PlistDict{
                   {"acct", platform::PlistDict{{"VerifySelection", 1},
                                                {"EnumerationFrequency", "Days"},
                                                {"LastEnumeratedTime", kLast}}}}));
  }

  // A client whose socket belongs to the user (the daemon serves a connection for its owner's profile).
  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    const int restored = ::seteuid(0);
    if (restored != 0) return nullptr;
    return client;
  }
  platform::PlistValue lastEnumerated() const {
    const auto file = platform::PropertyList::readFile(home(".config/velmor/EnumerationVerifySelection.plist"));
    const auto* root = file ? file->asDict() : nullptr;
    const auto* entry = root && root->count("acct") ? root->at("acct").asDict() : nullptr;
    return entry && entry->count("LastEnumeratedTime") ? entry->at("LastEnumeratedTime") : platform::PlistValue();
  }
  std::string trace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  template <typename Condition>
  static bool within(std::chrono::seconds limit, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    return condition();
  }

  static inline const platform::PlistDate kLast{std::chrono::system_clock::from_time_t(1577869200)};
};

TEST_F(EnumerationNowEndToEndTest, TheProfilesOwnApplicationMovesTheTimeAndAForeignUserIsRefused) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const nlohmann::json request = {{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", profile_->name()}};

  const auto foreign = clientOf(platform::Paths::idsForUser("nobody")->first, port);
  ASSERT_TRUE(foreign && foreign->connected());
  ASSERT_TRUE(foreign->sendMessage("Enumeration", request));
  ASSERT_TRUE(within(20s, [&] { return trace().find("Refused message \"Enumeration\"") != std::string::npos; })) << trace();
  EXPECT_EQ(lastEnumerated(), platform::PlistValue(kLast));

  const auto own = clientOf(profile_->uid(), port);
  ASSERT_TRUE(own && own->connected());
  ASSERT_TRUE(own->sendMessage("Enumeration", request));
  ASSERT_TRUE(within(20s, [&] { return lastEnumerated() != platform::PlistValue(kLast); })) << trace();
  const platform::PlistValue now = lastEnumerated();
  const auto* moved = now.asDate();
  ASSERT_NE(moved, nullptr);
  EXPECT_GT(moved->time, kLast.time + std::chrono::hours(24 * 365));
}

TEST_F(EnumerationNowEndToEndTest, AnotherUserNamingAnAccountItsLoginDetailsDoNotNameIsRefused) {
  VELMOR_TEST_PROFILE_OR_SKIP(other);
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const auto client = clientOf(other->uid(), port);
  ASSERT_TRUE(client && client->connected());
  const std::string refused = "Refused Enumeration message: the profile's login details do not name the account";
  const auto refusals = [&] { return occurrences(trace(), refused); };
  // Its own profile, the console user's account, with a changed set and exclusions, and from the settings.
  for (const nlohmann::json& request :
       {nlohmann::json{{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", other->name()},
                       {"changeBackupSet", 1}, {"ExcludeSettings", 1}},
        nlohmann::json{{"type", "EnumerationNow"}, {"UserName", "acct"}, {"Profile", other->name()}}})
    ASSERT_TRUE(client->sendMessage("Enumeration", request));
  ASSERT_TRUE(within(20s, [&] { return refusals() == 2; })) << trace();
  EXPECT_EQ(lastEnumerated(), platform::PlistValue(kLast)) << "the console user's account is untouched";
}

}  // namespace enumeration_now_end_to_end_test
