// The exclusion lists against a settings file in a temporary folder: seeding, older values carried
// forward, the rows, the edits with their notices, the lock of the partial names and the save's messages.
#include "app/prefs/ExclusionSettings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TestResource.h"

namespace velmor::app {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// The settings file, the older monitor file, the online backup set and the lock file all lie in a
// temporary folder. Tests write them, let the lists load, and then compare three things: the rows,
// the file, and the notices and messages that went out.
class ExclusionSettingsTest : public ::testing::Test {
 protected:
  ExclusionSettingsTest()
      : resource_(PlistDict{{"ApplicationName", "Velmor"},
                            {"AddRemoveFileToExclude", "AddRemoveFileToExclude"},
                            {"MainAppAddRemoveFileToExclude", "MainAppAddRemoveFileToExclude"},
                            {"DefaultSystemExclusions", PlistArray{"/bin", "/usr", "/proc"}},
                            {"VolumesRoot", "/media"}}) {
    files_.appDefaultSettings = dir().file("AppDefaultSettings.plist");
    files_.monitorPreferences = dir().file("MonitorPreferences.plist");
    files_.onlineBackupSet = dir().file("BackupSet.plist");
    files_.lockDetails = dir().file("Locks.plist");
    // Passed to the lists directly, so they do not depend on how the resource is read; a separate
    // test covers that.
    defaults_.systemPaths = {"/bin", "/usr", "/proc", "/media"};
    defaults_.userPaths = {home_ + "/.cache", "/var/cache"};
    defaults_.applicationName = "Velmor";
    // One default path exists as a real folder, so that the order of folders and files can be
    // checked.
    std::filesystem::create_directories(home_ + "/.cache");
    // Collects what the lists announce to the backup tree. The notice in the other direction has a
    // different name, so a test that posts that one does not fill posted_.
    notices_ = center_.addObserver("MainAppAddRemoveFileToExclude",
                                   [this](const auto& note) { posted_.push_back(note.userInfo); });
  }
  // The observer writes to posted_, which is destroyed before center_, so it is taken out while
  // both still exist.
  ~ExclusionSettingsTest() override { center_.removeObserver(notices_); }

  const testsupport::TempDir& dir() const { return resource_.dir(); }
  std::unique_ptr<ExclusionSettings> make() {
    return std::make_unique<ExclusionSettings>(files_, defaults_, host_, center_);
  }
  void write(const std::string& path, const PlistDict& root) {
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(root)));
  }
  // Reads the file afresh on each call, so it shows saved values and not unsaved edits. No file,
  // no account or an entry of another type all give an empty dictionary.
  PlistDict entry() {
    const auto root = platform::LockedPlist::read(files_.appDefaultSettings).value_or(PlistDict{});
    const auto it = root.find("ann@example.com");
    return it != root.end() && it->second.asDict() ? *it->second.asDict() : PlistDict{};
  }
  // A missing list and an empty one look the same here.
  static PlistDict dict(const PlistDict& entry, const std::string& key) {
    const auto it = entry.find(key);
    return it != entry.end() && it->second.asDict() ? *it->second.asDict() : PlistDict{};
  }
  // Names are keys, so a name listed twice shows once; a test for duplicates has to count the rows
  // as well.
  static std::map<std::string, int> states(const std::vector<ExclusionRow>& rows) {
    std::map<std::string, int> out;
    for (const auto& row : rows) out[row.name] = row.state;
    return out;
  }
  static std::vector<std::string> names(const std::vector<ExclusionRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.name);
    return out;
  }
  // The index holds until the rows next change, so tests look it up again after adding, removing
  // or reloading.
  std::optional<std::size_t> rowOf(const std::vector<ExclusionRow>& rows, const std::string& name) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].name == name) return i;
    return std::nullopt;
  }

  testsupport::TestResource resource_;
  // Built from resource_, which therefore has to be declared first.
  std::string home_ = resource_.dir().file("home");
  testsupport::RecordingPrefsHost host_;
  platform::NotificationCenter center_;
  platform::NotificationCenter::ObserverToken notices_ = 0;
  std::vector<PlistDict> posted_;
  ExclusionSettings::Files files_;
  ExclusionSettings::Defaults defaults_;
};

