#include "daemon/dedup/VelmorDBManager.h"


#include <filesystem>
#include <thread>

#include "common/db/ListingChangeBatch.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "common/db/ListingDetails.h"
#include "platform/LockedPlist.h"

namespace velmor::daemon {

namespace dbmanager_detail {

bool isPrivatePath(std::string_view path) { return path.starts_with("/private/"); }

std::optional<platform::PlistDict> readDetails(const std::string& file) {
  if (file.empty()) return std::nullopt;
  return platform::LockedPlist::read(file);
}

// A new listing journal; nullptr, traced, when it cannot be made.
std::unique_ptr<VDDatabaseWrapper> openJournal(const ListingChangeBatch::Target& target,
                                               const ListingChangeBatch::Pause& pause) {
  std::string error;
  auto journal = ListingChangeBatch::open(target, pause, &error);
  if (!journal) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace("listing journal not opened: " + error, true);
  }
  return journal;
}

}  // namespace dbmanager_detail

VelmorDBManager::VelmorDBManager(std::string userName, VelmorDBManagerHost& host,
                                 std::shared_ptr<platform::Clock> clock)
    : userName_(std::move(userName)),
      host_(host),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      queue_(platform::DispatchQueue::serial("velmor.listing." + userName_)),
      flushQueue_(platform::DispatchQueue::serial("velmor.listing.flush." + userName_)) {}

VelmorDBManager::~VelmorDBManager() {
  {
    std::lock_guard lock(timerLock_);
    if (updaterTimer_) updaterTimer_->cancel();
  }
  // Work already posted refers to this manager: let it finish first.
  queue_->sync([] {});
  flushQueue_->sync([] {});
  std::lock_guard lock(timerLock_);
  updaterTimer_.reset();
}

ListingBinding VelmorDBManager::binding() const {
  std::lock_guard lock(bindingLock_);
  return binding_;
}

void VelmorDBManager::setCoreOperationUserObject(const ListingBinding& binding) {
  ListingBinding bound = binding;
  // An rsync account's machine folder is always an absolute server folder.
  if (bound.serverType == 3 && !bound.mpcName.starts_with("/")) bound.mpcName.insert(0, "/");
  isZtsUser_ = bound.serverType == 0;
  if (!bound.ldbFolder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(bound.ldbFolder, error);
    if (!error) std::filesystem::permissions(bound.ldbFolder, std::filesystem::perms::owner_all, error);
  }
  {
    std::lock_guard lock(bindingLock_);
    binding_ = std::move(bound);
  }
  {
    std::lock_guard lock(unrecordedLock_);
    unrecorded_.reset();
  }
  startDBOperation();
  setLDBDetailsPList();
}

bool VelmorDBManager::setLDBDetailsPList() {
  const ListingBinding bound = binding();
  return ListingDetails::setLDBDetailsPList(bound.ldbDetailsFile,
                                            {bound.userName, bound.loggedUserName, bound.serverAddress,
                                             bound.webServerAddress, isZtsUser_.load(), bound.isDefaultKeyAccount},
                                            false);
}

void VelmorDBManager::addBackedUpFile(const std::optional<std::string>& path) {
  if (!path || dbmanager_detail::isPrivatePath(*path)) return;
  std::lock_guard lock(mBLock_);
  mFilesToBackup_.insert(*path);
}

void VelmorDBManager::addFileToDelete(const std::optional<std::string>& path) {
  if (!path) return;
  std::lock_guard lock(mDLock_);
  mFilesToDelete_.insert(*path);
}

std::size_t VelmorDBManager::pendingBackupCount() const {
  std::size_t count = 0;
  {
    std::lock_guard lock(mBLock_);
    count += mFilesToBackup_.size();
  }
  std::lock_guard lock(batchLock_);
  return count + backupFileArray_.size();
}

