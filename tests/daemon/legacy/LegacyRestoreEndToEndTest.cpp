// An older online restore over the client link of the real VelmorDaemon: two files of a storage-service
// account come back from the storage-utility stand-in into a new folder the start names, as their latest
// versions and owned by the profile's user; the application hears the start, progress and a success with the
// restored size, the monitor its rows, the day's index a "Restore" record, and the job leaves CurrentJobs.
// A start without a location restores the application's list file into the default folder in the profile's
// home and records it in the RestorePath file. A version restore brings the first version of one file back
// into the folder the RestorePath file names. A location in "/etc" fails at once with the clear text and
// writes nothing. A local restore reads the account's folder on a drive the mount table shows mounted (its
// folders are looked up in the drive's index, never asked of the service), and so does a local version restore; drives
// that are not mounted volumes below the volumes root fail at once. The daemon is a child on a temporary resource; the profile is a throwaway local
// user (root only).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "common/db/LocalVDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/legacy/RestoreOperationController.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyProgressWait.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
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

class LegacyRestoreEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()},
                                           {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
                                           {"VolumesRoot", dir_.file("media")},
                                           {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    // One drive mounted below the volumes root; "Other" is a plain folder there.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n40 22 8:17 / " + drive() +
                                " rw,relatime - ext4 /dev/sdb1 rw\n");
    fs::create_directories(drive());
    fs::create_directories(dir_.file("media/Other/VelmorLocal/acct/Office/docs"));
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "off"}});
    writeRootFile("var/lib/velmor/users/acct/ZtsUserDetails.plist", {{"isZTS", true}});
    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               PlistValue(PlistDict{{"VelmorUsername", "acct"},
                                    {"Username", "acct"},
                                    {"Password", encryptedString("pw-restore-e2e")},
                                    {"EPassword", encryptedString("pw-restore-e2e")},
                                    {"EncType", "DEFAULT"},
                                    {"serverName", "127.0.0.1"}}));
    fs::create_directories(home(".local/share/velmor/acct"));
    ASSERT_EQ(::chown(home(".local/share/velmor/acct").c_str(), profile_->uid(), profile_->gid()), 0);
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
    // Two stored files; the first has an earlier version as well.
    store(standIn_.stored("acct", kFirst), "first, latest");
    store(standIn_.version("acct", kFirst, 1), "first, version one");
    store(standIn_.stored("acct", kSecond), std::string(4000, 's'));
  }

  std::string drive() const { return dir_.file("media/USB"); }

  using IndexRow = LocalVDDatabaseWrapper::Values;
  // A row of a drive's index: the backed-up path, the folder id and stored name of its copy, its machine.
  static IndexRow indexRow(const std::string& path, const std::string& folderId, const std::string& stored,
                           const std::string& mpc = "Office") {
    return IndexRow{path, "2024/01/02", 15LL, "NA", "", 0, "NA", "NA", 1, folderId, mpc, stored};
  }
  // The account's index in the folder (the drive's "Velmor/acct/LDB/", a device's folder below it).
  static void makeIndex(const std::string& ldb, const std::vector<IndexRow>& rows) {
    fs::create_directories(ldb);
    LocalVDDatabaseWrapper wrapper;
    ASSERT_TRUE(wrapper.initializeDatabaseAtPath(ldb, "acct", true));
    wrapper.closeDatabase();
    std::string error;
    LocalVDDatabaseWrapper writer;
    ASSERT_TRUE(writer.updateMasterDatabaseTable(ldb, "acct", &error, rows, "Insert")) << error;
  }
  void giveToProfile(const std::string& folder) const {
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      ASSERT_EQ(::chown(entry.path().c_str(), profile_->uid(), profile_->gid()), 0);
  }

  static constexpr const char* kFirst = "/Office/docs/notes.txt";
  static constexpr const char* kSecond = "/Office/docs/photo.jpg";

  static void store(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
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
  static json list() {
    return json::array({{{"FileName", kFirst}, {"FileType", "File"}, {"fileSize", "13"}},
                        {{"FileName", kSecond}, {"FileType", "File"}, {"fileSize", "4000"}}});
  }
  json restoreStart(const std::string& location) const {
    json start = {{"JobType", "IntRestore"}, {"State", "Start"}, {"UserName", "acct"}, {"Profile", profile_->name()},
                  {"mpcName", "Office"}};
    if (!location.empty())
      start["dragDrop"] = {{"restoreLocation", location},
                           {"restoreFiles", {{kFirst, json::object()}, {kSecond, json::object()}}},
                           {"restoreFilesSize", list()}};
    return start;
  }
  std::string index() const {
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/LOGXML"), ec))
      if (item.path().extension() == ".xml") return TempDir::read(item.path().string());
    return {};
  }
  std::string sessionLogs() const {
    std::string text;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(home(".local/share/velmor/SessionLogs/Restore"), ec))
      text += TempDir::read(item.path().string());
    return text;
  }
  PlistDict currentJobs() const {
    const auto value = platform::PropertyList::readFile(dir_.file("var/lib/velmor/CurrentJobs.plist"));
    return value && value->asDict() ? *value->asDict() : PlistDict{};
  }
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  uid_t ownerOf(const std::string& path) const {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
  }
  int restoreRuns() const {
    int n = 0;
    for (int i = 1; auto call = standIn_.call(i); ++i) n += call->command == "restore" ? 1 : 0;
    return n;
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

  testsupport::StandInUtility standIn_;
};

