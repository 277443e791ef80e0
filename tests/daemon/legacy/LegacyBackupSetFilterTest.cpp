// The older route's filtration of a backup batch: default entries as plain prefixes that never reach into
// mounted volumes, user folders, case-folded partial names, rules that cover everything, links (kept inside
// "Backups.backupdb"), hidden folders by the controller's flag, and names with line breaks never kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/legacy/LegacyBackupSetFilter.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/daemon/managers/ManagersFixture.h"

namespace velmor::daemon::legacytest {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;
using managerstest::selection;

// Checks which paths of a backup batch LegacyBackupSetFilter keeps, using exclusion lists stored
// as an account's preferences. Each run writes the record, builds and loads a new filter, and
// passes the batch through it. The filter stays in the fixture, so a test can afterwards ask what
// was skipped or could not be listed. Most paths are only text; real files and links exist just
// where the filter has to look at the disk.
class LegacyBackupSetFilterTest : public LegacyFixture {
 protected:
  // The resource values point the preferences and the volumes root into the temporary folder.
  // Members with initializers are set before this body runs, so tree_ and volumes_ are ready to
  // use here.
  LegacyBackupSetFilterTest() {
    addResourceValues({{"ApplicationUserDefault", dir_.file("prefs%@/Velmor.plist")},
                       {"VolumesRoot", volumes_},
                       {"InteractiveBackupFolderPath", dir_.file("share%@/%@/InteractiveBackup")}});
    fs::create_directories(tree_ + "/Music");
  }
  Paths run(const platform::PlistDict& record, const Paths& batch, LegacyBackupSetFilter::Options options = {}) {
    managerstest::writePreferences(dir_.path(), managerstest::processHome(), "Acct", record);
    filter_ = std::make_unique<LegacyBackupSetFilter>("Acct", managerstest::processUserName(), options);
    // The filter reads the preferences here, so the record has to be written before this and the
    // batch filtered after it.
    filter_->load();
    return filter_->filter(batch);
  }

  const std::string tree_ = dir_.file("tree");
  const std::string volumes_ = dir_.file("media");
  std::unique_ptr<LegacyBackupSetFilter> filter_;
};

TEST_F(LegacyBackupSetFilterTest, RulesOfEachListTable) {
  struct Case {
    const char* what;
    platform::PlistDict record;
    Paths batch;
    Paths kept;
  };
  const std::string v = volumes_;
  // Default entries match as bare text, so "/System" also drops "/SystemX", while a user's folder
  // matches whole names and leaves "Musical" alone. Default entries do not reach below the volumes
  // root, not even "/", but a user's "*" or a partial "*.*" covers volumes as well. The volumes
  // root itself can be excluded, with or without a trailing slash.
  const std::vector<Case> cases = {
      {"default prefix, never in volumes",
       {{"Default Exclusion", selection({{"/System", true}})}},
       {"/System/Library", "/SystemX", v + "/Data/System", "/home/a"},
       {v + "/Data/System", "/home/a"}},
      {"default volumes root itself only",
       {{"Default Exclusion", selection({{v, true}})}},
       {v, v + "/", v + "/Disk"},
       {v + "/Disk"}},
      {"unselected default does nothing",
       {{"Default Exclusion", selection({{"/System", false}})}},
       {"/System/Library"},
       {"/System/Library"}},
      {"user folder",
       {{"User specified Exclusion", selection({{tree_ + "/Music", true}})}},
       {tree_ + "/Music/x.mp3", tree_ + "/Musical"},
       {tree_ + "/Musical"}},
      {"partial name, case folded",
       {{"Partial File Exclusion", selection({{"*.tmp", true}})}},
       {"/x/A.TMP", "/x/a.tmp", "/x/a.txt"},
       {"/x/a.txt"}},
      {"user root star covers everything",
       {{"User specified Exclusion", selection({{"*", true}})}},
       {"/a", v + "/b"},
       {}},
      {"partial star covers everything",
       {{"Partial File Exclusion", selection({{"*.*", true}})}},
       {"/a", v + "/b"},
       {}},
      {"default root keeps mounted volumes",
       {{"Default Exclusion", selection({{"/", true}})}},
       {"/a", v + "/b"},
       {v + "/b"}},
      {"repeats dropped",
       {{"Default Exclusion", selection({{"/System", true}})}},
       {"/a", "/a"},
       {"/a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.record, c.batch), c.kept) << c.what;

  // A user rule for "/" covers both paths, but only the first is reported as skipped.
  run({{"User specified Exclusion", selection({{"/", true}})}}, {"/a", "/b"});
  EXPECT_EQ(filter_->skipped(), (Paths{"/a"})) << "a covered batch is one skipped entry";
}

TEST_F(LegacyBackupSetFilterTest, LinksHiddenFoldersAndLineBreaks) {
  fs::create_directories(tree_ + "/Backups.backupdb");
  std::ofstream(tree_ + "/target") << "x";
  fs::create_symlink(tree_ + "/target", tree_ + "/link");
  fs::create_symlink(tree_ + "/target", tree_ + "/Backups.backupdb/link");
  // Matches nothing in the batch. It is there because having any rule turns the tests for links
  // and hidden folders on.
  const platform::PlistDict rules = {{"Default Exclusion", selection({{"/System", true}})}};
  const Paths batch = {tree_ + "/link", tree_ + "/Backups.backupdb/link", tree_ + "/.hidden/a", tree_ + "/a\nb",
                       tree_ + "/c\rd", tree_ + "/target"};
  // The plain link is dropped and the one inside Backups.backupdb stays. The hidden folder stays
  // too, because the option is off by default.
  EXPECT_EQ(run(rules, batch), (Paths{tree_ + "/Backups.backupdb/link", tree_ + "/.hidden/a", tree_ + "/target"}));
  // Names with a line feed or a carriage return are not lost silently; they are reported here in
  // batch order.
  EXPECT_EQ(filter_->unlistablePaths(), (Paths{tree_ + "/a\nb", tree_ + "/c\rd"}));

  LegacyBackupSetFilter::Options hidden;
  hidden.excludeHidden = true;
  // Only the path in the hidden folder is lost compared with the run above.
  EXPECT_EQ(run(rules, batch, hidden), (Paths{tree_ + "/Backups.backupdb/link", tree_ + "/target"}));

  // Without any rule the batch passes untested, but a line break still never reaches a list.
  EXPECT_EQ(run({}, batch), (Paths{tree_ + "/link", tree_ + "/Backups.backupdb/link", tree_ + "/.hidden/a",
                                   tree_ + "/target"}));
}

}  // namespace
}  // namespace velmor::daemon::legacytest
