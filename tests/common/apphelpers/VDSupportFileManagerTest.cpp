#include "common/apphelpers/VDSupportFileManager.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <gtest/gtest.h>

#include "common/foundation/User.h"
#include "common/foundation/VDSupportFileManager.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using testsupport::TestResource;

// The forms of the ids, written as ranges the way the table is documented.
std::map<ApplicationFileId, AppPathForm> expectedForms() {
  using F = AppPathForm;
  std::map<ApplicationFileId, AppPathForm> forms;
  auto set = [&](std::initializer_list<std::pair<int, int>> ranges, F form) {
    for (const auto& [from, to] : ranges)
      for (int id = from; id <= to; ++id) forms[id] = form;
  };
  set({{0, 122}}, F::UserNormalised);
  set({{7, 7}, {9, 9}, {11, 11}, {23, 32}, {38, 38}, {57, 57}, {63, 64}, {86, 86}, {95, 95}, {102, 102},
       {111, 111}, {117, 117}},
      F::AsIs);
  set({{8, 8}, {10, 10}, {12, 13}, {39, 39}, {49, 53}, {56, 56}, {58, 60}, {66, 66}, {70, 70}, {75, 75},
       {94, 94}, {101, 101}, {104, 104}, {107, 107}, {112, 112}},
      F::Normalised);
  set({{18, 18}, {33, 34}, {55, 55}, {65, 65}, {67, 69}, {73, 74}, {87, 87}, {103, 103}, {106, 106}, {116, 116}},
      F::User);
  set({{71, 72}}, F::DriveUser);
  set({{114, 115}}, F::AccountNormalised);
  set({{41, 41}}, F::UserCounterNormalised);
  set({{92, 93}}, F::None);
  return forms;
}

const std::map<ApplicationFileId, std::string> kSomeKeys = {
    {0, "RestoresetPathTS"},         {27, "AppInterfaceTraceFilePath"}, {35, "LoginDetailsFilePath"},
    {41, "InteractiveBackupProgressFilePath"}, {49, "LastUserLoginDetailsFilePath"}, {71, "LDBLocalFolder"},
    {91, "TempFileOne"},             {94, "ProxySetting"},              {114, "EnumerationVerifySelectionSettings"},
    {115, "ExpendCollapse"},         {122, "NewLocalBackupsetSizePath"},
};

std::string sourceDir() {
  const char* dir = std::getenv("VELMOR_TEST_SOURCE_DIR");
  return dir ? dir : "";
}

platform::PlistDict resourceOf(const std::string& program) {
  auto dict = platform::PropertyList::readDictionary(sourceDir() + "/resources/" + program + "/Localizable.plist");
  EXPECT_TRUE(dict) << program << "'s resource does not parse (VELMOR_TEST_SOURCE_DIR set?)";
  return dict.value_or(platform::PlistDict{});
}

class AppFileManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { User::sharedUser().setUserName(""); }
};

// Every key's value is "<state>//<key>/./%@-%@": what survives of the doubled "/", the "/./" and the two
// placeholders tells the form, and the key in the path tells the key.
TEST_F(AppFileManagerTest, EveryIdHasItsKeyAndForm) {
  testsupport::TempDir state;
  platform::PlistDict values;
  for (ApplicationFileId id = 0; id <= 122; ++id)
    if (const auto entry = VDSupportFileManager::entryForFileId(id); entry && !entry->key.empty())
      values[std::string(entry->key)] = state.path() + "//" + std::string(entry->key) + "/./%@-%@";
  TestResource resource(values);
  User::sharedUser().setUserName("acct");
  VDSupportFileManager files;
  files.setUserName("bob");
  files.setDestinationDrive("/media/Disk");

  const std::string s = state.path();
  std::set<std::string> keys;
  for (const auto& [id, form] : expectedForms()) {
    const auto entry = VDSupportFileManager::entryForFileId(id);
    ASSERT_TRUE(entry) << id;
    EXPECT_EQ(entry->form, form) << "id " << id;
    const std::string k(entry->key);
    if (form == AppPathForm::None) {
      EXPECT_TRUE(k.empty()) << id;
      EXPECT_EQ(files.pathForApplicationFile(id), "") << id;
      continue;
    }
    EXPECT_TRUE(keys.insert(k).second) << "key used twice: " << k;
    std::string expected;
    switch (form) {
      case AppPathForm::AsIs: expected = s + "//" + k + "/./%@-%@"; break;
      case AppPathForm::Normalised: expected = s + "/" + k + "/%@-%@"; break;
      case AppPathForm::User: expected = s + "//" + k + "/./bob-"; break;
      case AppPathForm::UserNormalised: expected = s + "/" + k + "/bob-"; break;
      case AppPathForm::DriveUser: expected = s + "//" + k + "/.//media/Disk-bob"; break;
      case AppPathForm::AccountNormalised: expected = s + "/" + k + "/acct-"; break;
      case AppPathForm::UserCounterNormalised: expected = s + "/" + k + "/bob-%d"; break;
      case AppPathForm::None: break;
    }
    EXPECT_EQ(files.pathForApplicationFile(id), expected) << "id " << id;
  }
  EXPECT_EQ(keys.size(), 121u);
  for (const auto& [id, key] : kSomeKeys) EXPECT_EQ(VDSupportFileManager::entryForFileId(id)->key, key) << id;
  for (ApplicationFileId id : {123, -1, -1000}) {
    EXPECT_FALSE(VDSupportFileManager::entryForFileId(id)) << id;
    EXPECT_EQ(files.pathForApplicationFile(id), "") << id;
  }
}