TEST_F(LegacyRestoreEndToEndTest, TwoFilesComeBackToTheProfilesUserAndASystemFolderIsRefused) {
  standIn_.setScript("slow 300");
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));

  // A drag and drop into a new folder: the folder is made as the profile's user.
  const std::string location = home("Restored here");
  ASSERT_TRUE(app->sendMessage("BackupRestore", restoreStart(location)));
  const auto progress = progressUntilEnd(*app);
  const auto seen = states(progress);
  ASSERT_FALSE(seen.empty()) << diagnostics();
  EXPECT_EQ(seen.front(), "Start");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "InProgress"), seen.end()) << diagnostics();
  EXPECT_EQ(seen.back(), "Success") << progress.back().dump() << diagnostics();
  for (const auto& m : progress) EXPECT_EQ(m["operation"], "IntRestore");
  for (const auto& m : progress)
    if (m["State"] == "InProgress") { EXPECT_TRUE(m["data"].value("filename", "").starts_with("/")) << m.dump(); }
  EXPECT_EQ(progress.back()["data"]["restoreSize"], std::to_string(13 + 4000)) << progress.back().dump();
  EXPECT_EQ(progress.back()["data"]["succesFileCount"], "2");
  EXPECT_EQ(TempDir::read(location + "/notes.txt"), "first, latest");
  EXPECT_EQ(TempDir::read(location + "/photo.jpg"), std::string(4000, 's'));
  for (const char* name : {"", "/notes.txt", "/photo.jpg"}) EXPECT_EQ(ownerOf(location + name), profile_->uid()) << name;
  EXPECT_TRUE(waitFor(*monitor, "InProgressLog"));
  EXPECT_TRUE(eventually([&] { return index().find("Restore") != std::string::npos; })) << index();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
  // A drag and drop leaves the RestorePath file alone.
  EXPECT_FALSE(TempDir::exists(home(".local/share/velmor/acct/RestorePath")));

  // No location: the application's list file goes to the default folder, which is then recorded.
  standIn_.setScript("");
  ownedPlist(".local/share/velmor/acct/RestoreSetSize.plist", PlistValue(platform::PlistArray{PlistValue(
                                                                  PlistDict{{"FileName", kFirst}, {"FileType", "File"}})}));
  ASSERT_TRUE(app->sendMessage("BackupRestore", restoreStart("")));
  const auto second = states(progressUntilEnd(*app));
  ASSERT_FALSE(second.empty()) << diagnostics();
  EXPECT_EQ(second.back(), "Success") << diagnostics();
  const std::string fallback = home("Velmor Restores");
  EXPECT_EQ(TempDir::read(fallback + "/notes.txt"), "first, latest");
  EXPECT_EQ(ownerOf(fallback), profile_->uid());
  EXPECT_EQ(TempDir::read(home(".local/share/velmor/acct/RestorePath")), fallback);
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // One earlier version into the folder the RestorePath file names, made as the profile's user.
  const std::string versions = home("Versions here");
  ownedFile(".local/share/velmor/acct/RestorePath", versions);
  ASSERT_TRUE(app->sendMessage("BackupRestore", {{"JobType", "VersionRestore"},
                                                 {"State", "Start"},
                                                 {"UserName", "acct"},
                                                 {"Profile", profile_->name()},
                                                 {"versionSelected", "1"},
                                                 {"versionFilePath", kFirst},
                                                 {"displayFilePath", kFirst},
                                                 {"fileSize", "18 bytes"},
                                                 {"sizeInBytes", 18},
                                                 {"modificationDate", "Dec 17, 2026"}}));
  std::vector<std::string> versionSteps;
  while (const auto message = app->read(20s)) {
    if ((*message)["type"] != "versionRestore") continue;
    versionSteps.push_back((*message)["operation"]);
    EXPECT_EQ((*message)["destination"], versions);
    if (versionSteps.back() != "versionWillStart") break;
  }
  EXPECT_EQ(versionSteps, (std::vector<std::string>{"versionWillStart", "versionDidFinish"})) << diagnostics();
  EXPECT_EQ(TempDir::read(versions + "/notes.txt"), "first, version one");
  EXPECT_EQ(ownerOf(versions + "/notes.txt"), profile_->uid());
  // The restore's own end follows the version restore's.
  const auto versionEnd = states(progressUntilEnd(*app));
  ASSERT_FALSE(versionEnd.empty()) << diagnostics();
  EXPECT_EQ(versionEnd.back(), "Success");
  // Its session log names the version it brought back.
  EXPECT_NE(sessionLogs().find(std::string("Version Restore File Name: ") + kFirst + "  | File Version: 1 | File Size: "),
            std::string::npos)
      << sessionLogs();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // A system folder: the restore fails at once with the clear text, and nothing is made there.
  const int runs = restoreRuns();
  ASSERT_TRUE(app->sendMessage("BackupRestore", restoreStart("/etc/velmor-restore-e2e")));
  const auto refused = progressUntilEnd(*app);
  ASSERT_FALSE(refused.empty()) << diagnostics();
  EXPECT_EQ(refused.back()["State"], "FailWithError");
  EXPECT_EQ(refused.back()["data"], "Restore failed since the restore location cannot be written by this user.");
  EXPECT_FALSE(fs::exists("/etc/velmor-restore-e2e"));
  EXPECT_EQ(restoreRuns(), runs) << diagnostics();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
}

