// What the storage utility runs of an operation had reported in their output files that the daemon had not
// taken in when it ended first (a kill, a crash): the output files left in the operation's work folder
// ("OutData_<n>.txt", "Wifi_OutData_<n>.txt"), each read after the lines the operation's last recorded
// progress held, through the same parser as a running engine. The folder is the profile's: only regular
// files of its user are read, never through a link, and each only so far. Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmor::daemon {

class OperationOutputReplay {
 public:
  // Output files read at most, and bytes of each.
  static constexpr std::size_t kMaxFiles = 64;
  static constexpr std::uint64_t kMaxBytesPerFile = std::uint64_t{32} << 20;

  // A file the utility reported transferred: its path as the logs name it, its size, and the details log's
  // line of it.
  struct Transferred {
    std::string path;
    std::string line;
  };

  struct Result {
    std::uint64_t backedUpBytes = 0;
    std::uint64_t inSync = 0;
    std::vector<Transferred> transferred;
    // When the latest output file read last changed.
    std::optional<std::chrono::system_clock::time_point> lastWritten;
  };

  // workFolder: the operation's work folder; owner: the uid its runs wrote as; linesTaken: per output file
  // (its path, or its name) the lines the recorded counts hold already.
  static Result replay(const std::string& workFolder, uid_t owner, std::int32_t operationType,
                       const std::map<std::string, std::uint64_t>& linesTaken);

  // Whether a file name is one of an engine run's output files.
  static bool isOutputFileName(const std::string& name);
};

}  // namespace velmor::daemon