TEST_F(AppFileManagerTest, AccountFormsAreEmptyUntilTheAccountRecordHasAName) {
  TestResource resource(platform::PlistDict{{"ExpendCollapse", "/s/%@/Expand.plist"},
                                            {"EnumerationVerifySelectionSettings", "/s/%@/Verify.plist"}});
  VDSupportFileManager files;
  files.setVelmorUserName("bob");
  User::sharedUser().setUserName("");
  EXPECT_EQ(files.pathForApplicationFile(114), "");
  EXPECT_EQ(files.pathForApplicationFile(115), "");
  User::sharedUser().setUserName("acct");
  EXPECT_EQ(files.pathForApplicationFile(114), "/s/acct/Verify.plist");
  EXPECT_EQ(files.pathForApplicationFile(115), "/s/acct/Expand.plist");
}

TEST_F(AppFileManagerTest, TildeIsTheHomeFolderInEveryFormAndAMissingKeyNamesNoFile) {
  TestResource resource(platform::PlistDict{{"AppInterfaceTraceFilePath", "~/logs//trace.log"},     // as is
                                            {"NodeChecklistPath", "~/%@//node.plist"},              // user
                                            {"BackupsetPath", "~/.local/share/velmor/%@/set.plist"},  // normalised
                                            {"LDBFolder", "~other/%@"}});
  VDSupportFileManager files;
  files.setUserName("bob");
  const std::string home = platform::Paths::homeDirectory();
  EXPECT_EQ(files.pathForApplicationFile(27), home + "/logs//trace.log");
  EXPECT_EQ(files.pathForApplicationFile(18), home + "/bob//node.plist");
  EXPECT_EQ(files.pathForApplicationFile(19), home + "/.local/share/velmor/bob/set.plist");
  EXPECT_EQ(files.pathForApplicationFile(67), "~other/bob");  // only the process user's "~" is expanded
  // Not the bare key, which would be a file in the folder the program was started from.
  EXPECT_EQ(files.pathForApplicationFile(28), "");
}

TEST_F(AppFileManagerTest, NamesDriveAndLoginDetails) {
  testsupport::TempDir dir;
  TestResource resource(platform::PlistDict{{"UserFolder", dir.path() + "/%@"},
                                            {"LastUserLoginDetailsFilePath", dir.path() + "/last.plist"},
                                            {"ApplicationFullName", "Velmor"}});
  VDSupportFileManager files;
  files.setVelmorUserName("anna");
  files.setUserName("bob");
  files.setVelmorUserName(std::nullopt);
  files.setUserName(std::nullopt);
  EXPECT_EQ(files.velmorUserName(), "anna");
  EXPECT_EQ(files.pathForApplicationFile(54), dir.path() + "/bob");
  files.setVelmorUserName("carl");
  EXPECT_EQ(files.pathForApplicationFile(54), dir.path() + "/carl");

  bool changed = false;
  files.setDestinationDrive("/media/A", &changed);
  EXPECT_TRUE(changed);
  files.setDestinationDrive("/media/A", &changed);
  EXPECT_FALSE(changed);
  files.setDestinationDrive("/media/B", &changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(files.destinationDrive(), "/media/B");

  EXPECT_EQ(files.applicationName(), "Velmor");
  EXPECT_EQ(files.loginDetailForKey("UserName"), "");  // no file yet
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.path() + "/last.plist",
                                               platform::PlistValue(platform::PlistDict{{"UserName", "anna"}})));
  EXPECT_EQ(files.loginDetailForKey("UserName"), "anna");
  EXPECT_EQ(files.loginDetailForKey("Missing"), "");
}

// Keys whose per-home file the daemon also forms with the home folder only: the value takes no name.
const std::set<std::string> kOnePerHome = {"BackupsetSizeFlagPath", "LocalBackupsetSizeFlagPath",
                                           "EnumerationVerifySelectionSettings"};
// Files each program keeps apart: the application runs its own tunnel in the user's folder, keeps the
// drive permissions per home, and keeps the local set window's working copy in the user's folder (the daemon
// never reads it).
const std::set<std::string> kOwnFiles = {"STunnelConfName", "STunnelPIDName", "DrivePermissions",
                                         "TempLocalBackupsetPath"};