// A child of the daemon (any of its threads) that runs the daemon's own program, not another, with its working
// folder inside `folder`: the as-user walk of a restored tree (it works from each folder it walks).
std::optional<pid_t> asUserWalkOf(pid_t daemon, const std::string& program, const std::string& folder) {
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(daemon) + "/task", error)) {
    std::istringstream children(TempDir::read(task.path().string() + "/children"));
    for (pid_t child = 0; children >> child;) {
      const std::string proc = "/proc/" + std::to_string(child);
      std::error_code ignored;
      if (fs::read_symlink(proc + "/exe", ignored).string() != program) continue;
      if (fs::read_symlink(proc + "/cwd", ignored).string().rfind(folder + "/", 0) == 0) return child;
    }
  }
  return std::nullopt;
}

// Ended: gone, or a zombie nobody has reaped yet.
bool hasEnded(pid_t pid) {
  const std::string stat = TempDir::read("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.compare(close, 3, ") Z") == 0 || stat.compare(close, 3, ") X") == 0;
}

TEST_F(LegacyRestoreEndToEndTest, AnAsUserChildOfTheDaemonEndsWhenTheDaemonDies) {
  // After a restore the daemon walks the location's tree with the profile's rights, in a child of its own
  // that has changed to the profile's user; a large tree keeps that child at work long enough to be seen.
  const std::string location = home("Restored here");
  for (int i = 0; i < 150; ++i)
    for (int k = 0; k < 100; ++k) fs::create_directories(location + "/d" + std::to_string(i) + "/e" + std::to_string(k));
  ownTree(location, *profile_);
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  const std::string program = fs::canonical(testsupport::env("VELMOR_TEST_BINARY_DIR") + "/daemon/VelmorDaemon");

  std::optional<pid_t> walk;
  for (int attempt = 0; attempt < 3 && !walk; ++attempt) {
    ASSERT_TRUE(app->sendMessage("BackupRestore", restoreStart(location)));
    // Each restore ends with a walk; it is looked for until that restore's end has come and gone.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool ended = false;
    while (!walk && std::chrono::steady_clock::now() < deadline) {
      if (const auto seen = asUserWalkOf(pid_, program, location); seen && ::kill(*seen, SIGSTOP) == 0) {
        // Held where it is, its rights already the profile's, until the daemon's end decides its fate.
        walk = seen;
        break;
      }
      if (ended) break;
      if (const auto message = app->read(1ms); message && (*message)["type"] == "Progress") {
        const std::string state = (*message)["State"];
        ended = state == "Success" || state == "FailWithError" || state == "Cancel";
      }
    }
  }
  ASSERT_TRUE(walk) << "no as-user walk of the restored tree was seen; " << diagnostics();
  ASSERT_FALSE(hasEnded(*walk));

  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = 0;
  bool gone = false;
  for (int i = 0; i < 3000 && !(gone = hasEnded(*walk)); ++i) std::this_thread::sleep_for(10ms);
  if (!gone) {
    ::kill(*walk, SIGKILL);
    FAIL() << "the as-user child " << *walk << " outlived the daemon that started it";
  }
}

