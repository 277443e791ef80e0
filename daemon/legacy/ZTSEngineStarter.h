// Starts one engine of an older storage-service run over one list: the list moved into the engine's source
// file, output and error files named by the list's whole number, the utility's argument list of the kind of
// operation, and the run as the profile's user. The password and key reach the utility as paths of the run's
// 0600 secret files, the proxy password only through the child's environment; the traced command line
// holds neither. Runs on the main loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class ZTSOperationManager;

// What an argument list is built from.
struct ZTSEngineValues {
  enum class Kind { onlineBackup, localBackup, onlineRestore, localRestore };
  Kind kind = Kind::onlineBackup;
  bool dedupServer = false;
  bool dedupStatus = false;  // "--seekid"
  std::string executable;
  std::string outputFile;
  std::string errorFile;
  std::string bandwidthFile;
  std::string proxyArgument;
  bool relativeBackup = false;
  bool defaultKey = false;
  // Local runs: the account's key checksums agree with the stored ones (else no default-key option).
  bool keyChecksumsAgree = true;
  std::string workFolder;
  std::string portArgument;
  std::string keyFile;
  std::string passwordFile;
  std::string cancelFile;
  std::string sourceFile;
  std::string userName;
  std::string server;
  std::string backupRoot;
  std::string destination;
  // Dedup backups.
  std::string nickName;
  std::string deviceId;
  // Restores.
  std::optional<std::string> sourceRoot;
  std::string restoreLocation;
  bool trash = false;
  std::string onlineDeviceId;
  std::string onlineNickName;
};

class ZTSEngineStarter {
 public:
  static constexpr std::string_view kListUnreadable = "A list of files to back up could not be read.";

  explicit ZTSEngineStarter(ZTSOperationManager& manager) : m_(manager) {}

  // The utility's argument list, executable first; an empty proxy option is left out.
  static std::vector<std::string> argumentList(const ZTSEngineValues& values);
  // The list without its secret options, joined with blanks, for the trace.
  static std::string tracedCommandLine(const std::vector<std::string>& arguments);
  // The list's whole number (the text after its last "_"); -1 when it has none.
  static int listNumber(const std::string& listPath);

  // Starts the engine (1 or 2) over the list; nothing starts when the list is gone.
  // False when the list cannot be taken; the run then counts a failure instead of passing over its files.
  bool fire(int engine, const std::string& listPath);
  // Starts it again over the list it ran last.
  void restart(int engine);

 private:
  ZTSEngineValues valuesFor(int engine, int number) const;
  void launch(int engine, const std::vector<std::string>& arguments);

  ZTSOperationManager& m_;
};

}  // namespace velmor::daemon