TEST(AppResourceTest, EveryIdHasAValueWithThePlaceholdersOfItsForm) {
  const auto resource = resourceOf("app");
  ASSERT_FALSE(resource.empty());
  for (ApplicationFileId id = 0; id <= VDSupportFileManager::kLastFileId; ++id) {
    const auto entry = VDSupportFileManager::entryForFileId(id);
    if (entry->form == AppPathForm::None) continue;
    const std::string key(entry->key);
    ASSERT_TRUE(resource.count(key)) << "id " << id << " key " << key;
    const std::string value = resource.at(key).stringValue();
    const std::size_t wanted = kOnePerHome.count(key) ? 0 : VDSupportFileManager::placeholderCount(entry->form);
    EXPECT_EQ(platform::countPlaceholders(value), wanted) << key << " = " << value;
    EXPECT_EQ(value.find("/Users"), std::string::npos) << key;
    EXPECT_EQ(value.find("/Volumes"), std::string::npos) << key;
  }
  EXPECT_EQ(resource.at("ApplicationFullName").stringValue(), "Velmor");
}

// For one user and one account, a key that both resources hold names one file in both programs.
TEST(AppResourceTest, SharedKeysNameTheSameFileAsTheDaemons) {
  const auto daemonValues = resourceOf("daemon");
  const auto appValues = resourceOf("app");
  const std::string home = platform::Paths::homeDirectory();
  const passwd* entry = getpwuid(getuid());
  ASSERT_TRUE(entry && platform::Paths::homeDirectoryForUser(entry->pw_name) == home) << "a user with a home";
  const std::string user = entry->pw_name;
  User::sharedUser().setUserName("acct");

  std::map<std::string, std::string> daemonPaths;
  {
    TestResource resource(daemonValues);
    velmor::VDSupportFileManager daemonFiles;
    daemonFiles.setProfileName(user);
    daemonFiles.setUserName("acct");
    daemonFiles.setDestinationDrive("/media/Disk");
    for (ApplicationFileId id = 0; id <= velmor::VDSupportFileManager::kLastFileId; ++id) {
      const auto entry = velmor::VDSupportFileManager::entryForFileId(id);
      if (entry->key.empty()) continue;
      const std::string key(entry->key);
      std::string path = daemonFiles.pathForApplicationFile(id);
      if (entry->form == velmor::PathForm::SHP) path = platform::format(path, "acct");
      // The daemon finds the last-login details relative to the profile's home.
      if (key == "LastUserLoginDetailsFilePath") path = platform::Paths::join(home, path);
      daemonPaths[key] = platform::Paths::standardize(path);
    }
    // Keys the daemon forms outside its table: with the home folder first when the value starts there
    // (the one-per-home files included), else with the account.
    for (const auto& [key, value] : daemonValues) {
      const std::string text = value.stringValue();
      if (daemonPaths.count(key) && !kOnePerHome.count(key)) continue;
      daemonPaths[key] = platform::Paths::standardize(text.rfind("%@/.", 0) == 0 ? platform::format(text, home, "acct")
                                                                                : platform::format(text, "acct"));
    }
  }

  TestResource resource(appValues);
  VDSupportFileManager files;
  files.setUserName("acct");
  files.setDestinationDrive("/media/Disk");
  int shared = 0;
  for (ApplicationFileId id = 0; id <= VDSupportFileManager::kLastFileId; ++id) {
    const std::string key(VDSupportFileManager::entryForFileId(id)->key);
    if (key.empty() || !daemonPaths.count(key) || kOwnFiles.count(key)) continue;
    ++shared;
    EXPECT_EQ(platform::Paths::standardize(files.pathForApplicationFile(id)), daemonPaths[key])
        << "id " << id << " key " << key;
  }
  EXPECT_GT(shared, 90);
}

TEST(AppResourceTest, MakeResourceMovesTheMachineWideLocationsAndKeepsTheUsersOwn) {
  testsupport::TempDir dir;
  const std::string command = "bash '" + sourceDir() + "/scripts/make-resource' '" + dir.path() + "' app > '" +
                              dir.file("out") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(testsupport::TempDir::read(dir.file("out")), dir.file("app-bundle") + "\n");
  const auto made = platform::PropertyList::readDictionary(dir.file("app-bundle/Localizable.plist"));
  ASSERT_TRUE(made);
  const auto shipped = resourceOf("app");
  ASSERT_EQ(made->size(), shipped.size());
  EXPECT_EQ(made->at("AppInterfaceTraceFilePath").stringValue(), dir.path() + "/var/log/velmor/AppInterfaceTrace.log");
  EXPECT_EQ(made->at("BackupsetPath").stringValue(), shipped.at("BackupsetPath").stringValue());
  EXPECT_EQ(made->at("STunnelPath").stringValue(), "/usr/bin/stunnel4");
}

}  // namespace
}  // namespace velmor::app
