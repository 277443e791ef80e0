/*
 * Exercises an ExcludeViewController that keeps two lists, full paths and partial names, in one
 * account's entry of a settings file. A test loads first, because the load fills in the fixed rows
 * and saves them, then changes rows through the view's selection, direct calls or incoming
 * notices. After each step it compares up to three places: the rows in memory, the entry read back
 * from disk and the posts the host recorded. Fixed rows must come through every attempt to change
 * them.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "common/foundation/SettingsFiles.h"
#include "platform/PropertyList.h"
#include "tests/monitor/prefs/RecordingTabs.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::SettingsFiles;
using velmor::monitor::DefaultsAccess;
using velmor::monitor::ExcludeViewController;
using velmor::monitor::ExclusionRow;

struct ExcludeRig {
  testsupport::TempDir dir;
  testsupport::RecordingTabHost host;
  testsupport::RecordingExcludeView view;
  testsupport::MemoryDefaults defaults;
  // Built from dir, so dir has to stay declared above it: members are initialised in declaration
  // order.
  std::string settings = dir.file("Velmor.plist");
  std::unique_ptr<ExcludeViewController> tab;

  // The default list holds four paths, "/usr" among them; a test passes a shorter one to see what
  // the load adds by itself.
  explicit ExcludeRig(std::vector<std::string> fixed = {"/bin", "/usr", "/var", "/media"}) {
    ExcludeViewController::Options options;
    options.accountSettings = settings;
    options.fixedPaths = std::move(fixed);
    tab = std::make_unique<ExcludeViewController>(std::move(options), DefaultsAccess::of(defaults), host, view);
  }
  // Reads the file anew on each call, so it shows what was saved and not what the tab merely holds
  // in memory.
  platform::PlistDict entry() const { return SettingsFiles::readEntry(settings, host.account); }
  void store(const platform::PlistDict& e) {
    // Replaces the whole file with this one account's entry. A failed write ends only this helper,
    // not the test that called it.
    ASSERT_TRUE(platform::PropertyList::writeFile(settings, platform::PlistValue(platform::PlistDict{{host.account, e}})));
  }
  int row(const std::vector<ExclusionRow>& rows, const std::string& name) const {
    // Finds the first row of that name, or gives -1, so a result must be checked before it is used
    // as an index.
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const ExclusionRow& r) { return r.name == name; });
    return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
  }
  std::vector<std::string> names(const std::vector<ExclusionRow>& rows) const {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
  }
};

TEST(ExcludeTabTest, AFirstLoadSeedsTheLinuxListAllCheckedAndTheFixedPartialNames) {
  ExcludeRig rig;
  rig.tab->loadExcludeSet();
  const auto fixed = *rig.entry().at("Default Exclusion").asDict();
  EXPECT_EQ(fixed.size(), 4u);
  for (const auto& [path, state] : fixed) EXPECT_EQ(state.intValue(), 1) << path;
  EXPECT_FALSE(fixed.count("/home"));
  EXPECT_EQ(rig.names(rig.tab->partials()), (std::vector<std::string>{"Velmor", "VelmorLocal", "Velmor Ruderazid"}));
  // The fallback is false, so this passes only if the load really stored a true value.
  EXPECT_TRUE(rig.entry().at("enableExcludeHiddenFilesKey").boolValue(false));
}

TEST(ExcludeTabTest, AStoredListWithoutTheSystemFolderGetsItBackAndMissingFixedNamesAreAppended) {
  ExcludeRig rig({"/bin"});
  rig.store({{"Default Exclusion", platform::PlistDict{{"/bin", 0}}},
             {"Partial File Exclusion", platform::PlistDict{{"VelmorLocal", 0}, {"cache", 1}}}});
  rig.tab->loadExcludeSet();
  // Stops the test if the row is missing, since the next line would otherwise index with -1.
  ASSERT_GE(rig.row(rig.tab->paths(), "/usr"), 0);
  EXPECT_EQ(rig.tab->paths()[rig.row(rig.tab->paths(), "/usr")].state, 1);
  // The stored 0 of "/bin" survives the load, while the restored "/usr" comes in checked, with
  // state 1.
  EXPECT_EQ(rig.tab->paths()[rig.row(rig.tab->paths(), "/bin")].state, 0);
  // "/usr" is a fixed row from now on and is stored with the fixed ones.
  EXPECT_TRUE(rig.entry().at("Default Exclusion").asDict()->count("/usr"));
  EXPECT_EQ(rig.names(rig.tab->partials()),
            (std::vector<std::string>{"VelmorLocal", "cache", "Velmor", "VelmorLocal", "Velmor Ruderazid"}));
}

TEST(ExcludeTabTest, PathsMatchExactlyAndCaseSensitivelyAndEachChangeIsPosted) {
  ExcludeRig rig;
  rig.tab->loadExcludeSet();
  // Starts the count at zero, so the posts checked below belong to the three addFiles calls.
  rig.host.posts.clear();
  rig.tab->addFiles({"/data/A"});
  // Differs from the first path in case only, and the star is kept as an ordinary character, so
  // both become rows of their own.
  rig.tab->addFiles({"/data/a", "/data/*"});
  // A duplicate adds no row and no stored key but is still posted: three calls give three posts,
  // and three distinct paths are stored.
  rig.tab->addFiles({"/data/A"});
  for (const std::string p : {"/data/A", "/data/a", "/data/*"}) EXPECT_GE(rig.row(rig.tab->paths(), p), 0) << p;
  EXPECT_EQ(std::count_if(rig.tab->paths().begin(), rig.tab->paths().end(), [](const ExclusionRow& r) { return r.name == "/data/A"; }), 1);
  const auto own = *rig.entry().at("User specified Exclusion").asDict();
  EXPECT_EQ(own.size(), 3u);
  ASSERT_EQ(rig.host.posts.size(), 3u);
  EXPECT_EQ(rig.host.posts[1].name, "MainAppAddRemoveFileToExclude");
  EXPECT_EQ(rig.host.posts[1].object, "add");
  // One call with two paths makes one post with a list of two; a "Remove" post carries a plain
  // string instead.
  EXPECT_EQ(rig.host.posts[1].userInfo.at("add").asArray()->size(), 2u);

  // Unchecking posts "Remove" with the path, checking it again "add" with a list of one.
  rig.view.pathRow = rig.row(rig.tab->paths(), "/data/a");
  rig.tab->toggleCheckBoxState(false);
  EXPECT_EQ(rig.host.posts.back().object, "Remove");
  EXPECT_EQ(rig.host.posts.back().userInfo.at("Remove").stringValue(), "/data/a");
  // Unchecking keeps the path in the entry with state 0. Only removal, further down, takes the key
  // out.
  EXPECT_EQ(rig.entry().at("User specified Exclusion").asDict()->at("/data/a").intValue(), 0);
  rig.tab->toggleCheckBoxState(false);
  EXPECT_EQ(rig.host.posts.back().object, "add");
  EXPECT_EQ(rig.host.posts.back().userInfo.at("add").asArray()->size(), 1u);

  // Remove posts and drops the row.
  rig.tab->removeFilesFromExclusionList();
  EXPECT_EQ(rig.host.posts.back().object, "Remove");
  EXPECT_EQ(rig.row(rig.tab->paths(), "/data/a"), -1);
  EXPECT_FALSE(rig.entry().at("User specified Exclusion").asDict()->count("/data/a"));
}

TEST(ExcludeTabTest, FixedRowsResistRemovalByButtonDeleteKeyNoticeAndEdit) {
  ExcludeRig rig;
  rig.tab->loadExcludeSet();
  // The view's selection is an index into the current rows, so it is looked up by name after the
  // load.
  rig.view.pathRow = rig.row(rig.tab->paths(), "/usr");
  rig.tab->selectionChanged();
  EXPECT_FALSE(rig.view.pathRemove);
  EXPECT_FALSE(rig.tab->deleteItemFromTableView(false));
  // Incoming notices use the key "remove" in lower case, whereas the tab's own posts say "Remove".
  rig.tab->addRemoveFileToExclude({{"remove", "/usr"}});
  rig.tab->setPathState(rig.row(rig.tab->paths(), "/usr"), 0);
  EXPECT_GE(rig.row(rig.tab->paths(), "/usr"), 0);
  // The file is checked as well as the row, because a refused uncheck must not reach the disk
  // either: the state is still 1.
  EXPECT_EQ(rig.entry().at("Default Exclusion").asDict()->at("/usr").intValue(), 1);
  rig.view.partialRow = rig.row(rig.tab->partials(), "Velmor");
  EXPECT_FALSE(rig.tab->deleteItemFromTableView(true));
  rig.tab->setPartialName(rig.view.partialRow, "other");
  EXPECT_GE(rig.row(rig.tab->partials(), "Velmor"), 0);
  // None of the refused attempts may be announced, or listeners would act on a change that did not
  // happen.
  EXPECT_TRUE(rig.host.posts.empty());
}

TEST(ExcludeTabTest, ANoticeAddsOrRemovesByItsKeyAndIgnoresMalformedOnes) {
  ExcludeRig rig;
  rig.tab->loadExcludeSet();
  // Both keys: "add" wins, whatever the order of the dictionary.
  rig.tab->addRemoveFileToExclude({{"remove", "/x"}, {"add", "/srv/a"}});
  EXPECT_GE(rig.row(rig.tab->paths(), "/srv/a"), 0);
  rig.tab->addRemoveFileToExclude({{"remove", "/srv/a"}});
  EXPECT_EQ(rig.row(rig.tab->paths(), "/srv/a"), -1);
  // A copy of the rows, which the two malformed notices must leave equal in content and order.
  const auto before = rig.tab->paths();
  rig.tab->addRemoveFileToExclude({{"add", platform::PlistArray{}}});
  rig.tab->addRemoveFileToExclude({{"something", "/y"}});
  EXPECT_EQ(rig.tab->paths(), before);
  // Changes that arrive as notices are not posted on, unlike those made through addFiles.
  EXPECT_TRUE(rig.host.posts.empty());
}

TEST(ExcludeTabTest, NewPartialNamesAreEditedAndBlanksKeepNewItem) {
  ExcludeRig rig;
  rig.tab->loadExcludeSet();
  rig.tab->addPartialPath();
  // The new row is appended, so its index is the size less one; the cast matches the signed row
  // numbers of the view.
  const int added = static_cast<int>(rig.tab->partials().size()) - 1;
  EXPECT_EQ(rig.tab->partials()[added].name, "New Item");
  EXPECT_EQ(rig.view.edited, added);
  // Adding stays disabled while the row still has its placeholder name, and comes back once a real
  // name is set.
  EXPECT_FALSE(rig.view.partialAdd);
  ASSERT_FALSE(rig.host.posts.empty());
  EXPECT_EQ(rig.host.posts.back().object, "PartialExcludeSet");
  // Spaces alone count as no name, so the placeholder stays and so does the disabled button.
  rig.tab->setPartialName(added, "   ");
  EXPECT_EQ(rig.tab->partials()[added].name, "New Item");
  EXPECT_FALSE(rig.view.partialAdd);
  rig.tab->setPartialName(added, "node_modules");
  EXPECT_TRUE(rig.view.partialAdd);
  EXPECT_EQ(rig.entry().at("Partial File Exclusion").asDict()->at("node_modules").intValue(), 1);
  const auto& patterns = *rig.host.posts.back().userInfo.at("PartialExcludeSet").asArray();
  // The post holds the whole set, not just the change: three fixed names plus "node_modules" make
  // 4, and 3 after the removal.
  EXPECT_EQ(patterns.size(), 4u);
  // Removing it posts the set again without it.
  rig.view.partialRow = added;
  EXPECT_TRUE(rig.tab->removePartialPath());
  EXPECT_EQ(rig.host.posts.back().userInfo.at("PartialExcludeSet").asArray()->size(), 3u);
}

}  // namespace
