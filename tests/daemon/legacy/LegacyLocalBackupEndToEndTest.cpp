// An older local backup over the client link of the real VelmorDaemon: the account's local backup set is
// copied by the storage-utility stand-in's portable run to a drive the mount table shows mounted below the
// volumes root; the application hears the start, progress and a success with the tree's counts; the drive
// holds the set below "<drive>/VelmorLocal/acct/Office"; the local-backup marker is the profile user's; no
// session log goes up; the day's index holds the local backup and the job leaves CurrentJobs. A second, slow
// run stopped because its disk was ejected ends as a cancel whose record says it failed. Starts naming a
// drive that is not mounted, or the root, record and send nothing. The daemon is a child on a temporary
// resource; the profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/db/Database.h"
#include "common/db/DatabaseQueue.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyProgressWait.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/DaemonSettingsView.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using legacy_e2e::progressUntilEnd;
using legacy_e2e::states;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

class LegacyLocalBackupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                " rw,relatime - ext4 /dev/sdb1 rw\n");
    fs::create_directories(drive());
    fs::create_directories(dir_.file("media/Other"));
    ASSERT_EQ(::chown(drive().c_str(), profile_->uid(), profile_->gid()), 0);
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", {{"isZTS", true}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "acct"},
                                    {"Username", "acct"},
                                    {"Password", encryptedString("pw-local-e2e")},
                                    {"EPassword", encryptedString("pw-local-e2e")},
                                    {"EncType", "DEFAULT"},
                                    {"serverName", "127.0.0.1"}}));
    ownedPlist(".local/share/velmor/acct/LocalBackupSet.plist", PlistValue(platform::PlistArray{home("tree")}));
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
  }

  std::string drive() const { return dir_.file("media/USB"); }

  static std::unique_ptr<testsupport::DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<testsupport::DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  void signIn(std::uint16_t port, std::unique_ptr<testsupport::DaemonClient>& app,
              std::unique_ptr<testsupport::DaemonClient>& monitor) {
    app = clientOf(profile_->uid(), port);
    monitor = clientOf(profile_->uid(), port);
    ASSERT_TRUE(app && app->connected() && monitor && monitor->connected());
    ASSERT_TRUE(monitor->sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
    ASSERT_TRUE(waitFor(*monitor, "ResetProfileUser"));
    ASSERT_TRUE(app->sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));
    ASSERT_TRUE(waitFor(*monitor, "ResetProfileUser"));
  }
  static bool waitFor(testsupport::DaemonClient& client, const std::string& type) {
    while (const auto message = client.read(10s))
      if ((*message)["type"] == type) return true;
    return false;
  }
  json localStart(const std::string& driveName) const {
    return {{"JobType", "IntLocalBackup"}, {"State", "Start"},        {"UserName", "acct"},
            {"Profile", profile_->name()}, {"DriveName", driveName}, {"mpcName", "Office"},
            {"isWifiDevice", false}};
  }
  std::string index() const {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/LOGXML"), ec))
      if (item.path().extension() == ".xml") return TempDir::read(item.path().string());
    return {};
  }
  // The account's text session records, the files the day's index names for each run.
  std::string sessionRecords() const {
    std::string text;
    std::error_code ec;
    for (const auto& item : fs::recursive_directory_iterator(dir_.file("var/lib/velmor/users/acct/LegacySessions"), ec))
      if (item.is_regular_file()) text += TempDir::read(item.path().string());
    return text;
  }
  std::string summaries() const {
    std::string text;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/Backup"), ec))
      if (item.path().extension() == ".summary") text += TempDir::read(item.path().string());
    return text;
  }
  static std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
  PlistDict currentJobs() const {
    const auto value = platform::PropertyList::readFile(dir_.file("var/lib/velmor/CurrentJobs.plist"));
    return value && value->asDict() ? *value->asDict() : PlistDict{};
  }
  bool anyLogUpload() const {
    for (int n = 1; auto call = standIn_.call(n); ++n)
      for (const auto& argument : call->arguments)
        if (argument.find("backup_restore_logs_do_not_delete") != std::string::npos) return true;
    return false;
  }
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 2400 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  std::string diagnostics() const {
    std::string calls;
    for (int n = 1; auto call = standIn_.call(n); ++n) {
      calls += call->command;
      for (const auto& a : call->arguments) calls += " " + a;
      calls += "\n";
    }
    return interactiveTrace() + TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")) + calls;
  }

  // The paths of the drive's index rows, with their sizes, without the stored quotes.
  std::set<std::string> indexedFiles() const {
    std::set<std::string> out;
    const std::string file = drive() + "/Velmor/acct/LDB/acct.dkenc";
    if (!TempDir::exists(file)) return out;
    testsupport::DaemonSettingsView settings(dir_.file("bundle"));
    LocalDBQueueWrapper wrapper(file, false);
    const auto queue = wrapper.dbQueue();
    if (!queue) return out;
    queue->inDatabase([&](Database& db) {
      auto rs = db.executeQuery(
          "SELECT dkfolder.NAME, dkfile.NAME, dkfile.FILE_SIZE FROM dkfile JOIN dkfolder ON dkfile.DIRID = "
          "dkfolder.DIRID");
      while (rs && rs->next()) {
        std::string name = rs->stringForColumnIndex(0) + rs->stringForColumnIndex(1);
        std::erase(name, '\'');
        out.insert(name + " " + rs->stringForColumnIndex(2));
      }
    });
    return out;
  }

  // What the drive holds at each index row's stored name (machine, folder, stored file name), as a local
  // restore's folder search names it; a row without a machine name is the run's machine folder's.
  std::multiset<std::string> storedCopies() const {
    std::multiset<std::string> out;
    const std::string file = drive() + "/Velmor/acct/LDB/acct.dkenc";
    if (!TempDir::exists(file)) return out;
    testsupport::DaemonSettingsView settings(dir_.file("bundle"));
    LocalDBQueueWrapper wrapper(file, false);
    const auto queue = wrapper.dbQueue();
    if (!queue) return out;
    queue->inDatabase([&](Database& db) {
      auto rs = db.executeQuery("SELECT MPC, FOLDER_ID, ENC_NAME FROM dkfile");
      while (rs && rs->next())
      {
        const std::string mpc = rs->stringForColumnIndex(0);
        out.insert(TempDir::read(drive() + "/VelmorLocal/acct/" + (mpc.empty() ? "Office" : mpc) + "/" +
                                 rs->stringForColumnIndex(1) + "/" + rs->stringForColumnIndex(2)));
      }
    });
    return out;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(LegacyLocalBackupEndToEndTest, ALocalBackupFillsTheDriveThenAnEjectedOneFailsAndUnmountedDrivesAreRefused) {
  const std::map<std::string, std::string> tree{
      {"tree/notes.txt", "first notes"}, {"tree/photo.jpg", std::string(5000, 'j')}, {"tree/sub/deep.txt", "deep"}};
  for (const auto& [rest, bytes] : tree) ownedFile(rest, bytes);
  standIn_.setScript("slow 300");
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));

  ASSERT_TRUE(app->sendMessage("BackupRestore", localStart("USB")));
  const auto progress = progressUntilEnd(*app);
  const auto seen = states(progress);
  ASSERT_FALSE(seen.empty()) << diagnostics();
  EXPECT_EQ(seen.back(), "Success") << diagnostics();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "Start"), 1);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "InProgress"), seen.end());
  for (const auto& m : progress) EXPECT_EQ(m["operation"], "IntLocalBackup");
  const json& data = progress.back()["data"];
  EXPECT_EQ(data["succesFileCount"], std::to_string(tree.size())) << data.dump();
  EXPECT_EQ(data["failureFileCount"], "0");
  EXPECT_EQ(data["Profile"], profile_->name());

  const std::string destination = drive() + "/VelmorLocal/acct/Office";
  for (const auto& [rest, bytes] : tree) EXPECT_EQ(TempDir::read(destination + home(rest)), bytes) << rest;
  // The marker comes after the end's message.
  struct stat marker {};
  ASSERT_TRUE(eventually([&] { return ::lstat(home(".local/share/velmor/acct/localBackup").c_str(), &marker) == 0; }))
      << diagnostics();
  EXPECT_EQ(marker.st_uid, profile_->uid());
  EXPECT_TRUE(eventually([&] { return countOf(index(), "Local Backup") >= 1; })) << index();
  // Every copied file is a row of the drive's index, under the machine folder, with its size.
  std::set<std::string> rows;
  for (const auto& [rest, bytes] : tree) rows.insert("/Office" + home(rest) + " " + std::to_string(bytes.size()));
  std::set<std::string> indexed;
  EXPECT_TRUE(eventually([&] { return (indexed = indexedFiles()).size() >= rows.size(); }));
  EXPECT_EQ(indexed, rows);
  std::multiset<std::string> copies;
  for (const auto& [rest, bytes] : tree) copies.insert(bytes);
  EXPECT_TRUE(storedCopies() == copies) << "the index rows' stored names do not name the drive's copies";
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
  EXPECT_FALSE(anyLogUpload()) << diagnostics();
  // The run's session record names every file it copied, as its session log does.
  const std::string record = sessionRecords();
  for (const auto& [rest, bytes] : tree) EXPECT_NE(record.find("] File: " + home(rest) + " "), std::string::npos) << record;

  // A second, slow run whose disk was ejected: stopped so, it cancels, and its record says it failed.
  standIn_.setScript("slow 2000");
  ownedFile("tree/more.txt", "more");
  ASSERT_TRUE(app->sendMessage("BackupRestore", localStart("USB")));
  EXPECT_TRUE(eventually([&] { return !currentJobs().empty(); }));
  const auto started = app->read(10s);
  ASSERT_TRUE(started) << diagnostics();
  json stop = localStart("USB");
  stop["State"] = "Stop";
  stop["isDiskEjectedWhileBackupIsInProgress"] = true;
  ASSERT_TRUE(app->sendMessage("BackupRestore", stop));
  const auto second = states(progressUntilEnd(*app));
  ASSERT_FALSE(second.empty()) << diagnostics();
  EXPECT_EQ(second.back(), "Cancel") << diagnostics();
  EXPECT_TRUE(eventually([&] { return countOf(index(), "<status>Failure</status>") == 1; })) << index();
  EXPECT_NE(summaries().find("Backup failed since the selected disk for local backup was ejected."), std::string::npos)
      << summaries();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // A folder below the volumes root that is not mounted, and the root itself: nothing is recorded or sent.
  const std::size_t calls = [&] {
    std::size_t n = 0;
    while (standIn_.call(static_cast<int>(n) + 1)) ++n;
    return n;
  }();
  for (const char* refused : {"Other", "/", "/media/../etc"}) {
    ASSERT_TRUE(app->sendMessage("BackupRestore", localStart(refused)));
    EXPECT_TRUE(currentJobs().empty()) << refused;
  }
  for (auto message = app->read(3s); message; message = app->read(3s))
    EXPECT_NE((*message)["type"], "Progress") << message->dump();
  EXPECT_FALSE(standIn_.call(static_cast<int>(calls) + 1)) << diagnostics();
}

