/*
 * Checks how the controller turns file events into change records and how its watch starts,
 * changes and stops. Some tests call filterEvents directly and look at the record it returns.
 * Others start the controller on a manual clock and push events into a synthetic source, which a
 * watcher thread reads before it calls the updateCDP hook. Since that hook runs on another thread,
 * the tests guard the collected records with a mutex. The sources and hook targets must outlive
 * the controller that uses them.
 */
#include "daemon/scheduler/CDPController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "tests/support/SyntheticEventSource.h"
#include "tests/support/TempDir.h"

using namespace velmor::daemon;

namespace {

// A controller that is never started: with no event source or clock set, tests feed it through
// run. The hooks capture this, so a rig must not be copied or moved. The controller is declared
// last and therefore destroyed first, before the members its hooks use.
struct CDPRig {
  CDPRig() {
    std::filesystem::create_directories(set());
    std::filesystem::create_directories(dir.file("volumes/Disk/listed"));
    CDPController::Hooks hooks;
    hooks.updateCDP = [this](const CDPChangeRecord& r) { sent.push_back(r); };
    // Two rules the tables rely on: a name ending in ".DS_Store" is excluded, and so is a path
    // with "/excluded" anywhere in it, such as "/set/excluded-dir".
    hooks.shouldExcludeFile = [](const std::string& p) {
      const bool dsStore = p.size() >= 9 && p.compare(p.size() - 9, 9, ".DS_Store") == 0;
      return dsStore || p.find("/excluded") != std::string::npos;
    };
    hooks.backupSetList = [this] { return std::vector<std::string>{set()}; };
    controller = std::make_shared<CDPController>("acct", "user", "Online", true, hooks, dir.file("volumes"));
  }
  std::string set() const { return dir.file("set"); }
  std::optional<CDPChangeRecord> run(const std::string& p1, const std::string& p2, int32_t type) {
    return controller->filterEvents(FSData(p1, p2, type));
  }
  testsupport::TempDir dir;
  std::vector<CDPChangeRecord> sent;
  std::shared_ptr<CDPController> controller;
};

}  // namespace

