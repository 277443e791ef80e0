// The upload of a thumbnail work folder: what its list names, how the uploader is set up, the five
// attempts five seconds apart, and the sweep of leftover work folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "daemon/engine/ThumbnailBackupManager.h"
#include "platform/Clock.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// One upload as the runner saw it. The runner fills it by position, and most neighbouring fields
// are strings, so changing the order here without changing it there still compiles but mixes up
// the values.
struct UploadCall {
  std::string list;
  std::string listFile;
  std::string serverPath;
  std::string uploaderServerPath;
  std::string nickName;
  std::string deviceID;
  std::string sourceFolder;
  bool thumbnails = false;
  bool log = true;
  std::chrono::steady_clock::time_point at;
};

// Takes the place of the real upload: each call is noted and answered with the one fixed result, 0
// for success or -1 for failure. The runner keeps a pointer to this object, so it must outlive the
// manager that holds the runner; the tests declare it first for that reason.
class RecordingUploads {
 public:
  explicit RecordingUploads(std::shared_ptr<platform::Clock> clock, int result = 0)
      : clock_(std::move(clock)), result_(result) {}
  ThumbnailBackupManager::UploadRunner runner() {
    return [this](Backup& uploader, const std::string& listFile, const std::string& serverPath) {
      // The list is read during the call, so a later change to the file, or its removal, cannot
      // alter what this attempt is recorded as having been given.
      UploadCall call{TempDir::read(listFile),
                      listFile,
                      serverPath,
                      uploader.ServerPath(),
                      uploader.nickName(),
                      uploader.deviceID(),
                      uploader.BackupSetPath(),
                      uploader.isThumbnailBackup(),
                      uploader.shouldUplaodLog(),
                      clock_->now()};
      // The retry test uploads on a second thread, so the calls are guarded here and handed out as
      // a copy.
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      return result_;
    };
  }
  std::vector<UploadCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // The same clock the manager waits on, which makes the recorded times differ by exactly what a
  // test advanced.
  std::shared_ptr<platform::Clock> clock_;
  const int result_;
  mutable std::mutex mutex_;
  std::vector<UploadCall> calls_;
};

class ThumbnailUploadTest : public ::testing::Test {
 protected:
  // Each test starts with account type 0; the dedup test sets the type again for each of its
  // cases.
  ThumbnailUploadTest() { services_->setTypeOfUser("jdoe", 0); }
  // A work folder as a batch leaves it, with the files that are not thumbnails beside them.
  std::string workFolder() const {
    const std::string work = dir_.file("Thumbs_01-02-2026-10-00-00.000_0");
    // Only four of these eleven belong in the list. The others try one exclusion each: a suffix
    // followed by more text (_THINT_.chk), a thumbnail name inside zts_temp, the upload's own
    // files and plain documents.
    for (const char* name : {"/Volumes/Data/Photos/a.jpg_THINT", "/Volumes/Data/Photos/a.jpg_THSML",
                             "/Volumes/Data/Photos/a.jpg_THTIN", "/b.png_THINT", "/thumbnail_progress",
                             "/source.txt", "/error.rtf", "/Volumes/Data/Photos/a.jpg_THINT_.chk", "/x.chk",
                             "/zts_temp/part_THINT", "/Volumes/Data/Photos/notes.rtf"})
      dir_.write(fs::path(work).filename().string() + name, "x");
    // The link's name ends like a thumbnail but it points outside the work folder, so listing by
    // name alone would upload a foreign file. It comes after the loop because the loop creates its
    // parent folder.
    fs::create_symlink("/etc/passwd", work + "/Volumes/Data/Photos/link_THINT");
    return work;
  }
  std::unique_ptr<ThumbnailBackupManager> manager(RecordingUploads& uploads) const {
    auto made = std::make_unique<ThumbnailBackupManager>(clock_, uploads.runner());
    made->SetUserName("jdoe");
    made->SetExecutorPath("/opt/velmor-test/storage-utility");
    made->setDeviceID("dev-7");
    return made;
  }

  TempDir dir_;
  testsupport::FakeDaemonServices::Scoped services_;
  // Time stands still until a test calls advance(), so the waits between attempts cost no real
  // time.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(ThumbnailUploadTest, TheListNamesOnlyTheThumbnailsRelativeToTheWorkFolder) {
  const std::string work = workFolder();
  RecordingUploads uploads(clock_);
  auto upload = manager(uploads);
  upload->backupFolder(work, "/Laptop");
  const auto calls = uploads.calls();
  ASSERT_EQ(calls.size(), 1u);
  // The whole text is compared, so this also fixes the order (by byte value "V" comes before "b")
  // and that no newline follows the last name.
  EXPECT_EQ(
      calls[0].list,
      "/Volumes/Data/Photos/a.jpg_THINT\n/Volumes/Data/Photos/a.jpg_THSML\n/Volumes/Data/Photos/a.jpg_THTIN\n"
      "/b.png_THINT");
  // The fixture had already put "x" in this file; the list above shows that it was overwritten,
  // not appended to.
  EXPECT_EQ(calls[0].listFile, work + "/source.txt");
  EXPECT_EQ(calls[0].sourceFolder, work + "/");
  EXPECT_TRUE(calls[0].thumbnails);
  EXPECT_FALSE(calls[0].log);
  EXPECT_TRUE(upload->isBackupSuccess());
}

