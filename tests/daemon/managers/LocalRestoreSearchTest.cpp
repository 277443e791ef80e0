#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/db/Database.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/db/LocalIndexEntry.h"
#include "daemon/managers/LocalDBQueueRegistry.h"
#include "tests/daemon/managers/RestoreSearchFixture.h"

namespace local_restore_search_test {

namespace fs = std::filesystem;
using restore_search_test::RecordingSearchDelegate;
using velmor::LocalDBQueueWrapper;
using velmor::LocalIndexEntry;
using velmor::daemon::DriveIndexFolder;
using velmor::daemon::LocalDBQueueRegistry;
using velmor::daemon::VelmorRestoreSearchController;

// The folder below a volume of volumesRoot, made where missing and held, as a local backup holds it.
std::shared_ptr<const DriveIndexFolder> held(const std::string& volumesRoot, const std::string& folder) {
  // A failure is reported with its reason and gives null, so the caller's own checks show where
  // the test went on.
  std::string why;
  auto made = DriveIndexFolder::make(volumesRoot, folder, why);
  EXPECT_TRUE(made) << folder << ": " << why;
  return made ? std::make_shared<const DriveIndexFolder>(std::move(*made)) : nullptr;
}

class LocalRestoreSearchTest : public restore_search_test::RestoreSearchTest {
 protected:
  // The drive exists from the start, so a test that needs an ejected one has to remove it.
  LocalRestoreSearchTest() {
    controller_->setMIsLocalSearch(true);
    fs::create_directories(drive());
  }

  std::string drive() const { return dir_.file("drive"); }
  std::string indexFolder() const { return drive() + "/Velmor/" + kAccount + "/LDB"; }

