// The rsync engines' command lines and progress of one older rsync backup: the first start of an engine on a
// list, the restart on its current input (next list or retry), and the engines' output lines turned into
// progress records for the controller. Every file is counted once, in 64-bit totals; the percentage is 0
// while the total is unknown; the rate is shown as rsync printed it. Main queue only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/VelmorCoreOperationOutputParserController.h"

namespace velmor::daemon {

class RsyncOperationManager;

class RsyncEngineStarter {
 public:
  explicit RsyncEngineStarter(RsyncOperationManager& manager);
  ~RsyncEngineStarter();

  void reset();
  // The argument vectors (element 0 the executable) of a first start and of a restart of the engine.
  std::vector<std::string> firstStartArguments(int engine) const;
  std::vector<std::string> restartArguments(int engine) const;
  // First start of the engine on a list file: the list becomes its input, then it starts (nothing starts,
  // with a trace, when the input is missing).
  void fire(int engine, const std::string& listFile);
  // Start on the current input after a next list was copied into it or after a retry wait.
  void restart(int engine);
  // Copies a list into the engine's input; false when the list is missing or the copy fails. A restore
  // list's first line is its server folder, kept for the engine and left out of the input.
  bool setSourceFileContents(const std::string& listFile, int engine);
  const std::string& parentFolder(int engine) const { return parent_[engine == 1 ? 0 : 1]; }

  void updateProgress(std::string_view lines, int engine);
  std::int32_t inSyncCount() const;
  std::uint64_t transferredBytes() const;
  std::uint64_t inSyncBytes() const;
  // Whether the engine has a run going or its end still to be handled.
  bool busy(int engine) const { return busy_[engine == 1 ? 0 : 1].load(); }
  void setIdle(int engine) { busy_[engine == 1 ? 0 : 1].store(false); }

  static std::string clockText(std::int64_t seconds);

 private:
  class Lines;
  std::vector<std::string> arguments(int engine, bool restart) const;
  void start(int engine, std::vector<std::string> arguments);
  void report(const VelmorCoreOperationProgressModel& model, std::optional<bool> syncFile, int engine);

  RsyncOperationManager& m_;
  std::unique_ptr<Lines> lines_[2];
  std::map<std::string, std::uint64_t> transferred_[2];
  std::map<std::string, std::uint64_t> inSync_;
  std::uint64_t transferredBytes_ = 0;
  std::uint64_t inSyncBytes_ = 0;
  int blockCount_ = 0;
  std::atomic<bool> busy_[2];
  std::string parent_[2];
};

}  // namespace velmor::daemon
