// The argument list of one engine run: the executable, the input, output and error files, then the
// operation's table as this engine needs it. A restore's input file begins with the root of its items
// (and an rsync restore's ends with a server path); both are taken off the file at the first build and kept
// here, so a later build of the same list uses them again. One per engine pool; used from the pool's queue.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/engine/EngineArgumentTable.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

class EngineCommandLine {
 public:
  // The root line of a restore list whose items have no common parent.
  static constexpr std::string_view kNoCommonRootMarker = "$$$$$$$$$$$$$$###############";
  // Ends rsync's options: what follows is an operand whatever it begins with.
  static constexpr std::string_view kEndOfOptions = "--";
  // A restore list's input file is read only up to this size.
  static constexpr std::size_t kMaxInputFileBytes = 16 * 1024 * 1024;

  // What the list of an engine depends on besides the table.
  struct Context {
    std::int32_t operationType = 0;
    std::int32_t detailedType = 0;
    std::int32_t serverType = 0;
    std::string destinationForEngine;
    bool shouldEnumerateForOnlineBackup = false;
    std::int32_t versionRestoreType = 0;
    // The account's name as typed at sign-in (rsync sources).
    std::string loggedUserName;
    // The manager's answers: the offline checksum files agree; the remote account part of a restore source.
    bool checksumFilesValid = true;
    std::string userAtServer;
    // The small files of a Wi-Fi disk backup: the utility prepares them in the uploader's temporary folder.
    bool smallFilesStarted = false;
    std::string wifiTemporaryDestination;
    std::string userName;
    std::string storageServer;
    // Owner of a rewritten input file (the profile's user).
    std::optional<platform::SecureFile::Owner> inputFileOwner;
  };

  // The first and last lines taken off a restore's input file.
  struct RestoreListHead {
    std::string root;
    std::optional<std::string> lastLine;
    // The lines came off the file (false when it could not be read).
    bool taken = false;
  };

  // The whole list: executable, "--files-from=", "--o=", "--e=", then the engine-specific part.
  std::vector<std::string> arguments(const EngineArgumentTable& table, const Context& context,
                                     const std::string& inputFile, const std::string& outputFile,
                                     const std::string& errorFile);

  // The part after the three file options.
  std::vector<std::string> engineSpecificArguments(const EngineArgumentTable& table, const Context& context,
                                                   const std::string& inputFile);

  // Reads a restore's input file, takes its root (and for rsync its last line) off and writes the rest back
  // atomically as the owner's file. Only a regular file with one name, owned by the owner or root, is read;
  // any other, a missing, unreadable or oversized one gives an empty root and is left as it is.
  static RestoreListHead takeRestoreListHead(const std::string& inputFile, bool rsync,
                                             std::optional<platform::SecureFile::Owner> owner);

 private:
  std::vector<std::string> backupPart(EngineArgumentTable table, const Context& context);
  std::vector<std::string> restorePart(EngineArgumentTable table, const Context& context,
                                       const std::string& inputFile);
  RestoreListHead headFor(const std::string& inputFile, bool rsync, const Context& context);

  std::mutex mutex_;
  std::map<std::string, RestoreListHead> heads_;  // by input file
};

}  // namespace velmor::daemon
