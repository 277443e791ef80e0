// The trees the shell gives the backup screens it made: real trees of the computer's files, left alone where
// a screen has one, reading the account's set at the sign-in and telling the screens of a saved set.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "app/backup/BackupSetWindows.h"
#include "app/shell/ShellSetTrees.h"
#include "app/shell/SignInBackupSets.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace shell_set_trees_test {

using namespace velmor::app;
using platform::PlistValue;

// Builds ShellSetTrees over recording screens and follows a backup set from its plist into the
// trees and back out to the screens. The constructor puts a tree into each screen that has none,
// SignInBackupSets::loadTrees then reads the account's set, and the destructor takes the trees out
// again, so several tests limit its life with an inner block. Answers about the account, the
// profile and the dedup state come in as callbacks, as do sending to the daemon and asking the
// person. The account name is also held by a process-wide file manager, which the fixture sets and
// resets around each test.
struct RecordingTable : BackupsetViewController {
  void readBackupSetFromFile(const std::string&) override { ++reads; }
  int reads = 0;
};

// Answers from a plain flag whether a backup runs, which the drop test uses. The exclude-item test
// sets the running state through setMBackupRunning instead.
struct RecordingBackup : BackupViewController {
  bool isAnyBackupRinning() const override { return running; }
  bool running = false;
};

class ShellSetTreesTest : public ::testing::Test {
 protected:
  // Each path points into the temporary folder, so no test touches real account data; "%@" stands
  // for the account name.
  ShellSetTreesTest()
      : resource_(platform::PlistDict{{"BackupsetPath", dir_.file("data/%@/BackupSet.plist")},
                                      {"LocalBackupsetPath", dir_.file("data/%@/LocalBackupSet.plist")},
                                      {"VolumesRoot", dir_.file("vol")},
                                      {"StartupVolumeName", "Computer"},
                                      {"lockDetailsPath", dir_.file("locks/%@/LockDetails.plist")},
                                      {"AppDefaultSettings", dir_.file("Velmor.plist")},
                                      {"UserStatusForDedup", dir_.file("data/%@/UserStatusForDedup.plist")},
                                      {"LocalBackupsetSizePath", dir_.file("data/%@/LocalBackupsetSize.plist")}}) {
    std::filesystem::create_directories(dir_.file("vol"));
    std::filesystem::create_directories(dir_.file("chosen"));
    // Paths for account files are built from this name, so it has to be set before a test asks for
    // one.
    VDSupportFileManager::vdFileManager().setVelmorUserName("anna");
    screens_.backup = &backup_;
    screens_.localBackup = &local_;
    screens_.backupSet = &table_;
  }
  // The manager outlives the fixture, so the name would otherwise carry over into the tests that
  // follow.
  ~ShellSetTreesTest() override { VDSupportFileManager::vdFileManager().setVelmorUserName(""); }

  // Comes first because resource_ builds its paths from it, and being destroyed last it keeps the
  // folder in place while the other members go.
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  RecordingBackup backup_;
  LocalBackupViewController local_;
  RecordingTable table_;
  // Holds plain pointers to the screens above, not copies.
  AppScreens screens_;
};

