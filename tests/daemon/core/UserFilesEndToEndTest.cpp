// What root reads and changes for a profile in places that profile's user controls, through the real
// VelmorDaemon and clients of throwaway users: a huge sparse destination file costs the daemon nothing and
// stalls no other client, and a local-index delete acts only on an account the profile's login details
// name, in an index its user may write, never through a link, and never on another user's drive, and an
// index whose schema holds a virtual table is closed unread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <cstdlib>
#include <vector>

// The test rewrites a keyed index with the library itself.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include "common/db/Database.h"
#include "common/db/DatabaseKey.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::PlistDict;
using testsupport::DaemonClient;
using testsupport::TempDir;
using testsupport::TestProfile;

class UserFilesEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
    ownedPlist(".config/velmor/acct/LoginDetails.plist", PlistDict{{"VelmorUsername", "acct"}});
  }

  // A client whose socket belongs to uid, as that user's own program would make it.
  static std::unique_ptr<DaemonClient> clientOf(uid_t uid, std::uint16_t port) {
    if (::seteuid(uid) != 0) return nullptr;
    auto client = std::make_unique<DaemonClient>(port);
    if (::seteuid(0) != 0) return nullptr;
    return client;
  }
  std::string trace() const { return TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log")); }
  static bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 1200 && !condition(); ++i) std::this_thread::sleep_for(25ms);
    return condition();
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // A number of kB from the daemon's /proc status ("VmHWM"), or -1.
  long statusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
  }

  // The account's index on a drive with the files, owned by the user; its path.
  static std::string makeIndex(const std::string& drive, const std::string& account, const TestProfile& user,
                               const std::vector<std::string>& files) {
    const std::string index = drive + "/Velmor/" + account + "/LDB/" + account + ".dkenc";
    fs::create_directories(fs::path(index).parent_path());
    {
      LocalDBQueueWrapper writer(index, false);
      std::vector<LocalIndexEntry> entries;
      for (const auto& path : files)
        entries.push_back({path, "", "2026/01/01", "5", "1", "fid", "TestMac", "enc"});
      EXPECT_TRUE(writer.localDBInsertOperation(entries));
    }
    ownTree(drive, user);
    for (const auto& entry : fs::recursive_directory_iterator(drive))
      ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
    return index;
  }
  static std::vector<std::string> names(const std::string& index) {
    std::vector<std::string> out;
    Database db(index);
    if (!db.open()) return out;
    auto rs = db.executeQuery("SELECT NAME FROM dkfile ORDER BY NAME");
    while (rs && rs->next()) out.push_back(rs->stringForColumnIndex(0));
    return out;
  }
  void destination(const std::string& account, const std::string& drive) {
    ownedFile(".local/share/velmor/" + account + "/DestinationDrive.plist", drive + "\n");
  }
  static nlohmann::json deletion(const std::string& account, const std::string& profile,
                                 const std::vector<std::string>& paths) {
    return {{"deleteArray", paths}, {"UserName", account}, {"Profile", profile}, {"Location", "Local"}};
  }
};

TEST_F(UserFilesEndToEndTest, AHugeSparseDestinationFileCostsTheDaemonNothingAndStallsNoClient) {
  // 2 GiB that take no disk: a read of it all would take the daemon's memory and its loop for seconds.
  const std::string huge = ownedFile(".local/share/velmor/acct/DestinationDrive.plist", "");
  ASSERT_EQ(::truncate(huge.c_str(), off_t{2} << 30), 0);
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(eventually([&] { return daemonStartEnded(); }));
  const long before = statusKb("VmHWM");
  ASSERT_GT(before, 0);

  const auto user = clientOf(profile_->uid(), port);
  ASSERT_TRUE(user && user->connected());
  const std::string drive = dir_.file("media/Disk");
  ASSERT_TRUE(user->sendMessage("DeleteFilesFromDB", {{"deleteArray", {"/a.txt"}},
                                                      {"UserName", "acct"},
                                                      {"Profile", profile_->name()},
                                                      {"Location", "Local"},
                                                      {"DestinationDrivePath", drive}}));
  ASSERT_TRUE(user->sendMessage("LocalReIndexing",
                                {{"UserName", "acct"}, {"DBPath", drive + "/Velmor/acct/LDB/acct.dkenc"}}));
  // Another client is answered at once, and each request was refused for the destination it could not read.
  DaemonClient monitor(port);
  ASSERT_TRUE(monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}}));
  const auto answer = monitor.read(5s);
  EXPECT_TRUE(answer && (*answer)["type"] == "ResetProfileUser");
  ASSERT_TRUE(eventually([&] {
    return trace().find(
               "Refused DeleteFilesFromDB message: the destination is not the account's local backup "
               "destination") != std::string::npos &&
           trace().find("Refused LocalReIndexing message") != std::string::npos;
  })) << trace();
  // Generous room for the machine: far below the gigabytes a whole read would take.
  EXPECT_LT(statusKb("VmHWM") - before, 64 * 1024) << "VmHWM before " << before << " kB";
}

