#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/engine/CoreOperationRequest.h"
#include "daemon/engine/OperationProfileSettings.h"
#include "tests/daemon/engine/OperationFilesFixture.h"

namespace velmor::daemon::profile_settings_test {
namespace {

using platform::PlistArray;
using platform::PlistDict;

class OperationProfileSettingsTest : public enginetest::OperationFilesFixture {
 protected:
  std::string defaultsPath() const { return homeFile(".config/velmor/Velmor.plist"); }
};

TEST_F(OperationProfileSettingsTest, SpecialFailuresAreNotifiedUnlessTheAccountTurnedThemOff) {
  struct Row {
    const char* name;
    std::optional<PlistDict> defaults;
    bool want;
  };
  const Row rows[] = {
      {"no file", std::nullopt, true},
      {"no entry of the account", PlistDict{{"other", PlistDict{{"NotifySpecialFailureState", false}}}},
       true},
      {"entry without the key", PlistDict{{"acct", PlistDict{}}}, true},
      {"false", PlistDict{{"acct", PlistDict{{"NotifySpecialFailureState", false}}}}, false},
      {"true", PlistDict{{"acct", PlistDict{{"NotifySpecialFailureState", true}}}}, true},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(defaultsPath());
    if (row.defaults) writePlist(defaultsPath(), *row.defaults);
    EXPECT_EQ(OperationProfileSettings::notifySpecialFailureStateForUser(profile_, "acct"), row.want)
        << row.name;
  }
}

TEST_F(OperationProfileSettingsTest, PowerOffReadsTheKeyWithItsTrailingBlank) {
  struct Row {
    const char* name;
    std::optional<PlistDict> defaults;
    bool want;
  };
  const Row rows[] = {
      {"no file", std::nullopt, false},
      {"with the blank", PlistDict{{"acct", PlistDict{{"PowerAfterScheduledJob ", true}}}}, true},
      {"without the blank", PlistDict{{"acct", PlistDict{{"PowerAfterScheduledJob", true}}}}, false},
      {"false", PlistDict{{"acct", PlistDict{{"PowerAfterScheduledJob ", false}}}}, false},
      {"another account's", PlistDict{{"other", PlistDict{{"PowerAfterScheduledJob ", true}}}}, false},
  };
  for (const Row& row : rows) {
    std::filesystem::remove(defaultsPath());
    if (row.defaults) writePlist(defaultsPath(), *row.defaults);
    EXPECT_EQ(
        OperationProfileSettings::isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled(profile_, "acct"),
        row.want)
        << row.name;
  }
}

TEST_F(OperationProfileSettingsTest, PermissionDeniedListOfEachKindOfBackup) {
  const std::string folder = homeFile(".local/share/velmor/acct/");
  writePlist(folder + "PermissionDeniedFolders.plist", PlistArray{"/home/a/Online"});
  writePlist(folder + "PermissionDeniedLocalFolders.plist", PlistArray{"/home/a/Local", 7, "/home/a/Local2"});
  writePlist(folder + "PermissionDeniedNetworkDriveFolders.plist", PlistArray{"/media/NAS/x"});
  struct Row {
    std::int64_t type, detailedType;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {CoreOperationRequest::kOnlineBackup, 0, {"/home/a/Online"}},
      {CoreOperationRequest::kOnlineBackup, 1, {"/media/NAS/x"}},
      {CoreOperationRequest::kLocalBackup, 8, {"/home/a/Local", "/home/a/Local2"}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(OperationProfileSettings::permissionDeniedFolders(profile_, "acct", row.type, row.detailedType),
              row.want)
        << row.type << "/" << row.detailedType;
  }
  EXPECT_TRUE(OperationProfileSettings::permissionDeniedFolders(profile_, "../acct", 0, 0).empty());
  EXPECT_TRUE(OperationProfileSettings::permissionDeniedFolders(profile_, "nobody-here", 0, 0).empty());

  // A list the user replaced with a link is not followed.
  const std::string list = folder + "PermissionDeniedFolders.plist";
  std::filesystem::rename(list, folder + "real.plist");
  std::filesystem::create_symlink(folder + "real.plist", list);
  EXPECT_TRUE(OperationProfileSettings::permissionDeniedFolders(profile_, "acct", 0, 0).empty());
}

}  // namespace
}  // namespace velmor::daemon::profile_settings_test