TEST_F(ExclusionSettingsTest, ANewAccountGetsEveryDefaultExcludedAndTheHiddenSwitchOn) {
  // The file exists but has no entry for ann, so her lists are seeded while bob's entry must come
  // through untouched.
  write(files_.appDefaultSettings, {{"bob", PlistDict{{"AutoUpdate", 0}}}});
  auto lists = make();
  lists->loadExcludeSet();
  ASSERT_TRUE(lists->saveExcludePreference());
  const PlistDict ann = entry();
  EXPECT_EQ(dict(ann, "Default Exclusion"), (PlistDict{{"/bin", 1}, {"/usr", 1}, {"/proc", 1}, {"/media", 1}}));
  EXPECT_EQ(dict(ann, "User Profile Default Exclusion"), (PlistDict{{home_ + "/.cache", 1}, {"/var/cache", 1}}));
  EXPECT_EQ(dict(ann, "Partial File Exclusion"),
            (PlistDict{{"Velmor", 1}, {"VelmorLocal", 1}, {"Velmor Ruderazid", 1}, {"Backups.backupdb", 1}}));
  EXPECT_EQ(dict(ann, "User specified Exclusion"), PlistDict{});
  EXPECT_TRUE(ann.at("enableExcludeHiddenFilesKey").boolValue());
  const auto root = platform::LockedPlist::read(files_.appDefaultSettings);
  EXPECT_EQ(root->at("bob"), PlistValue(PlistDict{{"AutoUpdate", 0}}));
  // Folders come first: the home's cache folder exists, the others are not on this machine as folders or are.
  EXPECT_FALSE(lists->fullPathRows().front().isAFile);
}

TEST_F(ExclusionSettingsTest, TheDefaultsResourceNamesTheSystemFoldersAndTheVolumesRoot) {
  const auto defaults = ExclusionSettings::Defaults::fromResource();
  // The volumes root is added after the three listed folders.
  EXPECT_EQ(defaults.systemPaths, (std::vector<std::string>{"/bin", "/usr", "/proc", "/media"}));
  EXPECT_EQ(defaults.applicationName, "Velmor");
}

TEST_F(ExclusionSettingsTest, StoredListsAreCarriedForwardAndTheSystemFolderComesBack) {
  write(files_.monitorPreferences, {{"ann@example.com", PlistDict{{"Default Exclusion", PlistDict{{"/bin", 0}}}}}});
  // The settings file has no system list for ann, so this older one is taken over, with its 0
  // kept.
  write(files_.appDefaultSettings,
        {{"ann@example.com",
          PlistDict{{"AutoUpdate", 0}, {"User specified Exclusion", PlistDict{{"/var/cache", 0}, {"/srv", 1}}}}}});
  auto lists = make();
  lists->loadExcludeSet();
  const PlistDict ann = entry();
  EXPECT_EQ(dict(ann, "Default Exclusion"), (PlistDict{{"/bin", 0}})) << "the older monitor file's list";
  EXPECT_EQ(ann.at("AutoUpdate").intValue(), 0) << "the general keys stay";
  // The stored /var/cache is also a profile default, so it moves from the user's list to this one
  // and keeps its 0. The home's cache folder was in no list and comes in switched on. That leaves
  // /srv alone in the user's own list.
  EXPECT_EQ(dict(ann, "User Profile Default Exclusion"), (PlistDict{{home_ + "/.cache", true}, {"/var/cache", 0}}));
  EXPECT_EQ(dict(ann, "User specified Exclusion"), (PlistDict{{"/srv", 1}}));
  const auto rows = states(lists->fullPathRows());
  // The list taken over names /bin only, yet /usr has a row, switched on. The missing system
  // folder is added to the rows, while the stored list checked above still has its one entry.
  EXPECT_EQ(rows.at("/usr"), 1) << "the system's folder is always listed";
  EXPECT_EQ(rows.at("/bin"), 0);
  EXPECT_EQ(rows.at("/var/cache"), 0);
}

