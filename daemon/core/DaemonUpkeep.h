// Small upkeep services of the daemon: trimming of oversized trace logs, ending leftover tunnel processes,
// the support folders and the retain-details file, the daily periodic-cleanup thread, an account's private
// key for one storage-utility run, and the synchronous web requests through the proxy settings. Owned by the
// daemon controller. The periodic thread is started and stopped from the owner's thread; every other member
// is safe from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/HttpRequest.h"
#include "common/logging/UtilitySecretFiles.h"

namespace velmor::daemon {

class TickThread;

class DaemonUpkeep {
 public:
  // Trace logs and the size from which each is moved aside (as the loggers rotate it).
  struct TraceLimit {
    const char* key;
    std::int64_t deletedFrom;
  };
  static constexpr TraceLimit kTraceLimits[] = {
      {"DaemonTraceFilePath", 204'801},  {"DeduplicationTraceFilePath", 204'801},
      {"ScheduledBackupLog", 204'801},   {"MonitorTraceFilePath", 102'401},
      {"RemoteTraceFile", 204'801},      {"AppInterfaceTraceFilePath", 204'801},
      {"ScheduleTraceFilePath", 204'801}};
  static constexpr int kTunnelKillRounds = 5;
  static constexpr std::chrono::hours kPeriodicCleanupInterval{24};
  static constexpr std::chrono::seconds kFirstPeriodicCleanup{60};
  static constexpr std::chrono::seconds kScriptTimeout{900};

  // The console user's name (the real one when empty); the periodic cleanup's work.
  explicit DaemonUpkeep(std::function<std::string()> consoleUserName = {},
                        std::function<void()> periodicCleanup = {});
  ~DaemonUpkeep();
  DaemonUpkeep(const DaemonUpkeep&) = delete;
  DaemonUpkeep& operator=(const DaemonUpkeep&) = delete;

  // Moves each trace log that reached its limit aside into its kept generations, unless logs are to be
  // retained.
  void cleanupLogFiles();
  // The rsync cancel, then the tunnel kill five times.
  void killPreviousDunmeerSchRsyncExcutables();
  void cleanExecutables();
  // Ends, with the kill signal, the tunnels an earlier run of the daemon left: processes whose executable
  // is exactly the tunnel's ("SchedulerSTunnelPath") and whose configuration file lies in the daemon's own
  // root-only tunnel folder (the folder of "STunnelConfName" and "SchedulerSTunnelConfName"), whichever
  // user they run as, since a tunnel gives up root once it has started. Tunnels of other services and any
  // other process are never touched. Returns the ids signalled.
  static std::vector<pid_t> killTunnelProcesses(std::string_view procRoot = "/proc");
  // The kill signal to a size process; nothing for an id below 1.
  static void killFileManagerWithProcessID(int processId);
  // "3" into the rsync cancel file.
  static void stopRSyncOperation();

  // The machine folders (root, users, logs, run-time) as root's 0755 folders, and the console user's
  // session-logs folder as that user's 0700 one.
  void checkForApplicationSupportFolders();
  // The retain-details file, root's 0644, with both values "0" when missing.
  void writeReatinOperationFile();

  // The daily periodic-cleanup thread; the first cleanup 60 seconds after this call (the setting
  // "PeriodicCleanupFirstRunSeconds" when it holds a whole number from 0 to one day), on a global queue.
  void startPeriodicCleanupTimer();
  void stopPeriodicCleanupTimer();
  void performPeriodicCleanupOperation();

  // "MM-dd-yyyy HH:mm:ss" local time → whole seconds since 1970 as decimal text; nullopt for no input or
  // a text of another form.
  static std::optional<std::string> convertDateFormatToUnix(std::string_view date);
  static std::chrono::seconds firstPeriodicCleanupDelay();

  // The account's private key in clear; nullopt when its key file cannot be read. Sets mEncoded.
  std::optional<std::string> privateKeyValueForUser(std::string_view account);
  bool mEncoded() const { return encoded_.load(); }
  // The key as a 0600 file with a unique name in a root-only folder below the account's root folder, for
  // one utility run: the file goes with the returned object, and what a crash leaves is swept at start.
  struct KeySessionFile {
    std::unique_ptr<velmor::UtilitySecretFiles> files;
    std::string path;
  };
  std::optional<KeySessionFile> pvtKeySessionFileForUser(std::string_view account);
  // Removes the key folders that runs of ended processes left in every account's root folder.
  static void sweepKeySessionFiles();

  // One request, synchronously, with the proxy's credentials when it asks for them; the reply body, or
  // nullopt with the error text.
  std::optional<std::string> executeAsynchronousRequest(const std::optional<velmor::HttpRequest>& request,
                                                        std::string& error);
  std::optional<std::string> executeAsynchronousScript(std::string_view url, std::string& error);
  std::optional<std::string> executeAsynchronousScriptWithUrlConnection(std::string_view url,
                                                                        std::string& error,
                                                                        bool andRetryRequest);

 private:
  std::function<std::string()> consoleUserName_;
  std::function<void()> periodicCleanup_;
  std::atomic<bool> encoded_{false};
  std::unique_ptr<TickThread> periodicThread_;
  std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace velmor::daemon