TEST(CDPControllerTest, ChangesBecomeTheirRecords) {
  CDPRig rig;
  const std::string s = rig.set();
  // The lengths 5 and 9 written here come back as the sizes the table below expects.
  rig.dir.write("set/doc.txt", "12345");
  rig.dir.write("set/renamed.txt", "123456789");
  rig.dir.write("set/x.DS_Store", "");
  std::filesystem::create_directories(s + "/folder-now");
  std::filesystem::create_directories(s + "/excluded-dir");
  std::filesystem::create_directories(s + "/sub/folder-now");
  std::filesystem::create_symlink(s + "/doc.txt", s + "/link");

  // Each row is one event and the record it must give. The rows share the files made above and
  // change nothing on disk, so the outcome depends on what exists at both paths. For example, a
  // type 12 event on gone.txt gives a Delete because the file is absent, while the same type on
  // doc.txt gives no record.
  struct {
    std::string path1, path2;
    int32_t type;
    const char* recordType;  // nullptr: no record
    std::string filePath, newPath;
    int64_t size;
    bool isFolder;
    bool dated = true;  // "LMD" is set; a record of an item that is gone has it empty
  } cases[] = {
      {"/tmp/save-123", s + "/doc.txt", 11, "Creation", s + "/doc.txt", "", 5, false},
      {s + "/old.txt", s + "/renamed.txt", 3, "Rename", s + "/old.txt", s + "/renamed.txt", 9, false},
      {s + "/gone.txt", rig.dir.file("outside/gone.txt"), 12, "Delete", s + "/gone.txt",
       rig.dir.file("outside/gone.txt"), 0, false},
      {s + "/excluded-name", s + "/folder-now", 3, "FolderMove", s + "/excluded-name", s + "/folder-now", 0, true},
      // (the test folder lies in the temporary folder, whose moves count as saves: come from elsewhere)
      {"/srv/elsewhere/y.DS_Store", s + "/x.DS_Store", 11, nullptr, "", "", 0, false},
      {s + "/link", "", 4, nullptr, "", "", 0, false},
      {s + "/doc.txt", "", 2, nullptr, "", "", 0, false},
      {s + "/doc.txt", "", 4, "Content_Modified", s + "/doc.txt", "", 5, false},
      {s + "/doc.txt", "", 0, "Creation", s + "/doc.txt", "", 5, false},
      {s + "/deleted.txt", "", 1, "Delete", s + "/deleted.txt", "", 0, false},
      {s + "/doc.txt", rig.dir.file("outside/doc.txt"), 12, nullptr, "", "", 0, false},  // still there
      // A rename whose new name is gone already, or whose old name is still there.
      {s + "/was.txt", s + "/vanished.txt", 3, "Rename", s + "/was.txt", s + "/vanished.txt", 0, false, false},
      {s + "/doc.txt", s + "/renamed.txt", 3, "Rename", s + "/doc.txt", s + "/renamed.txt", 9, false},
      {"/srv/elsewhere/was.txt", s + "/vanished.txt", 11, nullptr, "", "", 0, false},
      // A folder moved in from outside: walked again unless its new name is excluded.
      {"/srv/elsewhere/dir", s + "/folder-now", 11, "FolderMove", "/srv/elsewhere/dir", s + "/folder-now", 0, true},
      {"/srv/elsewhere/dir", s + "/excluded-dir", 11, "Rename", "/srv/elsewhere/dir", s + "/excluded-dir", 0, true},
      // Renamed out within its folder: a deletion; to a folder where the set has it again: walked again.
      {s + "/gone.txt", s + "/other-name.txt", 12, "Delete", s + "/gone.txt", s + "/other-name.txt", 0, false},
      {s + "/excluded-old", s + "/sub/folder-now", 12, "FolderMove", s + "/excluded-old", s + "/sub/folder-now", 0,
       true, false},
      // A doubled leading slash is dropped.
      {"/" + s + "/doc.txt", "", 4, "Content_Modified", s + "/doc.txt", "", 5, false},
  };
  for (const auto& c : cases) {
    const auto record = rig.run(c.path1, c.path2, c.type);
    if (c.recordType == nullptr) {
      // The message is built only when the expectation fails, which is just when a record exists
      // to take the type from.
      EXPECT_FALSE(record.has_value()) << c.path1 << " " << c.type << " gave " << record->type;
      continue;
    }
    // This has to be an ASSERT, as the lines below read through the optional.
    ASSERT_TRUE(record.has_value()) << c.path1 << " " << c.type;
    EXPECT_EQ(record->type, c.recordType) << c.path1;
    EXPECT_EQ(record->filePath.value_or(""), c.filePath) << c.path1;
    EXPECT_EQ(record->newPath.value_or(""), c.newPath) << c.path1;
    EXPECT_EQ(record->fileSize, c.size) << c.path1;
    EXPECT_EQ(record->isFolder, c.isFolder) << c.path1;
    EXPECT_EQ(record->backUpType, "Online");
    // Compares two truth values: lmd must be empty exactly when the record is a Delete or the row
    // is marked undated. The rename to vanished.txt is a Rename with dated false, so an empty lmd
    // is right there.
    EXPECT_EQ(record->lmd.empty(), std::string(c.recordType) == "Delete" || !c.dated) << c.path1;
  }
}

TEST(CDPControllerTest, WithTheWholeDiskInTheSetOtherVolumesCountOnlyAsListed) {
  CDPRig rig;
  const std::string listed = rig.dir.file("volumes/Disk/listed");
  rig.dir.write("volumes/Disk/listed/a", "1");
  rig.dir.write("volumes/Disk/other", "1");
  rig.dir.write("volumes/Disk/listedX", "1");
  std::vector<std::string> list = {"/", listed};
  // The list is changed in place: "/" goes in first and must come out last, behind the listed
  // folder.
  rig.controller->createFileAndFolderlist(list);
  EXPECT_EQ(list.back(), "/");
  EXPECT_TRUE(rig.run(listed + "/a", "", 4).has_value());
  EXPECT_FALSE(rig.run(rig.dir.file("volumes/Disk/other"), "", 4).has_value());
  EXPECT_FALSE(rig.run(rig.dir.file("volumes/Disk/listedX"), "", 4).has_value()) << "a sibling is not listed";
  // The set folder lies outside the volumes root, so the entry "/" covers it without a listing of
  // its own.
  EXPECT_TRUE(rig.run(rig.set() + "/../set", "", 7).has_value()) << "the startup disk is in the set";

  // The exclusion test keeps a volume's folders on the way to a listed folder and what lies in one.
  const struct {
    // The volume's own folder must not be excluded although it isn't listed, or a walk could not
    // get down to the listed folder inside it.
    std::string path;
    bool excluded;
  } exclusions[] = {
      {rig.dir.file("volumes/Disk"), false},
      {listed, false},
      {listed + "/a", false},
      {rig.dir.file("volumes/Disk/other"), true},
      {rig.set() + "/doc.txt", false},
  };
  for (const auto& c : exclusions) EXPECT_EQ(rig.controller->shouldExcludeFile(c.path), c.excluded) << c.path;
  // So a file moved in from an excluded name elsewhere counts once it lies in the listed folder.
  const auto moved = rig.run("/srv/elsewhere/excluded-draft", listed + "/a", 11);
  // The old name matches the hook's "/excluded" rule, yet the new path decides, and the move is
  // recorded as a Creation.
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->type, "Creation");
}

