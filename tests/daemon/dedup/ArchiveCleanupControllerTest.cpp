/*
 * Drives the archive cleanup controller through its whole round. A start request queues a list
 * build, which asks the host about the user, writes list files into the account's folder and
 * replies with a state. A deletion report later takes its paths out of the cleanup table. Builds
 * and removals run apart from the test's thread, so results are looked at only after
 * waitForListBuilds or waitForRows. The table of normalizedBackupSet cases needs neither, since it
 * calls a static function on plain values.
 */
#include "daemon/dedup/ArchiveCleanupController.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <set>

#include "platform/PropertyList.h"
#include "tests/common/db/FileDatabaseFixture.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

// One case for normalizedBackupSet. An unset items means the whole set, while an unset partitions
// means no filter by volume; an empty partition list behaves like an unset one.
struct SetCase {
  const char* name;
  std::optional<std::vector<std::string>> items;
  std::optional<std::vector<std::string>> partitions;
  std::vector<std::string> expected;
};

// A key marked IsFile "0" is a folder and gains a trailing slash, so "/home/a/Documents" becomes
// "/home/a/Documents/". A file such as "/home/a/notes.txt" stays as it is, and "/" gets no second
// slash.
TEST(ArchiveCleanupBackupSet, KeysBecomeTheItemsTheListBuildSees) {
  const platform::PlistDict sizeFile{
      {"/", platform::PlistDict{{"IsFile", "0"}}},
      {"/home/a/Documents", platform::PlistDict{{"IsFile", "0"}}},
      {"/home/a/notes.txt", platform::PlistDict{{"IsFile", "1"}}},
      {"/media/Backup/x", platform::PlistDict{{"IsFile", "0"}}},
      {"/media/Data/y", platform::PlistDict{{"IsFile", "1"}}},
  };
  // The vectors are compared element by element, so the items must also come out in this order.
  const std::vector<std::string> all{"/", "/home/a/Documents/", "/home/a/notes.txt", "/media/Backup/x/",
                                     "/media/Data/y"};
  // The volume filter starts to work once the list names a partition besides "/". With "/" and
  // "/media/Data", "/media/Backup/x" lies under the mount root but on no listed volume and is
  // dropped, while "/home/a/notes.txt" is outside "/media" and stays. Chosen items are compared
  // with the raw key, before the slash is added: "/home/a/Documents" matches, "/home/a/Documents/"
  // does not, and an item without a key is passed over.
  const SetCase cases[] = {
      {"no partition list keeps every item", std::nullopt, std::nullopt, all},
      {"an empty list keeps every item", std::nullopt, std::vector<std::string>{}, all},
      {"only the root partition keeps every item", std::nullopt, std::vector<std::string>{"/"}, all},
      {"other volumes fall out",
       std::nullopt,
       std::vector<std::string>{"/", "/media/Data"},
       {"/", "/home/a/Documents/", "/home/a/notes.txt", "/media/Data/y"}},
      {"chosen items only", std::vector<std::string>{"/home/a/Documents", "/home/a/absent"}, std::nullopt,
       {"/home/a/Documents/"}},
      {"chosen items must match exactly", std::vector<std::string>{"/home/a/Documents/"}, std::nullopt, {}},
  };
  for (const SetCase& c : cases)
    EXPECT_EQ(ArchiveCleanupController::normalizedBackupSet(sizeFile, c.items, c.partitions, "/media"), c.expected)
        << c.name;
}

// The build calls this host from its own thread, so the counters and the gate are guarded by the
// mutex. The replies vector is public and read without the lock, which holds only because the
// tests read it after waitForListBuilds has returned.
class RecordingCleanupHost : public ArchiveCleanupHost {
 public:
  void sendArchiveCleanupState(const std::string& profile, const std::string& userName,
                               const std::string& state) override {
    std::lock_guard lock(mutex_);
    // Joined into one string so that a single comparison checks all three values; reply() in the
    // fixture builds the same form.
    replies.push_back(profile + "|" + userName + "|" + state);
  }
  int typeOfUser(std::string_view) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so a test can see that a build has begun while it is still held.
    ++builds;
    // Waiting releases the mutex, which lets hold() and buildsStarted() take it while a build is
    // blocked here. If nothing is held, the predicate is already true and the build passes
    // straight through.
    opened_.wait(lock, [this] { return !held; });
    return type;
  }
  // While held, a build waits inside its first question to the host.
  void hold(bool on) {
    {
      std::lock_guard lock(mutex_);
      held = on;
    }
    // Notified after the lock is released, so a woken build does not run into a mutex still held
    // here.
    opened_.notify_all();
  }
  int buildsStarted() {
    std::lock_guard lock(mutex_);
    return builds;
  }
  std::string currentMPCNameForUser(std::string_view) override { return "Mac1"; }
  std::vector<std::string> replies;
  int type = 2;

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held = false;
  int builds = 0;
};

