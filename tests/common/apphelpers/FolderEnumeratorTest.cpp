/*
 * Runs folder walks over small trees in a temporary folder and compares the callbacks, file lists,
 * pauses and trace lines they produce. A Rig joins an enumerator to a Recorder and to a clock that
 * only notes its waits, and sets the run flag without which nothing is walked. Function values for
 * the size walk, the dedup walk and the folder sizes let one table drive several entry points. The
 * log is compared in order where that order is fixed, while the files found are compared as a set.
 * A walk has made its callbacks by the time it returns, so results are read directly afterwards;
 * the test that stops a walk from outside must join its thread first.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/apphelpers/FolderEnumerator.h"
#include "platform/PlistValue.h"
#include "tests/support/RecordingClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

// A named namespace: the folder's test sources are compiled together in batches.
namespace folder_enumerator_test {

using velmor::FolderEnumerator;
using velmor::FolderSizeReport;
using Lines = std::vector<std::string>;

// Every callback as one line, in order; the files found also as a set, since a folder gives its entries in
// the file system's order.
class Recorder : public velmor::folderEnumeratorDelegateProtocol {
 public:
  void willStartSizeCalculationForFolder(const std::string& path) override { add("start " + path); }
  void didEndCalculation() override { add("end"); }
  void didFoundFile(const std::string& path) override {
    add("found " + path);
    // The file is recorded before onFound runs, so an action that ends the walk still leaves this
    // file counted.
    found.insert(path);
    if (onFound) onFound(path);
  }
  void writeSizeInPlist(const std::string& path) override { add("write " + path); }
  void didCalculateSizeofFolder(const FolderSizeReport& report) override {
    // A report without a path is logged as "-", which shows the bare sizes of FolderSize apart
    // from the reports that name their item.
    add("size " + report.path.value_or("-") + " " + std::to_string(report.size));
  }
  void resetFileSizeCount() override { add("reset"); }
  bool shouldExcludeFromEnumerationForFolder(const std::string& path) override {
    // The question is noted before it is answered, so a test can prove that a path was never
    // offered. While excludeBelowRoot is set, the excluded set has no effect.
    asked.insert(path);
    return excludeBelowRoot ? path != "/" : excluded.count(path) > 0;
  }
  void backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) override {
    add("missing " + path);
  }
  void didCalculateSizeofFolderAtPath(std::uint64_t size, const std::string& path,
                                      FolderEnumerator&) override {
    add("sized " + path + " " + std::to_string(size));
  }

  // The lines without the files found.
  Lines withoutFound() const {
    Lines out;
    // With position 0, rfind matches only at the start of a line, so a path that contains "found "
    // further on is kept.
    std::copy_if(log.begin(), log.end(), std::back_inserter(out),
                 [](const std::string& line) { return line.rfind("found ", 0) != 0; });
    return out;
  }

  Lines log;
  // A set hides repeats: a file reported twice counts once here, while log holds both lines.
  std::set<std::string> found;
  std::set<std::string> asked;
  std::set<std::string> excluded;
  bool excludeBelowRoot = false;  // everything is left out but "/" itself
  // Runs inside the walk's own callback, so a test can end the walk from there; left empty, it is
  // skipped.
  std::function<void(const std::string&)> onFound;

 private:
  void add(std::string line) { log.push_back(std::move(line)); }
};

// One enumerator with a recorder as its delegate, the run flag set and the file list kept; pauses only
// recorded.
struct Rig {
  std::shared_ptr<testsupport::RecordingClock> clock = std::make_shared<testsupport::RecordingClock>();
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  // Members are built in the order they are declared, so clock has to stand above walker, which is
  // built from it.
  FolderEnumerator walker{clock};
  Rig() {
    walker.setDelegate(recorder);
    walker.shouldEnumerateFolder(true);
    walker.setKeepsFileList(true);
  }
};

// Collects the enumerator's trace lines while it lives.
struct TraceCapture {
  // The sink is set for the class and not for one enumerator, so only one capture should live at a
  // time. The lambda keeps a pointer to this object, which therefore must stay in place.
  TraceCapture() {
    FolderEnumerator::setTraceSink([this](FolderEnumerator::TraceChannel channel, std::string_view line) {
      std::lock_guard lock(mutex);
      lines.push_back((channel == FolderEnumerator::TraceChannel::dedup ? "dedup:" : "daemon:") +
                      std::string(line));
    });
  }
  // Runs before mutex and lines are destroyed, so the sink is withdrawn while both still exist.
  ~TraceCapture() { FolderEnumerator::setTraceSink(nullptr); }
  Lines taken() {
    // The returned copy is made before the lock is released, so a line arriving from a walking
    // thread cannot change the list halfway through.
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  Lines lines;
};

using WalkFn = std::function<void(FolderEnumerator&, const std::vector<std::string>&)>;
// The three entry points share one signature here, so a table row can carry the walk it wants as a
// plain value.
const WalkFn kSizeWalk = [](FolderEnumerator& e, const std::vector<std::string>& p) { e.getFolderSize(p); };
const WalkFn kDedupWalk = [](FolderEnumerator& e, const std::vector<std::string>& p) {
  e.getFolderSizeForDedup(p);
};
const WalkFn kFolderSizes = [](FolderEnumerator& e, const std::vector<std::string>& p) { e.FolderSize(p); };

class FolderEnumeratorTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, std::size_t bytes = 0) {
    // The content is one-byte characters, so the size on disk equals the number passed in and the
    // expected sums can be read off the calls.
    return tmp.write(name, std::string(bytes, 'x'));
  }
  std::string folder(const std::string& name) {
    std::filesystem::create_directories(tmp.file(name));
    return tmp.file(name);
  }
  std::string link(const std::string& name, const std::string& target) {
    std::filesystem::create_directories(std::filesystem::path(tmp.file(name)).parent_path());
    // The target is stored as written and need not exist; a relative one is resolved from the
    // link's own folder. The link's own size is the length of this text, so a link to "sub" counts
    // as 3 bytes.
    EXPECT_EQ(::symlink(target.c_str(), tmp.file(name).c_str()), 0) << name;
    return tmp.file(name);
  }
  std::set<std::string> under(const std::string& base, std::initializer_list<std::string> names) {
    std::set<std::string> out;
    for (const auto& n : names) out.insert(base + "/" + n);
    return out;
  }

  testsupport::TempDir tmp;
};

TEST_F(FolderEnumeratorTest, EmptyBackupSetOnlyEnds) {
  for (const WalkFn& walk : {kSizeWalk, kDedupWalk, kFolderSizes}) {
    Rig rig;
    walk(rig.walker, {});
    // With no items the end is still told exactly once, and neither a start nor a reset comes
    // before it.
    EXPECT_EQ(rig.recorder->log, Lines{"end"});
  }
}

TEST_F(FolderEnumeratorTest, WithoutTheRunFlagNothingIsWalked) {
  const std::string docs = folder("docs");
  file("docs/a.txt", 3);
  const std::string other = file("other.txt", 2);
  const struct {
    const char* name;
    WalkFn walk;
    Lines log;
  } cases[] = {
      {"size walk", kSizeWalk, {"end"}},
      {"dedup walk", kDedupWalk, {"end"}},
      // The folder sizes tell the first item's zero size and return without an end.
      {"folder sizes", kFolderSizes, {"start " + docs, "size - 0"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.walker.shouldEnumerateFolder(false);
    // Two items are passed to show where each walk gives up: the folder sizes start on docs but
    // never reach other.
    c.walk(rig.walker, {docs, other});
    EXPECT_EQ(rig.recorder->log, c.log) << c.name;
    EXPECT_TRUE(rig.walker.fileListWithSize().empty()) << c.name;
  }
}

TEST_F(FolderEnumeratorTest, CatalogWalkSumsEveryFileBelowAndKeepsLinksAsFiles) {
  const std::string top = folder("top");
  file("top/a.txt", 3);
  file("top/sub/b.txt", 5);
  file("top/sub/deeper/c.txt", 7);
  folder("top/empty");
  link("top/link", "sub");  // a link of 3 bytes to a folder: a file here, never entered

  Rig rig;
  // The item is given with a trailing slash: the start and size lines repeat it as given, while
  // the files below are reported without a doubled slash. The sum is 3 + 5 + 7 for the files and 3
  // for the link, 18; the empty folder adds nothing.
  rig.walker.getFolderSize({top + "/"});

  EXPECT_EQ(rig.recorder->withoutFound(), (Lines{"start " + top + "/", "size " + top + "/ 18", "end"}));
  EXPECT_EQ(rig.recorder->found, under(top, {"a.txt", "link", "sub/b.txt", "sub/deeper/c.txt"}));
  const FolderEnumerator::FileList expected = {
      {top + "/a.txt", 3}, {top + "/link", 3}, {top + "/sub/b.txt", 5}, {top + "/sub/deeper/c.txt", 7}};
  EXPECT_EQ(rig.walker.fileListWithSize(), expected);
}

// The catalog walk hands each file's look (the link itself, not its target) with the file, so a walker
// need not look again; one that keeps sizes itself can spare the enumerator's list.
TEST_F(FolderEnumeratorTest, CatalogWalkHandsEachFilesLookAndMayKeepNoList) {
  const std::string top = folder("looks");
  file("looks/a.txt", 3);
  file("looks/sub/b.txt", 5);
  link("looks/link", "sub");
  struct Looks : Recorder {
    void didFoundFileWithInfo(const std::string& path, const struct stat& info) override {
      // Both values describe the link itself: st_size is the length of "sub", 3, and S_ISLNK
      // holds. Information about the target would show a folder instead.
      seen[path] = {static_cast<long long>(info.st_size), S_ISLNK(info.st_mode)};
    }
    std::map<std::string, std::pair<long long, bool>> seen;
  };
  auto looks = std::make_shared<Looks>();
  // Put together by hand because a Rig turns the file list on, and this test needs it left at its
  // default.
  FolderEnumerator walker{std::make_shared<testsupport::RecordingClock>()};
  walker.setDelegate(looks);
  walker.shouldEnumerateFolder(true);
  walker.getFolderSize({top});
  EXPECT_EQ(looks->seen, (std::map<std::string, std::pair<long long, bool>>{
                             {top + "/a.txt", {3, false}}, {top + "/link", {3, true}}, {top + "/sub/b.txt", {5, false}}}));
  // Overriding the look leaves the plain report out; the list is not kept unless asked for.
  EXPECT_TRUE(looks->found.empty());
  EXPECT_TRUE(walker.fileListWithSize().empty());
}

TEST_F(FolderEnumeratorTest, SizeWalkOfTopLevelItems) {
  const std::string dir = folder("dir");
  file("dir/inside.txt", 9);
  const std::string plain = file("plain.txt", 4);
  // A link that is itself a backup item gets no start and no size, unlike a link inside a walked
  // folder, which counts as a file.
  const std::string folderLink = link("folder-link", dir);
  const std::string fileLink = link("file-link", plain);
  const std::string missing = tmp.file("missing");
  const struct {
    const char* name;
    std::string item;
    std::set<std::string> excluded;
    Lines log;
    FolderEnumerator::FileList files;
  } cases[] = {
      {"link to a folder: no callback", folderLink, {}, {"end"}, {}},
      {"link to a file: no callback", fileLink, {}, {"end"}, {}},
      {"missing item sized 0",
       missing,
       {},
       {"start " + missing, "missing " + missing, "size " + missing + " 0", "end"},
       {}},
      {"file", plain, {}, {"start " + plain, "found " + plain, "size " + plain + " 4", "end"}, {{plain, 4}}},
      // Files are never offered to the exclusion here.
      {"file is not excluded",
       plain,
       {plain},
       {"start " + plain, "found " + plain, "size " + plain + " 4", "end"},
       {{plain, 4}}},
      {"folder",
       dir,
       {},
       {"start " + dir, "found " + dir + "/inside.txt", "size " + dir + " 9", "end"},
       {{dir + "/inside.txt", 9}}},
      {"excluded folder sized 0", dir, {dir}, {"start " + dir, "size " + dir + " 0", "end"}, {}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.recorder->excluded = c.excluded;
    rig.walker.getFolderSize({c.item});
    EXPECT_EQ(rig.recorder->log, c.log) << c.name;
    EXPECT_EQ(rig.walker.fileListWithSize(), c.files) << c.name;
  }
}

TEST_F(FolderEnumeratorTest, DedupWalkOfTopLevelItems) {
  const std::string dir = folder("dir");
  file("dir/inside.txt", 9);
  const std::string plain = file("plain.txt", 4);
  const std::string fileLink = link("file-link", plain);
  const std::string missing = tmp.file("missing");
  // Unlike the size walk, this one opens with a reset, tells no start and closes each item with a
  // write. An excluded file loses its found line but keeps its size, and a folder is told with
  // size 0 even though the file inside holds 9 bytes.
  const struct {
    const char* name;
    std::string item;
    std::set<std::string> excluded;
    Lines log;
  } cases[] = {
      {"link: only written", fileLink, {}, {"reset", "write " + fileLink, "end"}},
      {"missing item sized 0",
       missing,
       {},
       {"reset", "missing " + missing, "size " + missing + " 0", "write " + missing, "end"}},
      {"file", plain, {}, {"reset", "found " + plain, "size " + plain + " 4", "write " + plain, "end"}},
      {"excluded file keeps its size",
       plain,
       {plain},
       {"reset", "size " + plain + " 4", "write " + plain, "end"}},
      {"folder: files only, size 0",
       dir,
       {},
       {"reset", "found " + dir + "/inside.txt", "size " + dir + " 0", "write " + dir, "end"}},
      {"excluded folder", dir, {dir}, {"reset", "size " + dir + " 0", "write " + dir, "end"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.recorder->excluded = c.excluded;
    rig.walker.getFolderSizeForDedup({c.item});
    EXPECT_EQ(rig.recorder->log, c.log) << c.name;
    // The Rig asked for a file list, yet the dedup walk leaves it empty, even for the plain file.
    EXPECT_TRUE(rig.walker.fileListWithSize().empty()) << c.name;
  }
}

TEST_F(FolderEnumeratorTest, TrashFoldersAreNeverEnteredButTrashLikeFileNamesAreFiles) {
  // The tree pairs folders and a file with similar names: the folder .Trash-old is skipped, while
  // the file .Trash-notes.txt is found. The .Trash inside keep shows that the rule holds below the
  // top level too.
  const std::string top = folder("top");
  file("top/.Trash/a");
  file("top/.Trashes/b");
  file("top/.Trash-old/c");
  file("top/.Trash-notes.txt");
  file("top/keep/d.txt");
  file("top/keep/.Trash/e");
  for (const WalkFn& walk : {kSizeWalk, kDedupWalk}) {
    Rig rig;
    walk(rig.walker, {top});
    EXPECT_EQ(rig.recorder->found, under(top, {".Trash-notes.txt", "keep/d.txt"}));
  }
}

TEST_F(FolderEnumeratorTest, LinksAreFilesToTheCatalogWalkAndFollowedByTheDedupWalkUntilTheyLoop) {
  const std::string top = folder("top");
  file("top/real/x.txt");
  file("top/other/y.txt");
  link("top/other/to-real", "../real");  // a folder beside the walk path: entered
  link("top/file-link", "real/x.txt");
  link("top/broken", "nowhere");
  link("top/real/up", "..");   // back to top: already on the path
  link("top/real/self", ".");  // the folder itself

  Rig catalog;
  catalog.walker.getFolderSize({top});
  // Each link is listed under its own name, including the broken one and the two that loop,
  // because the catalog walk never looks at where they lead.
  EXPECT_EQ(catalog.recorder->found, under(top, {"real/x.txt", "real/up", "real/self", "other/y.txt",
                                                 "other/to-real", "file-link", "broken"}));

  Rig dedup;
  // A walk that went round the loops would report without end: it is ended so the test fails instead.
  dedup.recorder->onFound = [&](const std::string&) {
    // Each lap round a loop gives longer, new paths, so the set would keep growing; a walk that
    // ends properly finds four files and stays far below 100.
    if (dedup.recorder->found.size() > 100) dedup.walker.shouldEnumerateFolder(false);
  };
  dedup.walker.getFolderSizeForDedup({top});
  // x.txt appears twice, since real is not on the path that leads to other/to-real and may be
  // entered there again. The links up and self lead to folders already on the path under either
  // name, so they add nothing, and broken has no target to report.
  EXPECT_EQ(dedup.recorder->found,
            under(top, {"real/x.txt", "other/y.txt", "other/to-real/x.txt", "file-link"}));
}

TEST_F(FolderEnumeratorTest, DedupWalkOfTheWholeDiskSkipsTheVolumesRoot) {
  // Every other folder of "/" is left out by the delegate, so nothing but the root's entries is examined.
  testsupport::TestResource resource(platform::PlistDict{{"VolumesRoot", platform::PlistValue("/tmp")}});
  TraceCapture traces;
  Rig rig;
  // With each folder below "/" refused, the real disk is not walked and the result does not depend
  // on the machine's files.
  rig.recorder->excludeBelowRoot = true;
  rig.walker.getFolderSizeForDedup({"/"});

  EXPECT_EQ(rig.recorder->log, (Lines{"reset", "size / 0", "write /", "end"}));
  // The volumes root is dropped before the delegate is asked, so it is the setting that leaves it
  // out; /usr shows that other entries of "/" were offered.
  EXPECT_EQ(rig.recorder->asked.count("/tmp"), 0u);
  EXPECT_EQ(rig.recorder->asked.count("/usr"), 1u);
  EXPECT_EQ(traces.taken(), Lines{"dedup: skip others volumes , volume name -  /tmp"});
}

TEST_F(FolderEnumeratorTest, OnlyAWalkOfTheWholeDiskSkipsTheVolumesRoot) {
  const std::string top = folder("top");
  file("top/vol/disk/f.txt");
  testsupport::TestResource resource(
      platform::PlistDict{{"VolumesRoot", platform::PlistValue(top + "/vol")}});
  Rig rig;
  rig.walker.getFolderSizeForDedup({top});
  EXPECT_EQ(rig.recorder->found, under(top, {"vol/disk/f.txt"}));
}

TEST_F(FolderEnumeratorTest, DedupWalkOfAnItemInNonStandardFormReportsNothingBelowIt) {
  const std::string top = folder("top");
  file("top/sub/x.txt");
  // All three forms name the same existing folder, but only the trailing slash still gets its file
  // reported. The item is sized and written in each case under the exact text passed in.
  const struct {
    std::string item;
    std::set<std::string> found;
  } cases[] = {
      {top + "/./sub", {}},
      {top + "//sub", {}},
      {top + "/sub/", {top + "/sub/x.txt"}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.walker.getFolderSizeForDedup({c.item});
    EXPECT_EQ(rig.recorder->found, c.found) << c.item;
    EXPECT_EQ(rig.recorder->withoutFound(),
              (Lines{"reset", "size " + c.item + " 0", "write " + c.item, "end"}));
  }
}

TEST_F(FolderEnumeratorTest, DedupWalkPausesBeforeEachSubfolderAndAfterEveryFiftiethEntry) {
  using std::chrono::milliseconds;
  // The two lengths differ so that a recorded wait tells which kind of pause it was; they match
  // the 0.3 and 0.2 seconds set on the walker below.
  const milliseconds folderPause(300), filePause(200);
  const struct {
    int files;
    int subfolders;
    std::vector<milliseconds> waits;
  } cases[] = {
      {49, 0, {}},
      {50, 0, {filePause}},
      {100, 0, {filePause, filePause}},
      {0, 1, {folderPause}},
      {49, 1, {folderPause, filePause}},  // the folder is the 50th counted entry
  };
  for (const auto& c : cases) {
    // Each case gets a folder of its own, since files left by an earlier row would shift the count
    // of entries.
    testsupport::TempDir dir;
    for (int i = 0; i < c.files; ++i) dir.write("f" + std::to_string(i), "");
    for (int i = 0; i < c.subfolders; ++i)
      std::filesystem::create_directory(dir.file("d" + std::to_string(i)));
    Rig rig;
    rig.walker.setSleepForFolderEnum(0.3);
    rig.walker.setSleepForFileEnum(0.2);
    rig.walker.getFolderSizeForDedup({dir.path()});
    // The order of the waits does not depend on the order of the listing: the folder pause comes
    // before its folder is entered, and the file pause only once all 50 entries are counted,
    // wherever the folder stood.
    EXPECT_EQ(rig.clock->waits(), c.waits) << c.files << " files, " << c.subfolders << " folders";
  }
}

TEST_F(FolderEnumeratorTest, CatalogWalkPausesAfterTheFirstAndEveryHundredthEntryOfABatch) {
  // Pauses follow entries 1, 101, 201 and so on: 100 files give one, 101 give two, 1000 give ten
  // (the last after entry 901) and 1001 give eleven. In the last row the top folder's two entries
  // give one pause, and the subfolder's single file starts a count of its own and gives the
  // second.
  const struct {
    int files;
    bool withSubfolder;  // holding one file, which pauses on its own
    std::size_t pauses;
  } cases[] = {
      {1, false, 1}, {100, false, 1}, {101, false, 2}, {1000, false, 10}, {1001, false, 11}, {1, true, 2},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    for (int i = 0; i < c.files; ++i) dir.write("f" + std::to_string(i), "");
    if (c.withSubfolder) dir.write("sub/inner", "");
    Rig rig;
    rig.walker.getFolderSize({dir.path()});
    const auto waits = rig.clock->waits();
    EXPECT_EQ(waits.size(), c.pauses) << c.files << " files";
    // The Rig sets no pause length, so 10 milliseconds is the walker's default.
    for (const auto& wait : waits) EXPECT_EQ(wait, std::chrono::milliseconds(10));
    EXPECT_EQ(rig.walker.fileListWithSize().size(),
              static_cast<std::size_t>(c.files + (c.withSubfolder ? 1 : 0)));
  }
}

TEST_F(FolderEnumeratorTest, StopFromAnotherThreadCutsAPauseShortAndEmptiesTheLists) {
  const std::string top = folder("top");
  // Fifty files are needed for the dedup walk, which pauses for files only after its fiftieth
  // entry; the size walk already pauses after the first.
  for (int i = 0; i < 50; ++i) file("top/f" + std::to_string(i), 1);
  const struct {
    const char* name;
    WalkFn walk;
  } cases[] = {{"size walk", kSizeWalk}, {"dedup walk", kDedupWalk}};
  for (const auto& c : cases) {
    auto clock = std::make_shared<platform::ManualClock>();  // never moved: a pause ends only when cut short
    auto recorder = std::make_shared<Recorder>();
    FolderEnumerator walker(clock);
    walker.setDelegate(recorder);
    walker.setKeepsFileList(true);
    walker.setSleepForFileEnum(3600);
    walker.setSleepForCatalogEnum(3600);
    walker.shouldEnumerateFolder(true);
    std::thread walking([&] { c.walk(walker, {top}); });
    // Waits about 30 seconds at most, in steps of one millisecond of real time, until the walk is
    // seen pausing. Stopping it earlier would not show that a pause can be cut short.
    for (int i = 0; i < 30'000 && clock->pendingCount() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(clock->pendingCount(), 1u) << c.name << ": the walk never paused";
    walker.stopEnumeration();
    // The recorder has no lock, so its log may be read only after the walking thread has ended.
    walking.join();

    EXPECT_EQ(recorder->log.back(), "end") << c.name;
    EXPECT_TRUE(walker.fileListWithSize().empty()) << c.name;
    // A pause that is cut short must also withdraw its entry from the clock, which would otherwise
    // count it as pending for good.
    EXPECT_EQ(clock->pendingCount(), 0u) << c.name;
  }
}

TEST_F(FolderEnumeratorTest, ACallbackEndsTheWalkAtTheNextEntry) {
  const std::string top = folder("top");
  for (int i = 0; i < 5; ++i) file("top/f" + std::to_string(i), 2);
  const struct {
    const char* name;
    std::function<void(FolderEnumerator&)> act;
    std::size_t filesKept;
    Lines traces;
  } cases[] = {
      {"stop empties the lists",
       [](FolderEnumerator& e) { e.stopEnumeration(); },
       0,
       {"daemon:Enumeration Stopped in FolderEnumerator"}},
      {"clearing the run flag keeps them",
       [](FolderEnumerator& e) { e.shouldEnumerateFolder(false); },
       1,
       {}},
  };
  for (const auto& c : cases) {
    TraceCapture traces;
    Rig rig;
    // The action runs while the walk is still inside its callback, so a plain mutex held across
    // the callback and taken again by stopEnumeration would hang here.
    rig.recorder->onFound = [&](const std::string&) { c.act(rig.walker); };
    rig.walker.getFolderSize({top});
    EXPECT_EQ(rig.recorder->found.size(), 1u) << c.name;
    // The file that triggered the action still counts with its 2 bytes, and the other four are
    // never reached. The size is told even after a stop that emptied the lists.
    EXPECT_EQ(rig.recorder->withoutFound(), (Lines{"start " + top, "size " + top + " 2", "end"})) << c.name;
    EXPECT_EQ(rig.walker.fileListWithSize().size(), c.filesKept) << c.name;
    EXPECT_EQ(traces.taken(), c.traces) << c.name;
  }
}

TEST_F(FolderEnumeratorTest, FileListGathersAcrossWalksUntilCleared) {
  const std::string first = file("first.txt", 1);
  const std::string second = folder("second");
  file("second/inner.txt", 2);
  const struct {
    const char* name;
    std::function<void(FolderEnumerator&)> empty;
  } cases[] = {
      {"clearData", [](FolderEnumerator& e) { e.clearData(); }},
      {"stopEnumeration", [](FolderEnumerator& e) { e.stopEnumeration(); }},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.walker.getFolderSize({first});
    // The second walk adds to the list of the first, so a caller who wants the files of one walk
    // alone has to clear the list in between.
    rig.walker.getFolderSize({second});
    const FolderEnumerator::FileList both = {{first, 1}, {second + "/inner.txt", 2}};
    EXPECT_EQ(rig.walker.fileListWithSize(), both) << c.name;
    c.empty(rig.walker);
    EXPECT_TRUE(rig.walker.fileListWithSize().empty()) << c.name;
  }
}

TEST_F(FolderEnumeratorTest, FolderSizesTellBareSizesAndTheFirstPath) {
  const std::string a = folder("a");
  file("a/x", 3);
  link("a/sub-link", "../b");  // 4 bytes, not followed
  const std::string b = folder("b");
  file("b/y", 5);
  const std::string missing = tmp.file("missing");

  Rig rig;
  // Each item has its own sum: 3 for x plus 4 for the link text "../b" makes 7 for a, and the 5
  // bytes of b are not added to it. The "sized" lines name the first item, a, for all three.
  rig.walker.FolderSize({a, b, missing});
  EXPECT_EQ(rig.recorder->withoutFound(), (Lines{"start " + a, "size - 7", "sized " + a + " 7",        //
                                                 "start " + b, "size - 5", "sized " + a + " 5",        //
                                                 "start " + missing, "size - 0", "sized " + a + " 0",  //
                                                 "end"}));
}

TEST_F(FolderEnumeratorTest, DedupWalkRecordsFoldersItMayNotList) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may list every folder";
  const std::string top = folder("top");
  file("top/open/x.txt");
  file("top/locked/y.txt");
  // Locked only after y.txt was written, because mode 0 takes away the owner's right to create
  // files in the folder as well.
  ASSERT_EQ(::chmod(tmp.file("top/locked").c_str(), 0), 0);

  Rig dedup;
  // A walk that went round the loops would report without end: it is ended so the test fails instead.
  dedup.recorder->onFound = [&](const std::string&) {
    if (dedup.recorder->found.size() > 100) dedup.walker.shouldEnumerateFolder(false);
  };
  dedup.walker.getFolderSizeForDedup({top});
  EXPECT_EQ(dedup.recorder->found, under(top, {"open/x.txt"}));
  // The refused folder is kept with its full path and the walk goes on, so x.txt in the folder
  // beside it is still found.
  EXPECT_EQ(dedup.walker.permissionDeniedFolders(), Lines{top + "/locked"});
  dedup.walker.clearData();
  EXPECT_TRUE(dedup.walker.permissionDeniedFolders().empty());

  Rig catalog;
  catalog.walker.getFolderSize({top});
  EXPECT_EQ(catalog.recorder->found, under(top, {"open/x.txt"}));
  // The catalog walk passes over the same locked folder but does not record it, so an empty list
  // after that walk does not mean that each folder could be listed.
  EXPECT_TRUE(catalog.walker.permissionDeniedFolders().empty());
  ::chmod(tmp.file("top/locked").c_str(), 0700);
}

// Removes a tree too deep for paths, one folder descriptor at a time; closes the descriptor.
void removeBelow(int dirFd) {
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) return;
  std::vector<std::string> names;
  // The names are gathered before anything is removed, because POSIX does not settle what readdir
  // returns for entries that change while a folder is being read.
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const auto& name : names) {
    // Without AT_REMOVEDIR this call refuses folders, so success means that the entry was a file
    // or a link and is gone; otherwise it is tried as a folder.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) continue;
    // O_NOFOLLOW keeps the removal inside the tree, since a link is never opened as a folder.
    const int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (child < 0) continue;
    // The call empties the child and closes its descriptor; only then can the folder be removed,
    // because a folder must be empty for that.
    removeBelow(child);
    ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }
  ::closedir(dir);
}

TEST_F(FolderEnumeratorTest, TreeDeeperThanAPathCanNameEndsTheWalksAtThatDepth) {
  // Twenty levels of 250-character names: well past the longest path, with a file at every level.
  const std::string top = folder("top");
  // A name of 250 characters stays within the usual limit of 255 bytes for one name, while twenty
  // levels with their slashes come to 20 * 251 = 5020 bytes, more than the 4096 of PATH_MAX on
  // Linux.
  const std::string name(250, 'd');
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // fd moves down and is closed level by level, so this second descriptor is kept as the way back
  // to the top for the removal.
  const int topFd = ::dup(fd);
  for (int level = 0; level < 20; ++level) {
    ::close(::openat(fd, "f", O_CREAT | O_WRONLY, 0600));
    // Made relative to the open folder, because the full path of the deeper levels would be too
    // long for a system call.
    ASSERT_EQ(::mkdirat(fd, name.c_str(), 0700), 0);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  ::close(fd);

  for (const WalkFn& walk : {kSizeWalk, kDedupWalk}) {
    Rig rig;
    walk(rig.walker, {top});
    EXPECT_EQ(rig.recorder->log.back(), "end");
    EXPECT_TRUE(rig.recorder->found.count(top + "/f"));
    EXPECT_GT(rig.recorder->found.size(), 5u);
    // With a limit of 4096, paths run out after about sixteen levels, so a walk finds more than 5
    // files but not all 20. The lower bound catches a walk that gives up early, the upper one a
    // tree that never reached the limit.
    EXPECT_LT(rig.recorder->found.size(), 20u);
    for (const auto& path : rig.recorder->found) EXPECT_LT(path.size(), static_cast<std::size_t>(PATH_MAX));
  }
  // Goes through the descriptor because the deepest folders cannot be named by a full path. It
  // empties top, leaves top itself in place and closes topFd.
  removeBelow(topFd);
}

}  // namespace folder_enumerator_test
