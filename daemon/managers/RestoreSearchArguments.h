// The storage utility's argument list of one restore search: which case applies (folder version, trash,
// snapshot, plain search; each with the "--search-criteria=2" form where it has one), and the list itself.
// Secrets are never here, only the paths of the files that hold them. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor::daemon {

class RestoreSearchArguments {
 public:
  enum class Case { versionDedup, version, trashNew, trash, snapshot, searchNew, search };

  // Detailed operation types the cases tell apart.
  static constexpr std::int32_t kTrashRestore = 3;
  static constexpr std::int32_t kSnapshotRestore = 5;

  struct Input {
    std::string executable;
    bool isFolderVersionRestore = false;
    std::int64_t folderVersion = 0;
    // A deduplicating server account; an account whose record says storage service.
    bool isDedup = false;
    bool isService = false;
    bool useNewArguments = false;
    std::int32_t detailedType = 0;
    // Paths of the 0600 files holding the encoded password and the encoded private key.
    std::string passwordFile;
    std::string keyFile;
    // The account's whole port option ("--port=443") and the proxy option.
    std::string port;
    std::string proxy;
    std::string outputFile;
    std::string errorFile;
    std::string snapshotEndDate;
    std::string userName;
    std::string loggedUserName;  // rsync accounts: the name as typed
    std::string server;
    std::string root;
    std::string searchKey;
  };

  // The first case whose condition holds.
  static Case caseFor(const Input& input);
  // Whether the case's list carries the password and key files.
  static bool usesSecretFiles(Case searchCase);
  // Element 0 is the executable.
  static std::vector<std::string> arguments(const Input& input);
  // An rsync account's listing, through the restore's local tunnel on the port option given.
  static std::vector<std::string> rsyncArguments(const Input& input);
  // "<user in lower case>@<server>::home/<root><key>": root and key joined as they are.
  static std::string remotePath(const Input& input);
};

}  // namespace velmor::daemon