// The utility is told the account's key is its default one only while the key and name checksums written at
// the run's start agree with those stored in the account's folder of the daemon.
TEST_F(LegacyLocalBackupEndToEndTest, TheDefaultKeyOptionGoesWhenTheStoredKeyChecksumDiffers) {
  ownedFile("tree/a.txt", "keyed");
  const std::string folder = dir_.file("var/lib/velmor/users/acct/");
  dir_.write("var/lib/velmor/users/acct/EncKeyENCL", "the account's key");
  dir_.write("var/lib/velmor/users/acct/EncKeyENCL.chk", DKUtility::md5HashOfFilePath(folder + "EncKeyENCL"));
  dir_.write("var/lib/velmor/users/acct/acct.chk", DKUtility::md5HashOfString("acct"));
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  const auto defaultKeyOption = [&] {
    std::optional<testsupport::StandInUtility::Call> last;
    for (int n = 1; auto call = standIn_.call(n); ++n)
      if (std::count(call->arguments.begin(), call->arguments.end(), "--portable") != 0) last = call;
    return last && std::any_of(last->arguments.begin(), last->arguments.end(),
                               [](const std::string& a) { return a.starts_with("--def-local="); });
  };
  for (const bool agree : {true, false}) {
    if (!agree) dir_.write("var/lib/velmor/users/acct/EncKeyENCL.chk", "the digest of an older key");
    ASSERT_TRUE(app->sendMessage("BackupRestore", localStart("USB")));
    const auto seen = states(progressUntilEnd(*app));
    ASSERT_FALSE(seen.empty()) << diagnostics();
    EXPECT_EQ(seen.back(), "Success") << diagnostics();
    EXPECT_EQ(defaultKeyOption(), agree) << diagnostics();
    EXPECT_EQ(TempDir::read(folder + "EncKeyENCLTEMP.chk"), DKUtility::md5HashOfFilePath(folder + "EncKeyENCL"));
    EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
  }
}

}  // namespace
}  // namespace velmor::daemon
