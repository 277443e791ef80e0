// How an input-file writer reports to its manager: each list written, the end of the lists, paths that
// cannot go into a list, a list that could not be written, and flags of the operation. The manager owns the
// writer and outlives it. Calls come on the thread that drives the writer (the operation's thread for
// backups).
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/db/FileDatabaseRecords.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

// The writer's running totals, sent with each list.
struct CumulativeStatistics {
  std::uint64_t totalFilesConsidered = 0;
  std::uint64_t totalFileSizeConsidered = 0;
  bool operator==(const CumulativeStatistics&) const = default;
};

// A path that no list may carry; the manager reports it as a per-file error of this failure type.
struct InputListRefusal {
  static constexpr int kFailureTypePerFile = 4;
  std::string path;
  std::string reason;
  int failureType = kFailureTypePerFile;
  bool operator==(const InputListRefusal&) const = default;
};

class VelmorOperationProcessesFilesCreatorProtocol {
 public:
  virtual ~VelmorOperationProcessesFilesCreatorProtocol() = default;

  // The operation's model (types, name for traces); nullptr when there is none.
  virtual std::shared_ptr<VelmorOperationDataModel> operationData() = 0;
  // The list "<andFileName>_<index>" is in place.
  virtual void didCreateFileWithIndex(std::uint64_t index, const CumulativeStatistics& andCummulativeStatics,
                                      const std::string& andFileName) = 0;
  // Every list of the run is written.
  virtual void didCompleteFileListCreationWithDetails(const std::optional<nlohmann::json>& details) = 0;
  // The path was left out of its list (a line break in its name, say): a per-file error of the run.
  virtual void didRefuseFileForInputList(const InputListRefusal& refusal) = 0;
  // A list could not be written: the run fails, and no list follows.
  virtual void didFailToWriteInputFile(const std::string& path, const std::string& reason) = 0;

  // The writer began writing lists or searching for what goes in them (restores).
  virtual void didStartEngineFileCreation() {}
  // An item of the set cannot be restored (failure type 4: the run goes on), or the lists cannot be made at
  // all (any other failure type: the run fails with it, and this stands for the end of the lists).
  virtual void didEncounterFileErrorFileListCreationWithDetails(
      const VelmorOperationErrorDataModel& /*error*/) {}

  // Sets one flag of the operation's extra data.
  virtual void updateOperationExtraDataWithKey(const std::string& /*key*/) {}
  // The first small file for a Wi-Fi storage device was collected.
  virtual void encounteredLessThan3MBForVelmrWifiDevice() {}

  // Database-fed writers: a file the database holds in sync with the server (it gets no entry).
  virtual void updateSyncFilesCount(const velmor::ChecksumFileRecord& /*record*/) {}
  // Database-fed writers: new totals of the files considered, with no list written.
  virtual void updateFileCountAndShowPercentage(const CumulativeStatistics& /*totals*/) {}
};

}  // namespace velmor::daemon