TEST_F(ExclusionSettingsTest, PartialNamesGainOnlyWhatIsMissing) {
  // VelmorLocal is stored as off and must stay off. The three built-in names not stored are added
  // switched on, and the user's own "drafts" stays, which makes five.
  write(files_.appDefaultSettings,
        {{"ann@example.com", PlistDict{{"Partial File Exclusion", PlistDict{{"VelmorLocal", 0}, {"drafts", 1}}}}}});
  auto lists = make();
  lists->loadPartialExcludePreference();
  auto rows = states(lists->partialRows());
  EXPECT_EQ(rows, (std::map<std::string, int>{{"Backups.backupdb", 1}, {"VelmorLocal", 0}, {"drafts", 1},
                                              {"Velmor", 1}, {"Velmor Ruderazid", 1}}));
  EXPECT_EQ(lists->partialRows().size(), 5u) << "no name twice";

  // A path in the online set ends in this name. If the name stayed excluded, it would shut out a
  // folder that was chosen for backup, so it is switched off.
  write(files_.onlineBackupSet, {{"/media/Disk/Backups.backupdb", 1}});
  lists->loadPartialExcludePreference();
  EXPECT_EQ(states(lists->partialRows()).at("Backups.backupdb"), 0) << "the online set holds it";
}

TEST_F(ExclusionSettingsTest, AddedPathsCompareExactlyAndTellTheBackupTree) {
  auto lists = make();
  lists->loadExcludeSet();
  lists->addPaths({"/srv/Data"});
  lists->addPaths({"/srv/data", "/srv/Data"});
  const auto rows = states(lists->fullPathRows());
  EXPECT_EQ(rows.count("/srv/Data"), 1u);
  EXPECT_EQ(rows.count("/srv/data"), 1u) << "a path differing only in case is another path";
  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[1].at("object").stringValue(), "add");
  // There is one notice for each call, not for each path, and it carries the paths as they were
  // passed, including the one that was listed before.
  EXPECT_EQ(posted_[1].at("add"), PlistValue(PlistArray{"/srv/data", "/srv/Data"}));
  EXPECT_TRUE(lists->isExcludeSettingChanged());
  EXPECT_EQ(host_.dirtyMarks.back(), true);

  const auto row = rowOf(lists->fullPathRows(), "/srv/data");
  ASSERT_TRUE(row);
  EXPECT_TRUE(lists->removeFullPath(*row));
  // A removal carries the path as a plain string, while an addition carries an array.
  EXPECT_EQ(posted_.back(), (PlistDict{{"object", "Remove"}, {"Remove", "/srv/data"}}));

  // The table's state check box moves the tree's mark too; a state the row already has tells nothing.
  const std::size_t kept = *rowOf(lists->fullPathRows(), "/srv/Data");
  const std::size_t before = posted_.size();
  // Added paths start switched on, so setting 1 changes nothing and must stay silent.
  lists->setFullPathState(kept, 1);
  EXPECT_EQ(posted_.size(), before);
  // Switching off tells the tree the same as a removal, but the row stays, so it can be switched
  // on again below.
  lists->setFullPathState(kept, 0);
  EXPECT_EQ(posted_.back(), (PlistDict{{"object", "Remove"}, {"Remove", "/srv/Data"}}));
  lists->setFullPathState(kept, 1);
  EXPECT_EQ(posted_.back(), (PlistDict{{"object", "add"}, {"add", PlistArray{"/srv/Data"}}}));
  EXPECT_EQ(states(lists->fullPathRows()).at("/srv/Data"), 1);
}

