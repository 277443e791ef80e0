/*
 * Measures real files in a temporary folder and compares the delegate callbacks, recorded as plain
 * strings, with the expected sequence. The fixture gives the calculator a recording delegate and a
 * rules object whose hook runs when the walk asks about a path, so a test can act in the middle of
 * a measurement. A request through calculateSizeForFilePaths is followed by waitForEnds, which
 * blocks until enough finish or cancel events have come in. sizeOfFolder returns its result
 * directly and needs no wait.
 */
#include "common/foundation/VDSizeCalculator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using velmor::VDSizeCalculator;

// Records every callback and lets a test wait for the end of a run.
class SizeRecordingDelegate : public velmor::DKSizeCalculationDelegate {
 public:
  void sizeCalculationDidStart(bool) override { add("start"); }
  // Only the last path component is recorded, so expected strings do not depend on the temporary
  // folder: 120 bytes in 2 files under b become "size b 120 2".
  void didCalculateSize(std::int64_t size, std::int64_t count, const std::string& path, bool) override {
    add("size " + std::filesystem::path(path).filename().string() + " " + std::to_string(size) + " " +
        std::to_string(count));
  }
  void didFinishSizeCalculation(bool) override { add("finish", true); }
  void Cancel() override { add("cancel", true); }
  // Not counted as an end, because a cancel follows it and a wait that returned here could miss
  // that event.
  void sizeCalculationDidStopForChangedSet(bool) override { add("set changed"); }

  // Returns a copy of everything recorded since construction, not just the latest run, so a second
  // wait asks for 2 ends. After ten seconds it returns what it has, and a run that hangs shows up
  // as a failed comparison instead of a blocked test.
  std::vector<std::string> waitForEnds(std::size_t ends) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ends_ >= ends; });
    return events_;
  }

 private:
  // The event and the end count change under one lock, so a waiter that sees the count also sees
  // the event that raised it.
  void add(std::string event, bool end = false) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    if (end) ++ends_;
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::size_t ends_ = 0;
};

// Rules that exclude nothing but let a test act when the walk reaches a path.
class HookRules : public velmor::PathExclusionRules {
 public:
  // The hook runs before the decision, so it also sees paths that are then excluded. Any text
  // containing "excluded" is left out.
  bool isPathExcluded(std::string_view path) override {
    if (onPath) onPath(path);
    return path.find("excluded") != std::string_view::npos;
  }
  // Runs on the calculation's thread: one test below blocks in it while the test thread goes on.
  // No lock guards the member, so set it before the request is made.
  std::function<void(std::string_view)> onPath;
};

class VDSizeCalculatorTest : public ::testing::Test {
 protected:
  VDSizeCalculatorTest() {
    calculator_.setPauseInterval(std::chrono::milliseconds(0));
    calculator_.setExcludeController(rules_);
  }
  std::string file(const std::string& name, std::size_t size) { return dir_.write(name, std::string(size, 'x')); }

  testsupport::TempDir dir_;
  std::shared_ptr<SizeRecordingDelegate> delegate_ = std::make_shared<SizeRecordingDelegate>();
  std::shared_ptr<HookRules> rules_ = std::make_shared<HookRules>();
  // Declared last because its initializer needs delegate_, and so that it is destroyed first,
  // while the delegate, the rules and the folder still exist.
  VDSizeCalculator calculator_{delegate_};
};

TEST_F(VDSizeCalculatorTest, ItemsAreMeasuredLastFirstAndOnlyACompleteRunFinishes) {
  const std::string a = file("a.txt", 10);
  file("b/one", 100);
  file("b/two", 20);
  file("b/excluded.tmp", 999);
  file("b/.Trash/old", 5000);
  const std::string c = dir_.file("c-missing");
  calculator_.calculateSizeForFilePaths({a, dir_.file("b"), c});
  // The list is worked from the back. c-missing gives no size event, b gives 100 + 20 = 120 in 2
  // files without the excluded file and the trash, and a.txt comes last with 10.
  EXPECT_EQ(delegate_->waitForEnds(1),
            (std::vector<std::string>{"start", "size b 120 2", "size a.txt 10 1", "finish"}));
  // These hold right after the wait only if the running state is cleared before the finish
  // callback is made.
  EXPECT_FALSE(calculator_.isCalculatingSize());
  EXPECT_FALSE(calculator_.isBackupSetSizeCalculationGoingOn());
}

