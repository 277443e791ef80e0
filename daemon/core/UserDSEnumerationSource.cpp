/*
 * Answers a backup's questions about dedup enumerations and starts new ones, with the registry as
 * the source of truth. Most queries look up the enumeration registered for a profile and backup
 * type and ask it; with none registered they give a neutral answer. Starting one registers it and
 * runs its walk on a thread owned here, counted under a mutex per profile and backup type. That
 * count fills the gaps in which the registry does not yet, or no longer, report a walk.
 * Destruction waits for the threads, since they use this object's mutex and counts.
 */
#include "daemon/core/UserDSEnumerationSource.h"

#include <pthread.h>

#include "common/db/DataBaseController.h"
#include "daemon/core/UserDS.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/dedup/DedupChecksumPass.h"

namespace velmor::daemon {

// The registry is held by reference, so it must outlive this object. The same host and options
// serve each enumeration started here.
UserDSEnumerationSource::UserDSEnumerationSource(UserDS& registry, std::shared_ptr<DedupEnumerationHost> host,
                                                 DedupEnumerationOptions options)
    : registry_(registry), host_(std::move(host)), options_(std::move(options)) {}

UserDSEnumerationSource::~UserDSEnumerationSource() { joinWalks(); }

// Takes the threads out under the lock but joins them without it: a walk's last step locks
// walksMutex_, so joining while holding it would deadlock. With no threads it returns at once.
void UserDSEnumerationSource::joinWalks() {
  std::vector<std::thread> walks;
  {
    std::lock_guard lock(walksMutex_);
    walks.swap(walks_);
  }
  for (auto& walk : walks) walk.join();
}

std::shared_ptr<velmor::DataBaseController> UserDSEnumerationSource::dbControllerForUser(std::string_view userName,
                                                                                         std::string_view profile) {
  return registry_.dbControllerForUser(userName, profile);
}

namespace dbfetch_source_detail {

// Profile "anna" and type "Online" give "anna_Online", the same form as the registry's own
// enumeration key. The account is not part of it.
std::string walkKey(std::string_view profile, std::string_view backupType) {
  return std::string(profile) + "_" + std::string(backupType);
}

}  // namespace dbfetch_source_detail

// An entry stays in the map at 0 after its walks end, so finding the key is not enough.
bool UserDSEnumerationSource::hasPendingWalk(std::string_view profile, std::string_view backupType) {
  std::lock_guard lock(walksMutex_);
  const auto found = pendingWalks_.find(dbfetch_source_detail::walkKey(profile, backupType));
  return found != pendingWalks_.end() && found->second > 0;
}

bool UserDSEnumerationSource::isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                                             std::string_view backupType) {
  // The second test ignores the account: an unfinished walk for the same profile and type counts
  // even when it was started for another account.
  return registry_.isEnumerationInProgressForUser(userName, profile, backupType) ||
         hasPendingWalk(profile, backupType);
}

int UserDSEnumerationSource::isChecksumInsertionInProgressForUser(std::string_view userName,
                                                                  std::string_view profile,
                                                                  std::string_view backupType) {
  return registry_.isChecksumInsertionInProgressForUser(userName, profile, backupType);
}

bool UserDSEnumerationSource::isMergeCDPIntoMainTableIsInProgress(std::string_view profile,
                                                                  std::string_view backupType) {
  // The local shared pointer keeps the enumeration alive during the call, even if another thread
  // unregisters it meanwhile.
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->cdp().isMergeCDPIntoMainTableIsInProgress();
}

bool UserDSEnumerationSource::didExclude(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->didExclude();
}

bool UserDSEnumerationSource::hasEjectedVolumes(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && !enumeration->ejectedVolumesSet().empty();
}

void UserDSEnumerationSource::removeEnumerationControllerForProfile(std::string_view profile,
                                                                    std::string_view backupType) {
  registry_.removeEnumerationControllerForProfile(profile, backupType);
}

bool UserDSEnumerationSource::hasEnumeration(std::string_view profile, std::string_view backupType) {
  return registry_.getEnumerationControllerForProfile(profile, backupType) != nullptr;
}

void UserDSEnumerationSource::stopEnumeration(std::string_view profile, std::string_view backupType) {
  if (const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType))
    enumeration->stopEnumeration();
}

// Returns true once the walk's thread is started; how the walk ends is not reported to the caller.
bool UserDSEnumerationSource::startFreshEnumeration(const FreshEnumeration& details) {
  auto enumeration = DedupFileEnumeration::create(options_);
  enumeration->setBackupType(details.backupType);
  enumeration->setMainController(host_);
  enumeration->setUserName(details.userName);
  enumeration->setProfileName(details.profile);
  enumeration->setPort(registry_.getZTSSrvPort(details.profile));
  enumeration->setEncodedPassword(details.encodedPassword);
  enumeration->setEncodedPrivateKey(details.encodedPrivateKey);
  enumeration->setUserAtServer(details.userAtServer);
  // Registered only after its fields are set, because from here other threads can find it.
  registry_.addEnumerationController(enumeration, details.profile, details.userName, details.backupType);
  {
    std::lock_guard lock(walksMutex_);
    const std::string key = dbfetch_source_detail::walkKey(details.profile, details.backupType);
    // A count, not a flag: with two walks on one key it goes 1, 2, and the first to end leaves 1,
    // so the key still reads as pending.
    ++pendingWalks_[key];
    // The captured shared pointer keeps the enumeration alive if the registry drops it during the
    // walk.
    walks_.emplace_back([this, enumeration, key] {
      pthread_setname_np(pthread_self(), "dbFetchWalk");
      try {
        enumeration->startEnumeration();
      } catch (const std::exception& error) {
        enumeration->trace(std::string("Enumeration for a backup from the file database ended: ") + error.what());
      }
      std::lock_guard done(walksMutex_);
      --pendingWalks_[key];
    });
  }
  if (const auto db = registry_.dbControllerForUser(details.userName, details.profile)) db->lifecycle().deleteOldTables();
  return true;
}

int UserDSEnumerationSource::checksumCreationStatus(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration ? enumeration->checksumCreationStatus() : kChecksumNotStarted;
}

// Returns false and changes nothing when no enumeration is registered. Both marks are set before
// the calculation is called, so they are in place when it begins.
bool UserDSEnumerationSource::startBackupInitiatedChecksum(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  if (!enumeration) return false;
  enumeration->setIsBackupInitiatedChecksum(true);
  enumeration->checksum().setIsCalForCDP(true);
  enumeration->cdpCheckSumCalculation(false);
  return true;
}

bool UserDSEnumerationSource::isBackupInitiatedChecksum(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->checksum().isBackupInitiatedChecksum();
}

void UserDSEnumerationSource::removeStartBackupTimer(std::string_view profile) {
  if (registry_.getTimerDataForProfileName(profile)) registry_.removeTimerDataForProfile(profile);
}

}  // namespace velmor::daemon
