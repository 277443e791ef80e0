#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "daemon/engine/VelmorCoreOperationEngineOperation.h"
#include "platform/OperationQueue.h"
#include "tests/daemon/engine/EngineRunFixture.h"

namespace velmor::daemon::enginerun {
namespace {

using namespace std::chrono_literals;
using Type = OperationFailureType;

// 120 s, or 120000 ms, on the watched clock. The tests find the retry wait on the clock by this
// length, so no other timing of the engine may share it; the runner tick, for one, is 1 s.
constexpr auto kRetryWait = std::chrono::milliseconds(120s);
const std::string kRetryableText = "vdzts error: connection refused";

// GoogleTest builds a new fixture for each test, so the records start empty, but loops inside one
// test keep adding to the same pool.
class VelmorCoreOperationEngineOperationTest : public EngineRunFixture {
 protected:
  // An engine over list 0 of the given operation type, on the watched clock.
  std::shared_ptr<VelmorCoreOperationEngineOperation> makeEngine(std::int32_t type,
                                                                 std::int64_t retryLimit = 100,
                                                                 bool ssl = false) {
    EngineOperationSettings settings;
    // Number and list index differ, so a completion that carried the index in place of the number
    // would show up.
    settings.engineNumber = 2;
    settings.fileIndex = 0;
    settings.arguments = uploadArguments();
    settings.operationType = type;
    settings.userName = "jdoe";
    settings.profileName = "jdoe";
    // Types 0 and 2 may retry. Type 1, the local backup below, gets false and so ends after its
    // first failure.
    settings.shouldEngineRetry = type == 0 || type == 2;
    settings.totalPerEngineRetryCount = retryLimit;
    settings.inputFilePath = dir_.file("work/File_0");
    settings.outputFilePath = outputFile();
    settings.errorFilePath = errorFile();
    settings.isSSL = ssl;
    // The three settings after this one override parts of the quick timings, so they must come
    // later.
    settings.timings = quickTimings();
    settings.timings.retryWait = kRetryWait;
    settings.timings.runnerTick = 1s;
    settings.timings.clock = clock_;
    return std::make_shared<VelmorCoreOperationEngineOperation>(std::move(settings), pool_, manager_);
  }

  // Runs the engine on a queue to its end, moving time on through each retry wait; the engine's retry count
  // in each wait.
  std::vector<std::int64_t> runThroughRetries(
      const std::shared_ptr<VelmorCoreOperationEngineOperation>& engine) {
    std::vector<std::int64_t> counts;
    // Taken before the engine is queued, so that a second engine on the same pool is waited for by
    // its own end: with one completion already there, the loop goes on until the size is no longer
    // 1.
    const std::size_t ended = pool_->completions().size();
    queue_.addOperation(engine);
    // The end reaches the pool through the completion action, which runs once the operation has finished.
    for (const auto limit = std::chrono::steady_clock::now() + 60s; pool_->completions().size() == ended;) {
      // Measured on the real clock, because the watched clock moves only when the test advances
      // it; an engine that hangs then fails the test after 60 s instead of blocking it.
      if (std::chrono::steady_clock::now() > limit) {
        ADD_FAILURE() << "the engine did not end";
        break;
      }
      // The short 20 ms limit lets the loop look again for the end when no wait is coming. The
      // count is read before the clock advances, because the advance frees the engine to run
      // again, and output from that run sets the count back to 0.
      if (clock_->waitUntilPending(kRetryWait, 20ms)) {
        counts.push_back(engine->engineRetryCount());
        clock_->advance(kRetryWait);
      }
    }
    return counts;
  }