TEST_F(LegacyRestoreEndToEndTest, ALocalRestoreReadsTheMountedDriveAndAnUnmountedOneIsRefused) {
  // The drive holds the account's local backup of the machine "Office"; the service holds other bytes.
  const std::string local = drive() + "/VelmorLocal/acct";
  // The local version restore below reads the machine folder by the file's path.
  store(local + kFirst, "first, from the drive");
  // Files the local backup stored, known to the drive's index by the backed-up paths.
  store(local + "/Office/home/u/docs/notes.txt", "first, from the drive");
  store(local + "/Office/home/u/docs/photo.jpg", std::string(5000, 'd'));
  store(dir_.file("media/Other/VelmorLocal/acct") + kFirst, "not mounted");
  // A folder the local backup put on the drive, known to its index by the backed-up paths.
  store(local + "/Office/home/u/pics/p.png", "from the folder");
  store(local + "/Office/home/u/pics/sub/q.png", "from below it");
  {
    const std::string ldb = drive() + "/Velmor/acct/LDB/";
    fs::create_directories(ldb);
    LocalVDDatabaseWrapper wrapper;
    ASSERT_TRUE(wrapper.initializeDatabaseAtPath(ldb, "acct", true));
    wrapper.closeDatabase();
    std::string error;
    LocalVDDatabaseWrapper writer;
    const auto row = [](const std::string& path, const std::string& folderId, const std::string& stored,
                        const std::string& mpc = "Office") {
      return LocalVDDatabaseWrapper::Values{path, "2024/01/02", 15LL, "NA",     "",  0,
                                            "NA", "NA",         1,    folderId, mpc, stored};
    };
    // A row without a machine name is the start's machine folder's.
    ASSERT_TRUE(writer.updateMasterDatabaseTable(
        ldb, "acct", &error,
        {row("/home/u/docs/notes.txt", "home/u/docs", "notes.txt"), row("/home/u/docs/photo.jpg", "home/u/docs", "photo.jpg"),
         row("/home/u/pics/p.png", "home/u/pics", "p.png", ""), row("/home/u/pics/sub/q.png", "home/u/pics/sub", "q.png"),
         row("/home/u/other/r.png", "home/u/other", "r.png"),
         // An index row whose stored folder leads out of the account's folder.
         row("/home/u/pics/x.png", "../../../../etc", "passwd")},
        "Insert"))
        << error;
  }
  for (const auto& entry : fs::recursive_directory_iterator(drive()))
    ASSERT_EQ(::chown(entry.path().c_str(), profile_->uid(), profile_->gid()), 0);
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  // Files and a folder are looked up in the drive's index, not asked of the service, which does not know
  // the drive; a file the index does not hold is reported.
  json items = json::array({{{"FileName", "/home/u/docs/notes.txt"}, {"FileType", "File"}, {"fileSize", "21"}},
                            {{"FileName", "/home/u/docs/photo.jpg"}, {"FileType", "File"}, {"fileSize", "5000"}},
                            {{"FileName", "/home/u/docs/gone.txt"}, {"FileType", "File"}, {"fileSize", "3"}},
                            {{"FileName", "/home/u/pics"}, {"FileType", "Folder"}}});
  const auto localStart = [&](const std::string& driveName, const std::string& location) {
    return json{{"JobType", "LocalIntRestore"},
                {"State", "Start"},
                {"UserName", "acct"},
                {"Profile", profile_->name()},
                {"mpcName", "Office"},
                {"destDrive", driveName},
                {"dragDrop", {{"restoreLocation", location}, {"restoreFilesSize", items}}}};
  };

  const std::string location = home("From the drive");
  ASSERT_TRUE(app->sendMessage("BackupRestore", localStart("USB", location)));
  const auto progress = progressUntilEnd(*app);
  const auto seen = states(progress);
  ASSERT_FALSE(seen.empty()) << diagnostics();
  EXPECT_EQ(seen.front(), "Start");
  EXPECT_EQ(seen.back(), "Success") << progress.back().dump() << diagnostics();
  for (const auto& m : progress) EXPECT_EQ(m["operation"], "IntLocalRestore");
  EXPECT_EQ(TempDir::read(location + "/notes.txt"), "first, from the drive");
  EXPECT_EQ(TempDir::read(location + "/photo.jpg"), std::string(5000, 'd'));
  for (const char* name : {"", "/notes.txt", "/photo.jpg"}) EXPECT_EQ(ownerOf(location + name), profile_->uid()) << name;
  EXPECT_EQ(TempDir::read(location + "/p.png"), "from the folder");
  EXPECT_EQ(TempDir::read(location + "/q.png"), "from below it");
  EXPECT_FALSE(TempDir::exists(location + "/r.png"));
  EXPECT_FALSE(TempDir::exists(location + "/passwd"));
  EXPECT_NE(sessionLogs().find("File: /Office/../../../../etc/passwd Description: The name cannot be restored"),
            std::string::npos)
      << sessionLogs();
  EXPECT_NE(sessionLogs().find("Folder: /home/u/docs Description: 1 of its files are not on the drive."),
            std::string::npos)
      << sessionLogs();
  for (int n = 1; auto call = standIn_.call(n); ++n) EXPECT_NE(call->command, "search") << "no folder search";
  // The job went under the name it was registered with, so the next local restore may start.
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // One version of one file from the drive's machine folder, into the folder the RestorePath file names.
  const std::string versions = home("Drive versions");
  ownedFile(".local/share/velmor/acct/RestorePath", versions);
  ASSERT_TRUE(app->sendMessage("BackupRestore", {{"JobType", "VersionRestore"},
                                                 {"State", "Start"},
                                                 {"UserName", "acct"},
                                                 {"Profile", profile_->name()},
                                                 {"isLocalRestore", true},
                                                 {"destDrive", "USB"},
                                                 {"mpcName", "Office"},
                                                 {"versionSelected", "1"},
                                                 {"versionFilePath", "/docs/notes.txt"},
                                                 {"displayFilePath", "/docs/notes.txt"},
                                                 {"fileSize", "21 bytes"},
                                                 {"sizeInBytes", 21},
                                                 {"modificationDate", "Dec 17, 2026"}}));
  std::vector<std::string> versionSteps;
  while (const auto message = app->read(20s)) {
    if ((*message)["type"] != "versionRestore") continue;
    versionSteps.push_back((*message)["operation"]);
    if (versionSteps.back() != "versionWillStart") break;
  }
  EXPECT_EQ(versionSteps, (std::vector<std::string>{"versionWillStart", "versionDidFinish"})) << diagnostics();
  EXPECT_EQ(TempDir::read(versions + "/notes.txt"), "first, from the drive") << diagnostics();
  EXPECT_EQ(ownerOf(versions + "/notes.txt"), profile_->uid());
  const auto versionEnd = progressUntilEnd(*app);
  ASSERT_FALSE(versionEnd.empty()) << diagnostics();
  EXPECT_EQ(versionEnd.back()["State"], "Success");
  EXPECT_EQ(versionEnd.back()["operation"], "IntLocalRestore");
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  const int runs = restoreRuns();
  const std::string refusedLocation = home("From elsewhere");
  for (const std::string& driveName : {std::string("Other"), std::string("/"), std::string("../USB")}) {
    ASSERT_TRUE(app->sendMessage("BackupRestore", localStart(driveName, refusedLocation)));
    const auto refused = progressUntilEnd(*app);
    ASSERT_FALSE(refused.empty()) << driveName << diagnostics();
    EXPECT_EQ(refused.back()["State"], "FailWithError") << driveName;
    EXPECT_EQ(refused.back()["data"], RestoreOperationController::kDriveRefusedText) << driveName;
    EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << driveName << diagnostics();
  }
  EXPECT_FALSE(fs::exists(refusedLocation));
  EXPECT_EQ(restoreRuns(), runs) << diagnostics();

  // A folder as it was at version 1: a file stored since then comes back from its stored version; one
  // of that version or older is not part of it.
  store(local + "/Office/home/u/older/v.png", "a later version");
  store(local + "/Office/home/u/older/w.png", "as it was");
  {
    IndexRow later = indexRow("/home/u/older/v.png", "home/u/older", "v.png");
    later[8] = 3;
    ASSERT_NO_FATAL_FAILURE(makeIndex(drive() + "/Velmor/acct/LDB/",
                                      {later, indexRow("/home/u/older/w.png", "home/u/older", "w.png")}));
  }
  ASSERT_NO_FATAL_FAILURE(giveToProfile(drive()));
  const std::string asItWas = home("As it was");
  json folderVersion = localStart("USB", asItWas);
  folderVersion["isFolderVersionRestore"] = true;
  folderVersion["folderVersion"] = 1;
  folderVersion["dragDrop"]["restoreFilesSize"] = json::array({{{"FileName", "/home/u/older"}, {"FileType", "Folder"}}});
  ASSERT_TRUE(app->sendMessage("BackupRestore", folderVersion));
  const auto versionedEnd = progressUntilEnd(*app);
  ASSERT_FALSE(versionedEnd.empty()) << diagnostics();
  EXPECT_EQ(versionedEnd.back()["State"], "Success") << versionedEnd.back().dump() << diagnostics();
  EXPECT_EQ(TempDir::read(asItWas + "/v.png"), "a later version");
  EXPECT_FALSE(TempDir::exists(asItWas + "/w.png"));
  EXPECT_NE(sessionLogs().find("File: /Office/home/u/older/v.png_DKVER002"), std::string::npos) << sessionLogs();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // The drive the account's local backups go to may be named even when it is no mounted volume.
  const std::string known = dir_.file("media/Other");
  store(known + "/VelmorLocal/acct/Office/home/u/docs/notes.txt", "from the known drive");
  ASSERT_NO_FATAL_FAILURE(makeIndex(known + "/Velmor/acct/LDB/", {indexRow("/home/u/docs/notes.txt", "home/u/docs", "notes.txt")}));
  ASSERT_NO_FATAL_FAILURE(giveToProfile(known));
  ownedFile(".local/share/velmor/acct/DestinationDrive.plist", known);
  const std::string fromKnown = home("From the known drive");
  json knownStart = localStart(known, fromKnown);
  knownStart["dragDrop"]["restoreFilesSize"] = json::array({{{"FileName", "/home/u/docs/notes.txt"}, {"FileType", "File"}}});
  ASSERT_TRUE(app->sendMessage("BackupRestore", knownStart));
  const auto knownEnd = progressUntilEnd(*app);
  ASSERT_FALSE(knownEnd.empty()) << diagnostics();
  EXPECT_EQ(knownEnd.back()["State"], "Success") << knownEnd.back().dump() << diagnostics();
  EXPECT_EQ(TempDir::read(fromKnown + "/notes.txt"), "from the known drive");
}

