// The files continuous protection reads: the profile's backup-set list only as the user's own regular
// file, the machine settings file with numbers or their texts, the hidden-file choice and the storage
// utilities' command names.
#include "daemon/scheduler/CDPAccountFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

using namespace velmor::daemon;

namespace {

// Path templates whose "%@" marks are filled in by the code under test. BackupsetPath takes the
// profile's home and then the account, the CDP files take the account alone, and
// ApplicationUserDefault takes the home alone, so the accounts of one profile share that settings
// file.
platform::PlistDict cdpFilesResource(const testsupport::TempDir& dir) {
  return {{"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
          {"CDPFilePath", dir.file("users/%@/CDP.plist")},
          {"CDPTempFile", dir.file("users/%@/CDPTemp.plist")},
          {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
          {"ExecuterPathZTS", "/opt/velmor/bin/velmor-storage-utility"},
          {"ExecuterPathDedupZTS", "/opt/velmor/bin/short"}};
}

}  // namespace

TEST(CDPAccountFilesTest, TheSettingsTakeNumbersOrTheirTextsAndAMissingFileIsOff) {
  testsupport::TempDir dir;
  testsupport::TestResource resource(cdpFilesResource(dir));
  struct {
    const char* name;
    std::optional<platform::PlistDict> file;
    std::int64_t enabled, frequency;
  } cases[] = {
      {"numbers", platform::PlistDict{{"Enabled", 1}, {"Frequency", 10}}, 1, 10},
      {"texts", platform::PlistDict{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", "acct"}}, 1, 30},
      {"off", platform::PlistDict{{"Enabled", 0}, {"Frequency", 1}}, 0, 1},
      {"no file", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    // Clears what the row before left behind; without this the "no file" row would read the "off"
    // row's file.
    std::filesystem::remove_all(dir.file("users"));
    if (c.file) {
      // Writing a placeholder makes the account's folder, which has to exist before CDP.plist is
      // written into it.
      dir.write("users/acct/.keep", "");
      ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("users/acct/CDP.plist"), platform::PlistValue(*c.file)));
    }
    const auto settings = CDPAccountFiles::readSettings("acct");
    EXPECT_EQ(settings.enabled, c.enabled) << c.name;
    EXPECT_EQ(settings.frequency, c.frequency) << c.name;
  }
  // Put into the template, "../acct" would give users/../acct/CDP.plist, a path outside users.
  // Such a name yields settings that are off and an empty spill path.
  EXPECT_EQ(CDPAccountFiles::readSettings("../acct").enabled, 0) << "no plain name reads nothing";
  EXPECT_EQ(CDPAccountFiles::spillPath("acct"), dir.file("users/acct/CDPTemp.plist"));
  EXPECT_EQ(CDPAccountFiles::spillPath("../acct"), "");
  // The kernel keeps 15 bytes of a command name.
  EXPECT_EQ(CDPAccountFiles::utilityProcessNames(), (std::vector<std::string>{"velmor-storage-", "short"}));
}

TEST(CDPAccountFilesTest, TheBackupSetIsReadOnlyFromTheUsersOwnFile) {
  std::string whyNot;
  const auto profile = testsupport::TestProfile::create(&whyNot);
  // The ownership checks need a real second user, so the test is skipped where none can be made.
  if (!profile) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
  testsupport::TempDir dir;
  testsupport::TestResource resource(cdpFilesResource(dir));
  const std::string folder = profile->home() + "/.local/share/velmor/acct";
  const std::string file = folder + "/BackupSet.plist";
  std::filesystem::create_directories(folder);
  // Hands each folder from acct up to .local to the user, since create_directories made them as
  // the user running the test. The walk ends when the path is no longer than the home, which keeps
  // its own owner.
  for (std::filesystem::path p = folder; p.string().size() > profile->home().size(); p = p.parent_path())
    ASSERT_EQ(::chown(p.c_str(), profile->uid(), profile->gid()), 0);
  // Removing the file first means that no earlier owner, mode or link carries over. The owner is
  // set last, because the write creates the file as the test's own user.
  const auto writeOwned = [&](const platform::PlistValue& value, uid_t owner) {
    std::filesystem::remove(file);
    ASSERT_TRUE(platform::PropertyList::writeFile(file, value, 0600));
    ASSERT_EQ(::chown(file.c_str(), owner, profile->gid()), 0);
  };

  writeOwned(platform::PlistValue(platform::PlistArray{"/home/a/Docs", 7, "", "/home/a/Music"}), profile->uid());
  const auto read = CDPAccountFiles::readBackupSet("acct", profile->name());
  // The number 7 and the empty text are dropped and the order is kept, so four entries give two
  // paths.
  EXPECT_EQ(read.list, (std::vector<std::string>{"/home/a/Docs", "/home/a/Music"}));
  EXPECT_FALSE(read.lmd.empty());

  writeOwned(platform::PlistValue(platform::PlistDict{{"0", "/home/a/Docs"}}), profile->uid());
  // A dictionary is a valid property list, but its values are not taken as a backup set.
  EXPECT_TRUE(CDPAccountFiles::readBackupSet("acct", profile->name()).list.empty()) << "no list";

  // A link the user planted to a file only root may read is not followed.
  dir.write("secret.plist", platform::PropertyList::toXml(platform::PlistValue(platform::PlistArray{"/root"})));
  // The regular file must go before a link can take its path. The link's target holds a
  // well-formed list, so an empty result shows that the link was refused and not that parsing
  // failed.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(dir.file("secret.plist"), file);
  EXPECT_TRUE(CDPAccountFiles::readBackupSet("acct", profile->name()).list.empty()) << "a link";
  EXPECT_TRUE(CDPAccountFiles::readBackupSet("../acct", profile->name()).list.empty()) << "no plain name";
  EXPECT_TRUE(CDPAccountFiles::readBackupSet("acct", "no-such-user-here").list.empty()) << "no such profile";
}

TEST(CDPAccountFilesTest, HiddenFilesAreLeftOutUnlessTheAccountsSettingsSayOtherwise) {
  std::string whyNot;
  const auto profile = testsupport::TestProfile::create(&whyNot);
  if (!profile) GTEST_SKIP() << "needs a throwaway local user: " << whyNot;
  testsupport::TempDir dir;
  testsupport::TestResource resource(cdpFilesResource(dir));
  // Without a stored choice the answer is to exclude; the last two checks reach the same default
  // through a missing key and a missing entry.
  EXPECT_TRUE(CDPAccountFiles::shouldExcludeHiddenFiles("acct", profile->name())) << "no settings file";
  const std::string folder = profile->home() + "/.config/velmor";
  std::filesystem::create_directories(folder);
  // The same walk as for the backup set: .config/velmor and .config go to the user, the home
  // itself is left alone.
  for (std::filesystem::path p = folder; p.string().size() > profile->home().size(); p = p.parent_path())
    ASSERT_EQ(::chown(p.c_str(), profile->uid(), profile->gid()), 0);
  const std::string file = folder + "/Velmor.plist";
  // One file holds the choices of several accounts, keyed by account name. Only "acct" stores a
  // value, so its false must not spill over to "other" or "third".
  ASSERT_TRUE(platform::PropertyList::writeFile(
      file, platform::PlistValue(platform::PlistDict{
                {"acct", platform::PlistDict{{"enableExcludeHiddenFilesKey", false}}},
                {"other", platform::PlistDict{}}}),
      0600));
  ASSERT_EQ(::chown(file.c_str(), profile->uid(), profile->gid()), 0);
  EXPECT_FALSE(CDPAccountFiles::shouldExcludeHiddenFiles("acct", profile->name()));
  EXPECT_TRUE(CDPAccountFiles::shouldExcludeHiddenFiles("other", profile->name())) << "no key";
  EXPECT_TRUE(CDPAccountFiles::shouldExcludeHiddenFiles("third", profile->name())) << "no entry";
}
