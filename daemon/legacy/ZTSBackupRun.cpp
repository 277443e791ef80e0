/*
 * Takes a backup from its setup to the list files that the engines work from. ExecuteBackup()
 * checks the route, writes the secret files and then hands the run to the database uploads or
 * walks the set. During the walk found() sorts paths into two batches, and flush() filters a full
 * batch and passes it to the list writer. didEndCalculation() writes what is left and ends the run
 * if no engine was started. lock_ guards the batches, seen_ and the setting of databaseUploads_,
 * while the manager's counters_ guards the totals. Early refusals end in failRun(), which lets
 * only the first outcome through.
 */
#include "daemon/legacy/ZTSBackupRun.h"

#include <sys/stat.h>

#include <filesystem>

#include "common/db/LocalDBPathsFile.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSDatabaseUploads.h"
#include "daemon/legacy/ZTSEngineStarter.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

void ZTSBackupRun::stop() {
  if (enumerator_) enumerator_->shouldEnumerateFolder(false);
  std::lock_guard lock(lock_);
  if (databaseUploads_) databaseUploads_->wake();
}

// Needs prepare() first, which makes filter_. The caller must not hold lock_: the lookup given to
// the filter takes it for a path, and a std::mutex cannot be locked twice by one thread.
std::vector<std::string> ZTSBackupRun::getBackupSetAfterFiltration(const std::vector<std::string>& paths) {
  // The filter's list of unlistable paths grows from batch to batch, so only the new ones are
  // reported: with 3 before and 5 after, those at index 3 and 4.
  const std::size_t reported = filter_->unlistablePaths().size();
  auto kept = filter_->filter(paths, [this](const std::string& path) -> std::optional<bool> {
    std::lock_guard lock(lock_);
    const auto found = seen_.find(path);
    // The walk has not seen this path, as with the set's own entries before the walk, so the
    // filter gets no answer about a link.
    if (found == seen_.end()) return std::nullopt;
    return found->second.link;
  });
  const auto& unlistable = filter_->unlistablePaths();
  for (std::size_t i = reported; i < unlistable.size(); ++i) {
    const std::string path = unlistable[i];
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
      d.operationDidReceiveErrors(
          platform::format("[Skipped] File: %@ Description: The file name holds a line break.", path), path);
    });
  }
  {
    std::lock_guard lock(m_.counters_);
    m_.excludedCount_ = filter_->excludedCount();
  }
  return kept;
}

void ZTSBackupRun::prepare() {
  m_.listLimit_.store(m_.isLocalBackup_ || m_.isLocalRestore_ ? ZTSOperationManager::kLocalListLimit
                                                              : ZTSOperationManager::kOnlineListLimit);
  LegacyBackupSetFilter::Options options;
  options.excludeHidden = false;
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { options.excludeHidden = d.EnableExcludeHiddenFiles(); });
  filter_ = std::make_unique<LegacyBackupSetFilter>(m_.user_.UserName(), m_.profile_.name, options);
  filter_->load();
}

std::size_t ZTSBackupRun::pendingPaths(bool wifi) {
  std::lock_guard lock(lock_);
  return wifi ? selectedSmall_.size() : selected_.size();
}

std::optional<std::string> ZTSBackupRun::listedDeviceId(const std::string& deviceId) {
  // A twelve-character id "wxyz1234abcd" gives "1234"; one of exactly eight would leave nothing,
  // so it is refused as well.
  if (deviceId.size() <= 8) return std::nullopt;
  return deviceId.substr(4, deviceId.size() - 8);
}

