/*
 * Checks the rules that decide whether a path is left out of a backup. A test usually stores a
 * preference record, loads it through load(), and then asks about single paths or whole sets.
 * Having no record for the account differs from having one with nothing selected: the first
 * switches all rules off, the second leaves the built-in ones working. One controller lives
 * through a whole test, so a second load also shows that new rules replace the old. Links are
 * created on disk where the rules have to look at them, while many other paths are plain text.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "daemon/managers/VelmorOperationFileExcludeController.h"
#include "tests/daemon/managers/ManagersFixture.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using managerstest::selection;
using platform::PlistDict;

using managerstest::kAccount;

// Keeps preferences, tree and volumes inside one temporary folder. Only home_ is a real location,
// the home of the process, and the tests use it in paths without writing there.
class ExcludeControllerTest : public ::testing::Test {
 protected:
  ExcludeControllerTest()
      : resource_(managerstest::managersResource(dir_.path())),
        home_(managerstest::processHome()),
        tree_(dir_.path() + "/tree"),
        volumes_(dir_.path() + "/media") {
    // volumes_ is not created: the tests only ask about paths below it.
    fs::create_directories(tree_);
  }

  // Loads the rules of a record (nullopt: no preference file at all).
  void load(const std::optional<PlistDict>& record) {
    // With nullopt nothing is written, but a file from an earlier load is not removed either, so a
    // test that wants to go back to "no record" has to delete it first.
    if (record) managerstest::writePreferences(dir_.path(), home_, kAccount, *record);
    // The names decide whose preferences are read, so both are set before the dictionaries are
    // built.
    rules_.setUserName(kAccount);
    rules_.setProfileName(managerstest::processUserName());
    rules_.initializeExcludeDictionary();
  }
  // Makes an item inside the tree, as a file of one byte or as a folder, and returns its full
  // path.
  std::string made(const std::string& name, bool folder = false) {
    const std::string path = tree_ + "/" + name;
    if (folder)
      fs::create_directories(path);
    else
      dir_.write("tree/" + name, "x");
    return path;
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  const std::string home_;
  const std::string tree_;
  const std::string volumes_;
  VelmorOperationFileExcludeController rules_;
};

TEST_F(ExcludeControllerTest, DefaultsAllSwitchedOffStillCountAsARecord) {
  // Nothing is selected, yet the record exists, so the rules for hidden items and the per-user
  // defaults from the resource apply.
  load(PlistDict{{"Default Exclusion", selection({{"/Library", false}, {"/Applications", false}})}});
  EXPECT_FALSE(rules_.allExcludeCount());
  EXPECT_TRUE(rules_.isPathExcluded(tree_ + "/.config/x")) << "hidden";
  EXPECT_TRUE(rules_.isPathExcluded(home_ + "/.cache/thumbnails/a.png")) << "per-user default";
  EXPECT_TRUE(rules_.isPathExcluded("/var/log/syslog")) << "per-user default";
  EXPECT_FALSE(rules_.isPathExcluded("/Library/x")) << "an unselected default";
  EXPECT_FALSE(rules_.isPathExcluded(tree_ + "/Documents/a.txt"));
  // Five paths were asked about and three were excluded: asking is what raises the count.
  EXPECT_EQ(rules_.totalFilesExcluded(), 3u);
}

TEST_F(ExcludeControllerTest, WithoutARecordNothingIsExcluded) {
  const std::string link = tree_ + "/link";
  fs::create_symlink(made("target"), link);
  // The optional serves only as a flag here: empty means no preference file, and the empty
  // dictionary means a file that holds another account's record. Its content is not used.
  for (const std::optional<PlistDict>& otherAccountsOnly :
       {std::optional<PlistDict>(), std::optional<PlistDict>(PlistDict{})}) {
    // The other account excludes everything, so rules read from the wrong record would show at
    // once.
    if (otherAccountsOnly)
      managerstest::writePreferences(dir_.path(), home_, "someone-else",
                                     {{"Default Exclusion", selection({{"/", true}})}});
    // The steps of load() without its write, which would create the very record that has to be
    // absent.
    rules_.setUserName(kAccount);
    rules_.setProfileName(managerstest::processUserName());
    rules_.initializeExcludeDictionary();
    EXPECT_TRUE(rules_.allExcludeCount());
    // Under a record each of these would be excluded by a different rule or default: hidden name,
    // cache folder, link, carriage return, system log.
    for (const std::string& path :
         {tree_ + "/.hidden", home_ + "/.cache/x", link, tree_ + "/a\rb", std::string("/var/log/x")}) {
      EXPECT_FALSE(rules_.isPathExcluded(path)) << path;
    }
  }
  EXPECT_EQ(rules_.totalFilesExcluded(), 0u);
}

TEST_F(ExcludeControllerTest, ListsThatExcludeEverything) {
  struct Case {
    const char* what;
    PlistDict record;
    bool everything;
  };
  // The same text means different things in different lists: "*.*" excludes everything as a name
  // fragment but not as a user exclusion. An entry that is switched off has no effect, even when
  // another one in its list is selected.
  const Case cases[] = {
      {"user /", {{"User specified Exclusion", selection({{"/", true}})}}, true},
      {"user *", {{"User specified Exclusion", selection({{"*", true}})}}, true},
      {"user *.* alone", {{"User specified Exclusion", selection({{"*.*", true}})}}, false},
      {"user / switched off",
       {{"User specified Exclusion", selection({{"/", false}, {"/elsewhere", true}})}},
       false},
      {"fragment *.*", {{"Partial File Exclusion", selection({{"*.*", true}})}}, true},
      {"fragment /", {{"Partial File Exclusion", selection({{"/", true}})}}, true},
      {"per-user default *",
       {{"User Profile Default Exclusion", selection({{"*", true}})},
        {"Default Exclusion", selection({{"/nothing-here", true}})}},
       true},
  };
  for (const Case& c : cases) {
    // Overwrites the record of the previous case, so no case inherits rules from the one before.
    load(c.record);
    EXPECT_EQ(rules_.isRootStarInExcludeList(), c.everything) << c.what;
    // Defaults do not reach into volumes, so a path there shows that the exclusion really covers
    // everything.
    EXPECT_EQ(rules_.isPathExcluded(volumes_ + "/Disk/photo.jpg"), c.everything)
        << c.what << ": also on volumes";
    EXPECT_EQ(rules_.isPathExcluded(tree_ + "/plain.txt"), c.everything) << c.what;
    EXPECT_EQ(rules_.getBackupSetAfterFiltration({tree_}).empty(), c.everything) << c.what;
  }
}

TEST_F(ExcludeControllerTest, ADefaultIsATextPrefixAndAUserFolderIsAWholeFolder) {
  const std::string music = made("Music", true);
  made("Music Backups", true);
  // The two folder names are chosen so that one is the beginning of the other: as text,
  // ".../Music" also begins ".../Music Backups/x".
  load(PlistDict{{"Default Exclusion", selection({{music, true}})}});
  EXPECT_TRUE(rules_.isPathExcluded(music + "/x"));
  EXPECT_TRUE(rules_.isPathExcluded(music + " Backups/x"))
      << "a default covers a sibling that begins with its text";

  // The same folder, now listed by the user and no longer a default. The match must end at a
  // folder boundary, so the sibling is kept.
  load(PlistDict{{"User specified Exclusion", selection({{music, true}})}});
  EXPECT_TRUE(rules_.isPathExcluded(music));
  EXPECT_TRUE(rules_.isPathExcluded(music + "/x"));
  EXPECT_FALSE(rules_.isPathExcluded(music + " Backups/x"));
}

TEST_F(ExcludeControllerTest, AListedFileCoversItselfAndItsFolderOnlyWhenTheFolderIsListed) {
  const std::string notes = made("Notes", true);
  const std::string listed = made("Notes/t.txt");
  // Listing one file says nothing about its siblings or its folder.
  load(PlistDict{{"User specified Exclusion", selection({{listed, true}})}});
  EXPECT_TRUE(rules_.isPathExcluded(listed));
  EXPECT_FALSE(rules_.isPathExcluded(notes + "/u.txt"));
  EXPECT_FALSE(rules_.isPathExcluded(notes));

  load(PlistDict{{"User specified Exclusion", selection({{listed, true}, {notes, true}})}});
  EXPECT_TRUE(rules_.isPathExcluded(notes + "/u.txt"));
  EXPECT_TRUE(rules_.isPathExcluded(notes + "/deep/v.txt"));

  // A listed item that is gone counts as a file: its folder covers what lies below only when listed.
  fs::remove_all(notes);
  // The rules were not loaded again: the answer has to hold although neither the listed file nor
  // its folder exists any more.
  EXPECT_TRUE(rules_.isPathExcluded(notes + "/u.txt"));
}

TEST_F(ExcludeControllerTest, NameFragmentsMatchTheWholePathWithCaseFolded) {
  struct Case {
    const char* fragment;
    std::string path;
    bool excluded;
  };
  // Only "?" is special, standing for a run of characters: "a?b" finds "a-long-b", but not "ba",
  // where no b follows the a. Underscore, dot, bar and backslash match themselves. In the source
  // "a\\b" is three characters.
  const Case cases[] = {
      {"tmp", "/home/a/TMP/x", true},
      {"tmp", "/home/a/tm/p", false},
      {"a_b", "/home/a/xa_by", true},
      {"a_b", "/home/a/axb", false},
      {"a?b", "/x/a-long-b", true},
      {"a?b", "/x/ba", false},
      {".iso", "/home/a/disk.ISO", true},
      {"a|b", "/home/a/a|b", true},
      {"TMP", "/home/a/tmp/x", true},
      {"a\\b", "/x/a\\b", true},
      {"a\\b", "/x/ab", false},
      // A path that is not plain ASCII is matched as well.
      {"tmp", "/home/\xc3\xa9t\xc3\xa9/TmP/x", true},
      {"tmp", "/home/\xc3\xa9t\xc3\xa9/x", false},
  };
  for (const Case& c : cases) {
    // Hidden items are switched off so that an exclusion can come only from the fragment.
    load(PlistDict{{"Partial File Exclusion", selection({{c.fragment, true}})},
                   {"enableExcludeHiddenFilesKey", false}});
    EXPECT_EQ(rules_.isPathExcluded(c.path), c.excluded) << c.fragment << " / " << c.path;
  }
  load(PlistDict{{"Partial File Exclusion", selection({{"tmp", false}, {"log", true}})}});
  EXPECT_FALSE(rules_.isPathExcluded("/home/a/tmp/x")) << "an unselected fragment";
}

TEST_F(ExcludeControllerTest, APersonSwitchesAPerUserDefaultOffByListingItUnselected) {
  const std::string cache = home_ + "/.cache";
  // The cache folder's name begins with a dot, so the hidden rule would exclude it in any case; it
  // is switched off to let the per-user default show by itself.
  load(PlistDict{{"User specified Exclusion", selection({{cache, false}, {tree_ + "/Old", true}})},
                 {"enableExcludeHiddenFilesKey", false}});
  EXPECT_FALSE(rules_.isPathExcluded(cache));
  EXPECT_FALSE(rules_.mUserDict().contains(cache)) << "no longer a user exclusion";
  EXPECT_TRUE(rules_.isPathExcluded("/var/log/x")) << "the other defaults stay";

  load(PlistDict{{"User specified Exclusion", selection({{cache, true}, {tree_ + "/Old", true}})},
                 {"enableExcludeHiddenFilesKey", false}});
  // Listing a default as selected changes nothing: the folder stays among the per-user defaults
  // and does not move to the user's own exclusions.
  EXPECT_TRUE(rules_.isPathExcluded(cache));
  EXPECT_FALSE(rules_.mUserDict().contains(cache));
  EXPECT_TRUE(rules_.mprofileUserDefaultDict().contains(cache));

  // A record with its own per-user defaults replaces the resource's.
  load(PlistDict{{"User Profile Default Exclusion", selection({{tree_ + "/Scratch", true}})},
                 {"User specified Exclusion", selection({{cache, false}})},
                 {"Default Exclusion", selection({{"/nothing-here", true}})},
                 {"enableExcludeHiddenFilesKey", false}});
  EXPECT_TRUE(rules_.isPathExcluded(tree_ + "/Scratch"));
  // This path came from the resource's defaults, which no longer count once the record brings its
  // own list.
  EXPECT_FALSE(rules_.isPathExcluded("/var/log/x"));
}

TEST_F(ExcludeControllerTest, LinksAreLeftOutUnlessInsideABackupsFolder) {
  const std::string target = made("target");
  const std::string link = tree_ + "/link";
  // A link to the same target, but below a folder named Backups.backupdb, where links are kept.
  const std::string kept = made("Backups.backupdb", true) + "/link";
  fs::create_symlink(target, link);
  fs::create_symlink(target, kept);
  // The listed default matches nothing in the test. It is there so that a record exists, since
  // without one no link would be excluded.
  load(PlistDict{{"Default Exclusion", selection({{"/nothing-here", true}})}});
  EXPECT_TRUE(rules_.isPathExcluded(link));
  EXPECT_FALSE(rules_.isPathExcluded(kept));
  EXPECT_FALSE(rules_.isPathExcluded(target));
  EXPECT_TRUE(rules_.shouldExcludeSymbolicLink(link));
  EXPECT_TRUE(rules_.isAlias(std::string_view(link)));
  EXPECT_FALSE(rules_.isAlias(std::nullopt));

  // A walk that has just seen the item says what it is; the rules take its word.
  EXPECT_TRUE(rules_.isPathExcluded(tree_ + "/seen-as-link", true));
  EXPECT_FALSE(rules_.isPathExcluded(kept, true));
  EXPECT_FALSE(rules_.isPathExcluded(target, false));
}

TEST_F(ExcludeControllerTest, ACarriageReturnInANameIsNeverConsidered) {
  load(PlistDict{{"Default Exclusion", selection({{"/nothing-here", true}})}});
  EXPECT_TRUE(rules_.isPathExcluded(tree_ + "/Icon\r"));
  // The character counts anywhere in the path, so a folder name that holds it takes along what
  // lies below.
  EXPECT_TRUE(rules_.isPathExcluded(tree_ + "/a\rb/c"));
  EXPECT_FALSE(rules_.shouldConsiderForBackup(tree_ + "/a\rb"));
  EXPECT_TRUE(rules_.shouldConsiderForBackup(tree_ + "/a b"));
}

TEST_F(ExcludeControllerTest, FilteringASetKeepsOrderAndDropsRepeats) {
  const std::string a = made("A", true), b = made("B", true);
  load(PlistDict{{"Default Exclusion", selection({{"/nothing-here", true}})}});
  // Five entries go in and two come out, in the order of their first appearance.
  EXPECT_EQ(rules_.getBackupSetAfterFiltration({b, a, b, tree_ + "/.hidden", a}),
            (std::vector<std::string>{b, a}));
  // The three that were dropped: the second b, the second a and the hidden item.
  EXPECT_EQ(rules_.mExcludedFilesCount(), 3u);

  // Needed because loading without a record leaves the file on disk, and the old rules would be
  // read again.
  fs::remove(managerstest::preferenceFile(dir_.path(), home_));
  load(std::nullopt);
  EXPECT_EQ(rules_.getBackupSetAfterFiltration({a, a}), (std::vector<std::string>{a, a}))
      << "nothing to filter";
}

TEST_F(ExcludeControllerTest, DefaultsNeverReachIntoMountedVolumes) {
  // Lists both the volumes root and a folder inside it, to show that even a direct listing has no
  // effect below the root.
  load(PlistDict{{"Default Exclusion", selection({{volumes_, true}, {volumes_ + "/Disk", true}})},
                 {"enableExcludeHiddenFilesKey", false}});
  // The root itself is still covered, with or without a trailing slash.
  EXPECT_TRUE(rules_.shouldExcludeDefaultFile(volumes_));
  EXPECT_TRUE(rules_.shouldExcludeDefaultFile(volumes_ + "/"));
  EXPECT_FALSE(rules_.shouldExcludeDefaultFile(volumes_ + "/Disk"));
  EXPECT_FALSE(rules_.shouldExcludeDefaultFile(volumes_ + "/Disk/x"));
  EXPECT_FALSE(rules_.isPathExcluded(volumes_ + "/Disk/x"));
  // Adding "x" gives a path that begins with the root's text but lies beside it, so the ordinary
  // prefix rule applies again.
  EXPECT_TRUE(rules_.shouldExcludeDefaultFile(volumes_ + "x/y"))
      << "outside the volumes root a prefix is a prefix";
}

TEST_F(ExcludeControllerTest, NameRulesOfContinuousProtection) {
  // Each path carries two expected answers, one for each setting of the hidden switch.
  struct Case {
    std::string path;
    bool whenHiddenExcluded;
    bool whenHiddenKept;
  };
  // ".profile" depends on the switch alone, while names such as ".DS_Store" are excluded under
  // both settings. The last row shows that a hidden folder above does not exclude a plain file
  // here, so this check differs from isPathExcluded().
  const Case cases[] = {
      {"/h/.profile", true, false},           {"/h/.~lock.doc#", true, true},
      {"/h/dir/.DS_Store", true, true},       {"/h/a..namedfork/rsrc", false, true},
      {"/h/doc.sb-12ab-x", true, true},       {"/h/Icon\r", true, true},
      {"/h/.hidden/Spotlight", true, true},   {"/h/notes.txt", false, false},
      {"/h/.hidden/notes.txt", false, false},
  };
  for (const bool hidden : {true, false}) {
    load(PlistDict{{"Default Exclusion", selection({{"/nothing-here", true}})},
                   {"enableExcludeHiddenFilesKey", hidden}});
    for (const Case& c : cases) {
      EXPECT_EQ(rules_.shouldExcludeFile(c.path), hidden ? c.whenHiddenExcluded : c.whenHiddenKept)
          << c.path << " hidden excluded: " << hidden;
    }
  }
}

TEST_F(ExcludeControllerTest, LoadingMakesTheInteractiveFolderAndLeavesAnExistingOneAlone) {
  // The home path is absolute and is appended whole: for a home of /home/u the folder lies below
  // share/home/u/ in the test folder.
  const std::string folder = dir_.path() + "/share" + home_ + "/" + kAccount + "/InteractiveBackup";
  // The folder is made even though there is no preference file.
  load(std::nullopt);
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_uid, ::geteuid());
  // A mode set by hand, to reveal a second load that makes the folder anew or resets its rights.
  ASSERT_EQ(::chmod(folder.c_str(), 0750), 0);
  load(std::nullopt);
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
}

TEST_F(ExcludeControllerTest, ThePreferenceFileIsReadWithTheProfileUsersRights) {
  const passwd* nobody = ::getpwnam("nobody");
  // Only root can take on another user's rights, so the test cannot run otherwise.
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const std::string home = nobody->pw_dir;
  managerstest::writePreferences(dir_.path(), home, kAccount,
                                 {{"Default Exclusion", selection({{"/nothing-here", true}})}});
  const std::string file = managerstest::preferenceFile(dir_.path(), home);
  // Opens each folder from the file's own up to the test folder, so that the mode of the file
  // alone decides whether nobody can read it. Paths shorter than the test folder's end the loop.
  for (fs::path p = fs::path(file).parent_path(); p.string().size() >= dir_.path().size();
       p = p.parent_path()) {
    ::chmod(p.c_str(), 0755);
  }
  rules_.setUserName(kAccount);
  rules_.setProfileName("nobody");

  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);  // root's alone
  rules_.initializeExcludeDictionary();
  // An unreadable file counts as no record: the rules are off, and loading does not fall back on
  // root's rights.
  EXPECT_TRUE(rules_.allExcludeCount()) << "root could read it; nobody cannot";

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // The names are still set, so only the dictionaries are built again, now from a readable file.
  rules_.initializeExcludeDictionary();
  EXPECT_FALSE(rules_.allExcludeCount());
  // The record does not mention hidden items, and they are excluded unless it switches that off.
  EXPECT_TRUE(rules_.isPathExcluded("/srv/.hidden"));
}

}  // namespace
}  // namespace velmor::daemon