// Seeds three rows that differ in one respect each: present_ is in the backup set and on disk,
// gone_ is in the set but has no file, and other_ has a file but lies outside the set.
class ArchiveCleanupControllerTest : public DedupFixture {
 protected:
  void SetUp() override {
    DedupFixture::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be asked for again
    // here before the base's members are used.
    if (IsSkipped()) return;
    services_->setMPCName(kUser, "Mac1");
    controller_ = std::make_unique<ArchiveCleanupController>(profile_->name(), kUser, cleanupHost_);
    controller_->setDbController(db_);
    present_ = file("docs/present.txt");
    // Only the path is composed and no file is made, which is what makes this row a deleted one.
    gone_ = home("docs/gone.jpg");
    other_ = file("elsewhere/kept.txt");
    ASSERT_TRUE(db_->cleanup().updateCleanupTableWithFilePaths({present_, gone_, other_}, profile_->name(), "Online"));
    // The set has the docs folder as its only key, so the row under "elsewhere" belongs to no
    // backup item.
    plist(".local/share/velmor/acct/DedupBackupsetSize.plist",
          platform::PlistValue(platform::PlistDict{{home("docs"), platform::PlistDict{{"IsFile", "0"}}}}));
  }
  void TearDown() override {
    // The controller goes first, while the database and profile set up by the base are still
    // there.
    controller_.reset();
    DedupFixture::TearDown();
  }
  std::string listFile(const char* name) const { return home(std::string(".local/share/velmor/acct/") + name); }
  // Waits until the queued removal has run (a bound against a hang, not a measure).
  void waitForRows(std::size_t count) const {
    // At most 6000 waits of 10 ms, about 60 seconds. Running out is not reported here; the
    // comparison of rows that follows in the test then fails.
    for (int i = 0; i < 6000 && cleanupRows().size() != count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string reply(const std::string& state) const { return profile_->name() + "|acct|" + state; }

  RecordingCleanupHost cleanupHost_;
  std::unique_ptr<ArchiveCleanupController> controller_;
  std::string present_, gone_, other_;
};

TEST_F(ArchiveCleanupControllerTest, WholeSetBuildWritesTheListsAndReplies) {
  controller_->startListBuild(std::nullopt);
  controller_->waitForListBuilds();
  EXPECT_EQ(cleanupHost_.replies, std::vector<std::string>{reply("FetchComplete")});
  // Writing the lists does not end the cleanup: the flag stays set until a deletion report comes
  // in.
  EXPECT_TRUE(controller_->isCleanupInProgress());
  const std::string all = testsupport::TempDir::read(listFile("ArchiveCleanupFileList.txt"));
  EXPECT_NE(all.find(present_), std::string::npos);
  EXPECT_NE(all.find(gone_), std::string::npos);
  // The row exists in the table and its file exists too, so only the backup set keeps it out.
  EXPECT_EQ(all.find(other_), std::string::npos);
  const std::string deleted = testsupport::TempDir::read(listFile("ArchiveCleanupDeletedFileList.txt"));
  EXPECT_NE(deleted.find(gone_), std::string::npos);
  EXPECT_EQ(deleted.find(present_), std::string::npos);
  EXPECT_FALSE(testsupport::TempDir::read(listFile("ArchiveCleanupThumbnailList.txt")).empty());
}

// A client repeating "start" while a build runs gets one more build, of its latest request, not one each.
TEST_F(ArchiveCleanupControllerTest, StartsRepeatedWhileABuildRunsQueueOneMoreBuild) {
  // Closed before the first start, so that build cannot finish before the repeated requests
  // arrive.
  cleanupHost_.hold(true);
  controller_->startListBuild(std::nullopt);
  // The first build must have been taken up before more requests are sent; otherwise they could be
  // merged with it and the count of two would not be certain.
  for (int i = 0; i < 6000 && cleanupHost_.buildsStarted() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(cleanupHost_.buildsStarted(), 1);
  // These 500 requests and the one after them make 501 while one build runs, yet they add a single
  // build: two builds and two replies in all.
  for (int i = 0; i < 500; ++i) controller_->startListBuild(std::nullopt);
  controller_->startListBuild(std::vector<std::string>{home("docs")});
  cleanupHost_.hold(false);
  controller_->waitForListBuilds();
  EXPECT_EQ(cleanupHost_.buildsStarted(), 2);
  EXPECT_EQ(cleanupHost_.replies, (std::vector<std::string>{reply("FetchComplete"), reply("FetchComplete")}));
}

// The system partition list drops items of other volumes; a list that is a link is not read, so nothing
// is dropped for it.
TEST_F(ArchiveCleanupControllerTest, ThePartitionListIsReadOnlyAsAPlainFile) {
  const std::string usb = dir_.file("media/USB/photos");
  plist(".local/share/velmor/acct/DedupBackupsetSize.plist",
        platform::PlistValue(platform::PlistDict{{home("docs"), platform::PlistDict{{"IsFile", "0"}}},
                                                 {usb, platform::PlistDict{{"IsFile", "0"}}}}));
  // The list names "/" and media/Other but not media/USB, so reading it would drop the USB item.
  const std::string list = dir_.file("partitions-elsewhere.plist");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      list, platform::PlistValue(platform::PlistArray{platform::PlistValue("/"),
                                                      platform::PlistValue(dir_.file("media/Other"))}),
      0644));
  const std::string partitions = dir_.file("SystemPartitions.plist");
  ASSERT_EQ(::symlink(list.c_str(), partitions.c_str()), 0);
  // Which of the two temporary paths comes first is of no interest here, so both sides are sorted.
  auto sorted = [](std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
  };
  EXPECT_EQ(sorted(controller_->backupSetForCleanup()), sorted({home("docs") + "/", usb + "/"}));
  // This removes the link and not its target. The copy has the same content under the same name,
  // so the kind of file is all that differs between the two results.
  std::filesystem::remove(partitions);
  std::filesystem::copy_file(list, partitions);
  EXPECT_EQ(controller_->backupSetForCleanup(), std::vector<std::string>{home("docs") + "/"});
}

// The folder holds a file with a row, but it is no key of the backup set. The reply is still
// FetchComplete, so the reply alone does not tell that lists were written.
TEST_F(ArchiveCleanupControllerTest, SelectiveItemsThatAreNoKeysWriteNoLists) {
  controller_->startListBuild(std::vector<std::string>{home("elsewhere")});
  controller_->waitForListBuilds();
  EXPECT_EQ(cleanupHost_.replies, std::vector<std::string>{reply("FetchComplete")});
  EXPECT_FALSE(testsupport::TempDir::exists(listFile("ArchiveCleanupFileList.txt")));
  EXPECT_FALSE(testsupport::TempDir::exists(listFile("ArchiveCleanupDeletedFileList.txt")));
}

TEST_F(ArchiveCleanupControllerTest, ADeletionReportRemovesExactlyItsRows) {
  const std::string report = file(".local/share/velmor/acct/deleted.txt", gone_ + "\n");
  controller_->setIsCleanupInProgress(true);
  controller_->completeCleanupOperationForFilePath(report);
  // The flag is already cleared when the call returns, before the test waits for the queued
  // removal of rows.
  EXPECT_FALSE(controller_->isCleanupInProgress());
  waitForRows(2);
  EXPECT_EQ(cleanupRows(), (std::set<std::string>{present_, other_}));
  EXPECT_FALSE(testsupport::TempDir::exists(report));
}

TEST_F(ArchiveCleanupControllerTest, ReportsOutsideTheListFolderOrThroughLinksAreRefused) {
  const std::string outside = file("deleted.txt", present_ + "\n");
  const std::string target = file("target.txt", present_ + "\n");
  const std::string link = home(".local/share/velmor/acct/linked.txt");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  const std::string rootFile = dir_.write("root-owned.txt", present_ + "\n");
  // Four steps up from .local/share/velmor/acct lead back to the home folder, so this path begins
  // in the list folder but names the same file as outside.
  const std::string sneaky = home(".local/share/velmor/acct/../../../../deleted.txt");
  const std::string strangers = file(".local/share/velmor/acct/strangers.txt", present_ + "\n");
  // The place and kind of this file are right, so its owner is the only ground for refusing it.
  // Giving a file to another user needs root rights.
  ASSERT_EQ(::chown(strangers.c_str(), profile_->uid() + 1, profile_->gid()), 0);
  for (const std::string& report : {outside, link, rootFile, sneaky, strangers})
    controller_->completeCleanupOperationForFilePath(report);
  controller_->completeCleanupOperationForFilePath(std::nullopt);
  // A report that is accepted afterwards shows the refused ones queued nothing.
  controller_->completeCleanupOperationForFilePath(file(".local/share/velmor/acct/ok.txt", other_ + "\n"));
  waitForRows(2);
  // The refused reports all name present_ and the accepted one names other_, so a missing present_
  // would show that a refusal had failed.
  EXPECT_EQ(cleanupRows(), (std::set<std::string>{present_, gone_}));
  // An accepted report is deleted after use, but a refused one must be left alone, including the
  // file a link points to.
  for (const std::string& kept : {outside, target, rootFile, strangers})
    EXPECT_TRUE(testsupport::TempDir::exists(kept)) << kept;
}

}  // namespace
}  // namespace velmor::daemon
