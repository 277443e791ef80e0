// A browser starts the profile's online backup through the real VelmorDaemon: the console stand-in's
// "_progress" channel names the online set, the daemon's progress channel hands one remote start to the
// core-operation switch, and the backup runs through the storage-utility stand-in. The profile is a
// throwaway local user (so the test runs only as root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "daemon/remote/RemoteSignIn.h"
#include "platform/Keychain.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/WebConsoleStandIn.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

// Everything the backup needs is written before the test calls start(): settings, login details, a
// one-folder backup set and the account's password.
class ProgressEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    // When the run cannot be prepared, GTEST_SKIP leaves SetUp at once and the test body is not
    // run.
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"PinnedRootCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64},
                                      {"ServiceHosts", "127.0.0.1"},
                                      {"AccountServiceHost", account_.host()},
                                      {"ConsolePort", std::to_string(console_.port())},
                                      {"BackupSetWalkFolderPause", "0"},
                                      {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", platform::PlistDict{{"dedup", "off"}});
    standIn_.shareWith(profile_->uid(), profile_->gid());

    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"remote_manage_ip_https", "127.0.0.1"}});
    // The core-operation switch refuses to start for an account without its login details, so this
    // file is needed as well as the record of the last login.
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"VelmorUsername", "acct"}, {"EncType", "DEFAULT"}, {"serverName", "127.0.0.1"}});
    ownedFile("tree/a.txt", "alpha");
    // The set names just the tree folder, so a.txt is the one file there is to back up.
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
    const std::string homeFolder = profile_->home();
    // The lookup returns the profile's home whatever name it gets, which places the password with
    // the throwaway user.
    const platform::Keychain keychain([homeFolder](std::string_view) { return std::optional<std::string>(homeFolder); });
    // A true result would mean failure. The password has to match the one registered with account_
    // below.
    ASSERT_FALSE(keychain.setPassword(profile_->name(), RemoteSignIn::kKeychainService, "acct", "pw-1"));
    account_.addAccount("acct", "pw-1");
    console_.setFile(velmor::DKUtility::modifyDunmeerUserName("acct") + velmor::DKUtility::machineIDForRemoteMange() +
                         profile_->name() + "_accstatus",
                     "<item disable=\"0\" block=\"0\"/>");
  }

  std::string trace(const char* name) const { return TempDir::read(dir_.file(std::string("var/log/velmor/") + name)); }
  // Gives up after roughly 60 seconds (2400 x 25 ms) without reporting it, so each wait below is
  // followed by a check of its outcome.
  static void waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2400 && !condition(); ++i) std::this_thread::sleep_for(25ms);
  }

  testsupport::WebConsoleStandIn console_;
  // Takes console_ in its initializer and therefore must stay declared after it.
  testsupport::AccountServiceStandIn account_{console_};
  testsupport::StandInUtility standIn_;
};

TEST_F(ProgressEndToEndTest, ABrowsersStartOfTheOnlineSetRunsOneBackup) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  // The app introduces the account and profile to the daemon before the browser is opened.
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));

  const std::string macID = velmor::DKUtility::machineIDForRemoteMange();
  const std::string bid = console_.openBrowser("acct", macID, profile_->name());
  // The channel name is built from the same parts as the status file in SetUp, with the browser's
  // id added before the suffix.
  const std::string progress = velmor::DKUtility::modifyDunmeerUserName("acct") + macID + profile_->name() + bid + "_progress";
  // The start record is set once the daemon is seen polling, so a failure to open the channel
  // shows up here and not as a missing backup.
  waitFor([&] { return console_.count("sub", progress) > 0; });
  ASSERT_GT(console_.count("sub", progress), 0) << trace("RemoteTrace.log");
  // The record names the default set of this very profile; a set with another profile's name would
  // start nothing.
  console_.setData(progress, "<item backupsetname=\"Default BackupSet_" + profile_->name() + "\"/>");

  const std::string removed = "Completed and removed from controller for user: acct";
  waitFor([&] { return trace("InteractiveTrace.log").find(removed) != std::string::npos; });
  const std::string interactive = trace("InteractiveTrace.log");
  // Collected just for the failure message: the requests seen on this channel, with those whose
  // token was refused marked.
  std::string seen;
  for (const auto& r : console_.requests())
    if (r.channel == progress) seen += r.api + (r.tokenAccepted ? " " : " refused ") + r.content + "\n";
  ASSERT_NE(interactive.find(removed), std::string::npos) << seen << trace("RemoteTrace.log") << interactive;
  // The same answer polled again starts nothing more.
  const int polls = console_.count("sub", progress) + console_.count("push", progress);
  // Polls may go to sub or to push, so both are counted. Waiting for two more requests gives the
  // daemon time to meet the unchanged answer again before the runs are counted.
  waitFor([&] { return console_.count("sub", progress) + console_.count("push", progress) >= polls + 2; });
  const std::string after = trace("InteractiveTrace.log");
  std::size_t runs = 0;
  // Each finished operation leaves one such line, so a second start that ran to its end would
  // raise the count to 2.
  for (auto at = after.find(removed); at != std::string::npos; at = after.find(removed, at + 1)) ++runs;
  EXPECT_EQ(runs, 1u) << after;
  // The trace shows that the operation ended; this shows that it really called the storage
  // utility.
  EXPECT_TRUE(standIn_.call(1).has_value());
}

}  // namespace
}  // namespace velmor::daemon
