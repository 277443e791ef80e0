// Archive cleanup and the cleanup database rebuild through the real VelmorDaemon: a rebuild fills the
// cleanup table from the storage-utility stand-in's listing, a cleanup lists what is gone from the
// machine, a deletion report takes exactly those rows out, and a failing listing leaves the table as it
// was. The profile is a throwaway local user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "common/db/Database.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/common/db/FileDatabaseFixture.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

class ArchiveCleanupEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    // A returned text is the reason why the daemon cannot run here, and it skips the test. The
    // volumes root and mount table point into the temporary directory, so the machine's own mounts
    // play no part.
    if (const auto why = prepareDaemonRun({
            {"ExecuterPathDedupZTS", testsupport::StandInUtility::program()},
            {"VolumesRoot", dir_.file("media")},
            {"MountTablePath", dir_.file("mountinfo")}}))
      GTEST_SKIP() << *why;
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    writeRootFile("var/lib/velmor/users/acct/UserInfo.plist", {{"dedup", "on"}});
    writeRootFile("var/lib/velmor/users/acct/DeviceInfo.plist", {{"server_root", "srv-root"}, {"device_id", "dev-1"}});

    ownedPlist(".config/velmor/acct/LoginDetails.plist",
               platform::PlistDict{{"isZTS", true},
                                   {"Username", "acct"},
                                   {"EPassword", encryptedString("pw-e2e")},
                                   {"EncType", "DEFAULT"},
                                   {"serverName", "127.0.0.1"}});
    // The backup set has a single entry, the folder tree, so both local files and both missing
    // ones lie below it.
    ownedPlist(".local/share/velmor/acct/DedupBackupsetSize.plist",
               platform::PlistDict{{home("tree"), platform::PlistDict{{"IsFile", "0"}}}});
    ownedFile("tree/present.txt", "here");
    ownedFile("tree/sub/kept.txt", "here too");
    // All four paths are stored on the server, but only present.txt and kept.txt were written
    // locally above. The difference, gone.jpg and gone.txt, is what a cleanup has to find.
    for (const char* name : {"tree/present.txt", "tree/sub/kept.txt", "tree/gone.jpg", "tree/sub/gone.txt"})
      storeOnServer(home(name));
    standIn_.shareWith(profile_->uid(), profile_->gid());
  }
  std::uint16_t start() {
    // The daemon's runs read the script file named now; a test rewrites it later.
    standIn_.setScript("");
    return DaemonEndToEndTest::start();
  }

  void storeOnServer(const std::string& path) const {
    const std::string stored = standIn_.stored("acct", path);
    fs::create_directories(fs::path(stored).parent_path());
    std::ofstream(stored) << "x";
  }
  std::string listFile(const std::string& name) const { return home(".local/share/velmor/acct/" + name); }

  // The next message of that type (a bound against a hang, not a measure).
  std::optional<Json> next(testsupport::DaemonClient& app, const std::string& type) const {
    // Messages of other types are read and dropped, so callers must ask for types in the order
    // they arrive: one that was passed over cannot be fetched later. A read that yields nothing
    // ends the loop early and fails the test with the daemon's trace.
    for (int i = 0; i < 200; ++i) {
      const auto message = app.read(60s);
      if (!message) break;
      if ((*message)["type"] == type) return message;
    }
    ADD_FAILURE() << "no " << type << "; trace:\n" << TempDir::read(dir_.file("var/log/velmor/DaemonTrace.log"));
    return std::nullopt;
  }
  // Returns only after the completion report, so the table can be read straight afterwards. An
  // empty result means that no report came, which is different from a report of failure (false).
  std::optional<bool> rebuild(testsupport::DaemonClient& app) const {
    EXPECT_TRUE(app.sendMessage("RecreateArchiveCleanupDB",
                                {{"ProfileName", profile_->name()}, {"UserName", "acct"}, {"isDedup", true}}));
    const auto report = next(app, "ArchiveCleanupDBRecreationComplete");
    if (!report) return std::nullopt;
    return (*report)["data"]["isSuccessFull"].get<bool>();
  }
  std::set<std::string> cleanupRows() const {
    // The profile's home is an absolute path and is appended without a separator: /home/u gives
    // filedb/home/u/acct/acct_ac.dk.
    return testsupport::cleanupTablePaths(dir_.file("var/lib/velmor/filedb" + profile_->home() + "/acct/acct_ac.dk"));
  }
  // Waits for the table to hold that many rows (the removal is queued; a bound, not a measure).
  std::set<std::string> waitForRows(std::size_t count) const {
    std::set<std::string> rows;
    // 2400 rounds of 25 ms give about 60 seconds. On a timeout the rows last read are returned, so
    // the caller's comparison shows what the table really held.
    for (int i = 0; i < 2400 && (rows = cleanupRows()).size() != count; ++i) std::this_thread::sleep_for(25ms);
    return rows;
  }

  testsupport::StandInUtility standIn_;
};

