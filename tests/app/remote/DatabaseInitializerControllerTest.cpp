// The device re-index against the stand-in: its arguments, the rows it writes, and when the rebuilt
// database takes the old one's place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/remote/DatabaseInitializerController.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/db/Database.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "tests/app/remote/RemoteTestRig.h"
#include "tests/support/TestResource.h"

using velmor::app::DatabaseInitializerController;
using velmor::app::DatabaseInitializerControllerDelegate;
namespace fs = std::filesystem;

namespace remote_test {

class ReindexRecorder : public DatabaseInitializerControllerDelegate {
 public:
  void databaseInitialisationDidStart(DatabaseInitializerController&) override { events.push_back("start"); }
  void databaseInitialisationDidFinish(DatabaseInitializerController&) override { events.push_back("finished"); }
  void databaseInitialisationDidFailWitherror(const std::string& error) override { events.push_back("failure: " + error); }
  std::vector<std::string> events;
};

class DatabaseInitializerControllerTest : public ::testing::Test {
 protected:
  DatabaseInitializerControllerTest()
      : resource(platform::PlistDict{{"LDBLocalFolder", "%@/Velmor/%@/LDBNEW"}}) {
    auto& files = velmor::app::VDSupportFileManager::vdFileManager();
    files.setVelmorUserName("Ann");
    files.setDestinationDrive(drive());
    fs::create_directories(destination());
  }
  std::string drive() const { return rig.standIn.dir().file("media/Disk"); }
  std::string destination() const { return drive() + "/Velmor/Ann"; }
  // A stored version of a file of the computer MacBook on the device.
  void storeVersion(const std::string& path, int version) const {
    rig.standIn.dir().write("media/Disk/Velmor/Ann/MacBook" + path + "_DKVER" + std::to_string(version), "v" + std::to_string(version));
  }
  // An old database at folder holding one file row 'old.txt'.
  static void makeOldDatabase(const std::string& folder) {
    velmor::LocalVDDatabaseWrapper wrapper;
    wrapper.setIsDedupServer(false);
    wrapper.setPause([](std::chrono::milliseconds) {});
    wrapper.setIsCalledFromReindexing(true);
    ASSERT_TRUE(wrapper.initializeDatabaseAtPath(folder, "Ann", true));
    ASSERT_TRUE(wrapper.initializeReIndex());
    velmor::LocalIndexResultRecord r;
    for (const auto& [k, v] : std::map<std::string, std::string>{{"FilePath", "old.txt"}, {"FileModificationTime", "t"},
                                                                {"FileSize", "1"}, {"VersionNumber", "1"}, {"folderID", "f"},
                                                                {"mpcName", "m"}, {"encFilename", "e"}})
      r.set(k, v);
    wrapper.addFilesToDatabase({r}, "/");
    ASSERT_TRUE(wrapper.concludeReIndex());
  }
  static std::vector<std::string> rows(const std::string& database, const std::string& sql) {
    velmor::Database db(database);
    std::vector<std::string> out;
    if (!db.open()) return out;
    auto rs = db.executeQuery(sql);
    while (rs && rs->next()) {
      std::string row;
      for (int i = 0; i < rs->columnCount(); ++i) row += (i ? "|" : "") + rs->stringForColumnIndex(i);
      out.push_back(row);
    }
    return out;
  }
  std::shared_ptr<DatabaseInitializerController> controller() {
    auto made = DatabaseInitializerController::create();
    made->setDelegate(recorder);
    made->setDestinationDrive(destination());
    made->setMpcName("MacBook");
    made->setMExecutorPath(testsupport::StandInUtility::program());
    return made;
  }
  // For what reaches no main-queue block: polls, bounded against a hang.
  static bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  void waitForEvents(std::size_t count) {
    ASSERT_TRUE(rig.pump.runUntil([&] { return recorder->events.size() >= count; }));
  }