  // Files stored on the device, in its index: path, version and stored name.
  void index(const std::vector<LocalIndexEntry>& entries, const std::string& path) {
    // Splits the path into folder and name because the registry takes a held folder and a plain
    // name. Missing::create makes the index on first use, which the searches themselves never do.
    const auto wrapper = LocalDBQueueRegistry::shared().getLocalFMDBQueueWrapperObject(
        held(dir_.path(), fs::path(path).parent_path().string()), fs::path(path).filename().string(), false,
        LocalDBQueueWrapper::Missing::create);
    // ASSERT leaves just this helper and not the calling test; the test then goes on with an index
    // that is absent or empty.
    ASSERT_TRUE(wrapper);
    ASSERT_TRUE(wrapper->localDBInsertOperation(entries));
  }
  // The stored name defaults to "enc" plus the path, for example "enc/a/x.txt", so a result shows
  // which row it came from. An empty name cannot be stored this way, since it selects the default.
  static LocalIndexEntry stored(const std::string& path, const std::string& version = "1",
                                const std::string& encName = "") {
    return LocalIndexEntry{path,    "",    "2024-01-02", "10",
                           version, "fid", "mpc",        encName.empty() ? "enc" + path : encName};
  }
  // An entry without a stored name shows up as "-" and is not lost from the comparison. Sorting
  // takes the order of the rows out of it.
  std::vector<std::string> storedNames() const {
    std::vector<std::string> out;
    for (const auto& entry : delegate_->entries())
      out.push_back(entry.count("encFilename") ? entry.at("encFilename") : "-");
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(LocalRestoreSearchTest, EachKindOfLocalSearchReadsTheDeviceIndex) {
  index(
      {stored("/a/b/x.txt", "1"), stored("/a/b/y.txt", "3"), stored("/a/b/c/z.txt", "2"), stored("/d/w.txt")},
      indexFolder() + "/JDoe.dkenc");
  struct Case {
    const char* name;
    std::function<void(VelmorRestoreSearchController&)> start;
    std::vector<std::string> found;  // stored names
  };
  const std::vector<Case> cases = {
      {"folder",
       [](VelmorRestoreSearchController& c) {
         c.setOpType(1);
         c.setPathRoot("/a/b");
         c.startLocalSearch();
       },
       {"enc/a/b/c/z.txt", "enc/a/b/x.txt", "enc/a/b/y.txt"}},
      {"folder version",
       [](VelmorRestoreSearchController& c) {
         c.setOpType(1);
         c.setIsFolderVersionRestore(true);
         // Keeps the files with a version above the folder's: y.txt has 3 and z.txt has 2, while
         // x.txt with 1 is left out.
         c.setFolderVersion(1);
         c.setPathRoot("/a/b");
         c.startLocalSearch();
       },
       {"enc/a/b/c/z.txt", "enc/a/b/y.txt"}},
      {"file group",
       [](VelmorRestoreSearchController& c) {
         // The group names three files and the index knows two. The one that is gone is passed
         // over without failing the search.
         c.startSearchForFiles(
             platform::PlistDict{{"/a/b", platform::PlistArray{"x.txt", "y.txt", "gone.txt"}}});
       },
       {"enc/a/b/x.txt", "enc/a/b/y.txt"}},
      {"search under a root",
       [](VelmorRestoreSearchController& c) {
         c.setOpType(0);
         c.setSearchKey("w");
         c.setPathRoot("/d");
         c.startLocalSearch();
       },
       {"enc/d/w.txt"}},
      {"files search with nothing named",
       [](VelmorRestoreSearchController& c) {
         // A files search that was given no files still ends properly, with a start, a finish and
         // no entries.
         c.setOpType(2);
         c.startLocalSearch();
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new controller for each case, so that settings such as the search key or the folder
    // version do not reach the next one.
    makeController();
    c.start(*controller_);
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(storedNames(), c.found);
    EXPECT_EQ(delegate_->events().front(), "start");
    EXPECT_EQ(delegate_->events().back(), "finish");
    // The end is told once, even if several lookups were needed for the search.
    EXPECT_EQ(delegate_->count("finish"), 1);
    EXPECT_EQ(controller_->FileCount(), static_cast<std::int64_t>(c.found.size()));
    EXPECT_TRUE(delegate_->allOnQueue());
  }
  // The search under a root names each file by its path on the computer.
  makeController();
  // No operation type is set here, so this also shows that a new controller searches by key.
  controller_->setSearchKey("w");
  controller_->setPathRoot("/d");
  controller_->startLocalSearch();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->names(), std::vector<std::string>{"/d/w.txt"});
}

TEST_F(LocalRestoreSearchTest, DedupAccountReadsTheIndexOfItsServerRoot) {
  services_->setTypeOfUser(kAccount, 1);
  // The only index lies below the server root's folder. Had the search looked in the usual place
  // it would have found none and failed.
  index({stored("/a/x.txt")}, indexFolder() + "/device-root/JDoe.dkenc");
  controller_->setOpType(1);
  controller_->setPathRoot("/a");
  controller_->startLocalSearch();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(storedNames(), std::vector<std::string>{"enc/a/x.txt"});
}

TEST_F(LocalRestoreSearchTest, MissingDriveOrIndexFailsTheSearch) {
  controller_->setOpType(1);
  controller_->setPathRoot("/a");
  controller_->startLocalSearch();
  ASSERT_TRUE(runUntilEnded());
  // The drive is there but its index is not, so the search starts and then fails on opening it.
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "db failed", "fail"}));
  EXPECT_EQ(delegate_->failures(),
            std::vector<std::string>{std::string(VelmorRestoreSearchController::kIndexUnreadableError)});
  EXPECT_FALSE(fs::exists(indexFolder() + "/JDoe.dkenc")) << "a search never makes an index";

  // With the drive gone the failure comes before the start event, and with its own error, for
  // folder and file searches alike.
  fs::remove_all(drive());
  for (const bool files : {false, true}) {
    SCOPED_TRACE(files ? "file group" : "folder");
    makeController();
    controller_->setOpType(1);
    if (files)
      controller_->startSearchForFiles(platform::PlistDict{{"/a", platform::PlistArray{"x"}}});
    else
      controller_->startLocalSearch();
    ASSERT_TRUE(runUntilEnded());
    EXPECT_EQ(delegate_->events(), std::vector<std::string>{"fail"});
    EXPECT_EQ(delegate_->failures(),
              std::vector<std::string>{std::string(VelmorRestoreSearchController::kEjectedDriveError)});
  }
}

// The drive's index folder is a link to another index: root reads neither it nor what the link leads to.
TEST_F(LocalRestoreSearchTest, AnIndexReachedThroughALinkIsNotRead) {
  fs::create_directories(dir_.file("other"));
  index({stored("/a/x.txt")}, dir_.file("other/Velmor/JDoe/LDB/JDoe.dkenc"));
  // The link leads to a complete and readable index, so the failure below comes from the link and
  // not from missing data.
  fs::create_directory_symlink(dir_.file("other/Velmor"), drive() + "/Velmor");
  controller_->setOpType(1);
  controller_->setPathRoot("/a");
  controller_->startLocalSearch();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "db failed", "fail"}));
  EXPECT_TRUE(delegate_->entries().empty());
}