TEST_F(ArchiveCleanupEndToEndTest, RebuildCleanupAndDeletionReportThroughTheDaemon) {
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.connected());
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"profileName", profile_->name()}, {"velmorUserName", "acct"}}));

  const std::set<std::string> all{home("tree/present.txt"), home("tree/sub/kept.txt"), home("tree/gone.jpg"),
                                  home("tree/sub/gone.txt")};
  // The rebuild takes its rows from the server's listing, so the two files missing on the machine
  // must be in the table as well.
  EXPECT_EQ(rebuild(app), std::optional<bool>(true));
  EXPECT_EQ(cleanupRows(), all);

  ASSERT_TRUE(app.sendMessage("ArchiveCleanup", {{"Profile", profile_->name()}, {"UserName", "acct"}, {"state", "start"}}));
  // Start and end arrive under the same type and differ only in their state, so the two calls must
  // stay in this order. The list files are read only after FetchComplete.
  const auto fetchStart = next(app, "archiveCleanup");
  ASSERT_TRUE(fetchStart);
  EXPECT_EQ((*fetchStart)["data"]["state"], "FetchStart");
  const auto fetchEnd = next(app, "archiveCleanup");
  ASSERT_TRUE(fetchEnd);
  EXPECT_EQ((*fetchEnd)["data"]["state"], "FetchComplete");
  EXPECT_EQ((*fetchEnd)["data"]["UserName"], "acct");
  const std::string deleted = TempDir::read(listFile("ArchiveCleanupDeletedFileList.txt"));
  EXPECT_NE(deleted.find(home("tree/gone.jpg")), std::string::npos) << deleted;
  EXPECT_NE(deleted.find(home("tree/sub/gone.txt")), std::string::npos) << deleted;
  EXPECT_EQ(deleted.find("present.txt"), std::string::npos) << deleted;
  EXPECT_NE(TempDir::read(listFile("ArchiveCleanupFileList.txt")).find("kept.txt"), std::string::npos);
  EXPECT_FALSE(TempDir::read(listFile("ArchiveCleanupThumbnailList.txt")).empty());

  // The report names the deleted files one per line, and the message below passes only the path of
  // this file.
  ownedFile(".local/share/velmor/acct/Deleted.txt", home("tree/gone.jpg") + "\n" + home("tree/sub/gone.txt") + "\n");
  ASSERT_TRUE(app.sendMessage("ArchiveCleanup", {{"Profile", profile_->name()},
                                                 {"UserName", "acct"},
                                                 {"state", "deleted"},
                                                 {"filePath", listFile("Deleted.txt")}}));
  // No answer to the deletion report is awaited, so the table is polled. Four rows less the two
  // reported leave two.
  EXPECT_EQ(waitForRows(2), (std::set<std::string>{home("tree/present.txt"), home("tree/sub/kept.txt")}));

  // A listing that fails leaves the table as it was, with one report.
  standIn_.setScript("error the server is away\n");
  // The failed rebuild must neither empty the table nor bring back the two rows taken out before.
  EXPECT_EQ(rebuild(app), std::optional<bool>(false));
  EXPECT_EQ(cleanupRows(), (std::set<std::string>{home("tree/present.txt"), home("tree/sub/kept.txt")}));
  // rebuild has already consumed the failure report, so any further message within 1.5 seconds, of
  // whatever type, fails the test.
  EXPECT_FALSE(app.read(1500ms).has_value());
}

}  // namespace
}  // namespace velmor::daemon
