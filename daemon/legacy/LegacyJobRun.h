// One older job's run as its driver and the driver's helpers share it: what the job is, what its walk
// found, each engine's list and retries, its timers and what its engines reported. Only from the job's
// queue (the driver's lock guards the lists it keeps beside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/logging/DKBackupProgressLogger.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "daemon/legacy/LegacyAccountLoader.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyCutoff.h"
#include "daemon/legacy/LegacyRestoreEntry.h"
#include "daemon/legacy/LegacyWifiBatch.h"
#include "platform/DispatchTimer.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace legacy_driver_detail {

inline void scheduleTrace(const std::string& line) {
  DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true);
}

}  // namespace legacy_driver_detail

struct LegacyJobRun {
  OperationProfile profile;
  std::chrono::system_clock::time_point startedAt;
  // When the schedule's item was due; the start when not given.
  std::optional<std::chrono::system_clock::time_point> scheduleTime;
  std::string account;
  LegacyAccountLoader::Loaded loaded;
  std::vector<std::string> backupSet;
  std::string jobFolder;
  platform::SecureFile::Owner owner{0, 0};
  std::string destination = "/";
  bool multipleMac = false;
  std::unique_ptr<UtilitySecretFiles> secrets;
  std::string proxyArgument;
  std::map<std::string, std::string> proxyEnvironment;
  int listCounter = 0;
  int fired = 0;
  bool restore = false;
  bool continuous = true;
  bool desktopNotices = false;
  std::string executable;
  std::vector<LegacyRestoreEntry> restoreEntries;
  std::string restoreLocation;
  std::unique_ptr<LegacyCutoff> cutoff;
  std::optional<LegacyCutoff::TimeOfDay> cutoffTime;
  // Per engine (0 and 1): the list it runs, whether its last error asks for a retry, its retries in this
  // job, and whether a retry waits on the clock.
  std::string list[2];
  std::string root[2];  // a restore list's source root
  bool retryFlag[2] = {false, false};
  int retryCount[2] = {0, 0};
  bool retryInProgress[2] = {false, false};
  std::vector<std::unique_ptr<platform::DispatchTimer>> timers;
  bool closed = false;
  bool throttleBegun = false;
  // What the job found and what its engines reported.
  std::uint64_t totalSize = 0;
  std::int64_t totalFiles = 0;
  // The walk of a backup's set reached its end, so totalFiles counts every listed file: files that vanished
  // before their engine read them are taken off it at the job's end.
  bool walkEnded = false;
  int encryptionFailures = 0;
  bool batteryRule = false;
  bool cancelled = false;  // by the cancel entry, which writes its own texts
  std::unique_ptr<LegacyBackupSessionFiles> session;
  // Each engine's error text of the job, reported once at its close; the folders the walk could not open.
  std::string errorText[2];
  std::vector<std::string> permissionDenied;
  bool filesExcluded = false;
  std::vector<std::string> restoredNames;  // a restore's items directly in its location
  // An rsync backup's quota still available (MiB, read at the start; none: not known, nothing is cut), and
  // whether a check cut an engine's input or used the quota up.
  std::optional<double> availableQuotaMB;
  bool noBackup2GBLimit = false;
  // The account's applications hear the job's progress too, once the console user's profile is found
  // signed in to the job's account.
  bool sendScheduleProgress = false;
  // A restore to each file's full server path below the location: no folder is searched.
  bool mirrorPath = false;
  // A local backup: the drive it writes to (its folder there is the destination), whether that drive is FAT,
  // and the walk's session-file lines of the files too large for it.
  bool local = false;
  std::string localVolume;
  bool isFat = false;
  std::vector<std::string> walkSessionLines;
  // A scheduled local backup to the Wi-Fi storage device: its small-file batch; nullptr otherwise.
  std::unique_ptr<LegacyWifiBatch> wifiBatch;
  // The account's thumbnail manager (a backup's; nullptr without one): it uploads to this computer's folder.
  std::shared_ptr<ThumbnailOperationManager> thumbnails;
  std::string operation() const { return restore ? "SchRestore" : local ? "SchLocalBackup" : "SchOnlineBackup"; }
};

}  // namespace velmor::daemon
