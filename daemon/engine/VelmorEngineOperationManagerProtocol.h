// What one engine run tells its operation's manager: a file's progress, an error record, its own end, and a
// correction of the counts. Calls come from the engines' threads, several engines at once; the manager
// serialises them on its lock. Every method has an empty default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/engine/VelmorCoreOperationProgressModel.h"
#include "daemon/engine/VelmorCoreOperationStatsModel.h"

namespace velmor {
class VelmorOperationErrorDataModel;
}

namespace velmor::daemon {

// The details an engine hands with each report.
struct EngineDetails {
  std::int64_t engineNumber = 0;
  // The engine's own counters ("engineDetails").
  VelmorCoreOperationStatsModel engineDetails;
  // Set on a file's finishing line: true when the file was found in sync, false when it was transferred.
  std::optional<bool> syncFile;
  // The run's output file, and on a report of one of its lines that line's number (from 1; 0 otherwise).
  std::string outputFile;
  std::uint64_t outputLine = 0;
};

class VelmorEngineOperationManagerProtocol {
 public:
  virtual ~VelmorEngineOperationManagerProtocol() = default;

  virtual void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& /*progress*/,
                                                   const EngineDetails& /*details*/) {}
  virtual void engineDidReceiveErrorForFileData(const velmor::VelmorOperationErrorDataModel& /*error*/,
                                                const EngineDetails& /*details*/) {}
  virtual void engineDidCompleteProcessingwithEngineDetails(const EngineDetails& /*details*/) {}
  // A run has ended and its utility's files are about to go: what was taken in of them must be kept first.
  virtual void engineRunWillRemoveOutput(const EngineDetails& /*details*/) {}
  // Files an engine counted twice: the considered count grows and the failure count shrinks by these.
  virtual void reAdjustConsideredFilesCount(std::uint64_t /*consideredFileCount*/,
                                            std::uint64_t /*failureFileCount*/) {}
  // The user cancelled the operation (its runs may still be ending).
  virtual bool isOperationCancelled() const { return false; }
};

}  // namespace velmor::daemon
