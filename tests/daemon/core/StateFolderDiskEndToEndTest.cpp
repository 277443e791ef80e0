// The real VelmorDaemon with its state folders (var/lib/velmor, var/log/velmor) on a small tmpfs that is full
// before a backup, fills while one runs, or is read-only: a backup whose files' records cannot be written
// fails and says why, the database's errors come as a line and a count rather than a line per file, the
// job's own records that cannot be written are traced once, and once the disk takes writes again the same
// daemon sets its databases up again and the next backup records every file. The tmpfs lives in a mount
// namespace of this test process, so no mount outlives it whatever happens. Root only.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "common/db/Database.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::TempDir;

enum class Disk { fullBefore, fillsDuring, readOnly };

struct DiskCase {
  const char* name;
  Disk disk;
  const char* reason;  // what the failed backup says
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class StateFolderDiskEndToEndTest : public testsupport::DaemonEndToEndTest,
                                    public ::testing::WithParamInterface<DiskCase> {
 protected:
  static constexpr int kFiles = 60;

  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    // A mount of this process's own, gone with it; "/" no longer shares mounts with the machine.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      GTEST_SKIP() << "no private mount namespace here";
    fs::create_directories(var());
    ASSERT_EQ(::mount("velmor-state", var().c_str(), "tmpfs", 0, "size=2m,mode=0755"), 0) << std::strerror(errno);
    mounted_ = true;
    writeRootFile("etc/velmor/settings.plist",
                  platform::PlistDict{{"BackupSetWalkFolderPause", "0"}, {"BackupSetWalkFilePause", "0"}});
    writeOnlineTreeAccount();
    standIn_.shareWith(profile_->uid(), profile_->gid());
    standIn_.setScript("");
    addFiles(0, kFiles);
  }
  void TearDown() override {
    stopDaemon();
    if (mounted_) ::umount2(var().c_str(), MNT_DETACH);
    DaemonEndToEndTest::TearDown();
  }

  std::string var() const { return dir_.file("var"); }
  void addFiles(int from, int to) const {
    for (int i = from; i < to; ++i)
      ownedFile("tree/d" + std::to_string(i % 6) + "/file-" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  }
  // Files of the tree on the server.
  std::size_t onServer() const {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server() + "/acct", error))
      if (entry.is_regular_file() && entry.path().filename().string().starts_with("file-")) ++count;
    return count;
  }
  // The disk takes nothing more: a file fills what is left of it.
  void fill() const {
    std::ofstream filler(var() + "/filler", std::ios::binary);
    const std::string block(4096, '\0');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }
  void makeRoom() const { fs::remove(var() + "/filler"); }
  void remount(bool readOnly) const {
    ASSERT_EQ(::mount(nullptr, var().c_str(), nullptr, MS_REMOUNT | (readOnly ? MS_RDONLY : 0), "size=2m"), 0)
        << std::strerror(errno);
  }

  // Rows of the cleanup table: the backed-up files the daemon keeps records of; -1 without a database.
  long recordedFiles() const {
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(var() + "/lib/velmor", error)) {
      if (!entry.path().string().ends_with("_ac.dk")) continue;
      velmor::Database db(entry.path().string());
      if (!db.openWithOutKey()) return -1;
      db.setLogsErrors(false);
      return static_cast<long>(db.longForQuery("SELECT COUNT(*) FROM dkfile_cleanup").value_or(-1));
    }
    return -1;
  }
  std::size_t daemonLines(const std::string& part) const {
    const std::string out = TempDir::read(dir_.file("daemon.out"));
    std::size_t count = 0;
    for (auto at = out.find(part); at != std::string::npos; at = out.find(part, at + 1)) ++count;
    return count;
  }

  // An online backup from the console's application, up to its completion message; while it runs, the
  // step is called with each message. The daemon's trace may be full or read-only, so the release of the
  // account's slot after the last backup is not read from it: a request that came before it is dropped
  // without a word, and is sent again when it starts nothing.
  Json backUp(testsupport::DaemonClient& app, const std::function<void()>& whileRunning = nullptr) {
    const Json request = {{"userName", "acct"},   {"profileName", profile_->name()}, {"operationType", 0},
                          {"operationDetailedType", 0}, {"operationStartType", 0}, {"serverType", 0},
                          {"actionType", 0}};
    EXPECT_TRUE(app.sendMessage("clientCoreOperation", request));
    bool started = false;
    for (int silences = 0; silences < 18;) {
      const auto message = app.read(5s);
      if (!message) {
        ++silences;
        if (!started) EXPECT_TRUE(app.sendMessage("clientCoreOperation", request));
        continue;
      }
      if ((*message)["type"] != "operationProgress") continue;
      started = true;
      if (whileRunning) whileRunning();
      if ((*message)["progressType"] == 6) return (*message)["operationData"];
    }
    ADD_FAILURE() << "no completion; daemon output:\n" << TempDir::read(dir_.file("daemon.out"));
    return Json();
  }

  testsupport::StandInUtility standIn_;
  bool mounted_ = false;
};