TEST_F(ThumbnailUploadTest, ADedupAccountUploadsToTheRootUnderItsNickName) {
  struct Case {
    int accountType;
    const char* uploaderServerPath;
    const char* nickName;
  };
  // Types 0 and 1 keep the server path and have no nickname. For type 2 the path "/Laptop" becomes
  // the nickname "Laptop", without its slash, and the upload goes to "/".
  for (const Case c : {Case{0, "/Laptop", ""}, Case{1, "/Laptop", ""}, Case{2, "/", "Laptop"}}) {
    SCOPED_TRACE(c.accountType);
    services_->setTypeOfUser("jdoe", c.accountType);
    RecordingUploads uploads(clock_);
    auto upload = manager(uploads);
    upload->backupImageList({dir_.file("list.txt"), "/Laptop", dir_.path() + "/"});
    const auto calls = uploads.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].uploaderServerPath, c.uploaderServerPath);
    EXPECT_EQ(calls[0].nickName, c.nickName);
    EXPECT_EQ(calls[0].deviceID, "dev-7");
  }
}

TEST_F(ThumbnailUploadTest, AFailingUploadIsTriedFiveTimesFiveSecondsApart) {
  const std::string work = workFolder();
  RecordingUploads uploads(clock_, -1);
  auto upload = manager(uploads);
  // backupFolder blocks in its waits, so it needs a thread of its own while this one moves the
  // clock.
  std::thread running([&] { upload->backupFolder(work, "/Laptop"); });
  // Each failure is followed by its wait; the clock moves only once that wait is set.
  for (int wait = 0; wait < ThumbnailBackupManager::kAttempts; ++wait) {
    while (clock_->pendingCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Attempts fall at 0, 5, 10, 15 and 20 seconds. The fifth failure waits as well, so five
    // advances are needed although only four gaps lie between the calls; with one fewer, join()
    // would never return.
    clock_->advance(std::chrono::seconds(5));
  }
  running.join();
  const auto calls = uploads.calls();
  ASSERT_EQ(calls.size(), 5u);
  for (std::size_t i = 1; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].at - calls[i - 1].at, std::chrono::seconds(5));
  EXPECT_FALSE(upload->isBackupSuccess());
  // The error file is emptied before each attempt.
  EXPECT_EQ(TempDir::read(work + "/error.rtf"), "");
}

TEST_F(ThumbnailUploadTest, AWorkFolderWithoutThumbnailsIsRemovedWithoutAnUpload) {
  const std::string work = dir_.file("Thumbs_x_0");
  dir_.write("Thumbs_x_0/thumbnail_progress", "");
  // The only file with a thumbnail's name lies in zts_temp, which is not listed, so the folder
  // counts as having none.
  dir_.write("Thumbs_x_0/zts_temp/a.jpg_THINT", "x");
  RecordingUploads uploads(clock_);
  auto upload = manager(uploads);
  upload->backupFolder(work, "/Laptop");
  EXPECT_TRUE(uploads.calls().empty());
  EXPECT_FALSE(TempDir::exists(work));
}

class ThumbnailSweepTest : public ::testing::Test {
 protected:
  // Makes a folder of the given age. The time is set last, because adding a file to a folder
  // renews its modification time.
  std::string folder(const std::string& path, std::chrono::hours age, bool uploading = false) const {
    dir_.write(path + "/x.jpg_THINT", "x");
    // This file marks an upload in progress and keeps even an old folder from the sweep.
    if (uploading) dir_.write(path + "/thumbnail_progress", "");
    const auto when = std::chrono::system_clock::to_time_t(now_ - age);
    const utimbuf times{when, when};
    ::utime(dir_.file(path).c_str(), &times);
    return dir_.file(path);
  }
  TempDir dir_;
  const std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(ThumbnailSweepTest, OldWorkFoldersWithoutARunningUploadGoAndNothingElse) {
  const std::string root = dir_.file("users/jdoe");
  const std::string old = folder("users/jdoe/Thumbs_old_0", std::chrono::hours(5));
  const std::string busy = folder("users/jdoe/Thumbs_busy_0", std::chrono::hours(5), true);
  const std::string young = folder("users/jdoe/Thumbs_young_0", std::chrono::hours(3));
  const std::string other = folder("users/jdoe/Photos_old", std::chrono::hours(5));
  const std::string target = folder("elsewhere/Thumbs_target_0", std::chrono::hours(5));
  // The link has a work folder's name and leads to an old one outside the root; the sweep must
  // leave both alone.
  fs::create_directory_symlink(target, root + "/Thumbs_link_0");
  const std::string outside = folder("elsewhere/Thumbs_outside_0", std::chrono::hours(5));

  // The ages of 5 and 3 hours lie on either side of the sweep's limit, and now_ is the instant
  // they were counted from.
  ThumbnailBackupManager::removeLeftoverWorkFolders(root, root, now_);
  EXPECT_FALSE(TempDir::exists(old));
  for (const auto& kept : {busy, young, other, target, root + "/Thumbs_link_0"})
    EXPECT_TRUE(TempDir::exists(kept)) << kept;
  // A folder that is not the account's RootUserFolder is never swept.
  ThumbnailBackupManager::removeLeftoverWorkFolders(dir_.file("elsewhere"), root, now_);
  // Its name and age would both qualify, so only the differing root keeps it.
  EXPECT_TRUE(TempDir::exists(outside));

  // At start-up no upload runs: every work folder of the account goes, links are only unlinked.
  ThumbnailBackupManager::removeAllWorkFolders(root, root);
  // The first two survived the sweep by marker and by age; neither counts here.
  for (const auto& gone : {busy, young, root + "/Thumbs_link_0"}) EXPECT_FALSE(TempDir::exists(gone)) << gone;
  EXPECT_TRUE(TempDir::exists(other));
  // Looks for the file inside, since following the link could empty the target yet leave the
  // folder standing.
  EXPECT_TRUE(TempDir::exists(target + "/x.jpg_THINT"));
}

}  // namespace
}  // namespace velmor::daemon