TEST_F(LegacyRestoreEndToEndTest, ADedupAccountsLocalRestoreFindsItsDevicesFilesAndNeedsItsDevice) {
  writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
  const std::string local = drive() + "/VelmorLocal/acct";
  store(local + "/Office/home/u/docs/notes.txt", "first, from the device's copy");
  store(local + "/Office/home/u/docs/photo.jpg", std::string(3000, 'p'));
  store(local + "/Office/home/u/pics/p.png", "from the device's folder");
  // The device's index knows the files by the device and their backed-up paths; another device's index
  // beside it holds a file of the same path.
  ASSERT_NO_FATAL_FAILURE(makeIndex(drive() + "/Velmor/acct/LDB/dev-1/",
                                    {indexRow("/dev-1/home/u/docs/notes.txt", "home/u/docs", "notes.txt"),
                                     indexRow("/dev-1/home/u/docs/photo.jpg", "home/u/docs", "photo.jpg"),
                                     indexRow("/dev-1/home/u/pics/p.png", "home/u/pics", "p.png")}));
  ASSERT_NO_FATAL_FAILURE(makeIndex(drive() + "/Velmor/acct/LDB/dev-2/",
                                    {indexRow("/dev-2/home/u/docs/other.txt", "home/u/docs", "photo.jpg")}));
  ASSERT_NO_FATAL_FAILURE(giveToProfile(drive()));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));
  const auto dedupStart = [&](const std::string& device, const std::string& location) {
    json start = {{"JobType", "LocalIntRestore"},
                  {"State", "Start"},
                  {"UserName", "acct"},
                  {"Profile", profile_->name()},
                  {"mpcName", "Office"},
                  {"destDrive", "USB"},
                  {"nick_name", "Office"},
                  {"dragDrop",
                   {{"restoreLocation", location},
                    // The application's names, with and without the device in front.
                    {"restoreFilesSize",
                     json::array({{{"FileName", "/home/u/docs/notes.txt"}, {"FileType", "File"}},
                                  {{"FileName", device + "/home/u/docs/photo.jpg"}, {"FileType", "File"}},
                                  {{"FileName", "/home/u/docs/other.txt"}, {"FileType", "File"}},
                                  {{"FileName", "/home/u/pics"}, {"FileType", "Folder"}}})}}}};
    if (!device.empty()) start["device_id"] = device;
    return start;
  };

  const std::string location = home("Device restore");
  ASSERT_TRUE(app->sendMessage("BackupRestore", dedupStart("dev-1", location)));
  const auto progress = progressUntilEnd(*app);
  ASSERT_FALSE(progress.empty()) << diagnostics();
  EXPECT_EQ(progress.back()["State"], "Success") << progress.back().dump() << diagnostics();
  // A dedup restore goes below the device's folder of the location.
  EXPECT_EQ(TempDir::read(location + "/Office/notes.txt"), "first, from the device's copy") << diagnostics();
  EXPECT_EQ(TempDir::read(location + "/Office/photo.jpg"), std::string(3000, 'p'));
  EXPECT_EQ(TempDir::read(location + "/Office/p.png"), "from the device's folder");
  EXPECT_FALSE(TempDir::exists(location + "/Office/other.txt"));
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  // Without the device nothing is looked up and nothing runs.
  const int runs = restoreRuns();
  ASSERT_TRUE(app->sendMessage("BackupRestore", dedupStart("", home("No device"))));
  const auto refused = progressUntilEnd(*app);
  ASSERT_FALSE(refused.empty()) << diagnostics();
  EXPECT_EQ(refused.back()["State"], "FailWithError");
  EXPECT_EQ(refused.back()["data"], RestoreOperationController::kNoDeviceText);
  EXPECT_FALSE(fs::exists(home("No device")));
  EXPECT_EQ(restoreRuns(), runs);
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
}

