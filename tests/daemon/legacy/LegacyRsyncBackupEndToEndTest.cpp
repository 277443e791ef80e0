// A "BackupRestore" start over the client link of the real VelmorDaemon for an account of the older rsync
// kind: the backup of a small tree (a folder, an excluded file, a name holding a carriage return) goes
// through the run's own TLS tunnel, the real rsync client and a server-side tunnel into the rsync daemon's
// module, byte for byte and nothing more; the application hears one success; nothing dials the clear port;
// the job leaves CurrentJobs and no tunnel is left. The daemon is a child on a temporary resource; the
// profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/RsyncCompletion.h"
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

// The tunnel programs running with a configuration below the folder.
std::vector<pid_t> tunnelsStartedFor(const std::string& folder) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = TempDir::read(entry.path().string() + "/cmdline");
    if (command.rfind("/usr/bin/stunnel4", 0) == 0 && command.find(folder + "/") != std::string::npos)
      found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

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
  // Starts the account's backup over the application's link and returns its progress up to the end (none
  // when it could not start).
  std::vector<json> backUp() {
    std::unique_ptr<testsupport::DaemonClient> app;
    startBackup(app);
    if (HasFatalFailure() || !app) return {};
    return progressUntilEnd(*app);
  }
  // The daemon started, and the profile's application, which hears the run, asks it for a backup.
  void startBackup(std::unique_ptr<testsupport::DaemonClient>& app) {
    const std::uint16_t port = start();
    ASSERT_NE(port, 0);
    app = clientOf(profile_->uid(), port);
    ASSERT_TRUE(app && app->connected());
    ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", account_}}));
    ASSERT_TRUE(app->sendMessage("BackupRestore", {{"JobType", "IntBackup"},
                                                   {"State", "Start"},
                                                   {"UserName", account_},
                                                   {"Profile", profile_->name()}}));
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

TEST_F(LegacyRsyncBackupEndToEndTest, TheBackupAndItsSessionLogGoThroughTunnelsIntoTheModuleAndEndAsOneSuccess) {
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

  std::unique_ptr<testsupport::DaemonClient> app;
  ASSERT_NO_FATAL_FAILURE(startBackup(app));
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
  // The run's session log and its record follow into the account's log folder, through a tunnel of the
  // upload's own (the clear port stays silent).
  const std::string logs = rsync_.moduleFolder() + "/backup_restore_logs_do_not_delete/TestMac";
  std::string record, sessionLog;
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(logs, ec)) {
      if (!entry.is_regular_file()) continue;
      const std::string text = TempDir::read(entry.path());
      if (entry.path().extension() == ".xml") record = text;
      if (entry.path().parent_path().filename() == "log") sessionLog = text;
    }
    return !record.empty() && !sessionLog.empty();
  })) << diagnostics();
  EXPECT_NE(record.find("<uname>acct</uname>"), std::string::npos) << record;
  EXPECT_NE(record.find("<status>Success</status>"), std::string::npos) << record;
  if (listening) {
    pollfd p{clear.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "nothing talks plain rsync";
  }
  EXPECT_EQ(diagnostics().find(kSecret), std::string::npos) << "the password is in no trace";

  // The tunnel program drops to its own account, which ends its tie to the daemon's life: the daemon's stop
  // ends every tunnel it still runs, the upload's among them.
  stopDaemon();
  EXPECT_TRUE(eventually([&] { return tunnelsStartedFor(dir_.path()).empty(); })) << "a tunnel outlived the daemon";
  for (const pid_t tunnel : tunnelsStartedFor(dir_.path())) ::kill(tunnel, SIGKILL);
}

// One engine loses its connection every time while the other works through a slow list: once the first has
// used up its retries and the second is done, the run ends as one failure and lets the job go, though lists
// are left (the given-up engine's retry mark kept the other from taking them, and the run waited for ever).
TEST_F(LegacyRsyncBackupEndToEndTest, AnEngineThatUsedUpItsRetriesEndsTheRunOnceTheOtherIsDone) {
  // More than two lists, so lists are left when the engines stop.
  for (int i = 0; i < 2000; ++i) ownedFile("tree/many/f" + std::to_string(i) + ".txt", "x");
  writeSettings({{"OlderRsyncRetryWaitSeconds", "1"}});
  std::string lines;
  for (int i = 0; i < 30; ++i) lines += "to ErrorA exit 10 rsync error: error in socket IO (code 10) at io.c(226)\n";
  // The second engine's first run is stopped when the first's failures restart the tunnel; its run again is
  // slow enough to outlast the first engine's retries.
  lines += "to ErrorB slow 40\nto ErrorB slow 40\n";
  const std::string script = dir_.write("rsync-side-script", lines);
  ASSERT_EQ(::chown(script.c_str(), profile_->uid(), profile_->gid()), 0);
  ::setenv("VELMOR_RSYNC_SIDE_SCRIPT", script.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("VELMOR_RSYNC_SIDE_SCRIPT"); }
  } unset;

  std::unique_ptr<testsupport::DaemonClient> app;
  ASSERT_NO_FATAL_FAILURE(startBackup(app));
  std::vector<json> ends;
  const auto deadline = std::chrono::steady_clock::now() + 150s;
  while (ends.empty() && std::chrono::steady_clock::now() < deadline) {
    const auto message = app->read(5s);
    if (!message || (*message)["type"] != "Progress") continue;
    const std::string state = (*message)["State"];
    if (state == "Success" || state == "FailWithError" || state == "Cancel") ends.push_back(*message);
  }
  ASSERT_EQ(ends.size(), 1u) << "the run never ended\n" << diagnostics();
  EXPECT_EQ(ends[0]["State"], "FailWithError") << diagnostics();
  EXPECT_EQ(ends[0]["data"]["ErrorString"], std::string(RsyncCompletion::kConnectionFailed)) << ends[0].dump();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return RsyncServerStandIn::freePort() != 0 && !RsyncServerStandIn::answers(acceptPort_); }))
      << "the run's tunnel went with it";
  // Nothing more comes: the one outcome was the run's last word.
  while (const auto message = app->read(3s))
    if ((*message)["type"] == "Progress") EXPECT_NE((*message)["State"], "Success") << message->dump();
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
