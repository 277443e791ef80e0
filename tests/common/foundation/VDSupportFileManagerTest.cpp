/*
 * Checks how numeric file ids become paths: an id leads to a key and a form, the resource supplies
 * the template for the key, and the form decides which names go into it and whether the result is
 * standardized. The fixture installs a temporary resource with templates for some of the ids, and
 * the tests set names on a manager and compare complete paths. The setters, the login details read
 * from a file and the id table itself are covered too. The resource has to be in place before a
 * path is asked for.
 */
#include "common/foundation/VDSupportFileManager.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <gtest/gtest.h>

#include "platform/Paths.h"
#include "tests/support/TestResource.h"

namespace velmor {
namespace {

using testsupport::TestResource;

// Values with doubled "/", "/./" and trailing "/" show which forms are standardized and which are not.
platform::PlistDict formValues(const std::string& state) {
  // The trailing comments give the id and the form of each key. Ids 9 and 68 hold similar clutter
  // on purpose: the first must come back untouched, the second cleaned up.
  return {
      {"ApplicationFullName", "Velmor"},
      {"ApplicationRootFolderPath", state + "//root/./"},                         // 9 V
      {"RemoteEnumerationFileListPath", state + "//remote/./list.txt/"},          // 68 S
      {"NodeChecklistPath", state + "//%@/node.plist"},                           // 19 U
      {"SourceAFilePath", state + "//%@/./a.txt"},                                // 15 SU
      {"ApplicationUserDefault", "%@//defaults.plist"},                           // 0 H
      {"MonitorUserDefaultsFile", "%@//monitor/./m.plist"},                       // 5 SH
      {"BackupsetPath", "%@//share/%@/set.plist/"},                               // 20 SHU
      {"LocalDriveUsedSpace", "%@//used/%@.plist"},                               // 103 HU
      {"LocalFolderForDestinationDrive", "%@//Velmor/%@"},                        // 115 DU
      {"LoginDetailsFilePath", "%@//cfg/%@/LoginDetails.plist"},                  // 36 SHP
      {"InteractiveBackupProgressFilePath", state + "//%@/progress_%@.plist"},    // 41 SUD
      {"DBPathXMLFilePath", "%@//Velmor/%@/dbpaths.xml"},                         // 113 PU
      {"ProxySetting", "~//proxy/./settings.plist"},                              // 90 S
      {"ShortcutPath", "~root/shortcut/"},                                        // 14 S
  };
}

// The home folder is looked up rather than written out, so the expectations hold wherever the
// account's home lies. A failed lookup is recorded as a test failure, and "" lets the caller go
// on.
std::string homeOf(const char* user) {
  const auto home = platform::Paths::homeDirectoryForUser(user);
  EXPECT_TRUE(home && !home->empty()) << user;
  return home.value_or("");
}

class VDSupportFileManagerTest : public ::testing::Test {
 protected:
  // Must stay ahead of resource_: members are built in declaration order, and the templates
  // contain this folder's path.
  testsupport::TempDir state_;
  TestResource resource_{formValues(state_.path())};
};

TEST_F(VDSupportFileManagerTest, FormsEveryKindOfPath) {
  VDSupportFileManager files;
  files.setUserName("bob");
  // The profile has to name an existing account, since the home folder is looked up from it.
  files.setProfileName("root");
  files.setDestinationDrive("/media/Disk", true);
  const std::string s = state_.path();
  const std::string home = homeOf("root");

  // In id 20 the first "%@" takes the home folder and the second the user name;
  // "home//share/bob/set.plist/" then loses its doubled and trailing slashes. Id 115 takes the
  // drive instead of the home folder and is not cleaned, so the doubled slash after /media/Disk
  // stays.
  const struct {
    ApplicationFileId id;
    std::string expected;
  } cases[] = {
      {9, s + "//root/./"},                                   // V
      {68, s + "/remote/list.txt"},                           // S
      {19, s + "//bob/node.plist"},                           // U
      {15, s + "/bob/a.txt"},                                 // SU
      {0, home + "//defaults.plist"},                         // H
      {5, home + "/monitor/m.plist"},                         // SH
      {20, home + "/share/bob/set.plist"},                    // SHU
      {103, home + "//used/bob.plist"},                       // HU
      {115, "/media/Disk//Velmor/bob"},                       // DU
      {36, home + "/cfg/%@/LoginDetails.plist"},              // SHP keeps "%@"
      {41, s + "/bob/progress_%d.plist"},                     // SUD keeps "%d"
      {113, "%@//Velmor/bob/dbpaths.xml"},                    // PU begins with the caller's "%@"
      {88, ""}, {89, ""}, {-1, ""}, {116, ""}, {INT_MIN, ""}, {INT_MAX, ""},  // E and outside the table
  };
  for (const auto& c : cases) EXPECT_EQ(files.pathForApplicationFile(c.id), c.expected) << "id " << c.id;
}

TEST_F(VDSupportFileManagerTest, TildeBecomesTheHomeFolderOfTheProcessOrTheNamedUser) {
  const passwd* self = getpwuid(geteuid());
  ASSERT_NE(self, nullptr);
  VDSupportFileManager files;
  // No names are set on this manager, so "~" cannot come from a profile: it is the home folder of
  // the effective user, as the password database has it.
  EXPECT_EQ(files.pathForApplicationFile(90), std::string(self->pw_dir) + "/proxy/settings.plist");
  // "~root" names its account, so the result is the same whoever runs the test.
  EXPECT_EQ(files.pathForApplicationFile(14), homeOf("root") + "/shortcut");
  if (geteuid() == 0) {
    EXPECT_EQ(files.pathForApplicationFile(90), homeOf("root") + "/proxy/settings.plist");
  }
}

TEST_F(VDSupportFileManagerTest, UnsetNamesGiveEmptyComponents) {
  VDSupportFileManager files;
  // An empty name in "//%@/node.plist" leaves three slashes in a row, which this form keeps. Id 20
  // becomes "//share//set.plist/" and is then standardized to "/share/set.plist", a path at the
  // root of the file system. Nothing reports the unset names, so callers have to set them first.
  EXPECT_EQ(files.pathForApplicationFile(19), state_.path() + "///node.plist");
  EXPECT_EQ(files.pathForApplicationFile(20), "/share/set.plist");
  EXPECT_EQ(files.pathForApplicationFile(115), "//Velmor/");
}

TEST_F(VDSupportFileManagerTest, TemplatesUseTheNameLastGivenToEitherSetter) {
  auto nodeOf = [&](const std::string& user) { return state_.path() + "//" + user + "/node.plist"; };

  // Both setters feed the name used in templates, but velmorUserName() reports only what
  // setVelmorUserName was given. After "a" and then "b", the path holds b while velmorUserName()
  // still says a.
  VDSupportFileManager velmorThenUser;
  velmorThenUser.setVelmorUserName("a");
  velmorThenUser.setUserName("b");
  EXPECT_EQ(velmorThenUser.velmorUserName(), "a");
  EXPECT_EQ(velmorThenUser.pathForApplicationFile(19), nodeOf("b"));

  VDSupportFileManager userThenVelmor;
  userThenVelmor.setUserName("b");
  userThenVelmor.setVelmorUserName("a");
  EXPECT_EQ(userThenVelmor.velmorUserName(), "a");
  EXPECT_EQ(userThenVelmor.pathForApplicationFile(19), nodeOf("a"));

  VDSupportFileManager onlyUser;
  // setUserName alone leaves the other name empty, and isVelmorApplication() stays false.
  onlyUser.setUserName("b");
  EXPECT_EQ(onlyUser.velmorUserName(), "");
  EXPECT_FALSE(onlyUser.isVelmorApplication());
}

TEST_F(VDSupportFileManagerTest, NilIsIgnoredBySetters) {
  VDSupportFileManager files;
  files.setVelmorUserName("a");
  files.setDestinationDrive("/media/Disk");
  files.setProfileName("root");

  // Each nullopt must leave the earlier value alone, including the home folder that came with the
  // profile. If nil were stored as empty text, the path for id 115 would shrink from
  // "/media/Disk//Velmor/a" to "//Velmor/".
  files.setUserName(std::nullopt);
  files.setVelmorUserName(std::nullopt);
  files.setDestinationDrive(std::nullopt, true);
  files.setProfileName(std::nullopt);

  EXPECT_EQ(files.velmorUserName(), "a");
  EXPECT_EQ(files.destinationDrive(), "/media/Disk");
  EXPECT_EQ(files.profile(), "root");
  EXPECT_EQ(files.homeDirectory(), homeOf("root"));
  EXPECT_EQ(files.pathForApplicationFile(115), "/media/Disk//Velmor/a");

  // An empty text is a value, not nil.
  files.setUserName("");
  EXPECT_EQ(files.pathForApplicationFile(115), "/media/Disk//Velmor/");
}

TEST_F(VDSupportFileManagerTest, UnknownProfileKeepsTheNameWithoutAHomeFolder) {
  VDSupportFileManager files;
  files.setProfileName("root");
  // The home folder found for root must go when the name changes, or paths for the new profile
  // would still lead into root's home.
  files.setProfileName("no-such-user-velmor");
  EXPECT_EQ(files.profile(), "no-such-user-velmor");
  EXPECT_EQ(files.homeDirectory(), "");
}

TEST_F(VDSupportFileManagerTest, ApplicationNameComesFromTheResource) {
  EXPECT_EQ(VDSupportFileManager().applicationName(), "Velmor");
}

TEST(VDSupportFileManagerNoResourceTest, PathsAreFormedFromTheKeysThemselves) {
  // Without a resource the lookup gives back the key, so the path is the key's own text. These
  // keys hold no "%@", which is why "bob" appears nowhere.
  TestResource missing(std::nullopt);
  VDSupportFileManager files;
  files.setUserName("bob");
  EXPECT_EQ(files.pathForApplicationFile(9), "ApplicationRootFolderPath");
  EXPECT_EQ(files.pathForApplicationFile(68), "RemoteEnumerationFileListPath");
  EXPECT_EQ(files.pathForApplicationFile(15), "SourceAFilePath");
  EXPECT_EQ(files.pathForApplicationFile(88), "");
  EXPECT_EQ(files.applicationName(), "ApplicationFullName");
}

TEST(VDSupportFileManagerLoginDetailTest, ReadsTheLastLoginDetails) {
  testsupport::TempDir dir;
  TestResource resource(
      platform::PlistDict{{"LastUserLoginDetailsFilePath", dir.path() + "//last/./LastLoginDetails.plist"}});
  VDSupportFileManager files;

  // The same manager is asked before the file exists, after it is written and after it is damaged,
  // so the details have to be read again on each call.
  EXPECT_EQ(files.loginDetailForKey("ztssrvrport"), "");  // no file yet

  dir.write("last/LastLoginDetails.plist", platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{
                                               {"ztssrvrport", "8443"}, {"Count", 7}, {"List", platform::PlistArray{}}})));
  EXPECT_EQ(files.loginDetailForKey("ztssrvrport"), "8443");
  // A number comes back as decimal text. An array gives the same "" as an absent key, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(files.loginDetailForKey("Count"), "7");
  EXPECT_EQ(files.loginDetailForKey("List"), "");
  EXPECT_EQ(files.loginDetailForKey("Absent"), "");

