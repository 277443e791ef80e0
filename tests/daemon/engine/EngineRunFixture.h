// What the engine-run tests share: the stand-in utility's argument lists over a temporary work folder, a
// resource that can retain the run files, and recording stand-ins for the pool and the manager an engine
// reports to. The recorders are safe to use from the engines' threads and the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "daemon/engine/EngineTimings.h"
#include "daemon/engine/VelmorEngineControllerProtocol.h"
#include "daemon/engine/VelmorEngineOperationManagerProtocol.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::enginerun {

// Waits for something the engines do on their own threads; false when it never happens (a bound against a
// hanging test, not a measure of speed).
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::seconds limit = std::chrono::seconds(30)) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return predicate();
}

// A ManualClock that also tells which waits are pending, so a test moves time on exactly when an engine
// has begun a wait of a given length.
class WatchedClock final : public platform::Clock {
 public:
  SteadyTime now() const override { return clock_.now(); }
  SystemTime systemNow() const override { return clock_.systemNow(); }
  WakeupId callAt(SteadyTime deadline, Callback fire) override {
    const auto length = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_.now());
    auto self = std::make_shared<WakeupId>(0);
    std::lock_guard lock(mutex_);
    // A ManualClock fires only while it is advanced, so the id is known before the wake-up can fire.
    const WakeupId id = clock_.callAt(deadline, [this, self, fire = std::move(fire)] {
      forget(self);
      fire();
    });
    *self = id;
    pending_.emplace(id, length);
    asked_.push_back(length);
    changed_.notify_all();
    return id;
  }
  void cancel(WakeupId id) override {
    clock_.cancel(id);
    std::lock_guard lock(mutex_);
    pending_.erase(id);
    changed_.notify_all();
  }

  // Blocks until a wait of this length is pending; false when none comes.
  bool waitUntilPending(std::chrono::milliseconds length,
                        std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& entry : pending_)
        if (entry.second == length) return true;
      return false;
    });
  }
  void advance(std::chrono::milliseconds by) { clock_.advance(by); }
  // Every wait asked for, in order.
  std::vector<std::chrono::milliseconds> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  std::size_t askedOf(std::chrono::milliseconds length) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(asked_.begin(), asked_.end(), length));
  }

 private:
  void forget(const std::shared_ptr<WakeupId>& id) {
    std::lock_guard lock(mutex_);
    pending_.erase(*id);
    changed_.notify_all();
  }

  platform::ManualClock clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<WakeupId, std::chrono::milliseconds> pending_;
  std::vector<std::chrono::milliseconds> asked_;
};

// The pool as an engine sees it.
class RecordingPool final : public VelmorEngineControllerProtocol {
 public:
  struct Completion {
    std::int64_t engineNumber;
    std::int64_t engineRetryCount;
  };

  void engineDidReceiveRetryWithEngineNumber(std::int64_t engineNumber, bool retry) override {
    std::lock_guard lock(mutex_);
    retries_.push_back(engineNumber);
    EXPECT_TRUE(retry);
  }
  void didCompleteEngineTaskWithEngineNumber(std::int64_t engineNumber,
                                             std::int64_t engineRetryCount) override {
    std::lock_guard lock(mutex_);
    completions_.push_back({engineNumber, engineRetryCount});
    changed_.notify_all();
  }
  void totalOutputFileFromEngine(std::uint64_t count) override {
    std::lock_guard lock(mutex_);
    outputFiles_ += count;
  }
  void relaunchEnginesAndDisableSSl() override {
    std::lock_guard lock(mutex_);
    ++tunnelGivenUp_;
  }

