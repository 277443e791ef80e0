// Turns the output lines of one engine's storage utility into per-file progress: each accepted line fills
// the engine's one progress record and goes to the engine run with whether the line finished a file that is
// to be counted, and as what (in sync, or transferred). Lines that report a file left out as non-regular are
// collected by the engine. Owned by one engine run and used on its thread; the stop flag may be set from any
// thread and is read before each line.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/EngineTimings.h"
#include "daemon/engine/VelmorCoreOperationProgressModel.h"

namespace velmor::daemon {

// What the output parser asks of and hands to its engine run.
class VelmorCoreOperationOutputParserProtocol {
 public:
  virtual ~VelmorCoreOperationOutputParserProtocol() = default;
  // One accepted line: the progress record, and for a line to be counted whether its file was in sync
  // (true) or transferred (false).
  virtual void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& progressData,
                                                   std::optional<bool> syncFile) = 0;
  // Whether the engine has counted the path as transferred, or as in sync.
  virtual bool containsFileInBackupList(const std::string& path) const = 0;
  virtual bool containsFileInSyncList(const std::string& path) const = 0;
  // 0 online backup, 1 local backup, 2 online restore, 3 local restore.
  virtual std::int32_t engineOperationType() const = 0;
  // A line that reports a file left out as non-regular.
  virtual void addSkippingNonRegularFileLine(std::string_view line) = 0;
};

class VelmorCoreOperationOutputParserController {
 public:
  using Trace = std::function<void(std::string_view line)>;

  // Shorter lines carry no progress.
  static constexpr std::size_t kMinimumLineCharacters = 76;
  static constexpr std::string_view kSkippingNonRegularPrefix = "skipping non-regular file";
  static constexpr std::string_view kSyncFileMode = "[Sync File]";

  // The delegate is not owned and outlives the parser.
  explicit VelmorCoreOperationOutputParserController(VelmorCoreOperationOutputParserProtocol* delegate,
                                                     Trace trace = {});

  // Parses whole lines (each ended by a line feed) and hands on each accepted one.
  void parseOutputForEngine(std::string_view text);

  // A fresh progress record and line count (before each retry, whose utility writes a new output file).
  void resetParserController() {
    progressModel_ = VelmorCoreOperationProgressModel();
    linesSeen_ = 0;
  }
  // The lines handed to the parser since it was made or reset, the one being parsed included: during a
  // delegate call, the number of the line that made it.
  std::uint64_t linesSeen() const { return linesSeen_; }
  void setShouldStopParsing(bool stop) { shouldStopParsing_.store(stop, std::memory_order_relaxed); }
  bool shouldStopParsing() const { return shouldStopParsing_.load(std::memory_order_relaxed); }

  const VelmorCoreOperationProgressModel& progressModel() const { return progressModel_; }

  // The mode of a transfer type: "[Full Backup]", "[Incremental Backup]", their restore forms, or
  // "[Sync File]" for anything else.
  static std::string fileTransferMode(std::string_view transferType, std::int32_t engineOperationType);

 private:
  void parseLine(std::string_view line);

  VelmorCoreOperationOutputParserProtocol* const opDelegate_;
  const Trace trace_;
  VelmorCoreOperationProgressModel progressModel_;
  std::atomic<bool> shouldStopParsing_{false};
  std::uint64_t linesSeen_ = 0;
};

}  // namespace velmor::daemon
