/*
 * Checks how a restore's target folder is chosen, made or refused. RestoreDestination::prepare
 * runs for a throwaway system user and must return the standardized, resolved folder, or nothing
 * together with an errno value. After a refusal the disk is looked at as well, since a refused
 * location must leave no new folder behind. isInSystemFolder is tested by itself on plain strings,
 * and OperationModelSetup runs once to show that a refusal comes back as an error text. Tests that
 * need a real user skip themselves when they cannot have one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "daemon/engine/OperationModelSetup.h"
#include "daemon/engine/RestoreDestination.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::restore_destination_test {
namespace {

// lstat reports a link itself, so a link standing where a folder is expected fails S_ISDIR. When
// lstat fails, the zeroed struct is returned, and its mode 0 fails that check too.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(RestoreDestinationTest, AMissingFolderIsMadeWithItsParentsByTheProfilesUser) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  const auto profile = OperationProfile::forName(user->name());
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->home, user->home());
  EXPECT_EQ(profile->uid, user->uid());

  int error = -1;
  // The "/./", the "//" and the closing slash must be gone from the result:
  // "/Restores/./2024//May/" comes back as "/Restores/2024/May".
  const auto folder = RestoreDestination::prepare(user->home() + "/Restores/./2024//May/", *profile, &error);
  ASSERT_TRUE(folder) << error;
  EXPECT_EQ(*folder, user->home() + "/Restores/2024/May");
  // All three levels are new here. A parent left in root's hands would keep the user from adding
  // anything beside the restored folder later.
  for (const std::string& path : {user->home() + "/Restores", user->home() + "/Restores/2024", *folder}) {
    const struct stat st = statOf(path);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << path;
    EXPECT_EQ(st.st_uid, user->uid()) << path;
    EXPECT_EQ(st.st_gid, user->gid()) << path;
  }
  // An existing folder of the user is taken as it is.
  const auto again = RestoreDestination::prepare(*folder, *profile);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *folder);
}

TEST(RestoreDestinationTest, AFolderTheUserCannotWriteOrMakeIsRefusedAndNothingIsMade) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  const auto profile = OperationProfile::forName(user->name());
  ASSERT_TRUE(profile);
  testsupport::TempDir rootsOwn;
  ::chmod(rootsOwn.path().c_str(), 0755);
  rootsOwn.write("file", "x");
  std::filesystem::create_directory(rootsOwn.file("closed"));
  ::chmod(rootsOwn.file("closed").c_str(), 0700);
  struct Row {
    std::string location;
    int error;
  };
  const Row rows[] = {
      {rootsOwn.path(), EACCES},              // root's folder, readable by all
      {rootsOwn.file("new/deeper"), EACCES},  // would have to be made in it
      {rootsOwn.file("closed/new"), EACCES},  // below a folder the user cannot enter
      {rootsOwn.file("file"), ENOTDIR},       // not a folder
      {"relative/to/somewhere", EINVAL},
      {"", EINVAL},
  };
  for (const Row& row : rows) {
    int error = 0;
    EXPECT_FALSE(RestoreDestination::prepare(row.location, *profile, &error)) << row.location;
    EXPECT_EQ(error, row.error) << row.location;
  }
  // "new/deeper" is the row where half-done work would show: making "new" first and failing
  // afterwards would leave it here.
  EXPECT_FALSE(testsupport::TempDir::exists(rootsOwn.file("new")));
  EXPECT_FALSE(testsupport::TempDir::exists(rootsOwn.file("closed/new")));

  // So a restore there fails with the reason the clients show.
  VelmorOperationDataModel model;
  VelmorUserData record;
  record.setUserName("acct");
  const CoreOperationRequest request(
      nlohmann::json{{"operationType", 2},
                     {"operationDetailedType", 2},
                     {"operationData", {{"restoreLocation", rootsOwn.file("new")}}}});
  EXPECT_EQ(OperationModelSetup::setOperationDataObjectWithDict(model, record, request, *profile),
            std::string(RestoreDestination::kCannotBeWritten));
  // The refused location must not stay in the model, where it would look like a destination that
  // had been accepted.
  EXPECT_EQ(model.restoreDestinationPath(), "");
}

TEST(RestoreDestinationTest, SystemFoldersAreRefusedUnlessTheyHoldTheUsersHome) {
  struct Row {
    std::string path;
    std::string home;
    bool refused;
  };
  // The home matters when it lies in a system folder itself: with home "/var/lib/svc",
  // "/var/lib/svc/Restores" is allowed and "/var/lib/other" is not. The "lib" names are matched
  // more widely than the others, so "/library" is refused while "/etcetera/x" is not taken for
  // "/etc". The paths need not exist.
  const Row rows[] = {
      {"/etc", "/home/ann", true},
      {"/etc/sudoers.d", "/home/ann", true},
      {"/usr/local/share", "/home/ann", true},
      {"/bin", "/home/ann", true},
      {"/sbin/x", "/home/ann", true},
      {"/lib", "/home/ann", true},
      {"/lib64/x", "/home/ann", true},
      {"/libx32", "/home/ann", true},
      {"/boot/efi", "/home/ann", true},
      {"/dev/shm", "/home/ann", true},
      {"/proc/1", "/home/ann", true},
      {"/sys/kernel", "/home/ann", true},
      {"/run/user/1000", "/home/ann", true},
      {"/var/tmp", "/home/ann", true},
      {"/root", "/home/ann", true},
      {"/root/Restores", "/root", false},                // root's own home
      {"/var/lib/svc/Restores", "/var/lib/svc", false},  // a service user's home
      {"/var/lib/other", "/var/lib/svc", true},
      {"/home/ann/Restores", "/home/ann", false},
      {"/tmp/restore", "/home/ann", false},
      {"/etcetera/x", "/home/ann", false},  // whole components only
      {"/library", "/home/ann", true},
      {"/media/usb/Restores", "/home/ann", false},
      {"/", "/home/ann", false},
      {"/etc", "/", true},  // a home of "/" vouches for nothing
  };
  for (const Row& row : rows)
    EXPECT_EQ(RestoreDestination::isInSystemFolder(row.path, row.home), row.refused) << row.path;
}

TEST(RestoreDestinationTest, ASystemFolderIsRefusedBeforeAnythingIsMadeAlsoThroughALink) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  const auto profile = OperationProfile::forName(user->name());
  ASSERT_TRUE(profile);
  // A folder the user may write in, inside a system folder: the link in the home leads there.
  const std::string target = "/var/tmp/velmor-restore-dest-" + std::to_string(::getpid());
  std::filesystem::create_directory(target);
  ::chmod(target.c_str(), 01777);
  const std::string link = user->home() + "/to-var";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  // The target has mode 01777, so the user could write there and a lack of rights, EACCES in the
  // test above, cannot be the reason. EPERM therefore shows the system-folder rule at work. Two of
  // the four locations go through the link in the home, so a path has to be resolved before it is
  // judged.
  for (const std::string& location :
       {std::string("/etc/velmor-restore-x"), link + "/new", link, std::string("/var/tmp")}) {
    int error = 0;
    EXPECT_FALSE(RestoreDestination::prepare(location, *profile, &error)) << location;
    EXPECT_EQ(error, EPERM) << location;
  }
  EXPECT_FALSE(testsupport::TempDir::exists("/etc/velmor-restore-x"));
  EXPECT_FALSE(testsupport::TempDir::exists(target + "/new"));
  std::filesystem::remove_all(target);

  // A link to a folder of the user's own is followed: the resolved folder is the one used.
  std::filesystem::create_directory(user->home() + "/real");
  ::chown((user->home() + "/real").c_str(), user->uid(), user->gid());
  ASSERT_EQ(::symlink((user->home() + "/real").c_str(), (user->home() + "/alias").c_str()), 0);
  const auto folder = RestoreDestination::prepare(user->home() + "/alias/sub", *profile);
  ASSERT_TRUE(folder);
  // The expected path is resolved too, because the home may itself lie behind a link. If that
  // fails, "?" makes the comparison fail instead of reading an empty optional.
  EXPECT_EQ(*folder, RestoreDestination::resolvedPath(user->home() + "/real/sub").value_or("?"));
  EXPECT_TRUE(std::filesystem::is_directory(user->home() + "/real/sub"));
}

}  // namespace
}  // namespace velmor::daemon::restore_destination_test
