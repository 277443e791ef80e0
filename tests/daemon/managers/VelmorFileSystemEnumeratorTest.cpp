/*
 * Runs VelmorFileSystemEnumerator over real files in a temporary folder and checks what it
 * reports, in which order, and which folders it records as refused. A test builds a tree, walk()
 * takes one walker through the entries, and the recording delegate keeps the callbacks for
 * comparison afterwards. Mounts are simulated by a table file that the fixture writes. The clock
 * records the pauses asked for, and walker_ lets a callback stop the very walk that is calling it.
 * Permission tests walk as a throwaway user when one is available, and otherwise choose modes that
 * shut out the owner.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "daemon/managers/VelmorFileSystemEnumerator.h"
#include "tests/daemon/managers/ManagersFixture.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/ThrowawayIdentity.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::RecordingClock;
using testsupport::ThrowawayIdentity;

// Records every notice as a line, paths shown relative to the test folder.
class RecordingWalkDelegate : public fileSystemEnumeratorProtocol {
 public:
  explicit RecordingWalkDelegate(std::string root) : root_(std::move(root)) {}

  // Excludes nothing until a test replaces it.
  std::function<bool(const std::string&)> excludes = [](const std::string&) { return false; };
  // Runs after the path has been recorded, so a hook that reads files.size() already counts the
  // current file.
  std::function<void(const std::string&)> onFile = [](const std::string&) {};
  std::vector<std::string> events;
  std::vector<std::string> files;
  // nullopt stands for a size that could not be found out, which differs from 0 for an empty file.
  std::map<std::string, std::optional<std::uint64_t>> sizes;
  // Full paths, unlike events and files, because the tests compare them with real locations such
  // as /proc.
  std::vector<std::string> asked;
  int ends = 0;

  void didEndEnumeration() override {
    ++ends;
    events.push_back("end");
  }
  void didFoundFile(const std::string& path) override {
    files.push_back(shown(path));
    events.push_back("file " + shown(path));
    onFile(path);
  }
  // The size goes only into sizes. The event line is the same as for a file reported without one,
  // so event lists stay free of sizes.
  void didFoundFileWithSize(const std::string& path, std::optional<std::uint64_t> size) override {
    sizes[shown(path)] = size;
    didFoundFile(path);
  }
  // Asking leaves no event. The path is noted before the answer is worked out, so wasAsked() also
  // finds folders that were then excluded.
  bool shouldExcludeFromEnumerationForFolder(const std::string& path) override {
    asked.push_back(path);
    return excludes(path);
  }
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) override {
    events.push_back("missing " + shown(path));
  }
  void didCalculateSizeofFolder(const std::string& entry, std::uint64_t size) override {
    events.push_back("size " + shown(entry) + " " + std::to_string(size));
  }
  void resetFileSizeCount() override { events.push_back("reset"); }
  void writeSizeInPlist(const std::string& entry) override { events.push_back("done " + shown(entry)); }
  void didConsiderBackupsetContentFileForBackup(const std::string& path) override {
    events.push_back("consider " + shown(path));
  }

  // Loses order and repeats; tests that care about either compare files itself.
  std::set<std::string> fileSet() const { return {files.begin(), files.end()}; }
  // Compares plain text, so "/proc" would also match "/process". That makes a negative answer the
  // stronger one: nothing beginning with the text was asked about.
  bool wasAsked(std::string_view prefix) const {
    return std::any_of(asked.begin(), asked.end(),
                       [&](const std::string& p) { return p.starts_with(prefix); });
  }

 private:
  // The slash is part of the comparison, so a sibling whose name merely begins with the root's is
  // left whole. With root "/t/x", "/t/x/set/a" becomes "set/a", while "/t/x" and "relative/path"
  // stay as they are.
  std::string shown(const std::string& path) const {
    return path.starts_with(root_ + "/") ? path.substr(root_.size() + 1) : path;
  }
  std::string root_;
};

// Owns all that a walk needs. A test changes delegate_, clock_ or the mount table first, then
// calls walk() and reads the recorded results.
class WalkTest : public ::testing::Test {
 protected:
  // The initializers use dir_, so it has to stay declared ahead of resource_ and delegate_:
  // members are built in declaration order, not in the order written here.
  WalkTest()
      : resource_(
            managerstest::managersResource(dir_.path(), {{"MountTablePath", dir_.path() + "/mountinfo"}})),
        delegate_(dir_.path()) {
    writeMountTable("");
  }

  // The machine's root and whatever lines a test adds.
  void writeMountTable(const std::string& more) {
    // The root mount has id 22, and the lines that tests add name 22 as their parent in the second
    // field.
    dir_.write("mountinfo", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n" + more);
  }
  std::string file(const std::string& name, const std::string& text = "x") { return dir_.write(name, text); }
  std::string folder(const std::string& name) {
    fs::create_directories(dir_.file(name));
    return dir_.file(name);
  }
  // Lets another user reach the test folder and the folders inside it.
  void openForOthers() {
    // The parent of the test folder is already shorter than the folder itself, so the loop ends
    // after one change and the folders above keep their modes.
    for (fs::path p = dir_.path(); p != p.root_path(); p = p.parent_path()) {
      if (p.string().size() < dir_.path().size()) break;
      ::chmod(p.c_str(), 0755);
    }
    // chmod follows links, and is_directory() does too, so links are left out explicitly;
    // otherwise the mode of whatever they lead to would change.
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      if (entry.is_directory() && !entry.is_symlink()) ::chmod(entry.path().c_str(), 0755);
    }
  }
  // The returned function holds a pointer to the fixture, so the walker that uses it must not
  // outlive the test.
  VelmorFileSystemEnumerator::TraceWriter traceSink() {
    return [this](std::string_view line) {
      std::lock_guard lock(tracesMutex_);  // a stop traces on the thread that asks for it
      traces_.emplace_back(line);
    };
  }
  // Walks the entries on the calling thread and returns when the walk has ended, so results can be
  // read without locking. Without actAs the walk has the rights of the test process.
  void walk(const std::vector<std::string>& entries,
            std::optional<platform::FileIdentity::User> actAs = std::nullopt) {
    VelmorFileSystemEnumerator walker(std::move(actAs), clock_);
    walker.setDelegate(&delegate_);
    walker.setTraceWriter(traceSink());
    // Published before the walk starts, because callbacks stop the walk through it, and cleared
    // before the local walker is destroyed. Outside walk() it is null.
    walker_ = &walker;
    walker.enumerateSet(entries);
    refused_ = walker.permissionDeniedFolders();
    walker_ = nullptr;
  }

  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  // Handed to the walker at construction, so a test that wants another mode replaces it before the
  // walker is made.
  std::shared_ptr<RecordingClock> clock_ = std::make_shared<RecordingClock>();
  RecordingWalkDelegate delegate_;
  std::atomic<VelmorFileSystemEnumerator*> walker_{nullptr};
  std::mutex tracesMutex_;
  // Written under tracesMutex_, and read by the tests only after the walk has returned.
  std::vector<std::string> traces_;
  std::vector<std::string> refused_;
};

// Walks one entry of each kind and compares the whole sequence of notices. Each entry opens with
// "reset" and closes with "done", whatever happens in between, and a single "end" follows the last
// one.
TEST_F(WalkTest, EachEntryIsAnnouncedSizedAndFinished) {
  const std::string doc = file("set/doc.txt", "12345");
  const std::string skipped = file("set/skipped.txt", "123");
  const std::string photos = folder("set/Photos");
  file("set/Photos/p.jpg");
  const std::string alias = dir_.file("set/alias");
  fs::create_symlink(photos, alias);
  const std::string skippedFolder = folder("set/Skipped");
  file("set/Skipped/inside.txt");
  delegate_.excludes = [&](const std::string& p) { return p == skipped || p == skippedFolder; };

  // A missing or relative entry still gets a size of 0. The excluded file is sized at 3 but
  // neither considered nor reported, and the link gets no size line at all. Photos shows 0
  // although p.jpg holds one byte: a folder's size line does not add up its files.
  walk({dir_.file("set/gone"), "relative/path", doc, skipped, alias, photos, skippedFolder});
  EXPECT_EQ(delegate_.events, (std::vector<std::string>{"reset",
                                                        "missing set/gone",
                                                        "size set/gone 0",
                                                        "done set/gone",
                                                        "reset",
                                                        "missing relative/path",
                                                        "size relative/path 0",
                                                        "done relative/path",
                                                        "reset",
                                                        "consider set/doc.txt",
                                                        "file set/doc.txt",
                                                        "size set/doc.txt 5",
                                                        "done set/doc.txt",
                                                        "reset",
                                                        "size set/skipped.txt 3",
                                                        "done set/skipped.txt",
                                                        "reset",
                                                        "done set/alias",
                                                        "reset",
                                                        "file set/Photos/p.jpg",
                                                        "size set/Photos 0",
                                                        "done set/Photos",
                                                        // An excluded folder entry is not walked.
                                                        "reset",
                                                        "size set/Skipped 0",
                                                        "done set/Skipped",
                                                        "end"}));
  EXPECT_EQ(traces_, (std::vector<std::string>{"Initialize Enumeration ", "Enumeration Completed "}));
}

TEST_F(WalkTest, EachFileComesWithItsOwnSize) {
  const std::string entry = file("set/entry.txt", "12345");
  file("set/tree/three.txt", "abc");
  file("set/tree/empty.txt", "");
  // At 1000 bytes the target cannot be confused with the link, whose own size is the length of the
  // path text it stores. That length is what target.size() gives in the expected map.
  const std::string target = file("elsewhere/big.bin", std::string(1000, 'x'));
  fs::create_symlink(target, dir_.file("set/tree/link"));
  walk({entry, dir_.file("set/tree")});
  // A link is sized as itself, not as what it leads to.
  EXPECT_EQ(delegate_.sizes,
            (std::map<std::string, std::optional<std::uint64_t>>{{"set/entry.txt", 5},
                                                                 {"set/tree/three.txt", 3},
                                                                 {"set/tree/empty.txt", 0},
                                                                 {"set/tree/link", target.size()}}));
}

TEST_F(WalkTest, AWholeDiskEntryLeavesOutTheVolumesRootAndTheKernelsFileSystems) {
  file("tree/a.txt");
  file("tree/sub/b.txt");
  file("tree/fakeproc/self/status");
  file("media/Disk/d.txt");
  // Three kernel file systems, one of them placed inside the tree under an ordinary name, so it
  // must be recognised by its mount type and not by its path. The fourth line is a normal disk
  // below the volumes root.
  writeMountTable("30 22 0:99999 / " + dir_.file("tree/fakeproc") + " rw - proc proc rw\n" +
                  "31 22 0:99998 / /proc rw,nosuid - proc proc rw\n" +
                  "32 22 0:99997 / /sys rw,nosuid - sysfs sysfs rw\n" + "40 22 8:17 / " +
                  dir_.file("media/Disk") + " rw - ext4 /dev/sdb1 rw\n");
  // Only the way down to the tree and what lies in it (and the volumes, which the walk must leave out
  // by itself) are walked.
  const std::string tree = dir_.file("tree");
  const std::string media = dir_.file("media");
  // Keeps a walk from "/" off the rest of the machine. The media folder is let through on purpose:
  // were it excluded here, its absence from the results would say nothing about the walker.
  delegate_.excludes = [&](const std::string& p) {
    return !(platform::Paths::isInside(tree, p) || platform::Paths::isInside(p, tree) ||
             platform::Paths::isInside(p, media));
  };

  walk({"/"});
  EXPECT_EQ(delegate_.fileSet(), (std::set<std::string>{"tree/a.txt", "tree/sub/b.txt"}));
  EXPECT_FALSE(delegate_.wasAsked("/proc")) << "skipped before the delegate is asked";
  EXPECT_FALSE(delegate_.wasAsked("/sys"));
  EXPECT_FALSE(delegate_.wasAsked(dir_.file("media")));
  EXPECT_FALSE(delegate_.wasAsked(dir_.file("tree/fakeproc")));

  // An entry inside the volumes root is walked as any other.
  delegate_.files.clear();
  // Only files was emptied. The delegate's asked list keeps growing, so the wasAsked checks have
  // to stand before this second walk.
  walk({dir_.file("media/Disk")});
  EXPECT_EQ(delegate_.fileSet(), (std::set<std::string>{"media/Disk/d.txt"}));
}

// Both folder names count, .Trashes at the top of a volume and .Trash further down, and files
// directly inside are left out as well as those in deeper folders.
TEST_F(WalkTest, NothingInsideATrashFolderIsWalked) {
  file("media/Disk/keep.txt");
  file("media/Disk/.Trashes/501/old.txt");
  file("media/Disk/.Trashes/x.txt");
  file("media/Disk/docs/.Trash/y.txt");
  walk({dir_.file("media/Disk")});
  EXPECT_EQ(delegate_.fileSet(), (std::set<std::string>{"media/Disk/keep.txt"}));
  EXPECT_TRUE(delegate_.wasAsked(dir_.file("media/Disk/.Trashes")))
      << "the folder itself is not a trash path";
  // The first step below the trash folder is already passed over without asking, so no exclusion
  // rule gets to decide about it.
  EXPECT_FALSE(delegate_.wasAsked(dir_.file("media/Disk/.Trashes/501")));
}

TEST_F(WalkTest, ALinkBackUpTheTreeIsNotEnteredAgain) {
  file("tree/a/f.txt");
  file("tree/b/g.txt");
  // Three kinds of link: one to its own parent, one to the top of the tree, and one to a sibling.
  // The first two lead to folders the walk is currently inside. Within sideways, the "up" link
  // again leads to the tree's top and is refused there too.
  fs::create_directory_symlink(dir_.file("tree/a"), dir_.file("tree/a/loop"));
  fs::create_directory_symlink(dir_.file("tree"), dir_.file("tree/b/up"));
  fs::create_directory_symlink(dir_.file("tree/b"), dir_.file("tree/a/sideways"));
  // A walk that loops would report without end: stop it where the test can tell.
  delegate_.onFile = [&](const std::string&) {
    // Three files are expected, so 20 is far out of reach for a correct walk, yet it ends a
    // looping one quickly.
    if (delegate_.files.size() > 20) walker_.load()->stopEnumeration();
  };
  walk({dir_.file("tree")});
  // The sideways link leads to a folder not on the way down: it is walked once more under its own name.
  std::vector<std::string> files = delegate_.files;
  // The file system decides the listing order, so the names are sorted. Repeats survive sorting
  // and would still fail the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"tree/a/f.txt", "tree/a/sideways/g.txt", "tree/b/g.txt"}));
  EXPECT_EQ(delegate_.ends, 1);
}

TEST_F(WalkTest, AStopDeepDownEndsTheWalkAtTheNextItemWithOneEnd) {
  // Five files share the deepest folder, so a stop after the second always leaves some unreported.
  // Whether z.txt comes first depends on the listing order, so the test counts files and does not
  // name them.
  for (int i = 0; i < 5; ++i) file("deep/a/b/c/f" + std::to_string(i));
  file("deep/z.txt");
  file("second/s.txt");
  delegate_.onFile = [&](const std::string&) {
    if (delegate_.files.size() == 2) walker_.load()->stopEnumeration();
  };
  walk({dir_.file("deep"), dir_.file("second")});
  EXPECT_EQ(delegate_.files.size(), 2u);
  EXPECT_EQ(delegate_.ends, 1);
  EXPECT_EQ(delegate_.events.back(), "end");
  EXPECT_EQ(std::count(delegate_.events.begin(), delegate_.events.end(), "done deep"), 0)
      << "stopped before it";
  EXPECT_EQ(std::count(delegate_.events.begin(), delegate_.events.end(), "reset"), 1)
      << "the second entry never began";
  // A stopped walk still traces its completion, after the line for the stop.
  EXPECT_EQ(traces_, (std::vector<std::string>{"Initialize Enumeration ", "Enumeration Stopped ",
                                               "Enumeration Completed "}));
}

TEST_F(WalkTest, AStopFromAnotherThreadCutsAPauseShort) {
  // In this mode a pause does not end by itself, so only the stop can release the walking thread.
  // The walker is built here and not in walk(), which would block the thread that has to stop it.
  clock_ = std::make_shared<RecordingClock>(RecordingClock::Mode::hold);
  file("tree/sub/never.txt");
  // The owner keeps the walker while another thread stops it.
  VelmorFileSystemEnumerator walker(std::nullopt, clock_);
  walker.setDelegate(&delegate_);
  walker.setTraceWriter(traceSink());
  std::thread walking([&] { walker.enumerateSet({dir_.file("tree")}); });
  // Without this wait the stop could arrive before the walk had reached its pause, and the test
  // would no longer show that a pause is cut short.
  clock_->waitForAsked(1);  // waiting before it enters "sub", on a wake-up that never comes
  walker.stopEnumeration();
  // The delegate has no lock, so its fields may be read only after the join. If the stop did not
  // wake the pause, the join would never return.
  walking.join();
  EXPECT_TRUE(delegate_.files.empty());
  EXPECT_EQ(delegate_.ends, 1);
}

TEST_F(WalkTest, AFolderTheProfileUserMayNotListIsRecordedOnceAndNotEntered) {
  file("tree/open/seen.txt");
  file("tree/closed/secret.txt");
  file("tree/closed/inner/deeper.txt");
  file("tree/listable/sub/unseen.txt");
  std::optional<platform::FileIdentity::User> actAs;
  if (ThrowawayIdentity::available()) {
    // Has to run before the modes below are set, since it gives each folder 0755 and would undo
    // them.
    openForOthers();
    actAs = ThrowawayIdentity::user();
  }
  // "closed" cannot be opened; "listable" can be read but what it holds cannot be examined.
  ASSERT_EQ(::chmod(dir_.file("tree/closed").c_str(), actAs ? 0700 : 0000), 0);
  // The last digit counts for another user: 4 is read without search, so names can be listed but
  // nothing inside can be examined. When the process walks as itself the first digit counts, and 6
  // again lacks search.
  ASSERT_EQ(::chmod(dir_.file("tree/listable").c_str(), actAs ? 0744 : 0600), 0);

  walk({dir_.file("tree")}, actAs);
  ::chmod(dir_.file("tree/closed").c_str(), 0755);
  ::chmod(dir_.file("tree/listable").c_str(), 0755);
  EXPECT_EQ(delegate_.fileSet(), (std::set<std::string>{"tree/open/seen.txt"}));
  std::vector<std::string> refused = refused_;
  std::sort(refused.begin(), refused.end());
  // Comparing the full list, not a set, also shows that neither folder is recorded twice.
  EXPECT_EQ(refused, (std::vector<std::string>{dir_.file("tree/closed"), dir_.file("tree/listable")}));
}

TEST_F(WalkTest, AnEntryTheProfileUserCannotReachIsRefusedNotMissing) {
  const std::string locked = file("locked/report.pdf", "1234");
  std::optional<platform::FileIdentity::User> actAs;
  if (ThrowawayIdentity::available()) {
    openForOthers();
    actAs = ThrowawayIdentity::user();
  }
  // Closes the folder above the entry, not the entry itself. The file exists but cannot be
  // examined, which must not be taken for absence.
  ASSERT_EQ(::chmod(dir_.file("locked").c_str(), actAs ? 0700 : 0000), 0);
  walk({locked}, actAs);
  ::chmod(dir_.file("locked").c_str(), 0755);
  // There is no "missing" line and no "consider" line, and the size is 0 although the file holds
  // four bytes.
  EXPECT_EQ(delegate_.events,
            (std::vector<std::string>{"reset", "size locked/report.pdf 0", "done locked/report.pdf", "end"}));
  // The refused path is the entry as given, not the folder that blocks the way to it.
  EXPECT_EQ(refused_, std::vector<std::string>{locked});
}

// Folders large enough for the walk's helper threads to examine their children.
TEST_F(WalkTest, ALargeFolderComesInItsListingOrderWithEachFilesOwnSize) {
  std::map<std::string, std::optional<std::uint64_t>> expected;
  for (int i = 0; i < 700; ++i) {
    const std::string name = "big/f" + std::to_string(i);
    // Lengths run from 0 to 12 and neighbours differ, so a size attached to the wrong file shows
    // up: f12 has 12 bytes, f13 has none.
    file(name, std::string(i % 13, 'x'));
    expected[name] = i % 13;
  }
  for (int i = 0; i < 40; ++i) {
    // One file per folder lets a single path mark the folder's place in the order.
    file("big/d" + std::to_string(i) + "/inner.txt", "1234");
    expected["big/d" + std::to_string(i) + "/inner.txt"] = 4;
  }
  const std::string target = file("elsewhere/target.bin", std::string(900, 'x'));
  for (int i = 0; i < 30; ++i) {
    fs::create_symlink(target, dir_.file("big/l" + std::to_string(i)));
    expected["big/l" + std::to_string(i)] = target.size();
  }
  walk({dir_.file("big")});
  EXPECT_EQ(delegate_.sizes, expected);
  // The order the folder lists its children in, each folder's file where the folder stands.
  std::vector<std::string> listed;
  // Nothing changes the folder between the walk and this listing, so both see its children in the
  // same order, whatever that order is.
  for (const auto& entry : fs::directory_iterator(dir_.file("big"))) {
    const std::string name = "big/" + entry.path().filename().string();
    listed.push_back(entry.is_directory() && !entry.is_symlink() ? name + "/inner.txt" : name);
  }
  EXPECT_EQ(delegate_.files, listed);
  EXPECT_EQ(delegate_.ends, 1);
}

TEST_F(WalkTest, ALargeFolderIsExaminedWithTheProfileUsersRightsOnly) {
  for (int i = 0; i < 300; ++i) file("tree/wide/f" + std::to_string(i), "abc");
  for (int i = 0; i < 200; ++i) file("tree/wide/d" + std::to_string(i) + "/inner.txt");
  std::optional<platform::FileIdentity::User> actAs;
  if (ThrowawayIdentity::available()) {
    openForOthers();
    actAs = ThrowawayIdentity::user();
  }
  // Listable, but nothing in it may be examined.
  ASSERT_EQ(::chmod(dir_.file("tree/wide").c_str(), actAs ? 0744 : 0600), 0);
  walk({dir_.file("tree")}, actAs);
  ::chmod(dir_.file("tree/wide").c_str(), 0755);
  // One record for the folder, not one for each child that could not be examined.
  EXPECT_EQ(refused_, std::vector<std::string>{dir_.file("tree/wide")});
  // None of the 200 sub-folders adds its inner.txt, so the count is exactly that of the plain
  // files.
  EXPECT_EQ(delegate_.files.size(), 300u) << "the files are still reported, their sizes unknown";
  for (const auto& [name, size] : delegate_.sizes) EXPECT_EQ(size, std::nullopt) << name;
}

TEST_F(WalkTest, SiblingFoldersAreWalkedInOrderAndOnlyAnEnteredOneIsRecordedAsRefused) {
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 3; ++j) file("tree/s" + std::to_string(i) + "/f" + std::to_string(j), "ab");
  }
  file("tree/closed/secret.txt");
  file("tree/skipped/hidden.txt");
  std::optional<platform::FileIdentity::User> actAs;
  if (ThrowawayIdentity::available()) {
    openForOthers();
    actAs = ThrowawayIdentity::user();
  }
  // Both folders are closed in the same way, so only the exclusion can explain why one is recorded
  // as refused and the other is not.
  for (const char* name : {"tree/closed", "tree/skipped"})
    ASSERT_EQ(::chmod(dir_.file(name).c_str(), actAs ? 0700 : 0000), 0);
  delegate_.excludes = [&](const std::string& p) { return p == dir_.file("tree/skipped"); };

  walk({dir_.file("tree")}, actAs);
  for (const char* name : {"tree/closed", "tree/skipped"}) ::chmod(dir_.file(name).c_str(), 0755);
  EXPECT_EQ(refused_, std::vector<std::string>{dir_.file("tree/closed")});
  // Depth first, each folder's children in the order it lists them.
  std::vector<std::string> expected;
  for (const auto& folder : fs::directory_iterator(dir_.file("tree"))) {
    const std::string name = folder.path().filename().string();
    if (name == "closed" || name == "skipped") continue;
    // The numbered folders hold nothing but files, so two nested listings are enough to give the
    // depth-first order.
    for (const auto& entry : fs::directory_iterator(folder.path()))
      expected.push_back("tree/" + name + "/" + entry.path().filename().string());
  }
  EXPECT_EQ(delegate_.files, expected);
  for (const auto& [name, size] : delegate_.sizes) EXPECT_EQ(size, 2u) << name;
}

TEST_F(WalkTest, ADeepTreeOfLargeFoldersIsWalkedWithFewDescriptorsOpen) {
  const auto openDescriptors = [] {
    // The listing itself holds a descriptor that appears in the count. It does so in each reading,
    // so it cancels out in the difference.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
  };
  std::string level = dir_.file("deep");
  std::size_t files = 0;
  for (int depth = 0; depth < 100; ++depth) {
    fs::create_directories(level);
    // Each level holds 130 files and, except for the last, one further folder, which makes 13,000
    // files over 100 levels.
    for (int i = 0; i < 130; ++i, ++files) {
      const int fd = ::open((level + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    level += "/d";
  }
  const std::size_t before = openDescriptors();
  std::size_t most = 0;
  delegate_.onFile = [&](const std::string&) {
    // Each count opens a folder, so only every hundredth file takes one. That gives 130 samples
    // over 100 levels, enough to catch descriptors piling up with depth.
    if (delegate_.files.size() % 100 == 0) most = std::max(most, openDescriptors());
  };
  walk({dir_.file("deep")});
  EXPECT_EQ(delegate_.files.size(), files);
  EXPECT_LT(most - before, 64u) << "a descriptor per level would be 100";
}

TEST_F(WalkTest, AStopInALargeFolderEndsTheWalkAtTheNextItem) {
  for (int i = 0; i < 2000; ++i) file("big/f" + std::to_string(i));
  file("next/n.txt");
  delegate_.onFile = [&](const std::string&) {
    if (delegate_.files.size() == 10) walker_.load()->stopEnumeration();
  };
  walk({dir_.file("big"), dir_.file("next")});
  // However far the helper threads have examined ahead, nothing found that way is reported after
  // the stop.
  EXPECT_EQ(delegate_.files.size(), 10u);
  EXPECT_EQ(delegate_.ends, 1);
  EXPECT_EQ(delegate_.events.back(), "end");
}

TEST_F(WalkTest, PausesComeBeforeEachSubFolderAndAfterEveryFiftiethCountedChild) {
  for (int i = 0; i < 129; ++i) file("big/f" + std::to_string(i));
  for (int i = 0; i < 20; ++i) folder("big/d" + std::to_string(i));
  // Placed to tip the count: the 129 files and 20 folders make 149, and counting this link would
  // make 150 and bring a third long pause.
  fs::create_symlink(dir_.file("big/nowhere"), dir_.file("big/dangling"));  // missing: not counted
  // Matches d1 and d2 but not d10 to d19, whose names end in other digits, so 18 of the 20 folders
  // are entered.
  delegate_.excludes = [&](const std::string& p) { return p.ends_with("d1") || p.ends_with("d2"); };

  walk({dir_.file("big")});
  // 129 files and 20 folders are counted: pauses after the 50th and the 100th; the 18 folders entered
  // each get one before.
  const auto asked = clock_->asked();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), std::chrono::steady_clock::duration(10ms)), 18);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), std::chrono::steady_clock::duration(20ms)), 2);
  // 18 and 2 account for all of them, so the entry folder itself is entered without a pause and
  // the empty sub-folders add none.
  EXPECT_EQ(asked.size(), 20u) << "no other pause";
}

}  // namespace
}  // namespace velmor::daemon
