#include "app/remote/VelmorDBManager.h"

#include <filesystem>
#include <thread>

#include "common/db/ListingChangeBatch.h"
#include "common/db/ListingDetails.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/DispatchQueue.h"
#include "platform/LockedPlist.h"

namespace velmor::app {

namespace {

std::unique_ptr<VDDatabaseWrapper> listingReader(const ListingAccount& bound) {
  auto reader = std::make_unique<VDDatabaseWrapper>();
  reader->setMpcName(bound.mpcName);
  return reader;
}

}  // namespace

VelmorDBManager::VelmorDBManager(std::shared_ptr<platform::Clock> clock)
    : clock_(clock ? std::move(clock) : platform::Clock::real()), thread_(clock_, kTickInterval) {
  startDBOperation();
}

VelmorDBManager::~VelmorDBManager() {
  alive_->store(false);
  thread_.end();
  thread_.join();
  // What was queued after the last tick is written now, not lost with the manager.
  if (!stopDBOperationImmidietly_) updaterTimer();
}

void VelmorDBManager::setPresence(LocalPathPresence presence) {
  std::lock_guard lock(accountLock_);
  presence_ = std::move(presence);
}

ListingAccount VelmorDBManager::account() const {
  std::lock_guard lock(accountLock_);
  return account_;
}

void VelmorDBManager::setMainController(const ListingAccount& account) {
  {
    std::lock_guard lock(accountLock_);
    account_ = account;
  }
  setLDBDetailsPList();
}

bool VelmorDBManager::setLDBDetailsPList() {
  const ListingAccount bound = account();
  return ListingDetails::setLDBDetailsPList(bound.detailsFile,
                                            {bound.userName, bound.loggedUserName, bound.serverAddress,
                                             bound.webServerAddress, bound.isZtsUser, bound.isDefaultKeyAccount},
                                            false, true);
}

void VelmorDBManager::addBackedUpFile(const std::optional<std::string>& path) {
  if (!path || path->starts_with("/private/")) return;
  std::lock_guard lock(mBLock_);
  mFilesToBackup_.insert(*path);
}

void VelmorDBManager::addFileToDelete(const std::optional<std::string>& path) {
  if (!path) return;
  std::lock_guard lock(mDLock_);
  mFilesToDelete_.insert(*path);
}

void VelmorDBManager::startDBOperation() {
  stopDBOperation_ = false;
  stopDBOperationImmidietly_ = false;
  const std::shared_ptr<std::atomic<bool>> alive = alive_;
  thread_.start([this] { updaterTimer(); },
                [this, alive] {
                  if (alive->load()) onMain([this](VelmorDBManagerDelegate& d) { d.didDBOperationStoped(*this); });
                });
}

void VelmorDBManager::stopDBOperationImmediately() {
  stopDBOperationImmidietly_ = true;
  thread_.end();
}

void VelmorDBManager::onMain(std::function<void(VelmorDBManagerDelegate&)> call) {
  platform::DispatchQueue::main()->async([this, alive = alive_, call = std::move(call)] {
    if (!alive->load()) return;
    if (VelmorDBManagerDelegate* delegate = delegate_.load()) call(*delegate);
  });
}

void VelmorDBManager::updaterTimer() {
  std::lock_guard tick(tickLock_);
  const ListingAccount bound = account();
  const std::set<std::string> backups = ListingChangeBatch::takePending(mBLock_, mFilesToBackup_);
  if (!backups.empty()) threadToUpDateBackupFiles(backups, bound);
  const std::set<std::string> deletions = ListingChangeBatch::takePending(mDLock_, mFilesToDelete_);
  if (!deletions.empty()) {
    threadToUpDateDeleteFiles(deletions, bound);
  } else if (backups.empty() && stopDBOperation_) {
    thread_.end();
  }
}

std::string VelmorDBManager::changesFolderFor(const std::string& account) {
  const std::string form = DKLocalizedString("LDBChangesFolder");
  if (!isValidAccountName(account) || form.empty() || form == "LDBChangesFolder") return {};
  return platform::Paths::standardize(platform::format(form, account));
}

std::string VelmorDBManager::ldbWindowsPathWithString(const std::optional<std::string_view>& path,
                                                      bool forBackup) const {
  const ListingAccount bound = account();
  return ListingDetails::ldbWindowsPathWithString(path, forBackup, bound.mpcName, bound.isZtsUser);
}

ListingChangeBatch::Target VelmorDBManager::targetOf(const ListingAccount& bound) {
  return {bound.changesFolder, bound.mpcName, bound.isZtsUser, true, "NA"};
}

void VelmorDBManager::closeBatch(VDDatabaseWrapper& journal, const ListingAccount& bound) {
  if (!bound.isZtsUser && !bound.detailsFile.empty()) {
    const auto details = platform::LockedPlist::read(bound.detailsFile);
    const auto busy = details ? details->find("isLDBOperationInProgress") : platform::PlistDict::const_iterator{};
    if (details && (busy == details->end() || !busy->second.boolValue()))
      onMain([](VelmorDBManagerDelegate& d) { d.updateQuotaAfterBackupUsingLDB(); });
  }
  ListingChangeBatch::close(journal);
}

void VelmorDBManager::threadToUpDateBackupFiles(const std::set<std::string>& paths, const ListingAccount& bound) {
  const auto journal = ListingChangeBatch::open(targetOf(bound), pause_, nullptr);
  if (!journal) return;
  ListingChangeBatch::addBackedUp(*journal, paths, targetOf(bound), pause_, stopDBOperationImmidietly_);
  closeBatch(*journal, bound);
}

void VelmorDBManager::threadToUpDateDeleteFiles(const std::set<std::string>& paths, const ListingAccount& bound) {
  // A dedup account's server keeps no listing database: the queue is only emptied.
  if (bound.isDedupServer) return;
  const auto journal = ListingChangeBatch::open(targetOf(bound), pause_, nullptr);
  if (!journal) return;
  ListingChangeBatch::addDeleted(*journal, paths, targetOf(bound), pause_, stopDBOperationImmidietly_,
                                 [this](const std::string& line) {
                                   onMain([line](VelmorDBManagerDelegate& d) { d.trace(line); });
                                 });
  closeBatch(*journal, bound);
}

std::optional<std::vector<std::string>> VelmorDBManager::getAllEntriesFromMainDBForRsyncWithPathLike(
    const std::string& macPath) {
  const ListingAccount bound = account();
  return listingReader(bound)->SelectAllFilesForRsync(
      bound.listingFolder, bound.userName,
      ListingDetails::ldbWindowsPathWithString(macPath, true, bound.mpcName, bound.isZtsUser), bound.isZtsUser);
}

bool VelmorDBManager::getAllEntriesFromMainDBWithPathLike(const std::string& macPath,
                                                          const VDDatabaseWrapper::CleanupLists& lists) {
  const ListingAccount bound = account();
  auto reader = listingReader(bound);
  reader->setCleanupLists(lists);
  reader->setClock(clock_);
  {
    std::lock_guard lock(accountLock_);
    reader->setPresence(presence_);
  }
  reader->setCleanupTrace([this](const std::string& line) {
    onMain([line](VelmorDBManagerDelegate& d) { d.trace(line); });
  });
  return reader->SelectAllFilesWithPathLike(
      bound.listingFolder, bound.userName,
      ListingDetails::ldbWindowsPathWithString(macPath, true, bound.mpcName, bound.isZtsUser), bound.isZtsUser);
}

std::optional<std::vector<std::string>> VelmorDBManager::getAllEntriesFromMainDB() {
  const ListingAccount bound = account();
  return listingReader(bound)->SelectAllFiles(bound.listingFolder, bound.userName, bound.isZtsUser);
}

std::optional<std::vector<std::string>> VelmorDBManager::getAllEntriesFromMainDBForMPC() {
  const ListingAccount bound = account();
  return listingReader(bound)->SelectAllFilesForMPC(
      bound.listingFolder, bound.userName,
      ListingDetails::ldbWindowsPathWithString(std::nullopt, false, bound.mpcName, bound.isZtsUser), bound.isZtsUser);
}

}  // namespace velmor::app
