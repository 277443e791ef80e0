// The restore main controller: the restore location made or refused with the profile user's rights, the
// one-file version restore's location in the completion message, the scheduler hand-back that never
// restarts a schedule, and the permissions of a tree restored from an rsync account, fixed also after a
// cancel and only for online restores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "daemon/engine/RestoreDestination.h"
#include "tests/daemon/engine/MainControllerFixture.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::controllertest {
namespace {

namespace fs = std::filesystem;

// Restore locations are checked and made as the profile's user, which takes root.
class RestoreControllerTest : public MainControllerFixture {
 protected:
  void SetUp() override {
    // A skip raised in SetUp also keeps the test body from running, so without root the tests are
    // reported as skipped and not as failed.
    if (::geteuid() != 0)
      GTEST_SKIP() << "restore locations are checked as the profile's user, which needs root";
  }
};

// The same, for a throwaway profile whose home the test arranges.
class RestoreIntoProfileTest : public MainControllerFixture {
 protected:
  void SetUp() override {
    std::string whyNot;
    user_ = testsupport::TestProfile::create(&whyNot);
    // GTEST_SKIP returns from SetUp, so the line after it does not dereference an empty user_. The
    // profile can be set only once the user exists, as it takes that user's name.
    if (!user_) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
    useProfile(user_->name());
  }
  // A path of the user's, as a restore leaves it.
  std::string own(const std::string& path, mode_t mode) {
    // lchown changes the owner of a link itself. chmod follows links, so it is left out for them;
    // otherwise giving a link to the user would change the mode of the link's target.
    EXPECT_EQ(::lchown(path.c_str(), user_->uid(), user_->gid()), 0) << path;
    if (!fs::is_symlink(path)) ::chmod(path.c_str(), mode);
    return path;
  }
  std::string folder(const std::string& path, mode_t mode = 0755) {
    // Missing parents are created as well, but only the last folder gets the user's ownership and
    // the mode. A test that needs a parent to be the user's must call own on it.
    fs::create_directories(path);
    return own(path, mode);
  }
  std::string file(const std::string& path, mode_t mode) {
    std::ofstream(path) << "restored";
    return own(path, mode);
  }
  static unsigned modeOf(const std::string& path) {
    struct stat st {};
    // lstat reads the path itself without following a link, and the mask drops the file type, so
    // the result compares directly with octal modes such as 0700.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  std::unique_ptr<testsupport::TestProfile> user_;
};

// The location reported at the end comes from the manager's MRestoreLocation argument, not from
// the folder in the request. It is added only for version restore type 1: the third row has the
// same argument set and still reports no location.
TEST_F(RestoreControllerTest, AOneFileVersionRestoreTellsWhereTheFileWent) {
  managers_->setArguments({{"MRestoreLocation", "/srv/restored/a.txt"}, {"MCluPath", "/usr/lib/velmor/clu"}});
  struct Row {
    const char* name;
    int detailedType;
    int versionRestoreType;
    Json startData;
    Json completionExtra;
  };
  const Row rows[] = {
      {"one file's version",
       6,
       1,
       {{"versionRestoreType", 1}},
       {{"versionRestoreType", 1}, {"restoreLocation", "/srv/restored/a.txt"}}},
      {"one file's version from the trash",
       7,
       1,
       {{"versionRestoreType", 1}},
       {{"versionRestoreType", 1}, {"restoreLocation", "/srv/restored/a.txt"}}},
      {"several items as of a version", 6, 0, Json::object(), Json::object()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.clear();
    const Json restore = request(2, row.detailedType, 0,
                                 {{"restoreLocation", dir_.file("restored")},
                                  {"versionRestoreType", row.versionRestoreType},
                                  {"versionForRestore", 3},
                                  {"versionRestoreFileName", "/Docs/a.txt"}});
    const auto manager = startHeld(restore);
    ASSERT_TRUE(manager);
    // The start message already carries the version restore type but not the location, which joins
    // it in the completion message.
    EXPECT_EQ(sendsOfType(0)[0].message["operationData"], row.startData);
    manager->release(Ending{
        Protocols::kStatusCompleted, {{"statsData", {{"fileCountSuccessForEngine", 1}}}}, true, false});
    ASSERT_TRUE(waitForEnds());
    Json expected = row.completionExtra;
    expected["statsData"] = {{"fileCountSuccessForEngine", 1}};
    expected["completionStatus"] = 0;
    EXPECT_EQ(completion()["operationData"], expected);
  }
}

// Reason 5 makes a stopped scheduled backup ask for its schedule to be restarted and cancels the
// power-off. For a restore it changes neither: the scheduler gets an empty object and the
// power-off stays on, just as with reason 0.
TEST_F(RestoreControllerTest, AScheduledRestoreNeverRestartsItsSchedule) {
  // The space at the end of the key is part of it.
  setUserDefaults({{"PowerAfterScheduledJob ", true}});
  for (const int reason : {0, 5}) {
    SCOPED_TRACE(reason);
    host_.clear();
    const Json restore =
        request(2, 2, 1, {{"restoreLocation", dir_.file("restored")}, {"cancelType", reason}});
    ASSERT_TRUE(startHeld(restore));
    stop(restore);
    ASSERT_TRUE(waitForEnds());
    EXPECT_EQ(callsWithout({"logs:initialize", "logs:specialFailures", "logs:start"}),
              (std::vector<std::string>{"manager:cancel", "logs:powerOff", "resetSchedulerPlist",
                                        "logs:complete", "scheduleCompleted", "resetSchedulerFlag"}));
    EXPECT_EQ(host_.arguments("resetSchedulerPlist")[0], Json::object());
    EXPECT_EQ(host_.arguments("logs:powerOff")[0], true);
    EXPECT_EQ(host_.arguments("scheduleCompleted")[0], (Json{{"shouldShutDown", true}}));
    EXPECT_EQ(completion()["operationData"]["completionStatus"], 2);
  }
}

TEST_F(RestoreIntoProfileTest, AMissingLocationIsMadeForTheProfilesUserAndOneItCannotWriteFailsTheRestore) {
  const std::string wanted = user_->home() + "/Restores/May";
  // The slash added here must be gone from the path the manager gets. Neither Restores nor May
  // exists yet, so more than one level has to be made.
  start(request(2, 2, 0, {{"restoreLocation", wanted + "/"}}));
  ASSERT_TRUE(waitForEnds());
  ASSERT_EQ(managers_->made().size(), 1u);
  EXPECT_EQ(managers_->made()[0]->setup().operationData->restoreDestinationPath(), wanted);
  struct stat st {};
  ASSERT_EQ(::stat(wanted.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user_->uid());
  EXPECT_EQ(completion()["operationData"]["completionStatus"], 0);

  // Root's own folder: the user may not write there, so nothing is made and no manager runs.
  host_.clear();
  testsupport::TempDir rootsOwn;
  ::chmod(rootsOwn.path().c_str(), 0755);
  start(request(2, 2, 0, {{"restoreLocation", rootsOwn.file("new")}}));
  ASSERT_TRUE(waitForEnds());
  // The count is still the 1 from the first restore, which shows that the refused location ended
  // this one before a manager was made.
  EXPECT_EQ(managers_->made().size(), 1u);
  EXPECT_FALSE(testsupport::TempDir::exists(rootsOwn.file("new")));
  const Json data = completion()["operationData"];
  EXPECT_EQ(data["completionStatus"], 1);
  EXPECT_EQ(data["errorData"]["errorDescription"], RestoreDestination::kCannotBeWritten);
}

// The fix gives the owner the rights that are lacking: a folder goes from 0500 to 0700 and a file
// from 0000 to 0600. Every row is stopped midway, so the fix has to be part of the cancelled end
// as well.
TEST_F(RestoreIntoProfileTest, ATreeRestoredOnlineFromAnRsyncAccountGetsOwnerRightsEvenWhenCancelled) {
  const std::string home = user_->home();
  const std::string top = folder(home + "/Restores/Office Mac", 0500);
  const std::string restored = file(top + "/a.txt", 0000);
  // Lies outside the restored tree and is reached from it only through the link made next. A fix
  // that followed links would turn its 0400 into 0600.
  const std::string outside = file(home + "/outside.txt", 0400);
  fs::create_symlink(outside, top + "/link");
  own(top + "/link", 0);
  own(home + "/Restores", 0755);
  const std::string documents = folder(home + "/Documents", 0500);
  const std::string kept = file(documents + "/kept.txt", 0400);
  ::chmod(documents.c_str(), 0500);

  struct Row {
    const char* name;
    Json request;
    bool fixed;
  };
  // The tree is the nickname's folder inside the restore location. Modes are not put back between
  // rows, so the row that does change them has to come last; placed earlier, it would leave 0700
  // and 0600 for rows that expect 0500 and 0000.
  const Row rows[] = {
      {"local restore of an rsync account",
       request(3, 10, 0,
               {{"restoreLocation", home + "/Restores"},
                {"localBackupDestination", "/media/Disk"},
                {"nickName", "Office Mac"}},
               3),
       false},
      {"into the Documents folder itself",
       request(2, 2, 0, {{"restoreLocation", home}, {"nickName", "Documents"}}, 3), false},
      {"online restore of an rsync account",
       request(2, 2, 0, {{"restoreLocation", home + "/Restores"}, {"nickName", "Office Mac"}}, 3), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host_.clear();
    ASSERT_TRUE(startHeld(row.request));
    stop(row.request);
    ASSERT_TRUE(waitForEnds());
    EXPECT_EQ(completion()["operationData"]["completionStatus"], 2);
    EXPECT_EQ(modeOf(top), row.fixed ? 0700u : 0500u);
    EXPECT_EQ(modeOf(restored), row.fixed ? 0600u : 0000u);
    // Whatever ran: the link's target and the Documents folder stay as they were.
    EXPECT_EQ(modeOf(outside), 0400u);
    EXPECT_EQ(modeOf(documents), 0500u);
    EXPECT_EQ(modeOf(kept), 0400u);
  }
}

}  // namespace
}  // namespace velmor::daemon::controllertest