  RemoteTestRig rig;
  testsupport::TestResource resource;
  std::shared_ptr<ReindexRecorder> recorder = std::make_shared<ReindexRecorder>();
};

TEST_F(DatabaseInitializerControllerTest, TheUtilityWalksTheDeviceAsTheAccountsUser) {
  auto reindex = controller();
  EXPECT_EQ(reindex->reindexArguments("/o", "/e"),
            (std::vector<std::string>{testsupport::StandInUtility::program(), "--torvanedb-recreate",
                                      "--portable-dest=" + destination(), "--o=/o", "--e=/e", "--user=ann"}));
  EXPECT_EQ(reindex->databaseFolder(), destination() + "/LDBNEW/");
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  reindex->setServerRootDestinationPath("dev1");
  EXPECT_EQ(reindex->reindexArguments("/o", "/e").back(), "--server-root=dev1");
  EXPECT_EQ(reindex->databaseFolder(), destination() + "/LDBNEW/dev1/");
}

TEST_F(DatabaseInitializerControllerTest, ARebuildKeepsTheHighestVersionOfEachFileAndReplacesTheOldDatabase) {
  const std::string folder = destination() + "/LDBNEW/";
  makeOldDatabase(folder);
  storeVersion("/Users/ann/a.txt", 1);
  storeVersion("/Users/ann/a.txt", 2);
  auto reindex = controller();
  reindex->startIndexing();
  waitForEvents(2);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "finished"}));
  const std::string database = folder + "Ann.dkenc";
  EXPECT_EQ(rows(database, "SELECT NAME, LEVEL_NO FROM dkfolder ORDER BY NAME"),
            (std::vector<std::string>{"'/'|0", "'/MacBook/'|1", "'/MacBook/Users/'|2", "'/MacBook/Users/ann/'|3"}));
  EXPECT_EQ(rows(database, "SELECT NAME, FILE_OR_FOLDER, MPC, ENC_NAME FROM dkfile"),
            (std::vector<std::string>{"'a.txt'|2|MacBook|a.txt_DKVER2"}));
  EXPECT_FALSE(fs::exists(folder + "Ann_reindex.dkenc"));
  EXPECT_FALSE(reindex->isRunning());
  // The utility's work files went with the run.
  const auto call = rig.standIn.call(1);
  EXPECT_FALSE(fs::exists(fs::path(RemoteTestRig::option(*call, "--o")).parent_path()));
}

TEST_F(DatabaseInitializerControllerTest, ADedupAccountsDatabaseIsBuiltBelowItsDeviceId) {
  velmor::app::DKUtility::setUserTypeWithDedupState(true);
  storeVersion("/Docs/b.txt", 1);
  auto reindex = controller();
  reindex->setServerRootDestinationPath("dev1");
  reindex->startIndexing();
  waitForEvents(2);
  EXPECT_EQ(recorder->events.back(), "finished");
  EXPECT_EQ(RemoteTestRig::option(*rig.standIn.call(1), "--server-root"), "dev1");
  EXPECT_EQ(rows(destination() + "/LDBNEW/dev1/Ann.dkenc", "SELECT NAME FROM dkfile"),
            (std::vector<std::string>{"'b.txt'"}));
}

TEST_F(DatabaseInitializerControllerTest, ErrorTextOrNothingFoundKeepsTheOldDatabase) {
  const std::string folder = destination() + "/LDBNEW/";
  makeOldDatabase(folder);
  struct Case {
    const char* name;
    std::string script;
    bool storeFile;
    std::string failure;
  } cases[] = {
      {"error text", "error-text vdzts error: read failure\n", true, "failure: vdzts error: read failure\n"},
      {"no file on the device", "", false, std::string("failure: ") + DatabaseInitializerController::kNothingFound},
  };
  for (const auto& c : cases) {
    fs::remove_all(destination() + "/MacBook");
    if (c.storeFile) storeVersion("/Docs/new.txt", 1);
    rig.standIn.setScript(c.script);
    recorder->events.clear();
    auto reindex = controller();
    reindex->startIndexing();
    waitForEvents(2);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", c.failure})) << c.name;
    // Nothing further comes for this run.
    ASSERT_TRUE(rig.pump.runUntil([&] { return !reindex->isRunning(); })) << c.name;
    EXPECT_EQ(rows(folder + "Ann.dkenc", "SELECT NAME FROM dkfile"), (std::vector<std::string>{"'old.txt'"})) << c.name;
    EXPECT_FALSE(fs::exists(folder + "Ann_reindex.dkenc")) << c.name;
  }
}