  std::size_t retries() const {
    std::lock_guard lock(mutex_);
    return retries_.size();
  }
  std::vector<Completion> completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  std::uint64_t outputFiles() const {
    std::lock_guard lock(mutex_);
    return outputFiles_;
  }
  int tunnelGivenUp() const {
    std::lock_guard lock(mutex_);
    return tunnelGivenUp_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> retries_;
  std::vector<Completion> completions_;
  std::uint64_t outputFiles_ = 0;
  int tunnelGivenUp_ = 0;
};

// The manager as an engine sees it: every report, in order.
class RecordingManager final : public VelmorEngineOperationManagerProtocol {
 public:
  struct Progress {
    std::string path;
    std::optional<bool> syncFile;
    std::string status;
  };
  struct Error {
    OperationFailureType type;
    std::int64_t code;
    std::string description;
    std::string file;
  };
  struct Readjust {
    std::uint64_t considered;
    std::uint64_t failure;
  };

  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           const EngineDetails& details) override {
    std::lock_guard lock(mutex_);
    progress_.push_back({progress.transferedFilePath(), details.syncFile, progress.fileTransferedStatus()});
  }
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails& /*details*/) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(
        {error.FailureType(), error.errorCode(), error.errorDescription(), error.errorFileName()});
  }
  void engineDidCompleteProcessingwithEngineDetails(const EngineDetails& details) override {
    std::lock_guard lock(mutex_);
    completed_.push_back(details.engineDetails);
  }
  void reAdjustConsideredFilesCount(std::uint64_t considered, std::uint64_t failure) override {
    std::lock_guard lock(mutex_);
    readjusts_.push_back({considered, failure});
  }

  std::vector<Progress> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<Error> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::vector<VelmorCoreOperationStatsModel> completed() const {
    std::lock_guard lock(mutex_);
    return completed_;
  }
  std::vector<Readjust> readjusts() const {
    std::lock_guard lock(mutex_);
    return readjusts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Progress> progress_;
  std::vector<Error> errors_;
  std::vector<VelmorCoreOperationStatsModel> completed_;
  std::vector<Readjust> readjusts_;
};

// A work folder with source files, input lists and the three files of each run, and the stand-in utility
// keeping its server in a folder of its own.
class EngineRunFixture : public ::testing::Test {
 protected:
  // Whether the runs' files are kept after each run.
  void retainRunFiles(bool retain) {
    const std::string details = dir_.file("Retain.plist");
    ASSERT_TRUE(platform::PropertyList::writeFile(
        details,
        platform::PlistValue(platform::PlistDict{{"ShouldRetainCoreOperationFiles", retain ? "1" : "0"}})));
    resource_.reset();
    resource_.emplace(platform::PlistDict{{"RetainDetailsFile", details}});
  }

  std::string source(const std::string& name, const std::string& text) const {
    return dir_.write("src/" + name, text);
  }
  // An input list in the engines' form: paths joined by line feeds.
  std::string inputList(const std::vector<std::string>& paths, int index = 0) const {
    std::string text;
    for (const auto& path : paths) text += (text.empty() ? "" : "\n") + path;
    return dir_.write("work/File_" + std::to_string(index), text);
  }
  std::string outputFile(int index = 0) const {
    return dir_.file("work/OutData_" + std::to_string(index) + ".txt");
  }
  std::string errorFile(int index = 0) const {
    return dir_.file("work/ErrorData_" + std::to_string(index) + ".txt");
  }

  // The stand-in's upload of a list to an online store, with the bracketed or the XML form.
  std::vector<std::string> uploadArguments(int index = 0, bool xml = false) const {
    std::vector<std::string> arguments = {testsupport::StandInUtility::program(),
                                          "--files-from=" + dir_.file("work/File_" + std::to_string(index)),
                                          "--o=" + outputFile(index), "--e=" + errorFile(index),
                                          "--relative"};
    if (xml) arguments.push_back("--xml-output");
    arguments.push_back("/");
    arguments.push_back("jdoe@srv::home/Mac");
    return arguments;
  }

  // Short waits on the real clock: the tests never measure them.
  static EngineTimings quickTimings() {
    EngineTimings timings;
    timings.runnerTick = std::chrono::milliseconds(5);
    timings.retryWait = std::chrono::milliseconds(0);
    return timings;
  }

  testsupport::TempDir dir_;
  testsupport::StandInUtility standIn_;
  std::optional<testsupport::TestResource> resource_;
};

}  // namespace velmor::daemon::enginerun
