/*
 * Checks that UserChangeFiles::take accepts finished .dkt change files from a user's folder and
 * turns the others away. The good files are written by VDDatabaseWrapper itself, so the accepted
 * form is the one the wrapper really produces. One test follows a good file through take and on
 * into the merge with the master database; the other offers four bad files and expects each to be
 * renamed, traced and kept out of the record folder.
 */
#include "daemon/console/UserChangeFiles.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using velmor::daemon::UserChangeFiles;

class UserChangeFilesTest : public ::testing::Test {
 protected:
  UserChangeFilesTest() {
    fs::create_directories(changes());
    fs::create_directories(records());
  }
  std::string changes() const { return dir_.path() + "/home/LDBChanges"; }
  std::string records() const { return dir_.path() + "/LDB"; }

  // A finished change file of the user deleting the path; its path.
  std::string changeFile(const std::string& path) const {
    velmor::VDDatabaseWrapper w;
    w.setPause([](std::chrono::milliseconds) {});
    w.setOwnerOnlyFiles(true);
    std::string made;
    EXPECT_TRUE(w.initializeDatabaseAtPathFor1000(changes(), "ann", false, nullptr, &made));
    EXPECT_TRUE(w.deleteRecord(path, false, false));
    w.unInitializeDatabase();
    // made holds the name used during writing. Once the wrapper is closed the file stands without
    // the .progress ending, so later.dkt.progress would be returned as later.dkt.
    return made.substr(0, made.size() - std::string(".progress").size());
  }
  std::vector<std::string> names(const std::string& folder) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testsupport::TempDir dir_;
  std::vector<std::string> traces_;
  UserChangeFiles::Trace trace_ = [this](const std::string& line) { traces_.push_back(line); };
  platform::FileIdentity::User self_ = platform::FileIdentity::current();
};

TEST_F(UserChangeFilesTest, AFinishedChangeFileMovesIntoTheRecordFolderAndMerges) {
  const std::string made = changeFile("\\\\Mac\\a");
  const std::string running = dir_.write("home/LDBChanges/later.dkt.progress", "x");
  // The master holds two rows; the user's change deletes one.
  {
    // The inner scope closes this connection before the merge works on the same master file.
    velmor::Database db(velmor::VDDatabaseWrapper::masterPath(records(), "ann"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate(velmor::VDDatabaseWrapper::kCreateFileTable));
    for (const char* p : {"\\\\Mac\\a", "\\\\Mac\\b"})
      ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, 'd', 1, 'NA', 'NA', 0, 'NA', 'NA')", {p}));
  }
  const auto result = UserChangeFiles::take(self_, changes(), records(), trace_);
  ASSERT_EQ(result.taken.size(), 1u);
  EXPECT_TRUE(result.rejected.empty());
  EXPECT_FALSE(fs::exists(made));
  EXPECT_TRUE(fs::exists(running)) << "a file still being written stays";
  velmor::VDDatabaseWrapper merge;
  EXPECT_TRUE(merge.cleanupDatabaseAtPath(records(), "ann"));
  velmor::Database db(velmor::VDDatabaseWrapper::masterPath(records(), "ann"));
  ASSERT_TRUE(db.openWithOutKey());
  // The master held a and b and the change file deletes a, so only b is left; a merge that did
  // nothing would give both paths.
  EXPECT_EQ(db.stringForQuery("SELECT group_concat(FILEPATH) FROM FILE_TABLE"), "\\\\Mac\\b");
}

TEST_F(UserChangeFilesTest, LinksSecondNamesAndFilesOfOtherFormsAreRejectedAndNeverCopied) {
  const std::string target = changeFile("\\\\Mac\\x");
  // The link's target is a genuine change file, so only the link itself can be the cause of its
  // rejection.
  fs::rename(target, dir_.path() + "/elsewhere.dkt");
  ::symlink((dir_.path() + "/elsewhere.dkt").c_str(), (changes() + "/link.dkt").c_str());
  dir_.write("home/LDBChanges/text.dkt", "not a database");
  {
    velmor::Database local(changes() + "/local.dkt");
    ASSERT_TRUE(local.openWithOutKey());
    ASSERT_TRUE(local.executeUpdate("CREATE TABLE FILE_TABLE_TEMP(a,b,c,d,e,f,g,h,i,j,k,l,m)"));
  }
  // The contents are good here too; the hard link raises the link count to 2, and that alone must
  // get the file rejected.
  const std::string twice = changeFile("\\\\Mac\\y");
  ::link(twice.c_str(), (dir_.path() + "/second-name").c_str());
  const auto result = UserChangeFiles::take(self_, changes(), records(), trace_);
  EXPECT_TRUE(result.taken.empty());
  // The four are link.dkt, text.dkt, local.dkt and the file with two names.
  EXPECT_EQ(result.rejected.size(), 4u);
  EXPECT_TRUE(names(records()).empty()) << "nothing reached the record folder";
  for (const auto& name : names(changes())) EXPECT_TRUE(name.ends_with(".rejected")) << name;
  EXPECT_EQ(traces_.size(), 4u);
}

}  // namespace
