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
#include "tests/daemon/legacy/LegacyRsyncDaemonRun.h"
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

using rsync_e2e::kSecret;

class LegacyRsyncBackupEndToEndTest : public rsync_e2e::LegacyRsyncDaemonRun {
 protected:
  explicit LegacyRsyncBackupEndToEndTest(std::string account = "acct")
      : LegacyRsyncDaemonRun(std::move(account)) {}
  void SetUp() override {
    LegacyRsyncDaemonRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ownedPlist(".local/share/velmor/" + account_ + "/BackupSet.plist",
               PlistValue(platform::PlistArray{home("tree")}));
  }
  // Starts the account's backup over the application's link and returns its progress up to the end.
  std::vector<json> backUp() {
    const std::uint16_t port = start();
    if (port == 0) return {};
    auto app = clientOf(profile_->uid(), port);
    if (!app || !app->connected()) return {};
    if (!app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", account_}}) ||
        !app->sendMessage("BackupRestore", {{"JobType", "IntBackup"},
                                            {"State", "Start"},
                                            {"UserName", account_},
                                            {"Profile", profile_->name()}}))
      return {};
    return progressUntilEnd(*app);
  }
  std::map<std::string, std::string> stored() const {
    std::map<std::string, std::string> files;
    const std::string root = rsync_.moduleFolder() + "/TestMac";
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(root, ec))
      if (entry.is_regular_file()) files[entry.path().string().substr(root.size())] = TempDir::read(entry.path());
    return files;
  }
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

  const auto progress = backUp();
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

// An account whose name begins with "-": read as an option, "-eann@..." would have made "ann@..." rsync's
// remote shell and left no module to send to.
class OptionLikeAccountRsyncBackupEndToEndTest : public LegacyRsyncBackupEndToEndTest {
 protected:
  OptionLikeAccountRsyncBackupEndToEndTest() : LegacyRsyncBackupEndToEndTest("-eann") {}
};

TEST_F(OptionLikeAccountRsyncBackupEndToEndTest, AnAccountNamedLikeAnOptionBacksUpIntoItsOwnModule) {
  ownedFile("tree/notes.txt", "first notes");
  const auto progress = backUp();
  ASSERT_FALSE(progress.empty()) << diagnostics();
  EXPECT_EQ(progress.back()["State"], "Success") << diagnostics();
  EXPECT_EQ(stored(), (std::map<std::string, std::string>{{home("tree/notes.txt"), "first notes"}}))
      << diagnostics();
}

}  // namespace rsync_backup_e2e
}  // namespace velmor::daemon