TEST_F(ExclusionSettingsTest, FixedRowsAndFixedNamesCannotBeRemovedOrRenamed) {
  auto lists = make();
  lists->loadExcludeSet();
  const std::size_t before = lists->fullPathRows().size();
  // One path of each fixed kind: a system folder, the volumes root and a profile default.
  for (const std::string& path : {std::string("/usr"), std::string("/media"), home_ + "/.cache"}) {
    const auto row = rowOf(lists->fullPathRows(), path);
    ASSERT_TRUE(row) << path;
    EXPECT_FALSE(lists->removeFullPath(*row)) << path;
  }
  EXPECT_EQ(lists->fullPathRows().size(), before);
  // Fixed does not always mean locked: the system folder's state cannot be changed either, whereas
  // the profile default can be switched off but not removed.
  EXPECT_FALSE(lists->canToggleFullPath(*rowOf(lists->fullPathRows(), "/usr")));
  EXPECT_TRUE(lists->canToggleFullPath(*rowOf(lists->fullPathRows(), home_ + "/.cache")));
  const auto fixedName = rowOf(lists->partialRows(), "VelmorLocal");
  EXPECT_FALSE(lists->removePartial(*fixedName));
  EXPECT_FALSE(lists->renamePartial(*fixedName, "other"));
}

TEST_F(ExclusionSettingsTest, ANewPartialNameIsRenamedButNeverToBlanks) {
  auto lists = make();
  lists->loadExcludeSet();
  // Returns the index of the new row, which is named "New Item" until it is renamed.
  const auto row = lists->addPartial();
  ASSERT_TRUE(row);
  EXPECT_FALSE(lists->canAddPartial()) << "one new item at a time";
  // A refused name leaves the row as it was, so the user can still give it a proper one.
  EXPECT_FALSE(lists->renamePartial(*row, "   "));
  EXPECT_EQ(lists->partialRows()[*row].name, "New Item");
  EXPECT_TRUE(lists->renamePartial(*row, "drafts"));
  EXPECT_TRUE(lists->canAddPartial());
  const PlistDict announced = posted_.back();
  EXPECT_EQ(announced.at("object").stringValue(), "PartialExcludeSet");
  const auto* patterns = announced.at("PartialExcludeSet").asArray();
  ASSERT_TRUE(patterns);
  // Names are announced as patterns with an asterisk on both sides, so "drafts" goes out as
  // "*drafts*" and matches anywhere in a file name.
  EXPECT_NE(std::find(patterns->begin(), patterns->end(), PlistValue("*drafts*")), patterns->end());
}

TEST_F(ExclusionSettingsTest, TheExcludeLockHoldsThePartialNamesOnlyWhileTheyAreShown) {
  write(files_.lockDetails, {{"exclude", true}});
  auto lists = make();
  lists->loadExcludeSet();
  // View 1 shows the partial names and view 0 the full paths. The lock applies to the first alone,
  // so the same lists answer differently after a change of view.
  lists->changePathView(1);
  EXPECT_TRUE(lists->partialLocked());
  EXPECT_FALSE(lists->addPartial());
  EXPECT_FALSE(lists->canEditPartial(0));
  const auto before = lists->partialRows();
  // While locked, the call is ignored without a result to test, so the rows are compared before
  // and after.
  lists->togglePartial(0);
  EXPECT_EQ(lists->partialRows(), before);
  lists->changePathView(0);
  EXPECT_FALSE(lists->partialLocked());
  lists->addPaths({"/srv"});
  EXPECT_TRUE(rowOf(lists->fullPathRows(), "/srv"));

  write(files_.lockDetails, {{"exclude", false}});
  // The lock file is looked at again when the view changes, so an unlock takes effect without
  // building the lists anew.
  lists->changePathView(1);
  EXPECT_FALSE(lists->partialLocked());
}