  std::shared_ptr<WatchedClock> clock_ = std::make_shared<WatchedClock>();
  std::shared_ptr<RecordingPool> pool_ = std::make_shared<RecordingPool>();
  std::shared_ptr<RecordingManager> manager_ = std::make_shared<RecordingManager>();
  platform::OperationQueue queue_{"engine-test"};
};

TEST_F(VelmorCoreOperationEngineOperationTest,
       RetryableFailuresInARowRetryAfterTheWaitAndOutputResetsTheCount) {
  inputList({source("a.txt", "alpha")});
  // A leading number ties an error to that run of the utility. Runs 1 to 3 fail and run 4 has no
  // line of its own, so it transfers the file.
  standIn_.setScript("1: error " + kRetryableText + "\n2: error " + kRetryableText + "\n3: error " +
                     kRetryableText + "\n");
  const auto engine = makeEngine(0);
  // Three failures give three waits, in which the count reads 1, 2 and 3. That is 360 s of watched
  // time, passed without sleeping through it.
  EXPECT_EQ(runThroughRetries(engine), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(standIn_.callCount(), 4);
  EXPECT_EQ(clock_->askedOf(kRetryWait), 3u);
  EXPECT_EQ(pool_->retries(), 3u);
  // The fourth run transferred the file: its output set the count back to 0.
  ASSERT_EQ(pool_->completions().size(), 1u);
  EXPECT_EQ(pool_->completions()[0].engineNumber, 2);
  EXPECT_EQ(pool_->completions()[0].engineRetryCount, 0);
  ASSERT_EQ(manager_->completed().size(), 1u);
  EXPECT_EQ(manager_->completed()[0].fileCountSuccessForEngine(), 1u);
  const auto errors = manager_->errors();
  ASSERT_EQ(errors.size(), 3u) << "each retryable error once: it has no description to report again";
  for (const auto& error : errors) EXPECT_EQ(error.type, Type::retryable);
  EXPECT_FALSE(testsupport::TempDir::exists(dir_.file("work/File_0"))) << "the list goes at the end";
}

TEST_F(VelmorCoreOperationEngineOperationTest, LocalBackupNeverRetries) {
  inputList({source("a.txt", "alpha")});
  // Without a run number the error comes up in any run, so a retry would fail again and add to the
  // call count.
  standIn_.setScript("error " + kRetryableText + "\n");
  const auto engine = makeEngine(1);
  EXPECT_TRUE(runThroughRetries(engine).empty());
  EXPECT_EQ(standIn_.callCount(), 1);
  EXPECT_EQ(clock_->askedOf(kRetryWait), 0u);
  ASSERT_EQ(pool_->completions().size(), 1u);
  EXPECT_EQ(pool_->completions()[0].engineRetryCount, 1) << "the pool still learns of the retryable error";
  EXPECT_EQ(manager_->completed().size(), 1u);
}

TEST_F(VelmorCoreOperationEngineOperationTest,
       AccountOnTheSecureTunnelHandsTheOperationBackAtItsFourthRetry) {
  inputList({source("a.txt", "alpha")});
  standIn_.setScript("error " + kRetryableText + "\n");
  const auto engine = makeEngine(0, 100, true);
  // Runs 1 to 4 each fail and raise the count by one, so the wait after run 4 shows 4. The retry
  // limit of 100 is far off; it is the tunnel that ends the engine here, before a fifth run.
  EXPECT_EQ(runThroughRetries(engine), (std::vector<std::int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(standIn_.callCount(), 4) << "no run after the fourth retry, over the tunnel or without it";
  EXPECT_EQ(pool_->tunnelGivenUp(), 1);
  ASSERT_EQ(pool_->completions().size(), 1u);
  EXPECT_EQ(pool_->completions()[0].engineRetryCount, 4);

  // Without the tunnel the same failures go on to the engine's own limit.
  const auto plain = makeEngine(0, 5, false);
  // The same pool already holds one completion and one given-up tunnel. With a limit of 5 the
  // count passes 4 without a hand-back, and the tunnel figure stays at 1.
  EXPECT_EQ(runThroughRetries(plain), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(pool_->tunnelGivenUp(), 1);
}

TEST_F(VelmorCoreOperationEngineOperationTest, FileReportedFailedTwiceCountsOnce) {
  const std::string a = source("a.txt", "alpha");
  inputList({a});
  const std::string failed = "error IOERROR [" + a + "], : Input/output error\n";
  // The same error line twice in one run: the file is counted by its path, not by the number of
  // lines.
  standIn_.setScript(failed + failed);
  const auto engine = makeEngine(0);
  EXPECT_TRUE(runThroughRetries(engine).empty());
  const auto completed = manager_->completed();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].fileCountFailureForEngine(), 1u);
  // The file failed but never went through, so it stands in one list and there is nothing to
  // readjust.
  EXPECT_TRUE(manager_->readjusts().empty());
}

TEST_F(VelmorCoreOperationEngineOperationTest, FileTransferredAndFailedAsksTheManagerToReadjust) {
  const std::string a = source("a.txt", "alpha");
  inputList({a});
  // The error comes after the first file's output, so the one file is first reported as
  // transferred and then as failed.
  standIn_.setScript("error-after 1 IOERROR [" + a + "], : Input/output error\n");
  const auto engine = makeEngine(0);
  EXPECT_TRUE(runThroughRetries(engine).empty());
  const auto completed = manager_->completed();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].fileCountSuccessForEngine(), 1u);
  EXPECT_EQ(completed[0].fileCountFailureForEngine(), 1u);
  const auto readjusts = manager_->readjusts();
  // Success and failure add up to 2 for a list of one file. The engine tells the manager of this
  // overlap in a single call that carries one failure.
  ASSERT_EQ(readjusts.size(), 1u);
  EXPECT_EQ(readjusts[0].considered, 0u);
  EXPECT_EQ(readjusts[0].failure, 1u);
  EXPECT_EQ(pool_->outputFiles(), 2u) << "the file in each of its two lists";
}

// The utility handles a.txt and then ends, so the engine has to compare its list with what was
// reported and fail the rest itself. The reason depends on the end: exit status 12 is named in the
// text, while an end without a status gets the general wording. Neither end causes a retry.
TEST_F(VelmorCoreOperationEngineOperationTest, FilesOfTheListTheUtilityNeverReportedFailNamedWithItsWhy) {
  struct Case {
    const char* name;
    bool records;  // a dedup account's list of record lines ("--seekid")
    std::string script;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"a silent stop with a status", false, "output-after 1 bye\nexit 12\n",
       "Reason : The storage utility stopped with exit status 12 before it reached the file"},
      {"records, an end without a word", true, "output-after 1 bye\n",
       "Reason : The storage utility ended without reporting the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before makeEngine, which hands the current manager to the engine; otherwise the
    // second case would find the first case's counts and errors.
    manager_ = std::make_shared<RecordingManager>();
    // The second name holds a colon and a dollar sign, the same characters that separate the
    // fields of a record line. Cutting such a line at its first colon would give b instead of the
    // full name.
    const std::vector<std::string> files = {source("a.txt", "alpha"), source("b:$x.txt", "bravo"),
                                            source("c.txt", "charlie")};
    // Four lines for three files: c.txt is listed twice, yet the failures expected below are two,
    // b and c, with c named once.
    std::vector<std::string> lines;
    // The first listed twice: one file.
    for (const std::string& file : {files[0], files[1], files[2], files[2]})
      lines.push_back(c.records ? file + ":0123abcd$1700000000$5$1$2$3" : file);
    inputList(lines);
    standIn_.setScript(c.script);
    auto engine = makeEngine(0);
    if (c.records) {
      // The arguments are fixed when the engine is built, so the record form needs a second
      // engine. The option goes in ahead of the last two arguments, which keep their places at the
      // end.
      EngineOperationSettings settings = engine->settings();
      settings.arguments.insert(settings.arguments.end() - 2, "--seekid");
      engine = std::make_shared<VelmorCoreOperationEngineOperation>(std::move(settings), pool_, manager_);
    }
    EXPECT_TRUE(runThroughRetries(engine).empty());
    const auto completed = manager_->completed();
    ASSERT_EQ(completed.size(), 1u);
    // The first file went (in sync the second time round), the other two never came up.
    EXPECT_EQ(completed[0].fileCountSuccessForEngine() + completed[0].fileCountSyncForEngine(), 1u);
    EXPECT_EQ(completed[0].fileCountFailureForEngine(), 2u);
    std::vector<std::string> failed;
    for (const auto& error : manager_->errors()) {
      EXPECT_EQ(error.type, Type::failure);
      EXPECT_NE(error.description.find(" " + error.file + " " + c.reason), std::string::npos) << error.description;
      failed.push_back(error.file);
    }
    // The comparison includes the order: unreported files fail in list order.
    EXPECT_EQ(failed, (std::vector<std::string>{files[1], files[2]}));
  }
}

// A run whose utility says why it stopped without naming a file: the files it never reached fail for that
// reason, in its words, whatever its exit status.
TEST_F(VelmorCoreOperationEngineOperationTest, FilesTheUtilityNeverReachedFailForTheReasonItGave) {
  for (const std::string& status : {"", "exit 12\n"}) {
    SCOPED_TRACE(status);
    manager_ = std::make_shared<RecordingManager>();
    const std::vector<std::string> files = {source("a.txt", "alpha"), source("b.txt", "bravo")};
    inputList(files);
    // The first file goes through and the second is never reached. The second pass adds exit
    // status 12, but the text already given still wins over the wording for a bare status.
    standIn_.setScript("error-text vdzts error: Permission denied\noutput-after 1 bye\n" + status);
    EXPECT_TRUE(runThroughRetries(makeEngine(0)).empty());
    ASSERT_EQ(manager_->completed().size(), 1u);
    EXPECT_EQ(manager_->completed()[0].fileCountFailureForEngine(), 1u);
    std::vector<std::string> failed;
    for (const auto& error : manager_->errors()) {
      if (error.file.empty()) continue;  // the utility's line itself, which names no file
      EXPECT_EQ(error.type, Type::failure);
      // The utility's own prefix is dropped: from its line only Permission denied appears after
      // the file's name.
      EXPECT_NE(error.description.find(" " + error.file + " Reason : Permission denied"), std::string::npos)
          << error.description;
      failed.push_back(error.file);
    }
    EXPECT_EQ(failed, std::vector<std::string>{files[1]});
  }
}

TEST_F(VelmorCoreOperationEngineOperationTest, NonRegularFileBecomesOneFailureNamedInBrackets) {
  const std::string fifo = dir_.file("src/pipe");
  // mkfifo does not create missing parent directories, so src has to exist first.
  std::filesystem::create_directories(dir_.file("src"));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  inputList({source("a.txt", "alpha"), fifo});
  const auto engine = makeEngine(0);
  EXPECT_TRUE(runThroughRetries(engine).empty());

  const auto errors = manager_->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, Type::failure);
  // The brackets are part of the file field here, unlike the plain paths in the failures of
  // unreported files.
  EXPECT_EQ(errors[0].file, "[" + fifo + "]");
  EXPECT_EQ(errors[0].description.rfind("Error Info: [", 0), 0u);
  EXPECT_NE(errors[0].description.find("] [" + fifo + "] Reason: skipping non-regular file"),
            std::string::npos)
      << errors[0].description;
  ASSERT_EQ(manager_->completed().size(), 1u);
  EXPECT_EQ(manager_->completed()[0].fileCountFailureForEngine(), 1u);
  EXPECT_EQ(manager_->completed()[0].fileCountSuccessForEngine(), 1u);
}

TEST_F(VelmorCoreOperationEngineOperationTest, StopDuringTheRetryWaitEndsTheEngineWithoutAnotherRun) {
  inputList({source("a.txt", "alpha")});
  standIn_.setScript("error " + kRetryableText + "\n");
  const auto engine = makeEngine(0);
  queue_.addOperation(engine);
  // Once the wait is pending the first run is over. The clock is not advanced in this test, so
  // only the stop can end the wait.
  ASSERT_TRUE(clock_->waitUntilPending(kRetryWait));
  engine->stopEngine();
  ASSERT_TRUE(eventually([&] { return !pool_->completions().empty(); }));
  EXPECT_EQ(standIn_.callCount(), 1);
  ASSERT_TRUE(standIn_.call(1));
  EXPECT_TRUE(standIn_.call(1)->hasEvent("exit 0")) << "the only run had ended by itself";
  EXPECT_EQ(pool_->completions().size(), 1u);
  EXPECT_TRUE(manager_->completed().empty()) << "a stopped engine ends without its counts";
}

// Covers two ways to end an engine that is still queued: a stop followed by a cancel, and a cancel
// alone. Both must give the pool exactly one completion, so two engines make two. No list is
// written, because no run gets as far as reading one.
TEST_F(VelmorCoreOperationEngineOperationTest, EngineEndedBeforeItRunsReportsItsEndOnce) {
  for (const bool stopFirst : {true, false}) {
    const auto engine = makeEngine(0);
    // A dependency that never finishes keeps it waiting in the queue.
    engine->addDependency(std::make_shared<platform::Operation>());
    queue_.addOperation(engine);
    if (stopFirst) engine->stopEngine();
    queue_.cancelAllOperations();
    engine->waitUntilFinished();
  }
  // waitUntilFinished can return before the completion action has reached the pool, hence the
  // polling.
  EXPECT_TRUE(eventually([&] { return pool_->completions().size() == 2; }));
  // Draining the queue and counting again would reveal a second report from either engine.
  queue_.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(pool_->completions().size(), 2u);
  EXPECT_EQ(standIn_.callCount(), 0);
  EXPECT_TRUE(manager_->completed().empty());
}

TEST_F(VelmorCoreOperationEngineOperationTest, UtilityThatCannotStartGivesOneCriticalErrorAndOneEnd) {
  inputList({source("a.txt", "alpha")});
  // The first engine serves only as a source of settings and is never queued.
  EngineOperationSettings settings = makeEngine(0)->settings();
  settings.arguments[0] = dir_.file("no-such-utility");
  const auto engine = std::make_shared<VelmorCoreOperationEngineOperation>(settings, pool_, manager_);
  // Type 0 may retry, but a utility that cannot be started is not worth a wait: the engine ends at
  // once.
  EXPECT_TRUE(runThroughRetries(engine).empty());
  const auto errors = manager_->errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].type, Type::critical);
  EXPECT_EQ(errors[0].description, "Reason: Unable to start the storage utility.");
  // Unlike a stopped engine, this one still hands its counts to the manager.
  EXPECT_EQ(manager_->completed().size(), 1u);
  EXPECT_EQ(pool_->completions().size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon::enginerun