bool ZTSBackupRun::writeDatabasePaths(std::string* why) {
  EngineTrace::interactive("start create dbpaths.xml", false);
  const auto id = listedDeviceId(m_.deviceId_);
  if (!id) {
    if (why) *why = "The backup cannot start: the device id of the account is not valid.";
    return false;
  }
  // With the destination "/Volumes/Disk/Mac", the list is "/Volumes/Disk/dbpaths.xml", the entry
  // carries the name "Mac", and the destination later becomes "/Volumes/Disk/" plus the server
  // root.
  const std::filesystem::path destination(m_.destination_);
  const std::string parent = destination.parent_path().string();
  const std::string file = parent + "/dbpaths.xml";
  // Normalizing folds doubled slashes, which a server root that begins with a slash would bring
  // in.
  const std::string dbPath =
      std::filesystem::path(platform::format("/LDBNEW/%@/%@.dkenc", m_.serverRoot_, m_.user_.UserName()))
          .lexically_normal()
          .string();
  const LocalDBPathsFile::Entry entry{m_.serverRoot_, *id, dbPath, destination.filename().string()};
  bool written = false;
  {
    // The destination is the user's disk: read and write it with that user's rights.
    std::optional<platform::FileIdentity> identity;
    // Only a root process takes on the profile's identity; otherwise, or for a profile of root
    // itself, the current rights stay.
    if (::geteuid() == 0 && m_.profile_.uid != 0) {
      identity.emplace(m_.profile_.fileUser());
      if (!identity->ok()) {
        if (why)
          *why = "The backup cannot start: the destination cannot be written with the profile's rights.";
        return false;
      }
    }
    std::error_code ignored;
    std::filesystem::create_directories(parent, ignored);
    // When read() yields no list, the new entry becomes the only one.
    const auto entries = LocalDBPathsFile::read(file).value_or(std::vector<LocalDBPathsFile::Entry>{});
    written = LocalDBPathsFile::write(file, LocalDBPathsFile::withEntry(entries, entry)) &&
              LocalDBPathsFile::replaceFormerIndexNames(file);
  }
  if (!written) {
    if (why) *why = "The backup cannot start: the device list of the destination cannot be written.";
    return false;
  }
  // Changed only after the list is written, so a failure leaves the destination as it was. The
  // entry's folder name came from the old value, so a second call would list the server root's
  // name instead.
  m_.destination_ = parent + "/" + m_.serverRoot_;
  EngineTrace::interactive(platform::format("======getDiskId disid = %@ isDiskID %@", m_.serverRoot_, m_.deviceId_), false);
  return true;
}

