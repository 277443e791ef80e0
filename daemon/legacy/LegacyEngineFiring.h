// The older in-controller driver's engine starts: the argument lists of its two rsync engines and of the
// storage utility's five kinds of run, built from one table of values; the moving of a numbered list into
// an engine's input file; the one masking of secret values in a traced command line; and the start of an
// engine as the job's profile user with the daemon's environment plus the run's own keys. Secrets reach
// the children as paths of owner-only files or in the child's environment, never on a command line or in
// the daemon's environment. rsync always goes through the driver's tunnel (127.0.0.1 and its port).
// Stateless apart from the runner it is handed; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SecureFile.h"

namespace velmor {
class VelmorProcessLib;
}

namespace velmor::daemon {

struct LegacyFiringValues {
  std::string executable;
  // The account: its user name and storage server as the job holds them, and as the account record stores
  // them (restores of the storage utility name the record's).
  std::string userName;
  std::string serverName;
  std::string recordUserName;
  std::string recordServer;
  bool isRestore = false;
  bool isLocalBackup = false;
  bool isDedupAccount = false;
  bool dedupStatus = false;          // the dedup check found the set in sync: "--seekid"
  bool defaultKey = false;           // the account uses the service-managed key: no key option online
  bool encodeNames = false;          // the account's "ENCL" key file exists: "--encode"
  bool checksumsValidated = false;   // local runs keep "--def-local=" only then
  // The job's files.
  std::string inputFile;
  std::string errorFile;
  std::string outputFile;
  std::string cancelFile;
  std::string bandwidthFile;
  std::string temporaryFolder;
  std::string keyFile;       // an owner-only file of the run's secrets
  std::string passwordFile;  // likewise, the password in the utility's encoded form
  std::string portArgument;  // a whole "--port=" argument
  std::string proxyArgument;
  std::string nickName, deviceId;
  // Destinations: this computer's folder (online) or the local drive's; the restore's target folder.
  bool multipleMacEnabled = false;
  bool inputFileEmpty = false;
  std::string destinationPath;
  std::string restoreDestination;
  // A restore list's source root; nullopt when the list gave none.
  std::optional<std::string> sourceRoot;
  // rsync: the tunnel's local port and the bandwidth percentage.
  std::uint16_t tunnelPort = 0;
  int throttlePercentage = 100;
};

class LegacyEngineFiring {
 public:
  // The first line of a restore list that names no common root.
  static constexpr std::string_view kNoRootMarker = "$$$$$$$$$$$$$$###############";
  enum class UtilityRun { onlineBackup, onlineDedupBackup, localBackup, localDedupBackup, restore };

  static UtilityRun utilityRunOf(const LegacyFiringValues& values);
  // The storage utility's argument list for the run, executable first.
  static std::vector<std::string> utilityArguments(const LegacyFiringValues& values);
  // rsync engine 1 or 2 (any other number is engine 2).
  static std::vector<std::string> rsyncArguments(int engine, const LegacyFiringValues& values);
  // "--bwlimit=" with the throttle percentage of the rsync rate: ceil(percentage x 327.65).
  static std::string bandwidthLimit(int percentage);

  // The arguments joined by blanks with the value of every secret option replaced by "****".
  static std::string tracedCommandLine(const std::vector<std::string>& arguments);

  // Moves the list into the input file (the list is removed); a restore list without the mirror path
  // gives its first line up as the source root. nullopt when the list is missing or cannot be moved; the
  // root is "" for backups.
  static std::optional<std::string> setSourceFileContents(const std::string& list, const std::string& inputFile,
                                                          bool restoreWithoutMirror,
                                                          std::optional<platform::SecureFile::Owner> owner);
  // Copies a restore list into the input file (the list stays): its first line is the source root and, for
  // a storage-service account, every other line is joined to it. Answers "/" for storage-service accounts,
  // else the root; nullopt when the list is missing.
  static std::optional<std::string> setRestoreSourceFileContents(const std::string& list, const std::string& inputFile,
                                                                 bool storageService,
                                                                 std::optional<platform::SecureFile::Owner> owner);

  // The child's environment: this process's own, SHELL=/bin/sh and the run's keys over it.
  static std::map<std::string, std::string> childEnvironment(const std::map<std::string, std::string>& keys);
  // Starts the runner over the arguments as the profile's user (when the daemon is root) with the child's
  // environment; the output and error files are the runner's. Nothing starts when the input file is gone.
  static bool start(VelmorProcessLib& runner, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environmentKeys, const std::string& profileUser,
                    const std::string& inputFile, const std::string& outputFile, const std::string& errorTextFile);
};

}  // namespace velmor::daemon
