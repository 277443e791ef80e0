// A "BackupRestore" start over the client link of the real VelmorDaemon for an account of the older rsync
// kind: the backup of a small tree (a folder, an excluded file, a name holding a carriage return) goes
// through the run's own TLS tunnel, the real rsync client and a server-side tunnel into the rsync daemon's
// module, byte for byte and nothing more; the application hears one success; nothing dials the clear port;
// the job leaves CurrentJobs and no tunnel is left. The daemon is a child on a temporary resource; the
// profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UniqueFd.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace rsync_backup_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::RsyncServerStandIn;
using testsupport::TempDir;

constexpr const char* kSecret = "pw rsync &=1";

class LegacyRsyncBackupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (!RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync and stunnel4";
    if (const auto why = prepareDaemonRun({{"ExecuterPath", RsyncServerStandIn::sideProgram()}})) GTEST_SKIP() << *why;
    std::string error;
    ASSERT_TRUE(rsync_.start(error)) << error;
    // The service keeps the machine folder in the module.
    fs::create_directories(rsync_.moduleFolder() + "/TestMac");
    const std::string anchor = dir_.write("etc/velmor/test-ca.pem", testsupport::HttpsStandIn::certificates().caCertificatePem);
    ASSERT_EQ(::chmod(anchor.c_str(), 0644), 0);
    acceptPort_ = RsyncServerStandIn::freePort();
    writeRootFile("etc/velmor/settings.plist",
                  {{"RsyncSTunnelAcceptPort", std::to_string(acceptPort_)},
                   {"STunnelServerPort", std::to_string(rsync_.tlsPort())},
                   {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath},
                   {"ExtraTrustAnchorFile", PlistValue(anchor)},
                   {"BackupSetWalkFolderPause", "0"},
                   {"BackupSetWalkFilePause", "0"}});
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"isZTS", false}});
    writeRootFile("var/lib/velmor/MultiplePCState.plist", {{"acct", PlistDict{{"MultipleMacFolderName", "TestMac"}}}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "acct"},
                                    {"Username", "acct"},
                                    {"VelmorPassword", encryptedString(kSecret)},
                                    {"serverName", "localhost"}}));
    ownedPlist(".local/share/velmor/acct/BackupSet.plist", PlistValue(platform::PlistArray{home("tree")}));
  }

  // A client whose socket belongs to the user: the daemon serves it for that user's profile only.
  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  // The progress messages up to and including the run's end.
  static std::vector<json> progressUntilEnd(testsupport::DaemonClient& client) {
    std::vector<json> found;
    while (const auto message = client.read(60s)) {
      if ((*message)["type"] != "Progress") continue;
      found.push_back(*message);
      const std::string state = (*message)["State"];
      if (state == "Success" || state == "FailWithError" || state == "Cancel" || state == "FailWithOverQuota") break;
    }
    return found;
  }
  PlistDict currentJobs() const {
    const auto value = platform::PropertyList::readFile(dir_.file("var/lib/velmor/CurrentJobs.plist"));
    return value && value->asDict() ? *value->asDict() : PlistDict{};
  }
  std::map<std::string, std::string> stored() const {
    std::map<std::string, std::string> files;
    const std::string root = rsync_.moduleFolder() + "/TestMac";
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      if (entry.is_regular_file()) files[entry.path().string().substr(root.size())] = TempDir::read(entry.path());
    return files;
  }
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  std::string diagnostics() const {
    return interactiveTrace() + TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) +
           TempDir::read(dir_.file("daemon.out")) + rsync_.log();
  }

  RsyncServerStandIn rsync_{"acct", kSecret};
  std::uint16_t acceptPort_ = 0;
};

TEST_F(LegacyRsyncBackupEndToEndTest, TheBackupGoesThroughTheRunsTunnelIntoTheModuleAndEndsAsOneSuccess) {
  const std::map<std::string, std::string> sent{{"tree/notes.txt", "first notes"},
                                                {"tree/sub/photo.jpg", std::string(70000, 'j')},
                                                {"tree/sub/deeper/d.txt", "deep"}};
  for (const auto& [rest, bytes] : sent) ownedFile(rest, bytes);
  const std::string excluded = ownedFile("tree/sub/private.txt", "never sent");
  ownedFile("tree/odd\rname.txt", "never listed");
  ownedPlist(".config/velmor/Velmor.plist",
             PlistValue(PlistDict{{"acct", PlistDict{{"User specified Exclusion", PlistDict{{excluded, true}}}}}}));
  // A plain connection to the server's clear port would land here.
  platform::UniqueFd clear(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(65368);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int on = 1;
  ::setsockopt(clear.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const bool listening = ::bind(clear.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                         ::listen(clear.get(), 8) == 0;

  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  auto app = clientOf(profile_->uid(), port);
  ASSERT_TRUE(app && app->connected());
  ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  ASSERT_TRUE(app->sendMessage("BackupRestore", {{"JobType", "IntBackup"},
                                                 {"State", "Start"},
                                                 {"UserName", "acct"},
                                                 {"Profile", profile_->name()}}));
  const auto progress = progressUntilEnd(*app);
  ASSERT_FALSE(progress.empty()) << diagnostics();
  std::vector<std::string> states;
  for (const auto& m : progress) states.push_back(m["State"]);
  EXPECT_EQ(states.back(), "Success") << diagnostics();
  EXPECT_EQ(std::count(states.begin(), states.end(), "Success"), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), "Start"), 1);

  std::map<std::string, std::string> expected;
  for (const auto& [rest, bytes] : sent) expected[home(rest)] = bytes;
  EXPECT_EQ(stored(), expected) << diagnostics();
  EXPECT_GE(rsync_.connections(), 1);
  if (listening) {
    pollfd p{clear.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing talks plain rsync";
  }
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return RsyncServerStandIn::freePort() != 0 && !RsyncServerStandIn::answers(acceptPort_); }))
      << "the run's tunnel went with it";
  EXPECT_EQ(diagnostics().find(kSecret), std::string::npos) << "the password is in no trace";
}

}  // namespace rsync_backup_e2e
}  // namespace velmor::daemon