TEST_F(ExclusionSettingsTest, AnUnchangedDedupSaveWritesAndSendsNothing) {
  host_.dedupServer = true;
  auto lists = make();
  lists->loadExcludeSet();
  // The first save writes the seeded defaults, so the load below finds everything in the file and
  // has nothing to add.
  ASSERT_TRUE(lists->saveExcludePreference());
  const auto written = std::filesystem::last_write_time(files_.appDefaultSettings);
  const std::string before = testsupport::TempDir::read(files_.appDefaultSettings);
  lists->loadExcludeSet();
  lists->saveExcludeSettings();
  EXPECT_EQ(testsupport::TempDir::read(files_.appDefaultSettings), before);
  // Equal text alone would not show a rewrite with the same content; the modification time does.
  EXPECT_EQ(std::filesystem::last_write_time(files_.appDefaultSettings), written);
  EXPECT_TRUE(host_.sent.empty());
  EXPECT_TRUE(host_.questions.empty());
  EXPECT_TRUE(host_.enumerations.empty());
}

TEST_F(ExclusionSettingsTest, AChangedSaveAsksDuringADedupBackupAndNoDropsTheEdits) {
  host_.dedupServer = true;
  host_.backupRunning = true;
  auto lists = make();
  lists->loadExcludeSet();
  // Stores the defaults first, so that /srv is the only difference when the question comes.
  ASSERT_TRUE(lists->saveExcludePreference());
  lists->addPaths({"/srv"});
  // Answer 0 is No: the edit is thrown away, the lists are read from the file again, and no
  // message goes out.
  host_.answers = {0};
  lists->saveExcludeSettings();
  EXPECT_EQ(host_.questions.size(), 1u);
  EXPECT_FALSE(rowOf(lists->fullPathRows(), "/srv")) << "reloaded from the file";
  EXPECT_TRUE(dict(entry(), "User specified Exclusion").empty());
  EXPECT_TRUE(host_.sent.empty());

  // The reload dropped the path, so it has to be added again before the second try.
  lists->addPaths({"/srv"});
  host_.answers = {1};
  lists->saveExcludeSettings();
  EXPECT_EQ(dict(entry(), "User specified Exclusion"), (PlistDict{{"/srv", 1}}));
  // Just the confirmed save asks for a new enumeration and sends one message; the refused one left
  // no trace in either.
  EXPECT_EQ(host_.enumerations, (std::vector<std::vector<std::string>>{{"ExcludeSettings"}}));
  ASSERT_EQ(host_.sentOfType("ExcludeChanged").size(), 1u);
  EXPECT_EQ(host_.sentOfType("ExcludeChanged")[0]["data"],
            (nlohmann::json{{"Profile", "ann"}, {"UserName", "ann@example.com"}}));
  EXPECT_FALSE(lists->isExcludeSettingChanged());
}

TEST_F(ExclusionSettingsTest, TheBackupTreesNoticeReloadsThePaths) {
  // The reload arrives on the main queue, which runs only while the pump does.
  testsupport::MainQueuePump pump;
  auto lists = make();
  lists->loadExcludeSet();
  ASSERT_TRUE(lists->saveExcludePreference());
  // Changes the file behind the lists' back, as another part of the program would. It needs the
  // account's entry and the user's list to exist as dictionaries, which the save above has seen
  // to.
  ASSERT_TRUE(platform::LockedPlist::update(files_.appDefaultSettings, [](PlistDict& root) {
    (*(*root["ann@example.com"].asDict())["User specified Exclusion"].asDict())["/opt"] = 1;
  }));
  // Posting returns before the rows need to be up to date, so the test waits for the new path to
  // appear instead of reading the rows at once.
  center_.post("AddRemoveFileToExclude");
  ASSERT_TRUE(pump.runUntil([&] { return rowOf(lists->fullPathRows(), "/opt").has_value(); }));
}

}  // namespace
}  // namespace velmor::app