// A folder as it was at an earlier version, from the service: the folder's search asks for the files of that
// version, a file stored since then is listed under its stored version's name and one of that version under
// its own.
TEST_F(LegacyRestoreEndToEndTest, AnOnlineFolderVersionRestoreListsNewerFilesUnderTheirStoredVersionsNames) {
  const std::string later = "/Office/older/later.txt";
  store(standIn_.stored("acct", later), "later, latest");
  for (int n = 1; n <= 3; ++n) store(standIn_.version("acct", later, n), "later, version " + std::to_string(n));
  store(standIn_.stored("acct", "/Office/older/same.txt"), "same, latest");
  standIn_.shareWith(profile_->uid(), profile_->gid());
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));

  const std::string location = home("As it was online");
  json start = restoreStart(location);
  start["isFolderVersionRestore"] = true;
  start["folderVersion"] = 1;
  start["dragDrop"]["restoreFiles"] = {{"/Office/older", json::object()}};
  start["dragDrop"]["restoreFilesSize"] = json::array({{{"FileName", "/Office/older"}, {"FileType", "Folder"}}});
  ASSERT_TRUE(app->sendMessage("BackupRestore", start));
  const auto end = progressUntilEnd(*app);
  ASSERT_FALSE(end.empty()) << diagnostics();
  EXPECT_EQ(end.back()["State"], "Success") << end.back().dump() << diagnostics();

  // The engines' lists, each path a line of its own.
  std::optional<testsupport::StandInUtility::Call> search;
  std::string listed = "\n";
  for (int n = 1; auto call = standIn_.call(n); ++n) {
    if (call->command == "search") search = call;
    if (call->command == "restore") listed += call->inputList + "\n";
  }
  ASSERT_TRUE(search) << diagnostics();
  for (const char* option : {"--prv-versions=1", "--file"})
    EXPECT_NE(std::count(search->arguments.begin(), search->arguments.end(), option), 0) << option;
  EXPECT_NE(listed.find("/later.txt_DKVER002\n"), std::string::npos) << listed;
  EXPECT_NE(listed.find("/same.txt\n"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("same.txt_DKVER"), std::string::npos) << listed;
  EXPECT_EQ(TempDir::read(location + "/older/same.txt"), "same, latest") << diagnostics();
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
}