void VelmorDBManager::updateDBinBackground() {
  std::set<std::string> taken;
  {
    std::lock_guard lock(mBLock_);
    taken.swap(mFilesToBackup_);
  }
  bool full = false;
  {
    std::lock_guard lock(batchLock_);
    backupFileArray_.insert(backupFileArray_.end(), taken.begin(), taken.end());
    full = backupFileArray_.size() >= kFlushBatch;
  }
  if (full) updateDataIntoMainDB();
}

void VelmorDBManager::updateDataIntoMainDB() {
  const ListingBinding bound = binding();
  std::vector<std::string> batch;
  {
    // Take everything there is; paths added meanwhile go to the next flush.
    std::lock_guard lock(batchLock_);
    batch.swap(backupFileArray_);
  }
  if (!batch.empty()) {
    if (!isCDP_) {
      if (const auto problem = host_.recordBackedUpFiles(batch, userName_, bound.profileName)) {
        std::lock_guard lock(unrecordedLock_);
        if (!unrecorded_) unrecorded_ = UnrecordedFiles{*problem, 0};
        unrecorded_->files += batch.size();
      }
    } else if (host_.typeOfUser(userName_) == 0) {
      host_.recordProtectedFiles(batch, userName_, bound.profileName);
    }
  }
  if (isOperationFinished_) isOperationFinished_ = false;
}

void VelmorDBManager::tick() {
  const ListingBinding bound = binding();
  if (bound.serverType != 3) {
    flushQueue_->async([this] { updateDBinBackground(); });
    return;
  }
  const std::set<std::string> backups = ListingChangeBatch::takePending(mBLock_, mFilesToBackup_);
  if (!backups.empty()) threadToUpDateBackupFiles(backups, bound);
  const std::set<std::string> deletions = ListingChangeBatch::takePending(mDLock_, mFilesToDelete_);
  if (!deletions.empty()) {
    threadToUpDateDeleteFiles(deletions, bound);
  } else if (backups.empty() && stopDBOperation_) {
    mDBOperationDone_ = true;
    std::lock_guard lock(timerLock_);
    if (updaterTimer_) updaterTimer_->cancel();
  }
}

std::optional<UnrecordedFiles> VelmorDBManager::unrecordedFiles() const {
  std::lock_guard lock(unrecordedLock_);
  return unrecorded_;
}

bool VelmorDBManager::isRunning() const {
  std::lock_guard lock(timerLock_);
  return updaterTimer_ && !updaterTimer_->isCancelled();
}

void VelmorDBManager::startDBOperation() {
  stopDBOperation_ = false;
  stopDBOperationImmidietly_ = false;
  std::lock_guard lock(timerLock_);
  if (updaterTimer_ && !updaterTimer_->isCancelled()) return;
  if (updaterTimer_) updaterTimer_->cancel();
  updaterTimer_ = std::make_unique<platform::DispatchTimer>(queue_, clock_);
  updaterTimer_->setEventHandler([this] {
    try {
      tick();
    } catch (const std::exception& error) {
      velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(std::string("listing update failed: ") + error.what(), true);
    }
  });
  updaterTimer_->setTimer(kTickInterval, kTickInterval);
  updaterTimer_->resume();
}

void VelmorDBManager::stopDBOperationImmediately() {
  stopDBOperationImmidietly_ = true;
  std::lock_guard lock(timerLock_);
  if (updaterTimer_) updaterTimer_->cancel();
}

void VelmorDBManager::drain() {
  const ListingBinding bound = binding();
  if (bound.serverType != 3) {
    flushQueue_->sync([this] {
      updateDBinBackground();
      updateDataIntoMainDB();
    });
    return;
  }
  // Journals run on the manager's queue only, so a tick never writes beside this.
  queue_->sync([this] {
    const bool stopped = stopDBOperation_;
    stopDBOperation_ = true;
    tick();
    stopDBOperation_ = stopped;
  });
}

std::string VelmorDBManager::ldbWindowsPathWithString(const std::optional<std::string_view>& path,
                                                      bool forBackup) const {
  const ListingBinding bound = binding();
  return ListingDetails::ldbWindowsPathWithString(path, forBackup, bound.mpcName, isZtsUser_);
}

