// What the daemon keeps of one operation while its logs are open, so that a later run can close them when the
// daemon ended before the operation did: where its details log and session report are, and the facts its
// record in the day's log index is made of. One property list per operation in the folder of the resource key
// "OpenOperationsFolder" (root's, mode 0700; each file 0600), written when the operation's logs start, marked
// ended when they end and removed when the operation is gone. Holds no secret. A value, with file helpers
// that are safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PlistValue.h"

namespace velmor::daemon {

struct OpenOperationRecord {
  // How far the operation had got when its counts were last written: what it had taken in of its utilities'
  // reports, and for each output file of a run, the lines of it those counts hold (a later run reads only the
  // lines after them).
  struct Progress {
    std::uint64_t considered = 0;
    std::uint64_t backedUp = 0;
    std::uint64_t backedUpBytes = 0;
    std::uint64_t inSync = 0;
    std::uint64_t failed = 0;
    std::map<std::string, std::uint64_t> outputLines;
    std::chrono::system_clock::time_point at{};
    bool operator==(const Progress&) const = default;
  };

  std::string account;
  std::string profile;
  std::int64_t operationType = 0;
  std::int64_t operationDetailedType = 0;
  std::int64_t operationStartType = 0;
  // The logs' start time, as the details log's header has it.
  std::string startTime;
  std::optional<std::string> detailsLog;
  std::optional<std::string> sessionReport;
  // The operation's names and place, as the logs write them.
  std::string operationDetailName;
  std::string operationTypeName;
  std::string opName;
  std::string opLocation;
  std::string locationType;
  std::string label;
  std::int64_t opCode = 0;
  // "%@ version: %@", "Release date: %@", "Computer name: %@".
  std::string version;
  std::string releaseDate;
  std::string computerName;
  std::int32_t serverType = 0;
  // The logs were closed: the operation did end, whatever else of it the daemon did not finish.
  bool ended = false;
  std::optional<Progress> progress;

  platform::PlistDict toPlist() const;
  // nullopt when a field is missing or of the wrong kind.
  static std::optional<OpenOperationRecord> fromPlist(const platform::PlistDict& values);

  // The records' folder; nullopt when the resource has none.
  static std::optional<std::string> folder();
  // Writes the record under a name of its own in the folder (made when missing); its path, or nullopt when
  // it could not be written.
  static std::optional<std::string> write(const OpenOperationRecord& record);
  // Replaces the record at a path write() gave.
  static bool replace(const std::string& path, const OpenOperationRecord& record);
  static void remove(const std::string& path);
  // Every file of the folder with its record (nullopt for a file that is no record), in name order. Nothing
  // when the folder is a link or another owner's.
  static std::vector<std::pair<std::string, std::optional<OpenOperationRecord>>> readAll();
};

}  // namespace velmor::daemon
