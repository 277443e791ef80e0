// The attribute lists of the backup databases an older backup's set leads to: which items lead to a
// database, the staged folders of one run and the server locations of each kind, a database the profile's
// user cannot read, and a slow upload of one run that the next run leaves alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "common/foundation/VDXattrWrapper.h"
#include "daemon/legacy/LegacyXattrStep.h"
#include "platform/PropertyList.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;

class LegacyXattrStepTest : public LegacyFixture {
 protected:
  LegacyXattrStepTest() : volumes_(dir_.file("media")) { addResourceValues({{"VolumesRoot", volumes_}}); }

  // A database with one machine folder and one dated backup, carrying a "user." attribute.
  std::string database(const std::string& at) {
    const std::string db = at + "/Backups.backupdb";
    fs::create_directories(db + "/Mac/2026-01-01-010101/Users");
    VDXattrWrapper::setData("v", "user.tm", db + "/Mac", false);
    return db;
  }
  struct Upload {
    std::string listFile, serverPath;
  };
  ClientVDXattrBackupManager::UploadRunner recorder() {
    return [this](Backup&, const std::string& listFile, const std::string& serverPath) {
      std::unique_lock lock(mutex_);
      uploads_.push_back({listFile, serverPath});
      seen_.notify_all();
      return 0;
    };
  }
  LegacyXattrStep::Run run(std::vector<std::string> set, int type = 0, std::string destination = "/Office") const {
    LegacyXattrStep::Run r;
    r.backupSet = std::move(set);
    r.user.setUserName("acct");
    r.user.setZTSUser(true);
    r.accountType = type;
    r.destinationPath = std::move(destination);
    return r;
  }
  // Runs the step and waits for its end.
  void runStep(LegacyXattrStep& step, LegacyXattrStep::Run r) {
    std::promise<void> finished;
    step.backupXattributes(std::move(r), [&] { finished.set_value(); });
    finished.get_future().wait();
  }
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }

  std::string volumes_;
  testsupport::FakeDaemonServices::Scoped services_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<Upload> uploads_;
};

TEST_F(LegacyXattrStepTest, BackupSetItemsLeadToTheirDatabase) {
  const std::string tm = database(volumes_ + "/TM");
  fs::create_directories(volumes_ + "/Plain");
  fs::create_directories(dir_.file("elsewhere/TM"));
  database(dir_.file("elsewhere/TM"));
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {volumes_ + "/TM", tm},
      {tm + "/Mac/2026-01-01-010101/Users", tm},
      {tm, tm},
      {volumes_ + "/Plain", std::nullopt},
      // Outside the volumes root only a path naming the database leads to it.
      {dir_.file("elsewhere/TM"), std::nullopt},
      {dir_.file("elsewhere/TM/Backups.backupdb/Mac"), dir_.file("elsewhere/TM/Backups.backupdb")},
      {"/Backups.backupdbx/y", std::nullopt},
  };
  for (const auto& [item, want] : rows) EXPECT_EQ(LegacyXattrStep::databasePathFor(item), want) << item;
}

TEST_F(LegacyXattrStepTest, ServerLocationsAndFolderNames) {
  const std::string db = "/media/TM/Backups.backupdb";
  EXPECT_EQ(LegacyXattrStep::serverLocation(LegacyKind::online, 0, "/Office", db), "/Office" + db);
  EXPECT_EQ(LegacyXattrStep::serverLocation(LegacyKind::local, 0, "Backups/Office", db), "/Backups/Office" + db);
  EXPECT_EQ(LegacyXattrStep::serverLocation(LegacyKind::online, 2, "/Office", db), "/" + db);
  EXPECT_EQ(LegacyXattrStep::serverLocation(LegacyKind::local, 2, "/Dest", db), "/Dest" + db);
  EXPECT_EQ(LegacyXattrStep::folderName(1), "1");
  EXPECT_EQ(LegacyXattrStep::folderName(3), "123");
}

TEST_F(LegacyXattrStepTest, ThreeDatabasesAreStagedInTheirOwnFoldersAndUploadedBesideEachDatabase) {
  std::vector<std::string> dbs;
  for (const char* volume : {"A", "B", "C"}) dbs.push_back(database(volumes_ + "/" + volume));
  if (!VDXattrWrapper::dataForKey("user.tm", dbs[0] + "/Mac", false))
    GTEST_SKIP() << "the temporary folder's file system refuses user attributes";
  std::map<std::string, std::string> staged;  // folder name -> list names, read while the upload runs
  LegacyXattrStep step(LegacyKind::online, profile_.name,
                       [&](Backup&, const std::string& listFile, const std::string& serverPath) {
                         std::lock_guard lock(mutex_);
                         uploads_.push_back({listFile, serverPath});
                         staged[fs::path(listFile).parent_path().filename().string()] =
                             testsupport::TempDir::read(listFile);
                         return 0;
                       });
  runStep(step, run({volumes_ + "/A", dbs[1] + "/Mac", volumes_ + "/C", dir_.file("not-a-database")}));
  const auto done = uploads();
  ASSERT_EQ(done.size(), 3u);
  std::set<std::string> servers;
  for (const auto& upload : done) servers.insert(upload.serverPath);
  EXPECT_EQ(servers, (std::set<std::string>{"/Office" + dbs[0], "/Office" + dbs[1], "/Office" + dbs[2]}));
  EXPECT_EQ(staged, (std::map<std::string, std::string>{{"1", ".__Mac.idxlist"}, {"12", ".__Mac.idxlist"},
                                                        {"123", ".__Mac.idxlist"}}));
  // The run's folder goes after its last upload.
  EXPECT_TRUE(fs::is_empty(dir_.file("state/users/acct/TimeMachine")));
}

TEST_F(LegacyXattrStepTest, ASlowUploadOfOneRunSurvivesTheNextRun) {
  database(volumes_ + "/TM");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::string> firstList;
  bool first = true;
  LegacyXattrStep step(LegacyKind::online, profile_.name,
                       [&](Backup&, const std::string& listFile, const std::string&) {
                         {
                           std::unique_lock lock(mutex_);
                           if (!first) return 0;
                           first = false;
                         }
                         firstList.set_value(listFile);
                         released.wait();
                         // Still there, though a whole second run came and went meanwhile.
                         EXPECT_TRUE(fs::exists(listFile));
                         return 0;
                       });
  std::promise<void> firstDone;
  step.backupXattributes(run({volumes_ + "/TM"}), [&] { firstDone.set_value(); });
  const std::string list = firstList.get_future().get();
  runStep(step, run({volumes_ + "/TM"}));
  EXPECT_TRUE(fs::exists(list));
  release.set_value();
  firstDone.get_future().wait();
  EXPECT_FALSE(fs::exists(list));
}

TEST_F(LegacyXattrStepTest, ADatabaseTheProfilesUserCannotReadIsSkipped) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  ::chmod(dir_.path().c_str(), 0755);
  const std::string open = database(volumes_ + "/Open");
  const std::string closed = database(volumes_ + "/Closed");
  ::chmod(closed.c_str(), 0700);  // root's alone
  for (fs::path p = open; p.string().size() >= dir_.path().size(); p = p.parent_path()) ::chmod(p.c_str(), 0755);
  LegacyXattrStep step(LegacyKind::online, user->name(), recorder());
  runStep(step, run({volumes_ + "/Closed", volumes_ + "/Open"}));
  const auto done = uploads();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].serverPath, "/Office" + open);
  EXPECT_EQ(fs::path(done[0].listFile).parent_path().filename(), "1");
}

}  // namespace
}  // namespace velmor::daemon::legacytest
