// "Enumeration Now" from the settings, through the real VelmorDaemon: the application of the profile's own
// user moves the account's "LastEnumeratedTime"; the same message from another user's connection is
// refused and changes nothing. Root only.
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

}  // namespace enumeration_now_end_to_end_test
