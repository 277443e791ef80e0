// Older restores over the client link of the real VelmorDaemon for an account of the older rsync kind: files
// and a folder of the rsync daemon's module come back through the run's own TLS tunnel and the real rsync
// client into new folders the starts name, byte for byte and owned by the profile's user; the application
// hears the start and one success each time; each job leaves CurrentJobs and no tunnel is left. The daemon
// is a child on a temporary resource; the profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/foundation/StringExtensions.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyRsyncDaemonRun.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace rsync_restore_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::RsyncServerStandIn;
using testsupport::TempDir;

using rsync_e2e::kSecret;

class LegacyRsyncRestoreEndToEndTest : public rsync_e2e::LegacyRsyncDaemonRun {
 protected:
  void SetUp() override {
    LegacyRsyncDaemonRun::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(home(".local/share/velmor/acct"));
    ASSERT_EQ(::chown(home(".local/share/velmor/acct").c_str(), profile_->uid(), profile_->gid()), 0);
  }
};

TEST_F(LegacyRsyncRestoreEndToEndTest, FilesAndFoldersComeBackThroughTheRunsTunnelToTheProfilesUser) {
  const std::map<std::string, std::string> stored{{"/TestMac/notes.txt", "rsync notes"},
                                                  {"/TestMac/photo.jpg", std::string(70000, 'p')},
                                                  {"/TestMac/docs/a.txt", "first"},
                                                  {"/TestMac/docs/deep/b.txt", "second"}};
  for (const auto& [path, bytes] : stored) {
    const std::string file = rsync_.moduleFolder() + path;
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  const auto file = [&](const std::string& path) {
    return json{{"FileName", path}, {"FileType", "File"}, {"fileSize", std::to_string(stored.at(path).size())}};
  };
  // Files alone come back by name into the destination; once a folder is in the set, every item comes back
  // below its server path.
  const struct {
    const char* name;
    json items;
    std::map<std::string, std::string> restored;  // path in the destination -> server path
  } restores[] = {
      {"files alone",
       json::array({file("/TestMac/notes.txt"), file("/TestMac/photo.jpg")}),
       {{"notes.txt", "/TestMac/notes.txt"}, {"photo.jpg", "/TestMac/photo.jpg"}}},
      {"a file and a folder",
       json::array({file("/TestMac/notes.txt"), {{"FileName", "/TestMac/docs"}, {"FileType", "Folder"}}}),
       {{"TestMac/notes.txt", "/TestMac/notes.txt"},
        {"TestMac/docs/a.txt", "/TestMac/docs/a.txt"},
        {"TestMac/docs/deep/b.txt", "/TestMac/docs/deep/b.txt"}}},
  };
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  auto app = clientOf(profile_->uid(), port);
  ASSERT_TRUE(app && app->connected());
  ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
  int run = 0;
  for (const auto& restore : restores) {
    const std::string location = home("From rsync " + std::to_string(++run));
    ASSERT_TRUE(app->sendMessage("BackupRestore", {{"JobType", "IntRestore"},
                                                   {"State", "Start"},
                                                   {"UserName", "acct"},
                                                   {"Profile", profile_->name()},
                                                   {"dragDrop", {{"restoreLocation", location},
                                                                 {"restoreFilesSize", restore.items}}}}));
    const auto progress = progressUntilEnd(*app);
    ASSERT_FALSE(progress.empty()) << restore.name << diagnostics();
    std::vector<std::string> states;
    for (const auto& m : progress) states.push_back(m["State"]);
    EXPECT_EQ(states.front(), "Start") << restore.name;
    EXPECT_EQ(states.back(), "Success") << restore.name << diagnostics();
    EXPECT_EQ(std::count(states.begin(), states.end(), "Success"), 1) << restore.name;
    EXPECT_EQ(progress.back()["data"]["succesFileCount"], std::to_string(restore.restored.size()))
        << restore.name << progress.back().dump();
    for (const auto& [inside, server] : restore.restored) {
      const std::string restored = location + "/" + inside;
      EXPECT_EQ(TempDir::read(restored), stored.at(server)) << restore.name << ": " << restored;
      struct stat info {};
      ASSERT_EQ(::lstat(restored.c_str(), &info), 0) << restore.name << ": " << restored;
      EXPECT_EQ(info.st_uid, profile_->uid()) << restored;
      EXPECT_EQ(info.st_mode & 0600, 0600u) << restored;
    }
    // The job is let go, so the next restore of the account may start.
    EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << restore.name << diagnostics();
  }
  EXPECT_TRUE(eventually([&] { return RsyncServerStandIn::freePort() != 0 && !RsyncServerStandIn::answers(acceptPort_); }))
      << "the run's tunnel went with it";
  EXPECT_EQ(diagnostics().find(kSecret), std::string::npos) << "the password is in no trace";
}

}  // namespace rsync_restore_e2e
}  // namespace velmor::daemon