void ZTSBackupRun::ExecuteBackup() {
  EngineTrace::interactive("ExecuteBackup : start", false);
  prepare();
  if (m_.isLocalBackup_ && m_.isWifiDevice_ && (!m_.isVelmorWifiDevice_ || !ZTSOperationManager::kSystemRunsTwoWifiEngines)) {
    EngineTrace::interactive("Will not start Engine Two for Local backup", false);
    m_.shouldStartEngineTwo_.store(false);
  }
  // A Wi-Fi device's small files reach it through a transfer of its own, which this route lacks: such a
  // backup would end well with the small files left behind.
  if (m_.isLocalBackup_ && m_.isWifiDevice_) return m_.completion_->failRun(std::string(ZTSOperationManager::kWifiDeviceUnavailable));
  if (m_.isDedupServer_ && m_.isLocalBackup_ && !m_.serverRoot_.empty()) {
    std::string why;
    if (!writeDatabasePaths(&why)) return m_.completion_->failRun(why);
  }
  m_.startRSyncOperation();
  m_.running_.store(true);
  if (m_.destination_.empty()) m_.destination_ = "/";
  if (m_.set_.empty()) {
    EngineTrace::interactive("Exit of ExecuteBackup: due to no files/folders in backupset", true);
    return m_.completion_->failRun(std::string(kNoFiles));
  }
  // One set of secret files for the run, removed with its outcome.
  {
    std::string error;
    m_.secrets_ = std::make_unique<UtilitySecretFiles>(m_.workFolder(), m_.owner());
    const auto password = m_.secrets_->write("password", m_.user_.EncodedPwd(), error);
    // The key is tried only once the password is written, so a missing key stands for either
    // failure and error holds its text.
    const auto key = password ? m_.secrets_->write("key", m_.user_.EncodedPvtKey(), error) : std::nullopt;
    if (!key) return m_.completion_->failRun("The backup cannot start: " + error);
    m_.passwordFile_ = *password;
    m_.keyFile_ = *key;
  }
  // The delegate hears of a start only after the checks above; a refusal from there on follows a
  // start.
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.operationDidStart(); });

  // The branches: a dedup account's online backup is fed from its file database.
  if (m_.isDedupServer_) {
    if (!m_.isLocalBackup_ && m_.dedupEnumerationOn_) {
      EngineTrace::interactive("ExecuteBackup : check new zts Status From Plist = 1", false);
      {
        // lock_ covers only the setting of the pointer. run() goes on without it, since stop()
        // needs the lock to wake the uploads.
        std::lock_guard lock(lock_);
        databaseUploads_ = std::make_unique<ZTSDatabaseUploads>(m_);
      }
      return databaseUploads_->run();
    }
    // A local dedup backup without a server root skipped writeDatabasePaths() above and is refused
    // here, before any walk.
    if (m_.serverRoot_.empty()) {
      EngineTrace::interactive(platform::format("ExecuteBackup : No diskid %@", m_.serverRoot_), true);
      return m_.completion_->failRun("The backup cannot start: the device has no server root.");
    }
  } else if (!m_.isLocalBackup_ && m_.dedupEnumerationOn_) {
    // Any other account's online backup is fed from its file database while its dedup status is on.
    {
      std::lock_guard lock(lock_);
      databaseUploads_ = std::make_unique<ZTSDatabaseUploads>(m_);
    }
    return databaseUploads_->run();
  }
  if (!m_.isLocalBackup_) EngineTrace::interactive("ExecuteBackup : Follow old Backup flow", false);


  std::vector<std::string> set;
  if (m_.forOB_) {
    set = getBackupSetAfterFiltration(m_.set_);
  } else {
    // Here the set goes unfiltered into the ordinary batch and the walk gets an empty set. The
    // filter sees these paths when flush() takes the batch.
    std::lock_guard lock(lock_);
    selected_ = m_.set_;
  }
  // The split weighs each path by the size the walk saw, so it is not looked up again.
  m_.writer_->setSizeOf([this](const std::string& path) -> std::uint64_t {
    {
      // The writer calls back into this while it splits a list, so flush() must not hold lock_
      // when it calls the writer.
      std::lock_guard lock(lock_);
      const auto found = seen_.find(path);
      if (found != seen_.end()) return found->second.size;
    }
    // Paths the walk did not see are measured here; lstat() gives a link's own size, and a path
    // that cannot be looked at weighs 0.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  });
  enumerator_ = std::make_unique<FolderEnumerator>(m_.clock_);
  enumerator_->setSleepForCatalogEnum(0);
  // The run keeps each file's size and kind itself, until its batch is written.
  enumerator_->setKeepsFileList(false);
  // The empty deleter keeps this pointer from destroying the run, which it does not own. It lives
  // until ExecuteBackup() returns, and so through the whole walk.
  std::shared_ptr<folderEnumeratorDelegateProtocol> self(this, [](folderEnumeratorDelegateProtocol*) {});
  enumerator_->setDelegate(self);
  // A stop() that came before the enumerator existed had nothing to halt, so the cancel flag is
  // read here.
  enumerator_->shouldEnumerateFolder(!m_.cancelled_.load());
  {
    // The walk sees what the profile's user may see, nothing more: never a walk with root's rights on the
    // user's behalf.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && m_.profile_.uid != 0) {
      identity.emplace(m_.profile_.fileUser());
      if (!identity->ok()) {
        EngineTrace::interactive("The backup set cannot be walked with the profile's rights", true);
        return m_.completion_->failRun(std::string(kNotWalkable));
      }
    }
    enumerator_->getFolderSize(set);
  }
  EngineTrace::interactive("Exit of ExecuteBackup", false);
}

void ZTSBackupRun::didFoundFile(const std::string& path) {
  struct stat info {};
  // lstat() describes a link itself, which found() needs to mark it as one. A path that cannot be
  // looked at is still passed on, without its details.
  if (::lstat(path.c_str(), &info) == 0) return didFoundFileWithInfo(path, info);
  found(path, nullptr);
}

void ZTSBackupRun::didFoundFileWithInfo(const std::string& path, const struct stat& linkInfo) { found(path, &linkInfo); }

void ZTSBackupRun::found(const std::string& path, const struct stat* seen) {
  const bool known = seen != nullptr;
  struct stat info {};
  if (known) info = *seen;
  // An unknown size counts as 0: such a file passes the FAT check, counts as small on a Wi-Fi
  // device and gets no entry in seen_.
  const std::uint64_t size = known ? static_cast<std::uint64_t>(info.st_size) : 0;
  // A file of 4,294,967,295 bytes still passes and one byte more is skipped. The return comes
  // before the counters, so a skipped file is not in the totals.
  if (m_.isLocalBackup_ && m_.isFatFS_ && size > kFatLimit) {
    std::string sessionFile;
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { sessionFile = d.sessionFilePath(); });
    const std::string line = platform::format(
        "[Skipped] File: %@, File size: %@ Description: The destination drive format is of FAT32, so it can backup "
        "files only up to 4 GB in size.\n",
        path, DKUtility::formatedFileSizeAsString(size));
    if (!sessionFile.empty()) platform::SecureFile::append(sessionFile, line, 0600);
    return;
  }
  bool small = false;
  {
    std::lock_guard lock(lock_);
    if (known) seen_[path] = Seen{size, S_ISLNK(info.st_mode)};
    // On a Wi-Fi device 3,145,727 bytes is still small, while 3,145,728 goes to the ordinary
    // batch.
    if (m_.isWifiDevice_ && size < kSmallFileLimit) {
      smallFilesSeen_ = true;
      selectedSmall_.push_back(path);
      small = true;
    } else {
      selected_.push_back(path);
    }
  }
  {
    std::lock_guard lock(m_.counters_);
    // Counted before the batch is filtered, so the totals also take in files that the filter drops
    // afterwards.
    m_.totalBytes_ += static_cast<std::int64_t>(size);
    ++m_.totalFiles_;
  }
  flush(small, true);
}

