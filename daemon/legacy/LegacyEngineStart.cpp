#include "daemon/legacy/LegacyEngineStart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/foundation/DKLocalizedString.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/OfflineChecksumFiles.h"
#include "daemon/legacy/LegacyBackupSessionFiles.h"
#include "daemon/legacy/LegacyEngineFiring.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/legacy/LegacyLocalDestination.h"
#include "daemon/legacy/LegacyQuotaTrim.h"
#include "platform/Paths.h"

#include "daemon/legacy/LegacyJobDriver.h"

namespace velmor::daemon {

using namespace legacy_driver_detail;
using Json = nlohmann::json;

void LegacyEngineStart::startOutput(Run& run, std::uint64_t totalSize, std::int64_t totalFiles) {
  run.totalSize = totalSize;
  run.totalFiles = totalFiles;
  LegacyOutputJob job;
  job.restore = run.restore;
  job.localBackup = run.local;
  job.continuous = run.continuous;
  job.userType = driver_.host_.accountTypeOfUser(run.account);
  job.account = run.loaded.user.UserName();
  job.operation = run.operation();
  driver_.path_.withState([&](LegacyJobState& s) { job.schedulerUser = s.CurrentSchedulerUser; });
  job.totalSize = totalSize;
  job.totalFileCount = totalFiles;
  job.batteryRule = run.batteryRule;
  job.sendScheduleProgress = run.sendScheduleProgress;
  driver_.output_.start(job);
  // The job's session log in the profile's session-log folder, the profile user's.
  run.session = std::make_unique<LegacyBackupSessionFiles>();
  const auto logs = ConfiguredPath::forKey("SessionLogsFolderPath", {run.profile.home});
  if (!logs || !run.session->create(run.profile, *logs, *driver_.path_.clock(), run.restore ? "Restore" : "Backup"))
    run.session.reset();
  else
    run.session->sessionLine("Username: " + job.account);
  if (run.session) driver_.host_.olderJobSessionLog(run.session->sessionLogPath());
}

void LegacyEngineStart::fireEngine(Run& run, int engine, const std::string& list, bool rerun) {
  const bool zts = run.loaded.isZTSUser;
  const ClientUser& user = run.loaded.user;
  const std::string account = run.account;
  const auto input = ConfiguredPath::forKey(engine == 1 ? "SchedulerSourceAFilePath" : "SchedulerSourceBFilePath", {account});
  const auto error = ConfiguredPath::forKey(engine == 1 ? "SchedulerEngine1ErrorPath" : "SchedulerEngine2ErrorPath", {account});
  if (!input || !error) throw std::runtime_error("the resource names no engine input or error file");
  if (run.closed) return;
  struct stat listStat {};
  if (::stat((rerun ? *input : list).c_str(), &listStat) != 0) {
    // The engine's list is gone: the job cannot go on and ends with its texts; nothing is started.
    scheduleTrace("ProcessLoadSharingForEngine: " + std::to_string(engine) + " source file not exist");
    driver_.closeJob(run, LegacyEndState::cleared, {});
    return;
  }
  // A rerun keeps the input the engine already had; a new list is moved into it.
  std::optional<std::string> root = run.root[engine - 1];
  if (!rerun) {
    root = LegacyEngineFiring::setSourceFileContents(list, *input, run.restore, run.owner);
    if (!root) throw std::runtime_error("a list of the job's files could not be read");
    run.root[engine - 1] = *root;
    // A new list: the engine's bytes so far join those of its earlier lists; a rerun counts its list anew.
    driver_.output_.newList(engine);
    if (!zts && !run.restore && run.availableQuotaMB && driver_.path_.isVelmorApplication() && !user.isBusinessUser()) {
      // An rsync backup sends no more than the account still has room for.
      LegacyQuotaTrim::Job quota;
      quota.executable = velmor::DKLocalizedString("ExecuterPath");
      quota.userName = user.UserName();
      quota.destination = run.destination;
      quota.tunnelPort = driver_.path_.tunnel().acceptPort();
      quota.profile = run.profile.name;
      quota.owner = run.owner;
      quota.folder = run.jobFolder;
      quota.environment = run.proxyEnvironment;
      quota.environment["RSYNC_PASSWORD"] = user.Password();
      const auto outcome =
          LegacyQuotaTrim::checkforBackupQuotaLimitForEngine(engine, quota, *input, *run.availableQuotaMB);
      run.noBackup2GBLimit = run.noBackup2GBLimit || outcome.limitReached;
    }
  }
  platform::SecureFile::remove(*error);
  if (run.local && !LegacyLocalDestination::stillMounted(run.localVolume)) {
    // The drive was ejected: nothing starts and the job ends with its texts.
    scheduleTrace("start file doesnot exitst " + run.localVolume);
    driver_.host_.setDiskEjectedWhileBackupIsInprogress(true);
    driver_.closeJob(run, LegacyEndState::ejected, {});
    return;
  }

  LegacyFiringValues v;
  v.executable = velmor::DKLocalizedString(zts ? "ExecuterPathZTS" : "ExecuterPath");
  run.executable = v.executable;
  v.userName = user.UserName();
  v.serverName = user.ZTSServerIP();
  v.recordUserName = user.UserName();
  v.recordServer = user.ZTSServerIP();
  v.inputFile = *input;
  v.errorFile = *error;
  run.list[engine - 1] = list;
  ++run.fired;
  driver_.dataFileNumber_ = LegacyJobDriver::nextDataFileNumber(driver_.dataFileNumber_);
  v.outputFile = platform::Paths::join(run.jobFolder, "OutData_" + std::to_string(driver_.dataFileNumber_) + ".txt");
  v.cancelFile = ConfiguredPath::forKey("RSyncCancelFilePath").value_or("");
  v.bandwidthFile = LegacyFlagFiles::throttleFile(account).value_or("");
  v.temporaryFolder = run.jobFolder + "/";
  v.portArgument = user.Port();
  v.proxyArgument = run.proxyArgument;
  v.defaultKey = user.isDefaultKey();
  v.multipleMacEnabled = run.multipleMac;
  v.destinationPath = run.destination;
  v.isLocalBackup = run.local;
  if (run.restore) {
    v.isRestore = true;
    v.sourceRoot = *root;
    v.restoreDestination = run.restoreLocation;
  }
  struct stat st {};
  v.inputFileEmpty = ::stat(input->c_str(), &st) == 0 && st.st_size == 0;
  if (zts) {
    // An account whose key is kept encoded ("ENCL" beside its key path) has its names encoded online too; a
    // local run says the key's kind only while the key and account checksums agree with the stored ones.
    const auto keyPath = ConfiguredPath::forKey("EncKeyPath", {account});
    v.encodeNames = keyPath && ::access((*keyPath + "ENCL").c_str(), F_OK) == 0;
    if (run.local) {
      const auto rootFolder = ConfiguredPath::forKey("RootUserFolder", {account});
      if (keyPath && rootFolder) {
        const OfflineChecksumFiles sums(*keyPath, *rootFolder, account);
        sums.createTempCheckSumsFile();
        v.checksumsValidated = sums.validateCheckSumsFiles();
      }
    }
  }
  std::string secretError;
  if (zts && (!v.defaultKey || run.local)) {
    const std::string key = user.EncodedPvtKey().empty() ? user.PrivateKey() : user.EncodedPvtKey();
    if (const auto file = run.secrets->write("key" + std::to_string(engine), key, secretError)) v.keyFile = *file;
  }
  if (zts && (run.restore || run.local)) {
    const std::string password = user.EncodedPwd().empty() ? user.Password() : user.EncodedPwd();
    const auto file = run.secrets->write("password" + std::to_string(engine), password, secretError);
    if (!file) throw std::runtime_error("the restore's password file cannot be written: " + secretError);
    v.passwordFile = *file;
  }
  const auto preferences = LegacyFlagFiles::readDaemonPreferences();
  if (preferences)
    if (const auto it = preferences->find("BandwidthThrottleKey"); it != preferences->end() && it->second.isInteger())
      v.throttlePercentage = static_cast<int>(it->second.intValue());
  v.tunnelPort = driver_.path_.tunnel().acceptPort();

  const auto arguments = zts ? LegacyEngineFiring::utilityArguments(v) : LegacyEngineFiring::rsyncArguments(engine, v);
  std::map<std::string, std::string> keys = run.proxyEnvironment;
  keys[zts ? "ZTS_PASSWORD" : "RSYNC_PASSWORD"] = user.Password();
  scheduleTrace(LegacyEngineFiring::tracedCommandLine(arguments));
  VelmorProcessLib& runner = engine == 1 ? *driver_.engineOne_ : *driver_.engineTwo_;
  // The runner reads the error file the engine writes ("--e=" or "--errlog-from=").
  LegacyEngineFiring::start(runner, arguments, keys, run.profile.name, *input, zts ? v.outputFile : "", *error);
}

}  // namespace velmor::daemon