TEST_F(LocalRestoreSearchTest, RowsWithUnsafeStoredNamesAreRefused) {
  index(
      {stored("/a/x.txt"), stored("/a/y.txt", "1", "../../../etc/shadow"), stored("/a/z.txt", "1", "ok/./z")},
      indexFolder() + "/JDoe.dkenc");
  controller_->setOpType(1);
  controller_->setPathRoot("/a");
  controller_->startLocalSearch();
  ASSERT_TRUE(runUntilEnded());
  // One bad row does not end the search: the good row is delivered and the two others are reported
  // one by one. A stored name with a "." component is refused like one with "..", since both
  // become part of a path on the drive.
  EXPECT_EQ(storedNames(), std::vector<std::string>{"enc/a/x.txt"});
  ASSERT_EQ(delegate_->refused().size(), 2u);
  for (const auto& error : delegate_->refused())
    EXPECT_EQ(error.FailureType(), velmor::OperationFailureType::failure);
  // Refused rows are not counted as files to restore.
  EXPECT_EQ(controller_->FileCount(), 1);
}

TEST_F(LocalRestoreSearchTest, CancelledLookupEndsAsCancelled) {
  index({stored("/a/x.txt")}, indexFolder() + "/JDoe.dkenc");
  // The cancel comes before the search is started, which is where the two kinds of search differ.
  controller_->cancelSearch();
  // A files lookup keeps the cancel it was started after.
  controller_->startSearchForFiles(platform::PlistDict{{"/a", platform::PlistArray{"x.txt"}}});
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events(), (std::vector<std::string>{"start", "cancel"}));
  EXPECT_TRUE(delegate_->entries().empty());

  // A folder search clears it.
  makeController();
  // The same early cancel as above; startLocalSearch() resets it, so the search runs to its
  // finish.
  controller_->cancelSearch();
  controller_->setOpType(1);
  controller_->setPathRoot("/a");
  controller_->startLocalSearch();
  ASSERT_TRUE(runUntilEnded());
  EXPECT_EQ(delegate_->events().back(), "finish");
}

// The registry keeps a handle by the folder it was opened in and the file's name there, whatever path
// leads to that folder later; a handle whose file has gone is made again.
TEST(LocalDBQueueRegistry, OneHandlePerFolderAndNameMadeAgainWhenTheFileIsGone) {
  testsupport::TempDir dir;
  // The registry is shared by the whole process. The temporary folder gives this test paths of its
  // own, so handles kept by other tests do not matter.
  auto& registry = LocalDBQueueRegistry::shared();
  const auto create = LocalDBQueueWrapper::Missing::create;
  const std::string folder = dir.file("disk/LDB");
  fs::create_directories(dir.file("disk"));
  const auto first = registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "a.dkenc", false, create);
  ASSERT_TRUE(first);
  EXPECT_TRUE(fs::is_regular_file(folder + "/a.dkenc"));
  // A second hold on the same folder gives the same handle, so the handle is found by the folder
  // itself and not by the object that holds it.
  EXPECT_EQ(registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "a.dkenc", false, create), first);
  EXPECT_NE(registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "b.dkenc", false, create), first);
  // A reader never makes an index, and no name leaves the folder.
  EXPECT_FALSE(registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "c.dkenc", false,
                                                       LocalDBQueueWrapper::Missing::refuse));
  EXPECT_FALSE(fs::exists(folder + "/c.dkenc"));
  // A name has to be one plain component. Empty, parent and nested names are refused even though
  // creating is allowed here.
  for (const char* name : {"", "..", "../up.dkenc", "sub/x.dkenc"})
    EXPECT_FALSE(registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), name, false, create)) << name;
  EXPECT_FALSE(fs::exists(dir.file("disk/up.dkenc")));

  ASSERT_TRUE(fs::remove(folder + "/a.dkenc"));
  const auto again = registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "a.dkenc", false, create);
  // The first handle is still held by the test, so the new one cannot have the same address by
  // chance and the comparison means something.
  EXPECT_NE(again, first);
  EXPECT_TRUE(fs::exists(folder + "/a.dkenc"));

  // Another folder put where the first was is another index; the first handle still writes into its own
  // folder, wherever that went.
  fs::rename(folder, dir.file("disk/moved"));
  // The old path no longer exists after the rename, so held() makes an empty folder there and the
  // registry opens a new index in it.
  const auto elsewhere =
      registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "a.dkenc", false, create);
  EXPECT_NE(elsewhere, again);
  // Written through the older handle after its folder was renamed; the row must turn up in
  // disk/moved and not at the old path.
  ASSERT_TRUE(again->localDBInsertOperation({LocalIndexEntry{"/x.txt", "", "d", "1", "1", "fid", "mpc", "enc"}}));
  velmor::Database moved(dir.file("disk/moved/a.dkenc"));
  ASSERT_TRUE(moved.open());
  // Names are stored with single quotes as part of the value, so the expected text has them too.
  EXPECT_EQ(moved.stringForQuery("SELECT NAME FROM dkfile"), "'x.txt'");

  // Batch threads that ask at once share one handle.
  std::vector<std::shared_ptr<LocalDBQueueWrapper>> seen(8);
  // Eight threads ask for a name that has no handle yet. Each writes to its own element of the
  // vector, whose size is fixed, so the results need no lock.
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      seen[i] = registry.getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "d.dkenc", true, create);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seen.front());
  for (const auto& handle : seen) EXPECT_EQ(handle, seen.front());
  // The handle keeps the dedup setting it was asked for with.
  EXPECT_TRUE(seen.front()->isDedupUser());
}