void ZTSBackupRun::flush(bool wifi, bool whenFull) {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(lock_);
    auto& list = wifi ? selectedSmall_ : selected_;
    // With a list limit of 100, small files go out at 100 paths and ordinary ones at 200. With
    // whenFull false, whatever is waiting goes out.
    const std::size_t full = static_cast<std::size_t>(m_.listLimit()) * (wifi ? 1 : 2);
    if (whenFull && list.size() < full) return;
    // The batch is taken out under the lock and worked on without it, because the filter's and the
    // writer's lookups lock it again.
    batch.swap(list);
  }
  if (batch.empty() || m_.cancelled_.load()) return;
  const auto kept = getBackupSetAfterFiltration(batch);
  if (!kept.empty()) m_.writer_->writeRestoreSetToOperationFiles(kept, wifi);
  // The sizes and link marks may go only now: the filter and the writer both looked them up in
  // seen_.
  std::lock_guard lock(lock_);
  for (const auto& path : batch) seen_.erase(path);
}

void ZTSBackupRun::backupsetFileFolderDoesNotExistDuringEnumeration(const std::string& path) {
  m_.backupsetFileFolderDoesNotExistDuringEnumeration(path);
}

void ZTSBackupRun::didEndCalculation() {
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setMEnumerationDone(true); });
  if (m_.stopped_.load()) return;
  m_.enumerationDone_.store(true);
  if (m_.cancelled_.load()) {
    m_.listsComplete_.store(true);
    return exitBackupFormally();
  }
  // Both rests must be written before listsComplete_ is set, because endIfIdle() takes that flag
  // to mean that no more lists will come.
  flush(false, false);
  flush(true, false);
  // The small files' first list waits for the walk's end.
  if (smallFilesSeen_ && !m_.engine1Started_.load()) {
    const std::string first = m_.writer_->listPath(0, true);
    // The filter may have dropped every small file, and then there is no first list to start with.
    if (std::filesystem::exists(first)) {
      m_.setIsLessThan3MBBackupStarted(true);
      // Set before the engine is fired, so the check for a run without engines below does not end
      // this one.
      m_.engine1Started_.store(true);
      {
        std::lock_guard lock(m_.counters_);
        m_.onTheFlyWifi_ = 0;
      }
      m_.onMainAndWait([&] { m_.starter_->fire(1, first); });
    }
  }
  m_.listsComplete_.store(true);
  if (!m_.engine1Started_.load() && !m_.engine2Started_.load()) return exitBackupFormally();
  // Once an engine has started, the cancel's outcome comes from ZTSCompletion when the engines are
  // idle.
  if (m_.cancelled_.load()) return;
  std::int64_t bytes;
  {
    std::lock_guard lock(m_.counters_);
    bytes = m_.totalBytes_;
  }
  m_.tellDelegate([&](LegacyEngineManagerDelegate& d) {
    d.backupsetSizeCalculationDidFinishSuccessfully();
    d.operationDidFinishFileListGeneration(bytes);
  });
  // Engines that ended while the walk went on: the run may be over already.
  m_.postToMain([this] { m_.completion_->endIfIdle(); });
}

// Ends a run that has no engine at work. A cancel counts before failures; without either,
// cleanUpSection() on the main thread still weighs the error class and error text before it
// reports success.
void ZTSBackupRun::exitBackupFormally() {
  if (m_.cancelled_.load()) return m_.completion_->cancelRun();
  std::int32_t failures;
  {
    std::lock_guard lock(m_.counters_);
    failures = m_.failureCount_;
  }
  if (failures != 0) return m_.completion_->failRun("");
  m_.postToMain([this] { m_.completion_->cleanUpSection(); });
}

}  // namespace velmor::daemon
