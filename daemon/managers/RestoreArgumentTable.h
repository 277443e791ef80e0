// The storage utility's argument table of a restore, by restore kind and account kind: the executable, the
// cancel file of online restores, the local-device options of local restores, the device options of dedup
// accounts, the transfer options (with the bandwidth file that paces and pauses the run, as a backup's),
// the proxy, the remote account and the folder the files go to. The
// account's password and key are given as the paths of the files that hold them, never as text.
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/engine/EngineArgumentTable.h"

namespace velmor::daemon {

struct RestoreArgumentValues {
  // Account.
  std::string userName;
  std::string loggedUserName;  // as typed at sign-in (rsync accounts)
  std::string storageServer;
  std::string portArgument;  // the whole "--port=" option
  std::string deviceID;
  std::string mpcName;
  bool isDefaultKeyAccount = false;
  // Operation.
  std::int32_t operationType = 2;
  std::int32_t serverType = 0;
  std::string destinationForEngine;
  std::string restoreDestinationPath;
  // The work folder (ending in "/"), the bandwidth file that paces and pauses the run, and the secret files.
  std::string workFolder;
  std::string bandwidthFilePath;
  std::string passwordFilePath;
  std::string privateKeyFilePath;
  std::string proxyArgument;
  std::string executablePath;
};

class RestoreArgumentTable {
 public:
  static EngineArgumentTable setRestoreArguments(const RestoreArgumentValues& values);
  // Where the files go: the chosen folder for storage-service accounts, else its subfolder of the
  // computer's folder name (rsync accounts without one: the account name), ending in "/".
  static std::string restoreLocation(const RestoreArgumentValues& values);
  // The remote account of the restore sources: "<user>@<server>::home", the name in lower case.
  static std::string userAtServer(std::string_view userName, std::string_view storageServer);
};

}  // namespace velmor::daemon