// The application rebuilds a device's index beside it, moves it onto the old one and has the daemon open it
// again: what the daemon writes through its new handle is seen by every other reader of the file. With no
// handle kept, nothing is opened.
TEST(LocalDBQueueRegistry, WritesThroughTheHandleOfARebuiltIndexReachOtherReaders) {
  testsupport::TempDir dir;
  auto& registry = LocalDBQueueRegistry::shared();
  const std::string folder = dir.file("disk/LDB");
  fs::create_directories(dir.file("disk"));
  const std::string path = folder + "/rebuilt.dkenc";
  const auto entry = [](const std::string& name) {
    return velmor::LocalIndexEntry{name, "", "d", "10", "1", "fid", "mpc", "enc:" + name};
  };
  // Nothing has asked for this index yet, so there is no handle to replace; the call returns null
  // and must not create the file.
  EXPECT_FALSE(registry.deleteOldAndRecreateLocalFMDBQueueWrapperObject(held(dir.path(), folder), "rebuilt.dkenc",
                                                                        false));
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(registry
                  .getLocalFMDBQueueWrapperObject(held(dir.path(), folder), "rebuilt.dkenc", false,
                                                  LocalDBQueueWrapper::Missing::create)
                  ->localDBInsertOperation({entry("/old.txt")}));
  const std::string beside = folder + "/rebuilt_reindex.dkenc";
  {
    // The block ends this handle before the file is moved, so the new index is closed and complete
    // when it takes the old one's place.
    velmor::LocalDBQueueWrapper made(beside, false);
    ASSERT_TRUE(made.localDBInsertOperation({entry("/found.txt")}));
  }
  // These side files belong to the old database. Left in place, SQLite could apply the old log to
  // the new file that now bears the name.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(path + suffix);
  fs::rename(beside, path);

  // The handle kept so far still has the replaced file open, and rows written through it would be
  // seen by nobody who opens the path. Hence a new handle is needed after the move.
  const auto handle =
      registry.deleteOldAndRecreateLocalFMDBQueueWrapperObject(held(dir.path(), folder), "rebuilt.dkenc", false);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->localDBInsertOperation({entry("/new.txt")}));
  // A connection of its own, opened by path, stands for another program reading the index.
  velmor::Database reader(path);
  ASSERT_TRUE(reader.open());
  auto names = reader.executeQuery("SELECT NAME FROM dkfile ORDER BY NAME");
  ASSERT_TRUE(names);
  std::vector<std::string> seen;
  while (names->next()) seen.push_back(names->stringForColumnIndex(0));
  // The row from the rebuilt file and the one written afterwards are both there, while old.txt
  // went with the file that was replaced.
  EXPECT_EQ(seen, (std::vector<std::string>{"'found.txt'", "'new.txt'"}));
}

}  // namespace local_restore_search_test
