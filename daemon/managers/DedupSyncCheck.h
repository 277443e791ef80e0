// The sync check of a dedup account's database-fed backup: runs the storage utility ("--app-index64") to
// learn which files changed on the server since the account's last known file index, hands a clean answer
// to its reader, and retries a failed run after a wait, three runs in all; when every run failed, the whole
// backup set is marked for backup and the backup goes on. A device fault fails the run. The utility runs as
// the profile user; the password and key reach it as paths of 0600 files, never as argument text.
// One check at a time per object, on the operation's thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "platform/Clock.h"

namespace velmor::daemon {

class DedupSyncCheck {
 public:
  struct Input {
    std::string executable;
    std::string port;            // the account's port argument
    std::string fileIndex;       // the account's last known file index
    std::string deviceId;
    std::string outputPath;      // O: the utility's answer
    std::string errorPath;       // R: its error text; empty means success
    std::string proxy;           // the proxy argument, empty without one
    std::map<std::string, std::string> proxyEnvironment;
    std::string userName;
    std::string server;
    std::string passwordFile;    // paths of the 0600 files holding the encoded secrets
    std::string keyFile;
    std::optional<std::string> runAsUser;
  };

  enum class Result { goOn, stop, failed };

  struct Hooks {
    // The operation still runs and has no error code.
    std::function<bool()> mayContinue = [] { return true; };
    // Reads a clean answer (the path of O).
    std::function<void(const std::string&)> parseAnswer = [](const std::string&) {};
    // Marks the whole backup set for backup; answers whether the database took it.
    std::function<bool()> markAll = [] { return true; };
    std::function<void(std::string_view)> trace = [](std::string_view) {};
  };

  DedupSyncCheck(Input input, Hooks hooks, std::shared_ptr<platform::Clock> clock = platform::Clock::real(),
                 std::chrono::milliseconds retryWait = std::chrono::seconds(60));

  // The utility's arguments after the executable.
  static std::vector<std::string> checksumArgumentsForOutPutFilePath(const Input& input);

  // goOn: the backup goes on; stop: it ends here (cancelled, error code, or device fault); failed: a device
  // fault, described by error().
  Result performSyncCheckWithIndexCommand();

  int mSyncCheckRetryCount() const { return retries_; }
  const VelmorOperationErrorDataModel& error() const { return error_; }

 private:
  // One run: the utility's standard-error text, and R's text (nullopt when it cannot be read).
  void runOnce(std::string& standardError, std::optional<std::string>& errorFileText);
  void sleepForRetry();
  Result retriesUsedUp();

  const Input input_;
  const Hooks hooks_;
  const std::shared_ptr<platform::Clock> clock_;
  const std::chrono::milliseconds retryWait_;
  int retries_ = 0;
  VelmorOperationErrorDataModel error_;
};

}  // namespace velmor::daemon
