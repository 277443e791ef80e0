// The page-command channel through the real VelmorDaemon: a browser that watches the computer sends page
// commands on its "_websock" channel and gets the system time, the settings and the profile's folder tree
// back there; a restore into the profile's home reaches the core-operation switch with the restore's own
// set files, which are gone once the switch refused it or its operation ended, and one into a system folder
// is refused and writes nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/foundation/DKUtilityFormats.h"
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
using namespace std::chrono_literals;
using testsupport::TempDir;

class PageEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    // A returned reason means the daemon cannot be run here. GTEST_SKIP returns from SetUp, so
    // nothing below is written and the test body does not run.
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"PinnedRootCertificate", testsupport::HttpsStandIn::certificates().caCertificateDerBase64},
                                      {"ServiceHosts", "127.0.0.1"},
                                      {"AccountServiceHost", account_.host()},
                                      {"ConsolePort", std::to_string(console_.port())},
                                      {"BackupSetWalkFolderPause", "0"},
                                      {"BackupSetWalkFilePause", "0"}});
    // The account backs up the profile's "tree" folder through the storage-utility stand-in.
    standIn_.shareWith(profile_->uid(), profile_->gid());
    writeOnlineTreeAccount();
    ownedPlist(".config/velmor/LastLoginDetails.plist",
               platform::PlistDict{{"isZTS", true}, {"Username", "acct"}, {"remote_manage_ip_https", "127.0.0.1"}});
    const std::string homeFolder = profile_->home();
    // The lookup ignores the name it is asked for and answers with the profile's home, so the
    // password is stored for that user and not for the one running the test.
    const platform::Keychain keychain([homeFolder](std::string_view) { return std::optional<std::string>(homeFolder); });
    // The result is true on failure, hence ASSERT_FALSE. The password must equal the one given to
    // account_ on the next line.
    ASSERT_FALSE(keychain.setPassword(profile_->name(), RemoteSignIn::kKeychainService, "acct", "pw-page"));
    account_.addAccount("acct", "pw-page");
    // The status file's name joins the modified account name, the machine ID, the profile name and
    // the suffix without separators.
    console_.setFile(velmor::DKUtility::modifyDunmeerUserName("acct") + velmor::DKUtility::machineIDForRemoteMange() +
                         profile_->name() + "_accstatus",
                     "<item disable=\"0\" block=\"0\"/>");
  }

  std::string trace(const char* name) const { return TempDir::read(dir_.file(std::string("var/log/velmor/") + name)); }
  // Polls for up to 2400 x 25 ms, about 60 seconds, and returns silently on timeout, so callers
  // must check the result themselves. A condition that already holds costs no sleep.
  static void waitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 2400 && !condition(); ++i) std::this_thread::sleep_for(25ms);
  }
  // A browser on this computer's profile whose page channel the daemon reads.
  std::string openWatchedBrowser() {
    const std::string bid = console_.openBrowser("acct", velmor::DKUtility::machineIDForRemoteMange(), profile_->name());
    const std::string channel = console_.pageChannel(bid);
    // Either request kind shows that the daemon reads the channel, so both are counted.
    waitFor([&] { return console_.count("sub", channel) + console_.count("websockr", channel) > 0; });
    // ASSERT_GT would not compile here, because it returns without a value and this function
    // returns a string.
    EXPECT_GT(console_.count("sub", channel) + console_.count("websockr", channel), 0) << trace("RemoteTrace.log");
    return bid;
  }

  // The restore-set and size-list files a browser's restores wrote for themselves in the account's folder.
  std::vector<std::string> ownSetFiles(const std::string& bid) const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed, a folder that cannot be opened gives an empty iteration instead
    // of an exception, so a missing account folder counts as no files left.
    for (const auto& entry : fs::directory_iterator(profile_->home() + "/.local/share/velmor/acct", ec)) {
      const std::string name = entry.path().filename();
      // The hyphen and the browser's id keep the account's shared files, such as RestoreSet.plist,
      // out of the list. The first prefix does not cover the size list, whose name goes on with
      // "Size" where the first has the hyphen.
      if (name.starts_with("RestoreSet-" + bid) || name.starts_with("RestoreSetSize-" + bid)) names.push_back(name);
    }
    return names;
  }

  static int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    // The search resumes one character after each hit, so overlapping matches would count too.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  // account_ is built from console_, so console_ must be declared first; it is then also destroyed
  // after account_.
  testsupport::WebConsoleStandIn console_;
  testsupport::AccountServiceStandIn account_{console_};
  testsupport::StandInUtility standIn_;
};

