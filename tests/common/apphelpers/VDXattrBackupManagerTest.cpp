/*
 * Checks that user attributes saved to list files come back from them, and that those lists are
 * uploaded with retries. The fixture builds a small backup tree in a temporary folder, and the
 * store and restore tests work on real attributes there. The upload test swaps the upload step for
 * a lambda that logs what it was handed and decides whether the attempt fails. All tests share one
 * manager object, so whatever a test sets on it stays until it is set back.
 */
#include "common/apphelpers/VDXattrBackupManager.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/foundation/VDXattrWrapper.h"
#include "common/logging/Backup.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::app {
namespace {

// The probe is removed again only if it could be set, so on success the file ends up without it.
// That matters because later tests compare an item's attributes as a complete set.
bool fileSystemTakesUserAttributes(const std::string& file) {
  return ::setxattr(file.c_str(), "user.probe", "1", 1, 0) == 0 && ::removexattr(file.c_str(), "user.probe") == 0;
}

class XattrListsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("backup/Machine/2024-01-01"));
    dir_.write("backup/Machine/notes.txt", "n");
    dir_.write("backup/top.txt", "t");
    std::filesystem::create_directories(dir_.file("lists"));
    // Skipping inside SetUp also keeps the test body from running, so no test fails merely because
    // the temporary folder sits on a file system without user attributes.
    if (!fileSystemTakesUserAttributes(dir_.file("backup/top.txt")))
      GTEST_SKIP() << "the file system of the temporary folder refuses user attributes";
  }
  testsupport::TempDir dir_;
  VDXattrBackupManager& manager_ = VDXattrBackupManager::SharedVDXattrBackupManager();
};

TEST_F(XattrListsTest, StoredAttributesComeBackAfterTheyWereRemoved) {
  const std::string entry = dir_.file("backup/Machine");
  const std::string child = dir_.file("backup/Machine/notes.txt");
  const std::string top = dir_.file("backup/top.txt");
  ASSERT_TRUE(VDXattrWrapper::setData("tag", "user.colour", entry, false));
  // The explicit length 3 keeps the NUL and the byte after it; built from the bare literal, the
  // string would end at "b" and binary values would go untested.
  ASSERT_TRUE(VDXattrWrapper::setData(std::string("b\0y", 3), "user.bytes", child, false));
  ASSERT_TRUE(VDXattrWrapper::setData("1", "user.flag", top, false));

  manager_.storeXattributesForTimeMachine(dir_.file("backup"), dir_.file("lists"));
  // One list is expected for each direct child of the stored folder, whether folder or file. The
  // attribute on notes.txt has no list of its own here and has to travel in the one for Machine.
  EXPECT_TRUE(std::filesystem::exists(VDXattrBackupManager::attributeListPath(dir_.file("lists"), "Machine")));
  EXPECT_TRUE(std::filesystem::exists(VDXattrBackupManager::attributeListPath(dir_.file("lists"), "top.txt")));

  // Every attribute has to be gone before the restore, otherwise the comparisons below would pass
  // on the values set at the start. The first pair spells out its type so that the braced ones
  // after it can take it.
  for (const auto& [key, path] : {std::pair{"user.colour", entry}, {"user.bytes", child}, {"user.flag", top}})
    ASSERT_TRUE(VDXattrWrapper::removeXAttribute(key, path, false));
  // The lists travel with the restored items.
  for (const char* name : {"Machine", "top.txt"})
    std::filesystem::copy_file(VDXattrBackupManager::attributeListPath(dir_.file("lists"), name),
                               VDXattrBackupManager::attributeListPath(dir_.file("backup"), name));
  manager_.resetXattributesForTimeMachine(dir_.file("backup"));

  EXPECT_EQ(VDXattrWrapper::dataForKey("user.colour", entry, false), "tag");
  EXPECT_EQ(VDXattrWrapper::dataForKey("user.bytes", child, false), std::string("b\0y", 3));
  EXPECT_EQ(VDXattrWrapper::dataForKey("user.flag", top, false), "1");
  // Restoring consumes the list: it must not stay behind among the restored items.
  EXPECT_FALSE(std::filesystem::exists(VDXattrBackupManager::attributeListPath(dir_.file("backup"), "Machine")));
}

TEST_F(XattrListsTest, EmptyFoldersWriteNoListsAndFoldersWithoutListsStayAsTheyAre) {
  std::filesystem::create_directories(dir_.file("empty"));
  manager_.storeXattributesForTimeMachine(dir_.file("empty"), dir_.file("lists"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("lists")));

  ASSERT_TRUE(VDXattrWrapper::setData("keep", "user.mine", dir_.file("backup/top.txt"), false));
  manager_.resetXattributesForTimeMachine(dir_.file("backup"));
  EXPECT_EQ(VDXattrWrapper::allXattributes(dir_.file("backup/top.txt"), false),
            (VDXattrWrapper::AttributeSet{{"user.mine", "keep"}}));
}