TEST_F(UserFilesEndToEndTest, ALocalIndexDeleteChangesOnlyAnIndexTheProfilesUserMayChange) {
  std::string whyNot;
  const auto other = TestProfile::create(&whyNot);
  if (!other) GTEST_SKIP() << "needs a second throwaway user: " << whyNot;
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::vector<std::string> rows = {"'a.txt'", "'b.txt'"};
  // The other user's drive and index, readable by all as a drive often is, writable only by that user.
  const std::string theirs =
      makeIndex(dir_.file("media/Theirs"), "theiracct", *other, {"/t/a.txt", "/t/b.txt"});
  // The profile's own drive with its own index, and folders of its own holding links into the other's.
  const std::string mine = makeIndex(dir_.file("media/Mine"), "acct", *profile_, {"/t/a.txt", "/t/b.txt"});
  const std::string linkedFile = dir_.file("media/LinkedFile");
  fs::create_directories(linkedFile + "/Velmor/theiracct/LDB");
  fs::create_symlink(theirs, linkedFile + "/Velmor/theiracct/LDB/theiracct.dkenc");
  ownTree(linkedFile, *profile_);
  const std::string linkedFolder = dir_.file("media/LinkedFolder");
  fs::create_directories(linkedFolder);
  fs::create_symlink(dir_.file("media/Theirs/Velmor"), linkedFolder + "/Velmor");
  ownTree(linkedFolder, *profile_);

  const auto user = clientOf(profile_->uid(), port);
  ASSERT_TRUE(user && user->connected());
  // An account the profile's login details do not name.
  destination("theiracct", dir_.file("media/Theirs"));
  ASSERT_TRUE(user->sendMessage("DeleteFilesFromDB", deletion("theiracct", profile_->name(), {"/t/a.txt"})));
  ASSERT_TRUE(eventually([&] {
    return trace().find(
               "Refused DeleteFilesFromDB message: the profile's login details do not name the account") !=
           std::string::npos;
  })) << trace();
  // With login details that name it (any user can write their own), through the other user's drive, a link
  // to their index, and a link to their folder.
  ownedPlist(".config/velmor/theiracct/LoginDetails.plist", PlistDict{{"VelmorUsername", "theiracct"}});
  for (const std::string& drive : {dir_.file("media/Theirs"), linkedFile, linkedFolder}) {
    destination("theiracct", drive);
    // Requests run one after another: once the trace shows this refusal, the destination file may change.
    const std::size_t refusals = count(trace(), "The local index of theiracct");
    ASSERT_TRUE(
        user->sendMessage("DeleteFilesFromDB", deletion("theiracct", profile_->name(), {"/t/a.txt"})));
    ASSERT_TRUE(eventually([&] { return count(trace(), "The local index of theiracct") > refusals; }))
        << drive << "\n"
        << trace();
  }
  EXPECT_EQ(count(trace(), "The local index of theiracct"), 3u) << trace();
  // The profile's own index on its own drive: the same request goes through.
  destination("acct", dir_.file("media/Mine"));
  ASSERT_TRUE(user->sendMessage("DeleteFilesFromDB", deletion("acct", profile_->name(), {"/t/a.txt"})));
  EXPECT_TRUE(eventually([&] { return names(mine) == std::vector<std::string>{"'b.txt'"}; })) << trace();
  EXPECT_EQ(names(theirs), rows);
  EXPECT_TRUE(fs::is_symlink(linkedFile + "/Velmor/theiracct/LDB/theiracct.dkenc"));
}

// The profile's own index, into whose schema the user has written a virtual table in a form the older
// check missed: the daemon closes it before its first statement, and the delete changes nothing.
TEST_F(UserFilesEndToEndTest, AnIndexWithAVirtualTableIsClosedBeforeItsFirstStatement) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  const std::string mine = makeIndex(dir_.file("media/Mine"), "acct", *profile_, {"/t/a.txt", "/t/b.txt"});
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(mine.c_str(), &raw), SQLITE_OK);
    const auto key = DatabaseKey::value();
    ASSERT_TRUE(key);
    ASSERT_EQ(sqlite3_key(raw, key->data(), static_cast<int>(key->size())), SQLITE_OK);
    const char* script =
        "CREATE VIRTUAL TABLE v USING rtree(id, x0, x1); PRAGMA writable_schema = ON; "
        "UPDATE sqlite_master SET sql = 'CREATE /**/ VIRTUAL TABLE v USING rtree(id, x0, x1)' WHERE name = 'v';";
    EXPECT_EQ(sqlite3_exec(raw, script, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(raw);
    sqlite3_close(raw);
  }
  ASSERT_NO_FATAL_FAILURE(ownTree(dir_.file("media/Mine"), *profile_));
  destination("acct", dir_.file("media/Mine"));
  const auto user = clientOf(profile_->uid(), port);
  ASSERT_TRUE(user && user->connected());
  ASSERT_TRUE(user->sendMessage("DeleteFilesFromDB", deletion("acct", profile_->name(), {"/t/a.txt"})));
  EXPECT_TRUE(eventually([&] {
    return TempDir::read(dir_.file("daemon.out")).find("acct.dkenc holds a trigger, a view or a virtual table") !=
           std::string::npos;
  })) << TempDir::read(dir_.file("daemon.out"));
  // The rows are read here with the same older library, which takes the rewritten schema. The daemon may
  // still be letting go of the file it refused, so a lock it holds is waited for.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(mine.c_str(), &raw), SQLITE_OK);
  sqlite3_busy_timeout(raw, 10000);
  const auto key = DatabaseKey::value();
  ASSERT_EQ(sqlite3_key(raw, key->data(), static_cast<int>(key->size())), SQLITE_OK);
  int rows = -1;
  EXPECT_EQ(sqlite3_exec(
                raw, "SELECT count(*) FROM dkfile",
                [](void* out, int, char** values, char**) {
                  *static_cast<int*>(out) = std::atoi(values[0]);
                  return 0;
                },
                &rows, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);
  EXPECT_EQ(rows, 2);
}

}  // namespace
}  // namespace velmor::daemon
