// The quota trimming of an older rsync backup's engine input before the engine starts: a size pass of rsync
// ("-j" for engine 1, "-J" for engine 2) leaves the engine's full list, incremental list and total size in
// three files, and the input is cut to what the quota still allows (incremental entries always kept). The
// three files lie in the run's work folder, which is also the size pass's working folder, never at "/". The
// manager turns the step on only for the product variant that asks for it, which this one is not.
#pragma once

#include <string>
#include <vector>

namespace velmor::daemon {

class RsyncOperationManager;

class RsyncQuotaTrimming {
 public:
  explicit RsyncQuotaTrimming(RsyncOperationManager& manager) : m_(manager) {}

  // The names of the three files of an engine ("A" for engine 1, "B" for engine 2).
  static std::string fullListName(int engine);
  static std::string incrementalListName(int engine);
  static std::string sizeName(int engine);

  // The size pass's argv (element 0 the executable).
  std::vector<std::string> sizePassArguments(int engine) const;
  // Empties the three files and runs the size pass over the engine's input, waiting for its end.
  void calculateBackupDataSizeForEngine(int engine);
  // MB named by the engine's size file (0 when empty or "0").
  double getBackupsetSize(int engine) const;
  // The engine's input cut to the available MB (lowered by what is kept), from its two lists.
  void updateTransferFilesForEngine(int engine, double& availableMB);
  // The whole step: nothing for a business account; otherwise the size pass and, when the set is larger
  // than what is available, the cut.
  void checkforBackupQuotaLimitForEngine(int engine);

  // The kept paths of a full list and an incremental list (entries split at CR): every incremental entry,
  // then the full entries, each with a leading "/", whose whole-MB size (links resolved) still fits.
  static std::vector<std::string> keptPaths(const std::string& fullList, const std::string& incrementalList,
                                            double& availableMB);

 private:
  RsyncOperationManager& m_;
};

}  // namespace velmor::daemon