  // The file now breaks off inside the dictionary. Nothing is taken from it, and the earlier
  // "8443" is not reused.
  dir.write("last/LastLoginDetails.plist", "<plist><dict><key>ztssrvrport");
  EXPECT_EQ(files.loginDetailForKey("ztssrvrport"), "");
}

TEST(VDSupportFileManagerTableTest, EntriesKeepTheirKeysAndForms) {
  EXPECT_EQ(VDSupportFileManager::entryForFileId(68)->key, "RemoteEnumerationFileListPath");
  // Keys must match the resource letter for letter, so the spelling of this one and of id 48 has
  // to stay as it is.
  EXPECT_EQ(VDSupportFileManager::entryForFileId(12)->key, "DeamonPreferencePath");
  EXPECT_EQ(VDSupportFileManager::entryForFileId(48)->key, "LoginCheckilePath");
  EXPECT_EQ(VDSupportFileManager::entryForFileId(88)->form, PathForm::E);
  EXPECT_EQ(VDSupportFileManager::entryForFileId(89)->key, "");
  // Valid ids run from 0 to 115. One step outside on either side gives no entry, so check the
  // result before dereferencing it.
  EXPECT_FALSE(VDSupportFileManager::entryForFileId(-1));
  EXPECT_FALSE(VDSupportFileManager::entryForFileId(116));
  // Every id but 88 and 89 has a key of its own.
  std::set<std::string_view> keys;
  for (ApplicationFileId id = 0; id <= 115; ++id) {
    const auto entry = VDSupportFileManager::entryForFileId(id);
    ASSERT_TRUE(entry);
    if (id == 88 || id == 89) continue;
    EXPECT_NE(entry->form, PathForm::E) << id;
    // insert returns false in second when the key is already there, which names the id that
    // repeats it. The set holds views, not copies, so it relies on the key text outliving the
    // local entry. Of the 116 ids, leaving out 88 and 89 gives the 114 expected below.
    EXPECT_TRUE(keys.insert(entry->key).second) << "duplicate key at id " << id;
  }
  EXPECT_EQ(keys.size(), 114u);
}

}  // namespace
}  // namespace velmor