TEST_F(PageEndToEndTest, ABrowsersTimeSettingsAndTreeCommandsAreAnsweredOnItsPageChannel) {
  ownedFile("Projects/plan.txt", "x");
  ASSERT_NE(start(), 0);
  const std::string bid = openWatchedBrowser();

  const auto time = console_.pageCommand(bid, "<item channel=\"info\" cmd=\"getsystime\"/>");
  ASSERT_TRUE(time) << trace("RemoteTrace.log");
  // Just the format is checked, since the exact time cannot be known beforehand.
  EXPECT_TRUE(velmor::DKUtility::parseDate(*time, "MMM dd, yyyy hh:mm:ss a")) << *time;

  const auto settings = console_.pageCommand(bid, "<item channel=\"info\" setting=\"1\"/>");
  ASSERT_TRUE(settings) << trace("RemoteTrace.log");
  EXPECT_TRUE(settings->starts_with("<item ip=\"")) << *settings;
  EXPECT_NE(settings->find(" nxtsch=\"No Event\"/>"), std::string::npos) << *settings;

  const auto root = console_.pageCommand(bid, "<item channel=\"treeview\" name=\"root\"/>");
  ASSERT_TRUE(root) << trace("RemoteTrace.log");
  // The root listing may hold other folders, so one entry is searched for: a folder with its full
  // path and a trailing slash. The listing of Projects below is compared whole, and there the file
  // has its bare name.
  EXPECT_NE(root->find("<item type=\"d\" name=\"" + profile_->home() + "/Documents/\"/>\r\n"), std::string::npos) << *root;
  const auto homeTree = console_.pageCommand(bid, "<item channel=\"treeview\" name=\"" + profile_->home() + "/Projects\"/>");
  ASSERT_TRUE(homeTree);
  EXPECT_EQ(*homeTree, "<item type=\"f\" name=\"plan.txt\"/>\r\n");
}

TEST_F(PageEndToEndTest, ARestoreIntoTheHomeReachesTheSwitchAndOneIntoASystemFolderIsRefused) {
  // Writing the .keep file is what creates the destination folder, which must exist for
  // fs::canonical further down.
  ownedFile("Restored/.keep", "");
  ASSERT_NE(start(), 0);
  const std::string bid = openWatchedBrowser();
  const std::string channel = console_.pageChannel(bid);
  const std::string userFolder = profile_->home() + "/.local/share/velmor/acct";
  const std::string received = "Received Message related top core operation from client";

  // setData only places the command and does not wait for an answer, so the page command after it
  // serves as the barrier for the negative checks.
  console_.setData(channel, "<item channel=\"restore\" cmd=\"restore\" path=\"/etc/velmor-test\" content=\"/a/x.txt\"/>");
  // The next command is answered only once the refused one was handled.
  ASSERT_TRUE(console_.pageCommand(bid, "<item channel=\"info\" cmd=\"getsystime\"/>")) << trace("RemoteTrace.log");
  EXPECT_FALSE(fs::exists("/etc/velmor-test"));
  EXPECT_FALSE(fs::exists(userFolder + "/RestorePath"));
  EXPECT_EQ(interactiveTrace().find(received), std::string::npos) << interactiveTrace();

  // The account's login details are gone, so the switch refuses the restore: nothing of its own set files
  // stays in the user's folder.
  fs::remove(home(".config/velmor/acct/LoginDetails.plist"));
  const std::string destination = profile_->home() + "/Restored";
  // The content lists path:size entries, here sizes 10 and 20. The line break between them is
  // written as character references because an XML parser would turn a literal one inside an
  // attribute into spaces.
  console_.setData(channel, "<item channel=\"restore\" cmd=\"restore\" path=\"" + destination +
                                "\" content=\"/docs/a.txt:10&#13;&#10;/docs/b.txt:20\"/>");
  const std::string refused = "Cannot start operation with details";
  waitFor([&] { return interactiveTrace().find(refused) != std::string::npos; });
  // One copy of the trace is taken so that the checks below all judge the same text while the
  // daemon may still be writing.
  const std::string switchTrace = interactiveTrace();
  ASSERT_NE(switchTrace.find(received), std::string::npos) << trace("RemoteTrace.log");
  EXPECT_NE(switchTrace.find(refused), std::string::npos) << switchTrace;
  EXPECT_NE(switchTrace.find(destination), std::string::npos) << switchTrace;
  EXPECT_NE(switchTrace.find("restoreSetSizePath"), std::string::npos) << switchTrace;
  // The file holds the resolved path, so the expected value is resolved as well; otherwise a
  // symbolic link in the path to the home would make them differ.
  EXPECT_EQ(TempDir::read(userFolder + "/RestorePath"), fs::canonical(destination).string());
  // The files may be removed after the refusal is traced, so their removal gets its own wait.
  waitFor([&] { return ownSetFiles(bid).empty(); });
  EXPECT_EQ(ownSetFiles(bid), std::vector<std::string>{});
}

