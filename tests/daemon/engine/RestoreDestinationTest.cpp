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
  const auto folder = RestoreDestination::prepare(user->home() + "/Restores/./2024//May/", *profile, &error);
  ASSERT_TRUE(folder) << error;
  EXPECT_EQ(*folder, user->home() + "/Restores/2024/May");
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
  EXPECT_EQ(model.restoreDestinationPath(), "");
}

}  // namespace
}  // namespace velmor::daemon::restore_destination_test