// The folder walk at every depth: files count with their sizes, a link to a file counts as a file of no
// size, a link to a folder is neither counted nor walked into, a dangling link and folders count nothing,
// and trash and excluded files are left out however deep.
TEST_F(VDSizeCalculatorTest, FolderWalkCountsFilesAtEveryDepthAndLinksAsFilesOfNoSize) {
  // Each size has a decimal place of its own, so a wrong total tells which file was missed or
  // wrongly counted: 4321 would mean that excluded-d got in.
  file("top/a", 1);
  file("top/sub/b", 20);
  file("top/sub/deeper/c", 300);
  file("top/sub/deeper/excluded-d", 4000);
  file("top/sub/.Trash/e", 50000);
  file("elsewhere/f", 600000);
  const std::string top = dir_.file("top");
  ASSERT_EQ(::symlink(dir_.file("top/a").c_str(), dir_.file("top/sub/link-to-a").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.file("elsewhere").c_str(), dir_.file("top/link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.file("nothing").c_str(), dir_.file("top/dangling").c_str()), 0);
  // 1 + 20 + 300 = 321 bytes. The fourth file is link-to-a, which adds to the count but not to the
  // size.
  EXPECT_EQ(calculator_.sizeOfFolder(top), (VDSizeCalculator::SizeResult{321, 4}));
}

TEST_F(VDSizeCalculatorTest, FatDestinationDropsFilesOfFourGibibytesOrMore) {
  const std::string big = dir_.file("big");
  const std::string below = dir_.file("below");
  for (const auto& [path, size] : {std::pair{big, VDSizeCalculator::kFat32FileLimit},
                                   std::pair{below, VDSizeCalculator::kFat32FileLimit - 1}}) {
    file(std::filesystem::path(path).filename().string(), 0);
    // Extending an empty file gives it the wanted length without writing 4 GiB of data.
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
  }
  calculator_.setMIsLocalBackup(true);
  calculator_.setMIsFat32(true);
  // The limit itself is already too large: a file of exactly kFat32FileLimit bytes is dropped, and
  // one byte less is counted in full.
  EXPECT_EQ(calculator_.sizeOfFolder(big), (VDSizeCalculator::SizeResult{0, 0}));
  EXPECT_EQ(calculator_.sizeOfFolder(below), (VDSizeCalculator::SizeResult{VDSizeCalculator::kFat32FileLimit - 1, 1}));
  calculator_.setMIsFat32(false);
  EXPECT_EQ(calculator_.sizeOfFolder(big), (VDSizeCalculator::SizeResult{VDSizeCalculator::kFat32FileLimit, 1}));
  // A missing path gives -1 for both numbers, which keeps it apart from a dropped file with its 0
  // and 0.
  EXPECT_EQ(calculator_.sizeOfFolder(dir_.file("none")), (VDSizeCalculator::SizeResult{-1, -1}));
}

TEST_F(VDSizeCalculatorTest, ChangeFlagDuringAWalkReportsNothingForTheItemAndCancels) {
  const std::string first = dir_.file("first");
  file("first/f", 1);
  file("second/s1", 1);
  file("second/s2", 1);
  // second is walked first, being last in the list, so the flag goes up before any item has been
  // reported. Whatever was already counted in second is discarded, and first gets no size event
  // either.
  rules_->onPath = [this](std::string_view path) {
    if (path.find("s1") != std::string_view::npos) calculator_.setShouldOnlineBackupsetChanged(true);
  };
  calculator_.calculateSizeForFilePaths({first, dir_.file("second")});
  EXPECT_EQ(delegate_->waitForEnds(1), (std::vector<std::string>{"start", "set changed", "cancel"}))
      << "the request stands for the changed set";
  EXPECT_FALSE(calculator_.shouldOnlineBackupsetChanged()) << "flags clear at the end of a run";
}

// A sign-in tells of a changed set before the first measurement starts: that run ends at once, and says the
// set changed, so the request is not left marked running.
TEST_F(VDSizeCalculatorTest, AChangeFlaggedBeforeARunEndsItAsAChangedSet) {
  file("docs/a", 1);
  calculator_.setShouldOnlineBackupsetChanged(true);
  calculator_.calculateSizeForFilePaths({dir_.file("docs")});
  EXPECT_EQ(delegate_->waitForEnds(1), (std::vector<std::string>{"start", "set changed", "cancel"}));
  calculator_.calculateSizeForFilePaths({dir_.file("docs")});
  // The log still holds the first run, so its three events come again in front. The normal second
  // run shows that the flag did not carry over.
  EXPECT_EQ(delegate_->waitForEnds(2),
            (std::vector<std::string>{"start", "set changed", "cancel", "start", "size docs 1 1", "finish"}));
}

TEST_F(VDSizeCalculatorTest, StopCancelsOnceAndDropsTheWaitingRequest) {
  file("one/x", 1);
  file("two/y", 1);
  rules_->onPath = [this](std::string_view path) {
    // two is being walked while one still waits, so this is a moment at which both state queries
    // must be true. After the stop neither folder is reported.
    if (path.find("/two/y") != std::string_view::npos) {
      EXPECT_TRUE(calculator_.isBackupSetSizeCalculationGoingOn());
      EXPECT_TRUE(calculator_.isCalculatingSize());
      calculator_.setShouldStopSizeCalculation(true);
    }
  };
  calculator_.calculateSizeForFilePaths({dir_.file("one"), dir_.file("two")});
  EXPECT_EQ(delegate_->waitForEnds(1), (std::vector<std::string>{"start", "cancel"}));
  // An empty request starts and finishes with no size in between. Its end also serves as a marker:
  // a second cancel from the stopped run would show up in this log, and a stop that stayed in
  // force would keep the finish away.
  calculator_.calculateSizeForFilePaths({});
  EXPECT_EQ(delegate_->waitForEnds(2), (std::vector<std::string>{"start", "cancel", "start", "finish"}))
      << "exactly one cancel for the stopped run";
}

TEST_F(VDSizeCalculatorTest, SecondRequestWhileOneRunsIsQueuedNotDropped) {
  file("slow/x", 3);
  file("next/y", 4);
  // The gate holds the first run inside the hook. reached tells the test that the walk has
  // arrived, and release lets it go on; both are guarded by gateMutex. One condition variable
  // serves both directions, so each wait needs its own predicate.
  std::mutex gateMutex;
  std::condition_variable gate;
  bool release = false;
  bool reached = false;
  rules_->onPath = [&](std::string_view path) {
    if (path.find("/slow/x") == std::string_view::npos) return;
    std::unique_lock lock(gateMutex);
    reached = true;
    gate.notify_all();
    gate.wait(lock, [&] { return release; });
  };
  EXPECT_TRUE(calculator_.calculateSizeForFilePaths({dir_.file("slow")}));
  {
    std::unique_lock lock(gateMutex);
    gate.wait(lock, [&] { return reached; });
  }
  // False means queued behind the running request, not refused, as the events below show. The wait
  // for reached makes sure that the first run is still in progress at this point.
  EXPECT_FALSE(calculator_.calculateSizeForFilePaths({dir_.file("next")}));
  {
    std::lock_guard lock(gateMutex);
    release = true;
  }
  gate.notify_all();
  // Waiting for both ends also keeps the locals that the hook captures by reference alive while
  // the walk can still call it.
  EXPECT_EQ(delegate_->waitForEnds(2), (std::vector<std::string>{"start", "size slow 3 1", "finish", "start",
                                                                 "size next 4 1", "finish"}));
}

TEST_F(VDSizeCalculatorTest, ManyWaitingPathsCountAsCalculating) {
  std::vector<std::string> paths;
  // last is walked first, with these 256 missing paths behind it. A count kept in eight bits would
  // read 256 as 0 and report that nothing is waiting.
  for (int i = 0; i < 256; ++i) paths.push_back(dir_.file("missing-" + std::to_string(i)));
  file("last/z", 1);
  paths.push_back(dir_.file("last"));
  bool sawWaiting = false;
  rules_->onPath = [&](std::string_view) { sawWaiting = calculator_.isCalculatingSize(); };
  calculator_.calculateSizeForFilePaths(paths);
  // The hook writes sawWaiting during the run, so it may be read only after this wait.
  delegate_->waitForEnds(1);
  EXPECT_TRUE(sawWaiting);
  EXPECT_FALSE(calculator_.isCalculatingSize());
}

}  // namespace