TEST_P(StateFolderDiskEndToEndTest, ABackupWhoseRecordsCannotBeWrittenFailsAndTheNextOneRecordsEveryFile) {
  const DiskCase& c = GetParam();
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  testsupport::DaemonClient app(port);
  ASSERT_TRUE(app.sendMessage("PingMessage", {{"velmorUserName", "acct"}, {"profileName", profile_->name()}}));
  int files = kFiles;

  Json failed;
  if (c.disk == Disk::fillsDuring) {
    // The records are set up and hold the first files; new ones follow, slowly, and the disk fills meanwhile.
    ASSERT_EQ(backUp(app)["operationResult"]["status"], "Success");
    ASSERT_EQ(recordedFiles(), kFiles);
    addFiles(kFiles, 2 * kFiles);
    files = 2 * kFiles;
    standIn_.setScript("slow 40\n");
    bool filled = false;
    failed = backUp(app, [&] {
      if (!filled && onServer() > static_cast<std::size_t>(kFiles)) {
        fill();
        filled = true;
      }
    });
    ASSERT_TRUE(filled);
    standIn_.setScript("");
  } else {
    if (c.disk == Disk::fullBefore) fill();
    if (c.disk == Disk::readOnly) remount(true);
    failed = backUp(app);
  }

  // The files reached the server; their records did not, and the backup says so.
  EXPECT_EQ(onServer(), static_cast<std::size_t>(files));
  const Json& result = failed["operationResult"];
  EXPECT_EQ(result["status"], "Failure") << failed.dump();
  EXPECT_EQ(result["resultText"], "Backup operation failed.");
  EXPECT_NE(result.value("reason", "").find(c.reason), std::string::npos) << failed.dump();
  EXPECT_NE(failed["completionStatus"], 0);
  EXPECT_LT(recordedFiles(), files);

  // The disk takes writes again: the same daemon sets its databases up and records every file.
  if (c.disk == Disk::readOnly)
    remount(false);
  else
    makeRoom();
  const Json next = backUp(app);
  EXPECT_EQ(next["operationResult"]["status"], "Success") << next.dump();
  EXPECT_EQ(recordedFiles(), files);
  // The database's refusals all along: a line and a count, never one per file.
  EXPECT_LT(daemonLines("DB Error"), 10u) << TempDir::read(dir_.file("daemon.out"));

  if (c.disk == Disk::fullBefore) {
    // The job's own records that could not be written are traced once each, as the trace takes lines again.
    const std::string trace = interactiveTrace();
    const auto count = [&](const std::string& part) {
      std::size_t n = 0;
      for (auto at = trace.find(part); at != std::string::npos; at = trace.find(part, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(count("the current jobs file"), 1u) << trace;
    EXPECT_EQ(count("The record of the open operation could not be written"), 1u) << trace;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Disks, StateFolderDiskEndToEndTest,
    ::testing::Values(DiskCase{"FullBefore", Disk::fullBefore, "Reason: The disk holding Velmor's records is full."},
                      DiskCase{"FillsDuring", Disk::fillsDuring, "Reason: The disk holding Velmor's records is full."},
                      DiskCase{"ReadOnly", Disk::readOnly,
                               "Reason: The disk holding Velmor's records cannot be written."}),
    [](const ::testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmor::daemon
