// A sign-in's account files through the real VelmorDaemon: the application of the profile's own user, which
// holds the account here after an earlier verified sign-in, gets the account's failure record started, its
// cancelled markers removed and its plan texts written, files in root's folders it may not write itself;
// the same sign-in from another user's connection changes nothing. Root only.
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

namespace sign_in_files_end_to_end_test {

using testsupport::TempDir;
using namespace std::chrono_literals;

// Sends one and the same sign-in message to a running daemon over two connections, opened first as
// a foreign user and then as the profile's own. SetUp lays down the login details, the two
// cancelled markers and the profile's hold on the account before the daemon starts. The foreign
// message goes first, while the record is absent and the markers stand, so a change it made would
// show. The daemon is a separate process, so the test waits for its trace or its files before it
// checks a result.
class SignInFilesEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    // The test dereferences this user's ids without a check of its own and relies on this skip.
    if (!platform::Paths::idsForUser("nobody")) GTEST_SKIP() << "no user nobody";
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistValue(platform::PlistDict{{"VelmorUsername", "acct"}, {"Username", "acct"}}));
    dir_.write("var/lib/velmor/users/acct/AccountCanceled", "");
    dir_.write("var/lib/velmor/users/acct/EmailNotificationAccountCanceled", "");
    // With the hold recorded beforehand, the sign-in counts as a holder's later one, whose files
    // are written without asking the account service.
    recordVerifiedHolder(*profile_, "acct");
  }

  // Opens the connection under another effective uid, so that it belongs to that user, and goes
  // back to root before returning, since the test needs root again for the files and for the next
  // switch. Gives null when either switch fails.
  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  std::string record() const { return dir_.file("var/lib/velmor/users/acct/BackupFailCount.plist"); }
  std::string trace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  template <typename Condition>
  static bool within(std::chrono::seconds limit, Condition condition) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    // Asked once more after the loop, so a condition that came true during the last sleep still
    // counts. The condition can therefore run again after it has held and must bear repeating.
    return condition();
  }
};

TEST_F(SignInFilesEndToEndTest, TheProfilesOwnSignInRefreshesTheAccountsRootFilesAndAForeignOneIsRefused) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  // Both connections send this same value, so only the sender can account for the different
  // outcomes.
  const nlohmann::json signIn = {{"profileName", profile_->name()},
                                 {"velmorUserName", "acct"},
                                 {"userType", 0},
                                 {"signInFiles",
                                  {{"offlineLogin", false},
                                   {"rsyncSwitch", false},
                                   {"storageService", true},
                                   {"plan", "Business"},
                                   {"accountType", "false"}}}};

  const auto foreign = clientOf(platform::Paths::idsForUser("nobody")->first, port);
  ASSERT_TRUE(foreign && foreign->connected());
  ASSERT_TRUE(foreign->sendMessage("NormalLogin", signIn));
  // The refusal must be in the trace before the next two checks: that nothing changed proves
  // little while the message may still be on its way.
  ASSERT_TRUE(within(20s, [&] { return trace().find("Refused message \"NormalLogin\"") != std::string::npos; }))
      << trace();
  EXPECT_FALSE(TempDir::exists(record()));
  EXPECT_TRUE(TempDir::exists(dir_.file("var/lib/velmor/users/acct/AccountCanceled")));

  const auto own = clientOf(profile_->uid(), port);
  ASSERT_TRUE(own && own->connected());
  ASSERT_TRUE(own->sendMessage("NormalLogin", signIn));
  // The storage-service mark is the last file the sign-in writes.
  const std::string mark = dir_.file("var/lib/velmor/users/acct/ZtsUserDetails.plist");
  // Once the mark is there the other files can be read a single time, without further waiting.
  ASSERT_TRUE(within(20s, [&] { return TempDir::exists(record()) && TempDir::exists(mark); })) << trace();
  const auto written = platform::PropertyList::readDictionary(record());
  ASSERT_TRUE(written);
  EXPECT_EQ(written->at("BackupFailUser"), platform::PlistValue("acct"));
  EXPECT_EQ(written->at("BackuoFailCount"), platform::PlistValue(0));
  // Only the type is checked, as the daemon's own time of writing is not known here.
  EXPECT_NE(written->at("BackupSuccessTime").asDate(), nullptr);
  EXPECT_FALSE(TempDir::exists(dir_.file("var/lib/velmor/users/acct/AccountCanceled")));
  EXPECT_FALSE(TempDir::exists(dir_.file("var/lib/velmor/users/acct/EmailNotificationAccountCanceled")));
  EXPECT_EQ(TempDir::read(dir_.file("var/lib/velmor/users/acct/Plan.txt")), "Business");
  EXPECT_EQ(TempDir::read(dir_.file("var/lib/velmor/users/acct/AccountType.txt")), "false");
  EXPECT_TRUE(platform::PropertyList::readDictionary(dir_.file("var/lib/velmor/users/acct/ZtsUserDetails.plist")));
}

}  // namespace sign_in_files_end_to_end_test
