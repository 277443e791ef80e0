/*
 * Checks how the engine pool turns written lists into running engines, numbers them, enforces
 * retry limits and reports one all-done to its manager. A fake factory supplies engines that end
 * when a test releases them, and the manager here answers the pool from the shared operation model
 * and counts its calls. Tests change the model first and then call the pool, which reads the state
 * through the manager. Since the pool works on its own threads, a test polls for what should
 * happen and settles the pool before checking that nothing more did.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "daemon/engine/VelmorCoreOperationEnginesController.h"
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"
#include "tests/support/FakeEngineOperation.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace engine_pool_test {

using namespace std::chrono_literals;
using testsupport::FakeEngineFactory;
using testsupport::FakeEngineOperation;

// Waits for something the pool does on its own threads; false when it never happens.
template <typename Predicate>
bool eventually(Predicate predicate) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (predicate()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look after the deadline, for a condition that came true during the final sleep.
  return predicate();
}

// The manager's side as the pool sees it: continue while running, complete once lists are written or the
// operation has ended; the retry-limit stop fails the operation and kills the engines, as the real one does.
class PoolManager final : public VelmorEngineControllerOperationManagerProtocol,
                          public VelmorEngineOperationManagerProtocol {
 public:
  explicit PoolManager(std::shared_ptr<VelmorOperationDataModel> model) : model_(std::move(model)) {}

  bool shouldContinueEngineProcessing() override {
    const int state = model_->operationCurrentState();
    // Cancelled and failed are the two states that stop the engines; any other state lets them go
    // on.
    return state != VelmorOperationDataModel::kStateCancelled &&
           state != VelmorOperationDataModel::kStateFailed;
  }
  bool shouldCompleteEngineProcessing() override {
    // The second half matters when an operation ends early: its lists may never be complete, and
    // without it the pool would wait for more of them.
    return model_->engineFileCreationState() == VelmorOperationDataModel::kFileCreationDone ||
           !shouldContinueEngineProcessing();
  }
  void enginesControllerDidCompleteAllEnginesProcessing() override {
    ++allDone;
    model_->setEnginesProcessingState(VelmorOperationDataModel::kEnginesDone);
  }
  void stopBackupAsEngineExceededRetryLimit() override {
    // Counts each call, even one that finds the operation already failed, so a test can tell
    // repeated stops from a single one.
    ++retryStops;
    // The exchange succeeds only from running to failed, so a second stop, or one after a cancel,
    // does not kill the engines again.
    if (model_->exchangeOperationCurrentState(VelmorOperationDataModel::kStateRunning,
                                              VelmorOperationDataModel::kStateFailed)) {
      if (const auto p = pool.lock()) p->killEngineOperations();
    }
  }

  void disableSSLAndKillSSLExe() override { ++tunnelStops; }
  std::shared_ptr<VelmorWifiWebDavTransferManager> webdavTransferManager() override { return uploader; }

  // Atomic because the pool may call from its own threads while the test thread reads.
  std::atomic<int> allDone{0};
  std::atomic<int> retryStops{0};
  std::atomic<int> tunnelStops{0};
  // Weak, so that the fixture's reference alone decides when the pool goes away; the last test
  // depends on that.
  std::weak_ptr<VelmorCoreOperationEnginesController> pool;
  // Stays null except in the Wi-Fi disk test, which sets it before any list is started.
  std::shared_ptr<VelmorWifiWebDavTransferManager> uploader;

 private:
  std::shared_ptr<VelmorOperationDataModel> model_;
};

class EnginePoolTest : public ::testing::Test {
 protected:
  void SetUp() override { makePool(0, 4); }

  // Also called inside loops to get a fresh pool, model and manager per case. The factory is kept,
  // so its script and its list of engines carry over from one case to the next.
  void makePool(int operationType, std::int64_t engines) {
    // Lets the old pool go before its model and manager are replaced, which also stops engines it
    // still has running.
    pool_.reset();
    model_ = std::make_shared<VelmorOperationDataModel>();
    model_->setOperationType(operationType);
    model_->setOperationNameForTrace("OnlineBackup");
    manager_ = std::make_shared<PoolManager>(model_);
    pool_ = std::make_shared<VelmorCoreOperationEnginesController>(factory_);
    manager_->pool = pool_;
    pool_->setOperationData(model_);
    pool_->setDelegate(manager_);
    pool_->setNumberOfEngines(engines);
    pool_->initialize();
    // The folder ends in a slash because the names are simply joined to it: /work/ and File with
    // index 0 give /work/File_0. The fake engines need no such files on disk.
    pool_->setPathForOperationFolder("/work/");
    pool_->setEngineInputFileName("File");
    EngineArgumentTable table;
    // These two values come back as the first and the last of an engine's arguments.
    table.set("MCluPath", "/opt/utility");
    table.set("MUserAtServer", "u@s::home");
    pool_->setEngineArguments(table);
  }

  // The writer has written list n.
  void listWritten(std::int64_t index) {
    // This is the index of the last list, not a count: after the first list it is 0.
    pool_->setTotalEnginefileIndex(index);
    pool_->startEngineForInputFileIndex(index);
  }

  // Every start and end posted so far has been handled.
  void settle() { (void)pool_->didAllEnginesCompletedProcessingAndWaiting(); }

  testsupport::TempDir dir_;
  // Uses dir_ for the trace path, so it must be declared after it.
  testsupport::TestResource resource_{
      platform::PlistDict{{"InteractiveTraceFilePath", dir_.file("trace.log")}}};
  std::shared_ptr<FakeEngineFactory> factory_ = std::make_shared<FakeEngineFactory>();
  std::shared_ptr<VelmorOperationDataModel> model_;
  std::shared_ptr<PoolManager> manager_;
  // Declared last and so destroyed first, while the fixture still holds the manager, model and
  // factory.
  std::shared_ptr<VelmorCoreOperationEnginesController> pool_;
};

TEST_F(EnginePoolTest, EnginesStartAsListsAreWrittenNumberedByTheRunsGoingAndThePoolWaitsForMore) {
  listWritten(0);
  listWritten(1);
  ASSERT_TRUE(factory_->waitForCount(2));
  settle();
  // Four slots are free but only two lists exist, so no engine may start ahead of its list.
  EXPECT_EQ(factory_->count(), 2u);
  EXPECT_EQ(model_->enginesProcessingState(), VelmorOperationDataModel::kEnginesRunning);

  listWritten(2);
  ASSERT_TRUE(factory_->waitForCount(3));
  const auto engines = factory_->engines();
  for (std::size_t i = 0; i < engines.size(); ++i) {
    const auto& settings = engines[i]->settings();
    // Numbers start at 1 and list indexes at 0: the third engine is number 3 on list 2, with
    // /work/File_2 as its input.
    EXPECT_EQ(settings.engineNumber, static_cast<std::int64_t>(i) + 1);
    EXPECT_EQ(settings.fileIndex, static_cast<std::int64_t>(i));
    EXPECT_EQ(settings.inputFilePath, "/work/File_" + std::to_string(i));
    EXPECT_EQ(settings.outputFilePath, "/work/OutData_" + std::to_string(i) + ".txt");
    EXPECT_EQ(settings.errorFilePath, "/work/ErrorData_" + std::to_string(i) + ".txt");
    EXPECT_EQ(settings.arguments.front(), "/opt/utility");
    EXPECT_EQ(settings.arguments.back(), "u@s::home");
  }

  // Writing is not complete: the pool waits.
  for (const auto& engine : engines) engine->release();
  ASSERT_TRUE(eventually([&] { return pool_->numberOfEnginesCompletedProcessing() == 3; }));
  // All three engines have ended but the lists are not marked as complete, so the answer is yes
  // and the manager hears nothing yet.
  EXPECT_TRUE(pool_->didAllEnginesCompletedProcessingAndWaiting());
  EXPECT_EQ(manager_->allDone, 0);

  // The writer finishes after the engines: it asks, then finishes itself; a late list still starts.
  listWritten(3);
  ASSERT_TRUE(factory_->waitForCount(4));
  // The engine for list 3 is still held, so the pool is not waiting.
  EXPECT_FALSE(pool_->didAllEnginesCompletedProcessingAndWaiting());
  // Set before the release, so that the last engine's end finds the lists complete. The other way
  // round the pool would only wait, as it did above.
  model_->setEngineFileCreationState(VelmorOperationDataModel::kFileCreationDone);
  factory_->engines().back()->release();
  ASSERT_TRUE(eventually([&] { return manager_->allDone == 1; }));
  // After the first all-done, this gives a second one the chance to show itself.
  settle();
  EXPECT_EQ(manager_->allDone, 1);
}

TEST_F(EnginePoolTest, AFinishedEnginesSlotGoesToTheNextListUnderItsNumber) {
  makePool(0, 2);
  // Two slots for three lists: lists 0 and 1 start, and list 2 waits for a slot.
  for (std::int64_t i = 0; i < 3; ++i) listWritten(i);
  ASSERT_TRUE(factory_->waitForCount(2));
  settle();
  EXPECT_EQ(factory_->count(), 2u);
  // The second engine is number 2 on list 1. Its end frees number 2 for list 2, while engine 1
  // goes on running.
  factory_->engines()[1]->release();
  ASSERT_TRUE(factory_->waitForCount(3));
  EXPECT_EQ(factory_->engines()[2]->settings().engineNumber, 2);
  EXPECT_EQ(factory_->engines()[2]->settings().fileIndex, 2);
}

// The progress figure keeps the bytes in flight per engine number: two runs under one number would drop
// the running one's bytes when the other ends.
TEST_F(EnginePoolTest, ANewEngineNeverTakesTheNumberOfOneStillRunning) {
  for (std::int64_t i = 0; i < 3; ++i) listWritten(i);
  ASSERT_TRUE(factory_->waitForCount(3));
  settle();
  // Engine 1 ends with no list waiting; engines 2 and 3 still run.
  factory_->engines()[0]->release();
  ASSERT_TRUE(eventually([&] { return pool_->numberOfEnginesCompletedProcessing() == 1; }));
  settle();

  // Engines 2 and 3 are running, so a number taken from the count, 2 + 1 = 3, would clash with
  // engine 3. The lowest free number, 1, is expected, and the next list then gets 4.
  listWritten(3);
  ASSERT_TRUE(factory_->waitForCount(4));
  listWritten(4);
  ASSERT_TRUE(factory_->waitForCount(5));
  settle();
  const auto engines = factory_->engines();
  EXPECT_EQ(engines[3]->settings().engineNumber, 1);
  EXPECT_EQ(engines[4]->settings().engineNumber, 4);
  std::set<std::int64_t> running;
  for (const auto& engine : engines) {
    // An engine without a completion report is still running. The insert returns false for a
    // number already in the set, which is how a clash is found.
    if (engine->completionReports() == 0) {
      EXPECT_TRUE(running.insert(engine->settings().engineNumber).second)
          << "two running engines numbered " << engine->settings().engineNumber;
    }
  }
  EXPECT_EQ(running, (std::set<std::int64_t>{1, 2, 3, 4}));
  for (const auto& engine : engines) engine->release();
}

TEST_F(EnginePoolTest, RetriesAndTheirLimitsFollowTheOperationType) {
  // The limits are crossed only when exceeded: 100 passes and 101 stops for an online backup, 15
  // and 16 for an online restore, 300 and 301 for the retries of the whole operation. Local types
  // get no retries at all.
  struct Case {
    const char* name;
    int operationType;
    std::int64_t engineRetryCount;  // at the engine's end
    int retries;                    // reported while it ran
    bool stops;
    bool shouldRetry;
  } cases[] = {
      {"online backup at its limit", 0, 100, 0, false, true},
      {"online backup past its limit", 0, 101, 0, true, true},
      {"online restore at its limit", 2, 15, 0, false, true},
      {"online restore past its limit", 2, 16, 0, true, true},
      {"300 retries of the operation", 0, 0, 300, false, true},
      {"301 retries of the operation", 0, 0, 301, true, true},
      {"local backup", 1, 0, 0, false, false},
      {"local restore", 3, 0, 0, false, false},
  };
  for (const auto& c : cases) {
    makePool(c.operationType, 2);
    // Script and automatic release must be set before the list is written, since the engine may
    // start and end at once.
    factory_->setScript({c.retries, c.engineRetryCount, {}});
    factory_->releaseNewRuns(true);
    listWritten(0);
    ASSERT_TRUE(eventually([&] { return pool_->numberOfEnginesCompletedProcessing() == 1; })) << c.name;
    settle();
    // Asks only whether there was a stop, not how many.
    EXPECT_EQ(manager_->retryStops > 0, c.stops) << c.name;
    EXPECT_EQ(pool_->totalRetryCountofEngines(), c.retries) << c.name;
    EXPECT_EQ(factory_->engines().back()->settings().shouldEngineRetry, c.shouldRetry) << c.name;
    // Restore gets 15 and the other types 100. The local types carry the 100 too, but it has no
    // effect there because shouldEngineRetry is false.
    EXPECT_EQ(factory_->engines().back()->settings().totalPerEngineRetryCount,
              c.operationType == 2 ? 15 : 100)
        << c.name;
    // The factory outlives makePool, so its settings are put back for the next case.
    factory_->releaseNewRuns(false);
    factory_->setScript({});
  }
}

TEST_F(EnginePoolTest, AGivenUpTunnelStopsTheTunnelAndFailsTheOperationOnce) {
  for (const bool ssl : {true, false}) {
    // A new model as well as a new pool: the tunnel case leaves its operation failed.
    makePool(0, 2);
    pool_->setAccountFacts({"jdoe", "JDoe", "jdoe", ssl, false, ""});
    pool_->relaunchEnginesAndDisableSSl();
    // A second engine reaching its fourth retry finds the tunnel already given up.
    pool_->relaunchEnginesAndDisableSSl();
    // Two calls were made, yet the tunnel is stopped once. Without a tunnel both calls do nothing
    // and the operation keeps running.
    EXPECT_EQ(manager_->tunnelStops, ssl ? 1 : 0) << ssl;
    EXPECT_EQ(manager_->retryStops, ssl ? 1 : 0) << ssl;
    EXPECT_EQ(model_->operationCurrentState(),
              ssl ? VelmorOperationDataModel::kStateFailed : VelmorOperationDataModel::kStateRunning)
        << ssl;
  }
}

TEST_F(EnginePoolTest, ACancelWithNothingLaunchedCompletesAtOnceAndAStartAfterItStartsNothing) {
  // The state comes first, because the manager agrees to complete only once the operation has
  // ended or its lists are done.
  model_->setOperationCurrentState(VelmorOperationDataModel::kStateCancelled);
  // No engine will end later to trigger the all-done, so the cancel itself has to bring it about.
  pool_->cancelEngineOperations();
  ASSERT_TRUE(eventually([&] { return manager_->allDone == 1; }));
  listWritten(0);
  settle();
  EXPECT_EQ(factory_->count(), 0u);
  // A second cancel must not report the end again.
  pool_->cancelEngineOperations();
  settle();
  EXPECT_EQ(manager_->allDone, 1);
}

TEST_F(EnginePoolTest, ACancelBeforeTheManagerIsSetLeavesThePoolAsItWasAndALaterKillReportsNothingMore) {
  // Built by hand instead of with makePool, because the cancel has to come between the operation
  // data and the manager.
  pool_ = std::make_shared<VelmorCoreOperationEnginesController>(factory_);
  manager_->pool = pool_;
  pool_->setOperationData(model_);
  pool_->cancelEngineOperations();
  settle();
  EXPECT_EQ(manager_->allDone, 0);

  // Set-up goes on: the early cancel stopped nothing, so the first list still starts.
  pool_->setDelegate(manager_);
  pool_->setNumberOfEngines(2);
  pool_->initialize();
  factory_->releaseNewRuns(true);
  // Lists are marked complete before the only one starts, so the end of its engine is also the end
  // of the whole run.
  model_->setEngineFileCreationState(VelmorOperationDataModel::kFileCreationDone);
  listWritten(0);
  ASSERT_TRUE(eventually([&] { return manager_->allDone == 1; }));
  EXPECT_EQ(factory_->count(), 1u);

  // Once the manager has its all-done, a kill (the manager's own stop) does not report it again.
  pool_->killEngineOperations();
  settle();
  EXPECT_EQ(manager_->allDone, 1);
}

TEST_F(EnginePoolTest, AKillEndsRunningAndNeverStartedEnginesEachOnceAndCompletesOnce) {
  listWritten(0);
  ASSERT_TRUE(factory_->waitForCount(1));
  // Engine 0 must really be running before new runs are held back, or it might be held too and the
  // test would have no running engine to kill.
  ASSERT_TRUE(eventually([&] { return factory_->engines()[0]->started(); }));
  factory_->holdBackNewRuns(true);
  // The pool has four slots, so these three are launched as well, but being held back they never
  // start their work.
  for (std::int64_t i = 1; i < 4; ++i) listWritten(i);
  ASSERT_TRUE(factory_->waitForCount(4));
  settle();

  model_->setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
  pool_->killEngineOperations();
  ASSERT_TRUE(eventually([&] { return manager_->allDone == 1; }));
  settle();
  EXPECT_EQ(manager_->allDone, 1);
  // Engines that never started count as completed too; otherwise launched and completed would stay
  // at 4 and 1 and the all-done would never come.
  EXPECT_EQ(pool_->numberOfEnginesCompletedProcessing(), 4);
  EXPECT_EQ(pool_->numberOfEnginesLaunched(), 4);
  for (const auto& engine : factory_->engines()) {
    EXPECT_TRUE(engine->stopped());
    EXPECT_EQ(engine->completionReports(), 1);
  }
  for (std::size_t i = 1; i < 4; ++i) EXPECT_FALSE(factory_->engines()[i]->started());

  // Later lists start nothing.
  model_->setOperationCurrentState(VelmorOperationDataModel::kStateRunning);
  // The model says running again, so it is the earlier kill, not the state, that must keep this
  // list from starting.
  listWritten(4);
  settle();
  EXPECT_EQ(factory_->count(), 4u);
}

TEST_F(EnginePoolTest, ACancelWhileEnginesRunKillsThemAndCompletesWhenTheyEnd) {
  listWritten(0);
  listWritten(1);
  ASSERT_TRUE(factory_->waitForCount(2));
  model_->setOperationCurrentState(VelmorOperationDataModel::kStateCancelled);
  pool_->cancelEngineOperations();
  // The lists were never marked complete; the cancelled state alone allows the pool to finish once
  // both engines have ended.
  ASSERT_TRUE(eventually([&] { return manager_->allDone == 1; }));
  for (const auto& engine : factory_->engines()) EXPECT_TRUE(engine->stopped());
  settle();
  EXPECT_EQ(manager_->allDone, 1);
}

TEST_F(EnginePoolTest, SmallFileListsOfAWifiDiskRunLastWithTheirOwnFilesAndReportToTheUploader) {
  // The local type with the detailed type below is what makes the pool look for lists of small
  // files.
  makePool(1, 2);
  model_->setOperationDetailedType(9);
  pool_->setAccountFacts({"JDoe", "JDoe", "jdoe", false, false, "store.example"});
  manager_->uploader = VelmorWifiWebDavTransferManager::create();
  VelmorWifiWebDavTransferManager::Settings settings;
  settings.urlTemplate = "https://127.0.0.1:1/webdav/%@/%@/%@/%@";
  settings.pinnedCertificate = testsupport::HttpsStandIn::certificates().caCertificateDerBase64;
  settings.userName = "JDoe";
  settings.engineDestination = "/media/Disk/Laptop";
  settings.rootUserFolder = dir_.path();
  std::string error;
  ASSERT_TRUE(manager_->uploader->initialize(settings, error)) << error;
  // Read after initialize, since the expected arguments below are built from this folder.
  const std::string temporary = manager_->uploader->wifrArididTempDestination();

  std::mutex mutex;
  // Each engine's list and the manager it reported to; the two engines may end in either order.
  std::map<std::string, const VelmorEngineOperationManagerProtocol*> reportedTo;
  // The callback gets the manager an engine reports to and may run on two engine threads, so the
  // map is guarded by the mutex.
  factory_->setScript(
      {0, 0, [&](VelmorEngineOperationManagerProtocol& manager, const EngineOperationSettings& settings) {
         std::lock_guard lock(mutex);
         reportedTo[settings.inputFilePath] = &manager;
       }});
  factory_->releaseNewRuns(true);
  listWritten(0);
  // The small files have an index of their own, which also starts at 0. Only the names of the
  // files tell the two lists apart.
  pool_->setTotalEnginefileLessThan3mbIndex(0);
  pool_->startEngineForInputFileIndex(0);
  ASSERT_TRUE(factory_->waitForCount(1));
  settle();
  // Until every list is written the small files wait.
  EXPECT_EQ(factory_->count(), 1u);
  EXPECT_FALSE(pool_->isLessThan3MBEngineFilesStartedProcessing());

  // With the lists complete, the same start call as before now launches the small list.
  model_->setEngineFileCreationState(VelmorOperationDataModel::kFileCreationDone);
  pool_->startEngineForInputFileIndex(0);
  ASSERT_TRUE(factory_->waitForCount(2));
  ASSERT_TRUE(eventually([&] { return manager_->allDone == 1; }));
  const auto engines = factory_->engines();
  EXPECT_EQ(engines[0]->settings().inputFilePath, "/work/File_0");
  EXPECT_EQ(engines[0]->settings().outputFilePath, "/work/OutData_0.txt");
  const auto& small = engines[1]->settings();
  EXPECT_EQ(small.inputFilePath, "/work/Wifi_File_0");
  EXPECT_EQ(small.outputFilePath, "/work/Wifi_OutData_0.txt");
  EXPECT_EQ(small.errorFilePath, "/work/Wifi_ErrorData_0.txt");
  ASSERT_FALSE(small.arguments.empty());
  // The destination is put together from the third and sixth account facts and the uploader's
  // temporary folder, and replaces the one from the argument table.
  EXPECT_EQ(small.arguments.back(), "jdoe@store.example::home" + temporary);
  EXPECT_NE(std::find(small.arguments.begin(), small.arguments.end(), "--portable-dest=" + temporary + "/"),
            small.arguments.end());
  // The ordinary engine keeps the table's destination, so the change for small files does not leak
  // into the shared arguments.
  EXPECT_EQ(engines[0]->settings().arguments.back(), "u@s::home");
  std::lock_guard lock(mutex);
  // Both sides are compared as pointers to the protocol base. This matters because the fixture's
  // manager has two bases, and its own address need not equal that of the second one.
  EXPECT_EQ(reportedTo, (std::map<std::string, const VelmorEngineOperationManagerProtocol*>{
                            {"/work/File_0", manager_.get()}, {"/work/Wifi_File_0", manager_->uploader.get()}}));
}

TEST_F(EnginePoolTest, GoingAwayStopsWhatStillRunsWithoutTellingTheManager) {
  listWritten(0);
  ASSERT_TRUE(factory_->waitForCount(1));
  settle();
  // This reference keeps the engine alive after the pool has gone, so that its state can still be
  // read.
  const auto engine = factory_->engines()[0];
  pool_.reset();
  // No polling here: the engine must be stopped and finished by the time the reset returns.
  EXPECT_TRUE(engine->stopped());
  EXPECT_TRUE(engine->isFinished());
  EXPECT_EQ(manager_->allDone, 0);
}

}  // namespace engine_pool_test
}  // namespace velmor::daemon
