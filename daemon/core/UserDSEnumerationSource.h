// Answers a database-fed backup's questions about the account's file database and the profile's dedup
// enumeration from the registry of accounts: its database controller, and the registered enumeration's walk,
// checksum pass, merge, exclusions and ejected volumes; stops it, starts a fresh one in its place and starts
// its checksum pass for a backup. The registry outlives it. Safe from any thread; the walks it starts are
// joined when it goes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/dedup/DedupFileEnumeration.h"
#include "daemon/managers/DBFetchEnumerationSource.h"

namespace velmor::daemon {

class DedupEnumerationHost;
class UserDS;

class UserDSEnumerationSource final : public DBFetchEnumerationSource {
 public:
  // host and options are given to the fresh enumerations made here: without the host a walk would reach
  // no file database.
  explicit UserDSEnumerationSource(UserDS& registry, std::shared_ptr<DedupEnumerationHost> host = nullptr,
                                   DedupEnumerationOptions options = {});
  ~UserDSEnumerationSource() override;
  UserDSEnumerationSource(const UserDSEnumerationSource&) = delete;
  UserDSEnumerationSource& operator=(const UserDSEnumerationSource&) = delete;

  std::shared_ptr<velmor::DataBaseController> dbControllerForUser(std::string_view userName,
                                                                  std::string_view profile) override;
  bool isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                      std::string_view backupType) override;
  int isChecksumInsertionInProgressForUser(std::string_view userName, std::string_view profile,
                                           std::string_view backupType) override;
  bool isMergeCDPIntoMainTableIsInProgress(std::string_view profile, std::string_view backupType) override;
  bool didExclude(std::string_view profile, std::string_view backupType) override;
  bool hasEjectedVolumes(std::string_view profile, std::string_view backupType) override;
  void removeEnumerationControllerForProfile(std::string_view profile, std::string_view backupType) override;

  bool hasEnumeration(std::string_view profile, std::string_view backupType) override;
  void stopEnumeration(std::string_view profile, std::string_view backupType) override;
  bool startFreshEnumeration(const FreshEnumeration& details) override;
  int checksumCreationStatus(std::string_view profile, std::string_view backupType) override;
  bool startBackupInitiatedChecksum(std::string_view profile, std::string_view backupType) override;
  bool isBackupInitiatedChecksum(std::string_view profile, std::string_view backupType) override;
  void removeStartBackupTimer(std::string_view profile) override;

  // Waits for the walks started here (tests, shutdown).
  void joinWalks();

 private:
  UserDS& registry_;
  const std::shared_ptr<DedupEnumerationHost> host_;
  const DedupEnumerationOptions options_;
  bool hasPendingWalk(std::string_view profile, std::string_view backupType);

  std::mutex walksMutex_;
  std::vector<std::thread> walks_;
  // Walks started here and not yet over, by profile and type: a walk counts as running from its start,
  // before its thread has marked it so, or a backup paging at once would find nothing and end.
  std::map<std::string, int, std::less<>> pendingWalks_;
};

}  // namespace velmor::daemon