void VelmorDBManager::pause(std::chrono::milliseconds duration) const {
  if (pause_) {
    pause_(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

bool VelmorDBManager::ldbOperationIdle(const ListingBinding& bound) const {
  const std::optional<platform::PlistDict> details = dbmanager_detail::readDetails(bound.ldbDetailsFile);
  if (!details) return false;
  const auto busy = details->find("isLDBOperationInProgress");
  return busy == details->end() || !busy->second.boolValue();
}

void VelmorDBManager::threadToUpDateBackupFiles(const std::set<std::string>& paths, const ListingBinding& bound) {
  if (isDedupServer_) return;
  ListingChangeBatch::Target target{bound.ldbFolder, bound.mpcName, isZtsUser_.load(), false, "NA"};
  if (!isZtsUser_) {
    const std::optional<platform::PlistDict> details = dbmanager_detail::readDetails(bound.ldbDetailsFile);
    const auto given = details ? details->find("BKPTimestamp") : platform::PlistDict::const_iterator{};
    if (details && given != details->end() && given->second.asString()) {
      target.backupStamp = *given->second.asString();
    } else {
      target.backupStamp = ListingDetails::dateText(clock_->systemNow());
    }
  }
  const auto pause = [this](std::chrono::milliseconds duration) { this->pause(duration); };
  const auto journal = dbmanager_detail::openJournal(target, pause);
  if (!journal) return;
  ListingChangeBatch::addBackedUp(*journal, paths, target, pause, stopDBOperationImmidietly_);
  // The per-user quota refresh after a backup journal has nothing to do yet.
  ListingChangeBatch::close(*journal);
}

void VelmorDBManager::threadToUpDateDeleteFiles(const std::set<std::string>& paths, const ListingBinding& bound) {
  if (isDedupServer_) return;
  const ListingChangeBatch::Target target{bound.ldbFolder, bound.mpcName, isZtsUser_.load(), false, "NA"};
  const auto pause = [this](std::chrono::milliseconds duration) { this->pause(duration); };
  const auto journal = dbmanager_detail::openJournal(target, pause);
  if (!journal) return;
  ListingChangeBatch::addDeleted(*journal, paths, target, pause, stopDBOperationImmidietly_,
                                 [](const std::string& line) {
                                   velmor::DKBackupProgressLogger::progressLogger().logInteractiveTrace(line, true);
                                 });
  if (!isZtsUser_ && ldbOperationIdle(bound)) updateQuotaAfterBackupUsingLDB();
  ListingChangeBatch::close(*journal);
}

void VelmorDBManager::updateQuotaAfterBackupUsingLDB() {
  const ListingBinding bound = binding();
  std::string rootPath;
  if (const auto details = dbmanager_detail::readDetails(bound.ldbDetailsFile)) {
    const auto root = details->find("Subaccount Path");
    if (root != details->end() && root->second.asString()) rootPath = *root->second.asString();
  }
  std::error_code error;
  const std::string folder = !bound.ldbTempFolder.empty() && std::filesystem::is_directory(bound.ldbTempFolder, error)
                                 ? bound.ldbTempFolder
                                 : bound.ldbFolder;
  VDDatabaseWrapper listing;
  listing.setPause([this](std::chrono::milliseconds duration) { pause(duration); });
  const double usedBytes = listing.usedQuotaForUser(userName_, folder, userName_, rootPath, false);
  platform::PlistDict quota = ListingDetails::getQuotaDetails(bound.userDetailsFile);
  if (quota.empty()) return;
  platform::PlistDict update{{ListingDetails::kTotalQuotaKey, quota[ListingDetails::kTotalQuotaKey]},
                             {ListingDetails::kUsedQuotaKey, usedBytes / 1048576.0}};
  ListingDetails::updateQuotaDetails(bound.userDetailsFile, update);
  // The rsync-account quota hook after a quota write has nothing to do yet.
}

}  // namespace velmor::daemon
