// The progress of an older storage-service run from its engines' output lines: each engine's lines go through
// the daemon's output line step; finished files are counted once (transferred or in sync, with 64-bit byte
// totals), the overall percentage is worked out (99.x shows as 99, a total of 0 as 0 %), and a progress
// record goes to the controller: every finished line, every third unfinished one, none while paused. Runs
// on the main loop; the counters take the manager's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/engine/VelmorCoreOperationOutputParserController.h"

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSProgress {
 public:
  explicit ZTSProgress(ZTSOperationManager& manager);
  ~ZTSProgress();

  // New output lines of an engine (1 or 2).
  void updateProgress(std::string_view lines, int engine);
  // Output lines of files a Wi-Fi storage device received: engine one's, each clearing its retry flag,
  // counted against engine one's files only, a record without the per-file percentage told whether or not
  // the run is paused (never once it is cancelled).
  void updateWifrArididProgress(std::string_view lines);
  // A fresh count for a new run.
  void reset();

  // The overall percentage shown for done of total bytes.
  static int percentageOf(std::uint64_t done, std::uint64_t total);
  // "%02d:%02d:%02d" of whole seconds (negative parts as 0).
  static std::string clockText(std::int64_t seconds);

  std::uint64_t transferredBytes() const;
  std::uint64_t syncBytes() const;
  std::int32_t syncCount() const;

 private:
  class EngineLines;
  void report(const VelmorCoreOperationProgressModel& model, std::optional<bool> syncFile, int engine, bool device);

  ZTSOperationManager& m_;
  std::unique_ptr<EngineLines> lines_[2];
  std::unique_ptr<EngineLines> deviceLines_;
  std::set<std::string> transferred_[2];
  std::set<std::string> inSync_;
  std::uint64_t transferredBytes_ = 0;
  std::uint64_t syncBytes_ = 0;
  std::int32_t syncCount_ = 0;
  int blockCount_ = 0;
};

}  // namespace velmor::daemon