TEST(CDPControllerTest, AStoppedControllerTakesNoNewWatchListAndSendsNothing) {
  CDPRig rig;
  rig.dir.write("set/doc.txt", "1");
  rig.controller->stopCDP();
  // A stop is final for this controller: the new list is not taken, and filterEvents gives nothing
  // even for a file that exists in the set.
  rig.controller->resetFoldersWatch({rig.set()});
  EXPECT_TRUE(rig.controller->folderWatchList().empty());
  EXPECT_FALSE(rig.run(rig.set() + "/doc.txt", "", 0).has_value());
  EXPECT_TRUE(rig.sent.empty());
}

namespace {
// The controller takes ownership of the source it is given. This thin wrapper is what it owns and
// destroys, while the test keeps the real source to push events into. The target is held by
// reference and must outlive the wrapper.
struct SourceForwarder : platform::FileEventSource {
  explicit SourceForwarder(testsupport::SyntheticEventSource& s) : target(s) {}
  bool watch(const std::vector<std::string>& f) override { return target.watch(f); }
  bool read(std::vector<platform::FileEvent>& out) override { return target.read(out); }
  void stop() override { target.stop(); }
  std::string backendName() const override { return target.backendName(); }
  testsupport::SyntheticEventSource& target;
};
}  // namespace

TEST(CDPControllerTest, StartWatchesTheSetAfterTwoSecondsAndALossRescansIt) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("set"));
  dir.write("set/doc.txt", "abc");
  testsupport::SyntheticEventSource source;
  auto clock = std::make_shared<platform::ManualClock>();
  // The hook fills sent on the watcher thread, so the mutex covers the list and the condition
  // variable wakes the test.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CDPChangeRecord> sent;
  CDPController::Hooks hooks;
  hooks.updateCDP = [&](const CDPChangeRecord& r) {
    std::lock_guard guard(mutex);
    sent.push_back(r);
    arrived.notify_all();
  };
  hooks.backupSetList = [&] { return std::vector<std::string>{dir.file("set")}; };
  hooks.eventSource = [&] { return std::make_unique<SourceForwarder>(source); };
  hooks.clock = clock;
  auto controller = std::make_shared<CDPController>("acct", "user", "Online", true, hooks, dir.file("volumes"));
  controller->startCDP();
  EXPECT_EQ(controller->folderWatchList(), std::vector<std::string>{dir.file("set")});
  // Two steps of one second bring the manual clock to the two-second delay, with a check in
  // between that nothing has begun early.
  clock->advance(std::chrono::seconds(1));
  EXPECT_TRUE(source.watched().empty()) << "nothing is watched before two seconds";
  clock->advance(std::chrono::seconds(1));
  // The first event is a change to doc.txt. The second names no path and has only its last field
  // set, which reports lost events; the controller answers with a FolderMove of the watched
  // folder, so that it is walked again.
  source.push({{4, 0, dir.file("set/doc.txt"), {}, false}, {0, 0, {}, {}, true}});
  {
    std::unique_lock lock(mutex);
    // The predicate looks at the list itself, so records that arrived before the wait began are
    // not missed.
    arrived.wait(lock, [&] { return sent.size() >= 2; });
  }
  EXPECT_EQ(source.watched(), std::vector<std::string>{dir.file("set")});
  EXPECT_EQ(sent[0].type, "Content_Modified");
  EXPECT_EQ(sent[0].fileSize, 3);
  EXPECT_EQ(sent[1].type, "FolderMove");
  EXPECT_EQ(sent[1].newPath.value_or(""), dir.file("set"));
  controller->stopCDP();
  controller.reset();  // joins the watcher thread
}