// A resource without the device-database key names no folder: nothing runs and no database is made in the
// folder the program was started from.
TEST_F(DatabaseInitializerControllerTest, NoDatabaseFolderStartsNothing) {
  storeVersion("/Docs/a.txt", 1);
  testsupport::TestResource without(platform::PlistDict{});
  auto reindex = controller();
  ASSERT_EQ(reindex->databaseFolder(), "");
  reindex->startIndexing();
  EXPECT_EQ(recorder->events, std::vector<std::string>{std::string("failure: ") +
                                                       DatabaseInitializerController::kNoDatabaseFolder});
  EXPECT_FALSE(reindex->isRunning());
  EXPECT_EQ(rig.standIn.callCount(), 0);
  EXPECT_FALSE(fs::exists("Ann_reindex.dkenc"));
}

TEST_F(DatabaseInitializerControllerTest, AnEjectedDeviceKeepsItsOldDatabase) {
  makeOldDatabase(destination() + "/LDBNEW/");
  storeVersion("/Docs/a.txt", 1);
  storeVersion("/Docs/b.txt", 1);
  rig.standIn.setScript("slow 1500\n");
  auto reindex = controller();
  reindex->startIndexing();
  // Once the utility has walked the device and written its first line, the device goes away.
  ASSERT_TRUE(waitUntil([&] {
    const auto call = rig.standIn.call(1);
    return call && !testsupport::TempDir::read(RemoteTestRig::option(*call, "--o")).empty();
  }));
  const std::string moved = rig.standIn.dir().file("ejected");
  fs::rename(drive(), moved);
  waitForEvents(2);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", std::string("failure: ") + DatabaseInitializerController::kEjected}));
  EXPECT_EQ(rows(moved + "/Velmor/Ann/LDBNEW/Ann.dkenc", "SELECT NAME FROM dkfile"), (std::vector<std::string>{"'old.txt'"}));
}

TEST_F(DatabaseInitializerControllerTest, AStopKeepsTheOldDatabaseAndLeavesNoRebuiltOne) {
  const std::string folder = destination() + "/LDBNEW/";
  makeOldDatabase(folder);
  storeVersion("/Docs/a.txt", 1);
  rig.standIn.setScript("slow 60000\n");
  auto reindex = controller();
  reindex->startIndexing();
  ASSERT_TRUE(waitUntil([&] { return rig.standIn.callCount() == 1; }));
  reindex->stopIndexing();
  waitForEvents(2);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start", "failure: stop re-Indexing"}));
  // The abandoned database goes on the work's queue.
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(folder + "Ann_reindex.dkenc"); }));
  EXPECT_EQ(rows(folder + "Ann.dkenc", "SELECT NAME FROM dkfile"), (std::vector<std::string>{"'old.txt'"}));

  // Dropping a running re-index tells nothing more and leaves no rebuilt database either.
  recorder->events.clear();
  auto dropped = controller();
  dropped->startIndexing();
  ASSERT_TRUE(waitUntil([&] { return rig.standIn.callCount() == 2 && fs::exists(folder + "Ann_reindex.dkenc"); }));
  dropped.reset();
  EXPECT_TRUE(waitUntil([&] { return !fs::exists(folder + "Ann_reindex.dkenc"); }));
  bool marker = false;
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(rig.pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"start"}));
}

}  // namespace remote_test