TEST_F(PageEndToEndTest, AFileRestoredFromTheConsoleArrivesInTheHomeOwnedByTheUser) {
  ownedFile("tree/a.txt", "alpha");
  ownedFile("Restored/.keep", "");
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  ASSERT_TRUE(app.sendMessage("clientCoreOperation", {{"operationType", 0},
                                                      {"operationDetailedType", 0},
                                                      {"userName", "acct"},
                                                      {"profileName", profile_->name()},
                                                      {"operationStartType", 0},
                                                      {"serverType", 0},
                                                      {"actionType", 0}}));
  const std::string removed = "Completed and removed from controller for user: acct";
  // The backup and the restore both end with this same line, so the test counts it: one after the
  // backup, two after the restore. Searching for it once more would be satisfied by the backup's
  // line.
  waitFor([&] { return occurrences(interactiveTrace(), removed) >= 1; });
  ASSERT_EQ(occurrences(interactiveTrace(), removed), 1) << interactiveTrace();

  const std::string bid = openWatchedBrowser();
  const std::string destination = profile_->home() + "/Restored";
  // The source is /TestMac followed by the file's absolute path, and 5 is the length of "alpha".
  // The file arrives directly in Restored, without its source folders.
  console_.setData(console_.pageChannel(bid), "<item channel=\"restore\" cmd=\"restore\" path=\"" + destination +
                                                  "\" content=\"/TestMac" + home("tree/a.txt") + ":5\"/>");
  waitFor([&] { return occurrences(interactiveTrace(), removed) >= 2; });
  ASSERT_EQ(occurrences(interactiveTrace(), removed), 2) << interactiveTrace() << trace("RemoteTrace.log");
  EXPECT_EQ(TempDir::read(destination + "/a.txt"), "alpha") << interactiveTrace();
  // lstat examines the entry itself, so a symbolic link would be judged by its own owner and not
  // by its target's.
  struct stat info {};
  ASSERT_EQ(::lstat((destination + "/a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, profile_->uid());
  // The restore's session log lists the set this request sent, and its own set files are gone.
  bool listed = false;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(home(".local/share/velmor"), ec)) {
    const std::string text = TempDir::read(entry.path().string());
    // Any one matching file is enough, so the check does not depend on the log's name. The
    // expected line ends right after the path: the :5 of the request is not part of the set.
    listed = listed || text.find("Restore set content:\n/TestMac" + home("tree/a.txt") + "\n") != std::string::npos;
  }
  EXPECT_TRUE(listed) << interactiveTrace();
  EXPECT_EQ(ownSetFiles(bid), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmor::daemon