TEST_F(XattrListsTest, ASavedNameNeverReachesAnItemOutsideTheEntry) {
  // A list naming a path outside the entry, and a name that is no child: neither is written.
  dir_.write("outside.txt", "o");
  // Keys are item names relative to the entry's folder, each holding that item's attributes. From
  // backup/Machine, "../../outside.txt" climbs two levels and lands on the outside.txt written
  // above, so the file really exists and a write to it would show.
  platform::PlistDict list = {
      {"Machine", platform::PlistValue(platform::PlistDict{})},
      {"../../outside.txt", platform::PlistValue(platform::PlistDict{
                                {"user.x", platform::PlistValue(platform::PlistData{{'1'}})}})},
      {"notes.txt", platform::PlistValue(platform::PlistDict{
                        {"trusted.x", platform::PlistValue(platform::PlistData{{'1'}})},
                        {"user.ok", platform::PlistValue(platform::PlistData{{'2'}})}})},
  };
  ASSERT_TRUE(platform::PropertyList::writeFile(VDXattrBackupManager::attributeListPath(dir_.file("backup"), "Machine"),
                                                platform::PlistValue(list)));
  manager_.resetXattributesForTimeMachine(dir_.file("backup"));
  EXPECT_TRUE(VDXattrWrapper::allXattributes(dir_.file("outside.txt"), false).empty());
  // The list also offers trusted.x for this item, but user.ok alone is expected. A refused name
  // must not stop the remaining ones from being restored.
  EXPECT_EQ(VDXattrWrapper::allXattributes(dir_.file("backup/Machine/notes.txt"), false),
            (VDXattrWrapper::AttributeSet{{"user.ok", "2"}}));
}

// What each upload attempt was given, and how many there were.
struct UploadLog {
  // Guards the fields below, since the threaded form may call the runner away from the test's own
  // thread.
  std::mutex mutex;
  int attempts = 0;
  std::vector<std::string> errorFileAtStart, listFiles, serverPaths, bases;
};

TEST(XattrUploadTest, ListsAreUploadedWithRetriesAndAFreshErrorFile) {
  testsupport::TempDir dir;
  dir.write("lists/.__Machine.idxlist", "a");
  dir.write("lists/.__top.txt.idxlist", "b");
  dir.write("lists/notes.txt", "not a list");
  VDXattrBackupManager& manager = VDXattrBackupManager::SharedVDXattrBackupManager();
  manager.SetUserName("anna");
  manager.SetExecutorPath("/opt/utility");
  auto log = std::make_shared<UploadLog>();
  // With 2 failures first, the counter reads 0 and 1 for the failing runs and 2 for the good one,
  // giving 3 attempts and true. When all kAttempts runs fail, the manager gives up and returns
  // false.
  const struct {
    int failuresFirst;
    int attempts;
    bool uploaded;
  } cases[] = {{0, 1, true}, {2, 3, true}, {VDXattrBackupManager::kAttempts, VDXattrBackupManager::kAttempts, false}};
  for (const auto& c : cases) {
    // A new log for each case keeps the counts apart. The lambda holds its own shared pointer, so
    // it keeps writing to the log it was created with.
    log = std::make_shared<UploadLog>();
    manager.setUploadRunnerForTesting([log, c](Backup& uploader, const std::string& list, const std::string& server) {
      std::lock_guard lock(log->mutex);
      // Read before this attempt can write its own failure text, so anything found here would be
      // left over from an earlier attempt.
      log->errorFileAtStart.push_back(testsupport::TempDir::read(uploader.ErrorFiles()));
      log->listFiles.push_back(list);
      log->serverPaths.push_back(server);
      log->bases.push_back(uploader.BackupSetPath());
      EXPECT_EQ(uploader.UserName(), "anna");
      EXPECT_FALSE(uploader.IsUseSSL());
      EXPECT_FALSE(uploader.shouldUplaodLog());
      EXPECT_FALSE(uploader.isThumbnailBackup());
      // A failing run leaves its error behind; the next attempt must not see it.
      if (log->attempts++ < c.failuresFirst) {
        std::ofstream(uploader.ErrorFiles()) << "failed";
        return -1;
      }
      return 0;
    });
    EXPECT_EQ(manager.backupXattributeList({{"BACKUP_SOURCE_FILE", dir.file("lists/source.txt")},
                                            {"DESTINATION_PATH", "/Server/Machine"},
                                            {"RELATIVE_PATH", dir.file("lists")}}),
              c.uploaded);
    EXPECT_EQ(log->attempts, c.attempts);
    EXPECT_EQ(log->errorFileAtStart, std::vector<std::string>(c.attempts, ""));
    // RELATIVE_PATH is passed without a trailing slash, yet the uploader must see the folder with
    // one.
    EXPECT_EQ(log->bases, std::vector<std::string>(c.attempts, dir.file("lists") + "/"));
  }

  // The threaded form writes the upload list first: the lists only, one a line.
  log = std::make_shared<UploadLog>();
  manager.setUploadRunnerForTesting([log](Backup&, const std::string& list, const std::string& server) {
    std::lock_guard lock(log->mutex);
    log->listFiles.push_back(list);
    log->serverPaths.push_back(server);
    ++log->attempts;
    return 0;
  });
  manager.backupFile(dir.file("lists"), "/Server/Machine");
  // The log and source.txt are read without a lock below, which is only sound once the upload has
  // ended.
  manager.waitForUploads();
  EXPECT_EQ(log->attempts, 1);
  EXPECT_EQ(log->listFiles, std::vector<std::string>{dir.file("lists/source.txt")});
  EXPECT_EQ(log->serverPaths, std::vector<std::string>{"/Server/Machine"});
  // Directory order is not fixed, so the lines are compared as a set. notes.txt lies in the same
  // folder and must not appear.
  std::set<std::string> listed;
  std::istringstream lines(testsupport::TempDir::read(dir.file("lists/source.txt")));
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  EXPECT_EQ(listed, (std::set<std::string>{".__Machine.idxlist", ".__top.txt.idxlist"}));
  // The manager outlives this test, so the runner and both settings are cleared for whichever test
  // comes next.
  manager.setUploadRunnerForTesting({});
  manager.SetUserName("");
  manager.SetExecutorPath("");
}

}  // namespace
}  // namespace velmor::app