// A dedup account's folder as it was at a snapshot's end, from the service: the folder's search asks for the
// snapshot, so each file comes back as the version it had then and a file stored only later stays away; a
// snapshot whose date is no number restores nothing.
TEST_F(LegacyRestoreEndToEndTest, ADedupSnapshotRestoreBringsTheFolderBackAsItWasAtTheSnapshotsEnd) {
  writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
  const auto storeAt = [&](const std::string& path, int version, const std::string& bytes, std::time_t when) {
    const std::string file = standIn_.version("acct", path, version);
    store(file, bytes);
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const std::string kept = "/Office/snap/kept.txt";
  const std::string later = "/Office/snap/later.txt";
  store(standIn_.stored("acct", kept), "kept, latest");
  ASSERT_NO_FATAL_FAILURE(storeAt(kept, 1, "kept, at the snapshot", 1000000000));
  ASSERT_NO_FATAL_FAILURE(storeAt(kept, 2, "kept, latest", 2000000000));
  store(standIn_.stored("acct", later), "stored after the snapshot");
  ASSERT_NO_FATAL_FAILURE(storeAt(later, 1, "stored after the snapshot", 2000000000));
  standIn_.shareWith(profile_->uid(), profile_->gid());
  const std::uint16_t port = this->start();
  ASSERT_NE(port, 0);
  std::unique_ptr<testsupport::DaemonClient> app, monitor;
  ASSERT_NO_FATAL_FAILURE(signIn(port, app, monitor));

  const auto snapshotStart = [&](const std::string& location, const std::string& endDate) {
    json start = restoreStart(location);
    start["isSnapShotForDedup"] = true;
    start["snapShotEndDate"] = endDate;
    start["device_id"] = "dev-1";
    start["nick_name"] = "Office";
    start["dragDrop"]["restoreFiles"] = {{"/Office/snap", json::object()}};
    start["dragDrop"]["restoreFilesSize"] = json::array({{{"FileName", "/Office/snap"}, {"FileType", "Folder"}}});
    return start;
  };
  const std::string location = home("As it was then");
  ASSERT_TRUE(app->sendMessage("BackupRestore", snapshotStart(location, "1500000000")));
  const auto end = progressUntilEnd(*app);
  ASSERT_FALSE(end.empty()) << diagnostics();
  EXPECT_EQ(end.back()["State"], "Success") << end.back().dump() << diagnostics();
  std::optional<testsupport::StandInUtility::Call> search;
  for (int n = 1; auto call = standIn_.call(n); ++n)
    if (call->command == "search") search = call;
  ASSERT_TRUE(search) << diagnostics();
  for (const char* option : {"--snap-shot2", "--snapshot-edate=1500000000", "--device-id=dev-1"})
    EXPECT_NE(std::count(search->arguments.begin(), search->arguments.end(), option), 0) << option << diagnostics();
  std::string restored;
  std::error_code ec;
  for (const auto& item : fs::recursive_directory_iterator(location, ec))
    if (item.is_regular_file()) restored += item.path().string().substr(location.size()) + "=" + TempDir::read(item.path()) + "\n";
  EXPECT_NE(restored.find("/kept.txt=kept, at the snapshot\n"), std::string::npos) << restored << diagnostics();
  EXPECT_EQ(restored.find("later.txt"), std::string::npos) << restored;
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();

  const int runs = restoreRuns();
  ASSERT_TRUE(app->sendMessage("BackupRestore", snapshotStart(home("No date"), "yesterday --all")));
  const auto refused = progressUntilEnd(*app);
  ASSERT_FALSE(refused.empty()) << diagnostics();
  EXPECT_EQ(refused.back()["State"], "FailWithError");
  EXPECT_EQ(refused.back()["data"], RestoreOperationController::kSnapshotDateText) << refused.back().dump();
  EXPECT_EQ(restoreRuns(), runs);
  EXPECT_TRUE(eventually([&] { return currentJobs().empty(); })) << diagnostics();
}

}  // namespace
}  // namespace velmor::daemon
