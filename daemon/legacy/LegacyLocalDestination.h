// Where an older local backup writes: the drive its profile's destination file names (read as that user,
// no link followed), which must be a volume mounted now below the volumes root; the job's folder on it;
// whether the drive is FAT, where files of 4 GiB and more are left out with a line of the session file; and
// whether the drive is still mounted when an engine is to start. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "daemon/engine/OperationProfile.h"

namespace velmor::daemon {

class LegacyLocalDestination {
 public:
  // The largest file a FAT drive holds.
  static constexpr std::uint64_t kFatLargestFile = 4294967295ULL;

  struct Destination {
    std::string volume;  // the mounted drive
    std::string path;    // "<volume>/<application>Local/<account>", then this computer's folder when it has one
    bool isFat = false;
  };

  // remoteFolder: the job's folder on the server ("/" or this computer's own). nullopt, with the reason in
  // *why, when the file is missing or refused or names no mounted volume below the volumes root.
  static std::optional<Destination> forJob(const OperationProfile& profile, const std::string& account,
                                           const std::string& remoteFolder, std::string* why = nullptr);
  static bool stillMounted(const std::string& volume);
  // The session file's line of a file too large for a FAT drive; inFolder: met while walking a folder
  // rather than selected itself.
  static std::string fatSkipLine(const std::string& file, std::uint64_t size, bool inFolder);
};

}  // namespace velmor::daemon