namespace {
// A started controller over a synthetic event source; the records it sends are collected.
struct RunningRig {
  // The hooks can take clock here because its member initializer has run before this body. As in
  // CDPRig, the controller is declared last, so it goes first and its thread ends while the
  // source, mutex and list still exist.
  RunningRig() {
    std::filesystem::create_directories(dir.file("set"));
    CDPController::Hooks hooks;
    hooks.updateCDP = [this](const CDPChangeRecord& r) {
      std::lock_guard guard(mutex);
      sent.push_back(r);
      arrived.notify_all();
    };
    hooks.backupSetList = [this] { return std::vector<std::string>{dir.file("set")}; };
    hooks.eventSource = [this] { return std::make_unique<SourceForwarder>(source); };
    hooks.clock = clock;
    controller = std::make_shared<CDPController>("acct", "user", "Online", true, hooks, dir.file("volumes"));
  }
  // Returns a copy taken under the lock. After 30 seconds it returns whatever has arrived, perhaps
  // fewer than count, so callers must check the size before indexing.
  std::vector<CDPChangeRecord> waitForRecords(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(30), [&] { return sent.size() >= count; });
    return sent;
  }
  testsupport::TempDir dir;
  testsupport::SyntheticEventSource source;
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<CDPChangeRecord> sent;
  std::shared_ptr<CDPController> controller;
};
}  // namespace

TEST(CDPControllerTest, AnEmptyWatchListDeliversNothingUntilANewListIsSet) {
  RunningRig rig;
  rig.dir.write("set/before.txt", "1");
  rig.dir.write("set/after.txt", "22");
  rig.controller->startCDP();
  rig.clock->advance(std::chrono::seconds(2));
  rig.controller->resetFoldersWatch({});
  rig.source.push({{4, 0, rig.dir.file("set/before.txt"), {}, false}});
  // The first event has to be consumed while the list is still empty. Setting the new list sooner
  // would let that event be judged against it, and the test would then fail or pass by chance.
  rig.source.waitUntilDrained();
  rig.controller->resetFoldersWatch({rig.dir.file("set")});
  rig.source.push({{4, 0, rig.dir.file("set/after.txt"), {}, false}});
  // Deliveries keep the kernel's order: had the first change passed, it would have come first.
  const auto sent = rig.waitForRecords(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].filePath.value_or(""), rig.dir.file("set/after.txt"));
  // A list set through resetFoldersWatch reads back with a trailing slash, unlike the list that
  // startCDP takes from the backup set.
  EXPECT_EQ(rig.controller->folderWatchList(), std::vector<std::string>{rig.dir.file("set") + "/"});
  rig.controller->stopCDP();
}

// A stop that comes as the watcher thread begins ends the watcher's read at once, without waiting for the
// controller to go. The stop runs beside the thread's start, many times, to meet it at every point.
TEST(CDPControllerTest, AStopAsTheWatcherBeginsEndsItsRead) {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.file("set"));
  for (int round = 0; round < 200; ++round) {
    // Counts the stop calls in a counter that belongs to the round, so the number survives the
    // wrapper when the controller destroys it.
    struct Counted : SourceForwarder {
      Counted(testsupport::SyntheticEventSource& s, std::atomic<int>& stops) : SourceForwarder(s), stops(stops) {}
      void stop() override {
        ++stops;
        SourceForwarder::stop();
      }
      std::atomic<int>& stops;
    };
    testsupport::SyntheticEventSource source;
    std::atomic<int> made{0};
    std::atomic<int> stops{0};
    auto clock = std::make_shared<platform::ManualClock>();
    CDPController::Hooks hooks;
    hooks.backupSetList = [&] { return std::vector<std::string>{dir.file("set")}; };
    hooks.eventSource = [&] {
      // Counts the sources handed out. If the stop wins before the watcher asks for one, made
      // stays 0 and the round passes without a stop call.
      ++made;
      return std::make_unique<Counted>(source, stops);
    };
    hooks.clock = clock;
    auto controller = std::make_shared<CDPController>("acct", "user", "Online", true, hooks, dir.file("volumes"));
    controller->startCDP();
    // The stopper runs before the clock moves, so the stop and the start of the watcher compete
    // and their order differs between rounds.
    std::thread stopper([&] { controller->stopCDP(); });
    clock->advance(std::chrono::seconds(2));
    stopper.join();
    // The reader, if one began, has been told to stop while the controller still lives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The controller is still held here, so its destructor cannot be what ends the read. The
    // deadline turns a hang into a failed assertion.
    while (stops.load() < made.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(stops.load(), made.load()) << "round " << round << ": the watcher kept reading after the stop";
  }
}