TEST_F(ShellSetTreesTest, TheSignInReadsTheSetAndASaveReachesTheScreens) {
  const std::string setFile = VDSupportFileManager::vdFileManager().pathForApplicationFile(19);
  std::filesystem::create_directories(platform::Paths::parent(setFile));
  ASSERT_TRUE(platform::PropertyList::writeFile(setFile, PlistValue(platform::PlistArray{dir_.file("chosen")})));
  {
    // The callbacks are, in order, the account name, the profile name, whether the account is a
    // dedup one, the send to the daemon and the question to the person. The last two stay empty
    // here, as this test neither sends nor asks. The block ends the trees' life before the final
    // checks.
    ShellSetTrees trees(screens_, {[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                  [] { return false; }, {}, {}});
    ASSERT_NE(trees.onlineTree(), nullptr);
    EXPECT_EQ(backup_.fileSystemController(), trees.onlineTree());
    EXPECT_EQ(local_.tvCtrl(), trees.localTree());
    // The path is VolumesRoot joined with StartupVolumeName, here vol/Computer.
    EXPECT_EQ(trees.onlineTree()->forms().startupTreePath(), dir_.file("vol/Computer"));

    SignInBackupSets::loadTrees(screens_, "anna");
    // The stored path waits, as a tree path, for its node; the selection is the saved set.
    EXPECT_EQ(trees.onlineTree()->mController().getMaskedBackupSet(),
              TreeViewController::PathSet{dir_.file("chosen")});
    // Reading the set saves it again: the tab learns the set file and its table re-reads.
    EXPECT_EQ(backup_.state().mBackupSetFilePath, setFile);
    // At least one re-read is required, not an exact number, since loading may save the set more
    // than once.
    EXPECT_GE(table_.reads, 1);
  }
  // The trees went first and the screens hold none of them.
  EXPECT_EQ(backup_.fileSystemController(), nullptr);
  EXPECT_EQ(local_.tvCtrl(), nullptr);
}

TEST_F(ShellSetTreesTest, AScreenWithATreeKeepsIt) {
  FileSystemController given;
  backup_.setFileSystemController(&given);
  ShellSetTrees trees(screens_, {[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                  [] { return false; }, {}, {}});
  // Null means that no online tree was made, as the screen already had one. The local screen is
  // judged on its own and still gets its tree.
  EXPECT_EQ(trees.onlineTree(), nullptr);
  EXPECT_EQ(backup_.fileSystemController(), &given);
  EXPECT_NE(local_.tvCtrl(), nullptr);
}

// The online tree's exclude item is usable only while the exclusions are not locked, the set is not scanned
// and no backup runs; the local tree's item stays usable.
TEST_F(ShellSetTreesTest, TheOnlineExcludeItemWaitsForTheLockTheScanAndTheBackup) {
  ShellSetTrees trees(screens_, {[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                  [] { return false; }, {}, {}});
  const std::string lockFile = dir_.file("locks/anna/LockDetails.plist");
  std::filesystem::create_directories(platform::Paths::parent(lockFile));
  struct Case {
    const char* what;
    // No value means that no lock file exists, which differs from a file without the "exclude"
    // key; both leave the item usable.
    std::optional<platform::PlistDict> locks;
    bool scanning;
    bool running;
    bool enabled;
  };
  for (const Case& c : {Case{"no lock file", std::nullopt, false, false, true},
                        Case{"other locks only", platform::PlistDict{{"bandwidth", true}}, false, false, true},
                        Case{"exclude lock off", platform::PlistDict{{"exclude", false}}, false, false, true},
                        Case{"exclude locked", platform::PlistDict{{"exclude", true}}, false, false, false},
                        Case{"the set is scanned", std::nullopt, true, false, false},
                        Case{"a backup runs", std::nullopt, false, true, false}}) {
    SCOPED_TRACE(c.what);
    // Clears the lock left by the case before. Without this, "exclude locked" would also disable
    // the item in the scan case, which would then pass for the wrong reason.
    std::filesystem::remove(lockFile);
    if (c.locks) {
      ASSERT_TRUE(platform::PropertyList::writeFile(lockFile, PlistValue(*c.locks)));
    }
    // Both states are set in each round, also to false, because the screen and the trees are
    // shared by all the cases. The trees are built once, so the item's state has to follow the
    // current file and flags, not those at construction.
    backup_.setIsBackupsetEnumerationInProgress(c.scanning);
    backup_.setMBackupRunning(c.running);
    EXPECT_EQ(trees.onlineTree()->exclusionItemEnabled(), c.enabled);
    EXPECT_TRUE(trees.localTree()->exclusionItemEnabled());
  }
}

// The exclusion preferences' edits move both trees' marks at once: "add" with paths, "Remove" with one path;
// their other notices ("PartialExcludeSet") change no mark.
TEST_F(ShellSetTreesTest, TheExclusionPreferencesEditsMoveTheMarks) {
  std::vector<nlohmann::json> sent;
  ShellSetTrees trees(screens_, {[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                  [] { return false; }, [&](const nlohmann::json& message) { sent.push_back(message); },
                                  {}});
  SignInBackupSets::loadTrees(screens_, "anna");
  // Looks the node up anew by the startup volume's tree path. The notices name the same node as
  // "/", so the trees have to translate between the real path and the tree path.
  auto startup = [&](FileSystemTreeController* tree) {
    return tree->mController().nodeForPath(tree->forms().startupTreePath());
  };
  ASSERT_NE(startup(trees.onlineTree()), nullptr);
  ASSERT_NE(startup(trees.localTree()), nullptr);
  // The value under "object" names the action and is also the key of its payload: an array of
  // paths for "add", a single string for "Remove".
  auto post = [](platform::PlistDict info) {
    platform::NotificationCenter::defaultCenter().post(velmor::DKLocalizedString("MainAppAddRemoveFileToExclude"),
                                                       std::move(info));
  };
  post({{"object", PlistValue("add")}, {"add", PlistValue(platform::PlistArray{PlistValue("/")})}});
  EXPECT_TRUE(startup(trees.onlineTree())->isExcluded());
  EXPECT_TRUE(startup(trees.localTree())->isExcluded());
  // Posted while the mark is set, so a notice wrongly handled as a removal would show up in the
  // next check.
  post({{"object", PlistValue("PartialExcludeSet")}, {"PartialExcludeSet", PlistValue(platform::PlistArray{})}});
  EXPECT_TRUE(startup(trees.onlineTree())->isExcluded());
  post({{"object", PlistValue("Remove")}, {"Remove", PlistValue("/")}});
  EXPECT_FALSE(startup(trees.onlineTree())->isExcluded());
  EXPECT_FALSE(startup(trees.localTree())->isExcluded());

  // The tree's own exclude action tells the preferences, the daemon and the exclusion screen.
  std::vector<platform::PlistDict> told;
  const auto observer = platform::NotificationCenter::defaultCenter().addObserver(
      velmor::DKLocalizedString("AddRemoveFileToExclude"),
      [&](const platform::NotificationCenter::Notification& notice) { told.push_back(notice.userInfo); });
  // The AppDefaultSettings path points here; an empty dictionary gives the toggles a settings file
  // with no entries.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("Velmor.plist"), PlistValue(platform::PlistDict{})));
  // The first toggle excludes the startup volume and the second includes it again, so each
  // direction is reported once.
  ASSERT_TRUE(trees.localTree()->toggleExclusion(startup(trees.localTree())));
  ASSERT_TRUE(trees.localTree()->toggleExclusion(startup(trees.localTree())));
  // The observer writes into a local list, so it has to be removed before that list goes out of
  // scope.
  platform::NotificationCenter::defaultCenter().removeObserver(observer);
  // Outgoing notices use the action itself as the key, with "remove" in lower case unlike the
  // incoming "Remove", and give the path as "/" rather than as the tree path.
  EXPECT_EQ(told, (std::vector<platform::PlistDict>{{{"add", PlistValue("/")}}, {{"remove", PlistValue("/")}}}));
  // The list has been filling since the trees were built, so a count of two also shows that the
  // edits posted by the preferences were not sent on to the daemon.
  ASSERT_EQ(sent.size(), 2u);
  // The message says whose exclusions changed, not which path.
  EXPECT_EQ(sent[0], (nlohmann::json{{"type", "ExcludeChanged"}, {"data", {{"Profile", "ann"}, {"UserName", "anna"}}}}));
}

// Files dropped on the online tree of a dedup account whose backup runs join the set only when the person
// restarts the backup with them; otherwise they join without a question.
TEST_F(ShellSetTreesTest, ADropDuringADedupBackupAsksFirst) {
  struct Case {
    const char* what;
    bool dedup;
    bool statusOff;
    bool running;
    // 1 restarts the backup and 2 declines. The rows that expect no question carry 2, so a drop
    // that joins there cannot have depended on the answer.
    int answer;
    bool joins;
    bool asked;
    bool enumNow;
  };
  // The question needs all three conditions: a dedup account, its scanning on and a running
  // backup. Each of the first three rows breaks one of them.
  for (const Case& c : {Case{"not a dedup account", false, false, true, 2, true, false, false},
                        Case{"dedup scanning off", true, true, true, 2, true, false, false},
                        Case{"dedup, no backup", true, false, false, 2, true, false, false},
                        Case{"dedup, restarted", true, false, true, 1, true, true, true},
                        Case{"dedup, not restarted", true, false, true, 2, false, true, false}}) {
    SCOPED_TRACE(c.what);
    const std::string status = VDSupportFileManager::vdFileManager().pathForApplicationFile(5);
    std::filesystem::create_directories(platform::Paths::parent(status));
    // The status is stored as text: "0" means that scanning is off for the account.
    ASSERT_TRUE(platform::PropertyList::writeFile(
        status, PlistValue(platform::PlistDict{{"EnumerationStatus", PlistValue(c.statusOff ? "0" : "1")}})));
    backup_.running = c.running;
    // Set to true before each drop so that a change to false is visible. It stays true only after
    // a restart; a drop with no backup running and a declined restart both clear it.
    backup_.setEnumNow(true);
    std::vector<std::string> asked;
    // Made anew for each case, so that a folder which joined in an earlier one is not already in
    // the set.
    ShellSetTrees trees(screens_, {[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                    [&] { return c.dedup; }, {},
                                    [&](const std::string& message, const std::vector<std::string>&) {
                                      asked.push_back(message);
                                      return c.answer;
                                    }});
    trees.onlineTree()->dropPaths({dir_.file("chosen")});
    // The declined case expects 0: the dropped path is discarded.
    EXPECT_EQ(trees.onlineTree()->mController().getMaskedBackupSet().count(dir_.file("chosen")), c.joins ? 1u : 0u);
    EXPECT_EQ(asked, c.asked ? std::vector<std::string>{std::string(BackupSetWindows::kRestartQuestion)} : std::vector<std::string>{});
    // In the other rows the flag is left unchecked, because the expected value in the table
    // applies only to a dedup account with scanning on.
    if (c.dedup && !c.statusOff) {
      EXPECT_EQ(backup_.enumNow(), c.enumNow);
    }
  }
}

// The monitor's repaired permissions, heard on the session bus, have the trees read the set on disk again;
// once the trees are gone the notice reaches nothing.
TEST_F(ShellSetTreesTest, TheMonitorsPermissionNoticeRereadsTheSets) {
  testsupport::PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
  // Two centres on one private bus play the two processes: this one listens for the trees, the
  // other posts as the monitor.
  platform::DistributedNotificationCenter notices(platform::DistributedNotificationCenter::Bus::session,
                                                  bus.address());
  platform::DistributedNotificationCenter monitor(platform::DistributedNotificationCenter::Bus::session,
                                                  bus.address());
  testsupport::MainQueuePump pump;
  const std::string setFile = VDSupportFileManager::vdFileManager().pathForApplicationFile(19);
  std::filesystem::create_directories(platform::Paths::parent(setFile));
  std::filesystem::create_directories(dir_.file("other"));
  ASSERT_TRUE(platform::PropertyList::writeFile(setFile, PlistValue(platform::PlistArray{dir_.file("chosen")})));
  {
    // The optional last argument is the centre to listen on; the other tests leave it out and hear
    // no session bus.
    ShellSetTrees trees(screens_, {[] { return std::string("anna"); }, [] { return std::string("ann"); },
                                  [] { return false; }, {}, {}, &notices});
    SignInBackupSets::loadTrees(screens_, "anna");
    // Fixes the starting point, so the later change can only come from a second read.
    ASSERT_EQ(trees.onlineTree()->mController().getMaskedBackupSet(),
              TreeViewController::PathSet{dir_.file("chosen")});

    // Changes only the file, as an outside process would; the notice is what makes the tree look
    // at it.
    ASSERT_TRUE(platform::PropertyList::writeFile(setFile, PlistValue(platform::PlistArray{dir_.file("other")})));
    ASSERT_TRUE(monitor.post(velmor::DKLocalizedString("gotPermissionInfo")));
    // The notice arrives asynchronously, so the queue is pumped until the set matches. Equality
    // with "other" alone requires the re-read to replace the old selection, not to add to it.
    ASSERT_TRUE(pump.runUntil([&] {
      return trees.onlineTree()->mController().getMaskedBackupSet() ==
             TreeViewController::PathSet{dir_.file("other")};
    }));
  }
  // The listening centre is still alive here while the trees are gone, so their subscription has
  // to end with them; a callback left behind would run on a destroyed object.
  EXPECT_TRUE(monitor.post(velmor::DKLocalizedString("gotPermissionInfo")));
}

}  // namespace shell_set_trees_test
